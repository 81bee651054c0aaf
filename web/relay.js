// The extension's isolated world in a page: relays the page's KR460 requests
// (window messages from page_api.js) to the service worker over one port,
// and the service worker's replies and notifications back, and the page's
// acknowledgements of the messages it was shown. The port opens on the first
// request, so pages that never use KR460 start no host.
//
// The page's origin is not taken from here: the service worker uses the
// origin that the browser reports for this port's sender.
(() => {
  'use strict';
  const TAG = 'kr460';
  const METHODS = new Set(['create', 'invoke', 'release', 'methods']);

  let port = null;
  let sent = new Set();  // ids of requests on the current port without a reply
  let shown = new Set();  // numbers of the current port's messages not yet acknowledged

  function toPage(msg) {
    window.postMessage(Object.assign({ [TAG]: msg.type }, msg), window.location.origin === 'null' ? '*' : window.location.origin);
  }

  function fail(id, message) {
    toPage({ type: 'reply', id, error: { message } });
  }

  function openPort() {
    const p = chrome.runtime.connect({ name: TAG });
    const ids = new Set();
    const seqs = new Set();
    p.onMessage.addListener((msg) => {
      if (!msg || typeof msg !== 'object') return;
      if (msg.type === 'reply') {
        if (!ids.delete(msg.id)) return;
        toPage({ type: 'reply', id: msg.id, result: msg.result, error: msg.error });
      } else if (msg.type === 'message' && Number.isSafeInteger(msg.seq)) {
        seqs.add(msg.seq);
        toPage({ type: 'message', text: String(msg.text), seq: msg.seq });
      }
    });
    p.onDisconnect.addListener(() => {
      void chrome.runtime.lastError;
      if (port === p) port = null;
      toPage({
        type: 'closed',
        ids: [...ids],
        message: 'kr460: the extension closed the connection to the kr460 host',
      });
      ids.clear();
      seqs.clear();
    });
    port = p;
    sent = ids;
    shown = seqs;
  }

  // Only a message of the current port is passed on: an older port's
  // numbers mean nothing to the new one.
  function acknowledge(seq) {
    if (!port || !shown.delete(seq)) return;
    try {
      port.postMessage({ type: 'message_ack', seq });
    } catch (e) {
      // The extension was reloaded or removed under this page.
    }
  }

  window.addEventListener('message', (ev) => {
    if (ev.source !== window) return;
    const d = ev.data;
    if (!d || typeof d !== 'object') return;
    if (d[TAG] === 'message_ack') return acknowledge(d.seq);
    if (d[TAG] !== 'request') return;
    const id = d.id;
    if (!Number.isSafeInteger(id)) return;
    if (typeof d.method !== 'string' || !METHODS.has(d.method))
      return fail(id, 'kr460: unknown request "' + String(d.method) + '"');
    const params = d.params && typeof d.params === 'object' && !Array.isArray(d.params) ? d.params : {};
    try {
      if (!port) openPort();
      sent.add(id);
      port.postMessage({ id, method: d.method, params });
    } catch (e) {
      // The extension was reloaded or removed under this page.
      sent.delete(id);
      fail(id, 'kr460: the extension is not available (' + (e && e.message ? e.message : e) + ')');
    }
  });
})();
