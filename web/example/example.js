// A page that uses a KR460 token through the KR460 extension: list tokens,
// open one, verify the user PIN, read the data file, sign a text.
'use strict';

const $ = (id) => document.getElementById(id);

// What the status results of the application control mean.
const STATUS = {
  0: 'done',
  '-1': 'token discovery failed',
  '-3': 'no token open, or none found',
  '-4': 'a text is missing',
  '-5': 'the token refused the PIN',
  '-9': 'a text has the wrong length',
  '-10': 'key-pair generation failed',
  '-11': 'the developer PIN has not been verified',
};

let app = null;

function log(text, ok) {
  const li = document.createElement('li');
  li.textContent = text;
  li.className = ok ? 'ok' : 'bad';
  $('log').appendChild(li);
}

function describe(r) {
  if (typeof r.retval === 'number') {
    const meaning = r.retval <= 0 ? STATUS[r.retval] : undefined;
    return `hr ${r.hr}, ${r.retval}` + (meaning === undefined ? '' : ` (${meaning})`);
  }
  if (typeof r.retval === 'string') return `hr ${r.hr}, ${r.retval.length} characters`;
  return `hr ${r.hr}, no result`;
}

async function control() {
  if (!app) app = await KR460.create('KR460App.KR460');
  return app;
}

// Runs one step; reports its outcome in the log and returns the result, or
// null when the call failed or did not get done.
async function step(label, call) {
  try {
    const r = await call(await control());
    const ok = r.hr === 0 && (typeof r.retval !== 'number' || r.retval >= 0);
    log(`${label}: ${describe(r)}`, ok);
    return ok ? r : null;
  } catch (e) {
    log(`${label}: ${e.message}`, false);
    return null;
  }
}

function byteLength(text) {
  return new TextEncoder().encode(text).length;
}

function wire() {
  $('list').onclick = async () => {
    const r = await step('Enum', (a) => a.Enum());
    $('count').textContent = r ? String(r.retval) : '–';
  };
  $('open').onclick = async () => {
    $('pin-state').textContent = 'not verified';
    if (!(await step('Open', (a) => a.Open()))) return;
    const sn = await step('GetSN', (a) => a.GetSN());
    $('serial').textContent = sn ? sn.retval : '–';
    const cc = await step('GetCustomerName', (a) => a.GetCustomerName());
    $('customer').textContent = cc ? cc.retval : '–';
  };
  $('close').onclick = async () => {
    await step('Close', (a) => a.Close());
    for (const id of ['serial', 'customer']) $(id).textContent = '–';
    $('pin-state').textContent = 'not verified';
  };
  $('verify').onclick = async () => {
    const pin = $('pin');
    const r = await step('VerifyPIN', (a) => a.VerifyPIN(0, pin.value));
    pin.value = '';
    $('pin-state').textContent = r ? 'verified' : 'not verified';
  };
  $('read').onclick = async () => {
    const off = Number($('offset').value);
    const len = Number($('length').value);
    const r = await step(`ReadData(${off}, ${len})`, (a) => a.ReadData(off, len));
    $('data').textContent = r ? r.retval : '';
  };
  $('sign').onclick = async () => {
    const text = $('text').value;
    const r = await step('Sign', (a) => a.Sign(text, byteLength(text)));
    $('signature').textContent = r ? r.retval : '';
  };
  $('pubkey').onclick = async () => {
    // With the user PIN verified the control sends no PIN; the text only
    // needs to be there.
    const r = await step('ExportPubKey', (a) => a.ExportPubKey($('pin-state').textContent === 'verified' ? '-' : $('pin').value));
    $('publickey').textContent = r ? r.retval : '';
  };
}

function start() {
  const note = $('extension');
  if (typeof window.KR460 !== 'object') {
    note.textContent = 'The KR460 extension is not installed in this browser, or not allowed on this page.';
    note.className = 'bad';
    for (const b of document.querySelectorAll('button')) b.disabled = true;
    // An extension installed while this page is open comes in later.
    window.addEventListener('kr460ready', start, { once: true });
    return;
  }
  note.textContent = `KR460 extension present. This page's origin is ${location.origin}; ` +
    'the kr460 host answers it only when that origin is in its web_origins setting.';
  note.className = 'note';
  for (const b of document.querySelectorAll('button')) b.disabled = false;
  // The initialization control's messages; the application control shows none.
  KR460.onmessage = (text) => {
    log(`message: ${text}`, false);
    window.alert(text);
  };
  wire();
}

start();
