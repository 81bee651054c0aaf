// The extension's background: one native messaging port to the kr460 host
// per tab, so that one tab is one host process with its own module state,
// and a page that goes away ends its host. Chromium runs this file as a
// service worker, Firefox as an event page; either may stop it while no
// port is open, so the listeners are registered at the top level and what
// must outlive it is kept in storage.session.
//
// Each request to the host is a JSON-RPC 2.0 request of the script host
// protocol with one more member, "origin": the origin that the browser
// reports for the page that sent it (sender.origin). The host admits only
// origins in its web_origins setting; nothing a page says about its own
// origin is passed on.
//
// An origin the host has refused is refused here for the rest of the
// browser session, without starting a host: a page that is not allowed
// starts at most one host process, however often it calls or reloads. While
// the first host of an origin has not answered yet, the other tabs of that
// origin wait for its answer instead of starting hosts of their own.
//
// A message that a control shows goes to the page with a number; once the
// page's handler has returned, the page sends that number back and the host
// gets {"jsonrpc":"2.0","method":"message_ack"}: the control waits for it.
'use strict';

const HOST = 'org.kr460.host';
const METHODS = new Set(['create', 'invoke', 'release', 'methods']);
const ORIGIN_NOT_ALLOWED = -32001;
// Only Firefox has runtime.getBrowserInfo.
const FIREFOX = typeof browser === 'object' && browser && typeof browser.runtime.getBrowserInfo === 'function';
const INSTALL = FIREFOX ? 'kr460 install-browser-host --browser firefox' : 'kr460 install-browser-host';

// Why a host's port closed, in words, with the browser's own reason.
// Firefox says "No such native application" for a missing manifest, one
// that does not admit this extension and an unreadable one alike.
function endedBecause(why) {
  const w = why || '';
  let text = 'kr460: the kr460 host exited';
  if (/not found|no such native application/i.test(w))
    text = `kr460: the kr460 host is not installed for this browser (${INSTALL})`;
  else if (/forbidden/i.test(w)) text = 'kr460: the kr460 host manifest does not admit this extension';
  else if (/failed to start/i.test(w)) text = 'kr460: the kr460 host could not be started';
  return w ? text + ' (' + w + ')' : text;
}

// ------------------------------------------------- what each origin may do

const session = chrome.storage && chrome.storage.session;
const refused = new Set();   // origins refused in this browser session
const admitted = new Set();  // origins a host has answered without refusing
const asking = new Map();    // origin -> the link whose host will answer first
const waiting = new Map();   // origin -> links whose requests wait for that answer
let remembered = !session;   // the refusals kept in storage.session are read
const early = [];            // [link, message] that came before that

if (session) {
  session.get('refused', (items) => {
    void chrome.runtime.lastError;
    for (const o of (items && Array.isArray(items.refused) && items.refused) || []) refused.add(o);
    remembered = true;
    for (const [link, msg] of early.splice(0)) link.fromPage(msg);
  });
}

function refuse(origin) {
  if (refused.has(origin)) return;
  refused.add(origin);
  if (session) session.set({ refused: [...refused] });
}

// The origin's first host has answered, or is gone without an answer: the
// requests that waited for it go on (and one of them asks again if needed).
function settle(origin) {
  asking.delete(origin);
  const links = waiting.get(origin);
  waiting.delete(origin);
  for (const link of links || []) link.resume();
}

// ------------------------------------------------------------- one tab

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
    this.held = [];   // the page's messages that wait for the origin's first answer
    this.closed = false;
  }

  toPage(msg) {
    try {
      this.port.postMessage(msg);
    } catch (e) {
      // The page is gone; its onDisconnect closes the host.
    }
  }

  refusal(id) {
    this.toPage({ type: 'reply', id, error: { code: ORIGIN_NOT_ALLOWED, message: 'origin not allowed' } });
  }

  startHost() {
    const host = chrome.runtime.connectNative(HOST);
    host.onMessage.addListener((m) => this.fromHost(host, m));
    host.onDisconnect.addListener(() => {
      // Chromium gives the reason in runtime.lastError, Firefox in port.error.
      const last = chrome.runtime.lastError;
      const why = (host.error && host.error.message) || (last && last.message);
      if (this.host === host) {
        this.host = null;
        this.shown = [];
      }
      if (asking.get(this.origin) === this) settle(this.origin);
      this.failAll(endedBecause(why));
    });
    this.host = host;
    this.shown = [];
    if (!admitted.has(this.origin)) asking.set(this.origin, this);
  }

  endHost() {
    if (!this.host) return;
    const host = this.host;
    this.host = null;
    this.shown = [];
    host.disconnect();
    if (asking.get(this.origin) === this) settle(this.origin);
  }

  failAll(message, code) {
    const ids = [...this.pending.values()];
    this.pending.clear();
    for (const id of ids) this.toPage({ type: 'reply', id, error: code === undefined ? { message } : { code, message } });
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
    const e = m.error;
    if (e && e.code === ORIGIN_NOT_ALLOWED) {
      // The host refuses this origin: so does every later request of it in
      // this browser session, and this host has nothing more to do.
      refuse(this.origin);
      this.refusal(pageId);
      this.endHost();
      this.failAll('origin not allowed', ORIGIN_NOT_ALLOWED);
      return;
    }
    if (!admitted.has(this.origin)) {
      admitted.add(this.origin);
      if (asking.get(this.origin) === this) settle(this.origin);
    }
    if (e) {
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

  // Whether a request may start this tab's host now; otherwise it waits
  // for the answer of the origin's first host.
  mayStart() {
    const first = asking.get(this.origin);
    if (admitted.has(this.origin) || !first || first === this) return true;
    if (!waiting.has(this.origin)) waiting.set(this.origin, new Set());
    waiting.get(this.origin).add(this);
    return false;
  }

  resume() {
    const held = this.held.splice(0);
    for (const msg of held) this.fromPage(msg);
  }

  fromPage(msg) {
    if (this.closed) return;
    if (!remembered) {
      early.push([this, msg]);
      return;
    }
    if (this.held.length > 0) {
      this.held.push(msg);
      return;
    }
    if (msg && typeof msg === 'object' && msg.type === 'message_ack') return this.acknowledge(msg.seq);
    if (!msg || typeof msg !== 'object' || !Number.isSafeInteger(msg.id)) return;
    if (!METHODS.has(msg.method)) {
      this.toPage({ type: 'reply', id: msg.id, error: { message: 'kr460: unknown request' } });
      return;
    }
    if (refused.has(this.origin)) return this.refusal(msg.id);
    try {
      if (!this.host) {
        if (!this.mayStart()) {
          this.held.push(msg);
          return;
        }
        this.startHost();
      }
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
    this.closed = true;
    this.held = [];
    const w = waiting.get(this.origin);
    if (w) w.delete(this);
    this.endHost();
    if (asking.get(this.origin) === this) settle(this.origin);
    this.pending.clear();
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
