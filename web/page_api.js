// The KR460 API of a web page. Runs in the page's own world at document
// start and talks to relay.js (the extension's isolated world in the same
// page) through window messages tagged "kr460" with a request id.
//
//   const app = await KR460.create("KR460App.KR460");
//   const r = await app.Open();          // { hr: 0, retval: 0 }
//   KR460.onmessage = (text) => { ... }; // default: alert(text)
//
// Usually KR460 is there before the page's own scripts run. In a tab that
// was open before the extension was installed (Firefox injects into those
// tabs, Chromium does not) it comes later: the window then gets a
// "kr460ready" event.
//
// A control's object gets one function per method of its type information,
// so every method of every control is there without code of its own here.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'KR460')) return;

  const TAG = 'kr460';
  // Names the object keeps for itself; "then" so that awaiting an object
  // never calls into the control.
  const RESERVED = new Set(['methods', 'release', 'progid', 'clsid', 'then']);

  const pending = new Map();  // request id -> { resolve, reject }
  let nextId = 1;
  let nextInstance = 1;
  let onmessage = null;
  // Replies and notifications are handled one after another in the order
  // they came, so a call's promise settles only after the message handlers
  // of the messages that call showed have returned (or their promises have).
  // Each message is then acknowledged, in order: the control that showed it
  // waits for that before it goes on.
  let queue = Promise.resolve();

  function target() {
    const o = window.location.origin;
    return o && o !== 'null' ? o : '*';
  }

  function rpcError(e) {
    const err = new Error(e && typeof e.message === 'string' ? e.message : 'kr460: request failed');
    if (e && typeof e.code === 'number') err.code = e.code;
    return err;
  }

  function request(method, params) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      window.postMessage({ [TAG]: 'request', id, method, params }, target());
    });
  }

  function settle(id, fn) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    fn(p);
  }

  async function handle(d) {
    switch (d[TAG]) {
      case 'reply':
        settle(d.id, (p) => (d.error ? p.reject(rpcError(d.error)) : p.resolve(d.result)));
        break;
      case 'closed':
        // The connection that carried these requests is gone.
        for (const id of Array.isArray(d.ids) ? d.ids : [])
          settle(id, (p) => p.reject(new Error(String(d.message || 'kr460: the connection closed'))));
        break;
      case 'message': {
        const text = String(d.text);
        const show = typeof onmessage === 'function' ? onmessage : (t) => window.alert(t);
        try {
          await show(text);
        } catch (e) {
          console.error('KR460.onmessage threw', e);
        }
        window.postMessage({ [TAG]: 'message_ack', seq: d.seq }, target());
        break;
      }
    }
  }

  window.addEventListener('message', (ev) => {
    if (ev.source !== window) return;
    const d = ev.data;
    if (!d || typeof d !== 'object') return;
    const kind = d[TAG];
    if (kind !== 'reply' && kind !== 'closed' && kind !== 'message') return;
    queue = queue.then(() => handle(d));
  });

  function controlObject(instance, progid, clsid, table) {
    const obj = {};
    for (const m of Array.isArray(table) ? table : []) {
      if (!m || typeof m.name !== 'string' || RESERVED.has(m.name) || m.name in obj) continue;
      const name = m.name;
      obj[name] = (...args) =>
        request('invoke', {
          instance,
          method: name,
          args: args.map((a) => (a === undefined ? null : a)),
        });
    }
    obj.methods = () => request('methods', { instance });
    obj.release = () => request('release', { instance });
    Object.defineProperty(obj, 'progid', { value: progid, enumerable: true });
    Object.defineProperty(obj, 'clsid', { value: clsid, enumerable: true });
    return Object.freeze(obj);
  }

  async function create(progid) {
    if (typeof progid !== 'string' || progid === '')
      throw new TypeError('KR460.create needs a ProgID such as "KR460App.KR460"');
    const instance = 'page' + nextInstance++;
    const made = await request('create', { progid, instance });
    let table;
    try {
      table = await request('methods', { instance });
    } catch (e) {
      request('release', { instance }).catch(() => {});
      throw e;
    }
    return controlObject(instance, progid, made && made.clsid, table);
  }

  const api = {
    create,
    get onmessage() {
      return onmessage;
    },
    set onmessage(f) {
      onmessage = typeof f === 'function' ? f : null;
    },
  };
  Object.defineProperty(window, 'KR460', {
    value: Object.seal(api),
    enumerable: true,
    writable: false,
    configurable: false,
  });
  window.dispatchEvent(new Event('kr460ready'));
})();
