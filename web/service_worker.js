// The extension's service worker: one native messaging port to the kr460
// host per tab, so that one tab is one host process with its own module
// state, and a page that goes away ends its host.
//
// Each request to the host is a JSON-RPC 2.0 request of the script host
// protocol with one more member, "origin": the origin that the browser
// reports for the page that sent it (sender.origin). The host admits only
// origins in its web_origins setting; nothing a page says about its own
// origin is passed on.
//
// A message that a control shows goes to the page with a number; once the
// page's handler has returned, the page sends that number back and the host
// gets {"jsonrpc":"2.0","method":"message_ack"}: the control waits for it.
'use strict';

const HOST = 'org.kr460.host';
const METHODS = new Set(['create', 'invoke', 'release', 'methods']);

// Why a host's port closed, in words, with the browser's own reason.
function endedBecause(why) {
  const w = why || '';
  let text = 'kr460: the kr460 host exited';
  if (/not found/i.test(w)) text = 'kr460: the kr460 host is not installed for this browser (kr460 install-browser-host)';
  else if (/forbidden/i.test(w)) text = 'kr460: the kr460 host manifest does not admit this extension';
  else if (/failed to start/i.test(w)) text = 'kr460: the kr460 host could not be started';
  return w ? text + ' (' + w + ')' : text;
}

// tab id -> the tab's link (its page's port and its host)
const tabs = new Map();

class TabLink {
  constructor(port, origin) {
    this.port = port;
    this.origin = origin;
    this.host = null;
    this.nextId = 1;
    this.pending = new Map();  // host request id -> page request id, in the order sent
    this.nextSeq = 1;
    this.shown = [];  // numbers of the current host's messages not yet acknowledged, oldest first
  }

  toPage(msg) {
    try {
      this.port.postMessage(msg);
    } catch (e) {
      // The page is gone; its onDisconnect closes the host.
    }
  }

  startHost() {
    const host = chrome.runtime.connectNative(HOST);
    host.onMessage.addListener((m) => this.fromHost(host, m));
    host.onDisconnect.addListener(() => {
      const why = chrome.runtime.lastError && chrome.runtime.lastError.message;
      if (this.host === host) {
        this.host = null;
        this.shown = [];
      }
      this.failAll(endedBecause(why));
    });
    this.host = host;
    this.shown = [];
  }

  failAll(message) {
    const ids = [...this.pending.values()];
    this.pending.clear();
    for (const id of ids) this.toPage({ type: 'reply', id, error: { message } });
  }

  fromHost(host, m) {
    if (host !== this.host || !m || typeof m !== 'object') return;
    if (!('id' in m)) {
      if (m.method === 'message' && m.params && typeof m.params.text === 'string') {
        const seq = this.nextSeq++;
        this.shown.push(seq);
        this.toPage({ type: 'message', text: m.params.text, seq });
      }
      return;
    }
    // The host answers every request once and in order; an answer without
    // an id (a request it could not read) belongs to the oldest one.
    let key = m.id;
    if (key === null || !this.pending.has(key)) key = this.pending.keys().next().value;
    if (key === undefined) return;
    const pageId = this.pending.get(key);
    this.pending.delete(key);
    if (m.error) {
      const e = m.error;
      this.toPage({
        type: 'reply',
        id: pageId,
        error: { code: e.code, message: typeof e.message === 'string' ? e.message : 'kr460: error' },
      });
    } else {
      this.toPage({ type: 'reply', id: pageId, result: m.result === undefined ? null : m.result });
    }
  }

  // The page's handler is done with message `seq`. Messages are
  // acknowledged in the order they were shown: only the oldest counts.
  acknowledge(seq) {
    if (!this.host || this.shown.length === 0 || this.shown[0] !== seq) return;
    this.shown.shift();
    try {
      this.host.postMessage({ jsonrpc: '2.0', method: 'message_ack' });
    } catch (e) {
      // The host is gone; its onDisconnect fails the pending calls.
    }
  }

  fromPage(msg) {
    if (msg && typeof msg === 'object' && msg.type === 'message_ack') return this.acknowledge(msg.seq);
    if (!msg || typeof msg !== 'object' || !Number.isSafeInteger(msg.id)) return;
    if (!METHODS.has(msg.method)) {
      this.toPage({ type: 'reply', id: msg.id, error: { message: 'kr460: unknown request' } });
      return;
    }
    try {
      if (!this.host) this.startHost();
      const id = this.nextId++;
      this.pending.set(id, msg.id);
      this.host.postMessage({
        jsonrpc: '2.0',
        id,
        method: msg.method,
        params: msg.params && typeof msg.params === 'object' ? msg.params : {},
        origin: this.origin,
      });
    } catch (e) {
      this.failAll('kr460: cannot reach the kr460 host (' + (e && e.message ? e.message : e) + ')');
    }
  }

  close() {
    if (this.host) {
      const host = this.host;
      this.host = null;
      host.disconnect();
    }
    this.pending.clear();
    this.shown = [];
  }
}

chrome.runtime.onConnect.addListener((port) => {
  const s = port.sender;
  // Only our own content script in a tab's top frame opens this port.
  if (port.name !== 'kr460' || !s || s.id !== chrome.runtime.id || !s.tab || s.frameId !== 0) {
    port.disconnect();
    return;
  }
  const tabId = s.tab.id;
  const old = tabs.get(tabId);
  if (old) {
    // A newer page of the tab: the older one's host ends with its port.
    tabs.delete(tabId);
    old.close();
    old.port.disconnect();
  }
  const link = new TabLink(port, typeof s.origin === 'string' ? s.origin : 'null');
  tabs.set(tabId, link);
  port.onMessage.addListener((msg) => link.fromPage(msg));
  port.onDisconnect.addListener(() => {
    void chrome.runtime.lastError;
    link.close();
    if (tabs.get(tabId) === link) tabs.delete(tabId);
  });
});
