// What the browser tests of the kr460 extension share: the plumbing, a
// private world (a simulated token served by `kr460-sim serve`, the modules
// in a private registry, the example page served on 127.0.0.1 for an
// allowed origin and for one that is not), and the story that every browser
// must tell the same way, written against a small tab interface that each
// browser's driver provides:
//
//   tab.goto(url)  tab.reload()  tab.close()  tab.screenshot(path)
//   tab.eval(fn, arg)             runs fn(arg) in the page, returns its result
//   tab.waitFor(fn, arg, ms)      until fn(arg) in the page is truthy
//   tab.nextDialog()              the next dialog: { type(), message(), accept() }
//   tab.acceptDialogs()           accepts every later dialog
//
// chromium.mjs and firefox.mjs start the browsers.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Why a call was not done, as the host answers it beside the status.
export const NO_TOKEN = { code: '0xF0000019', text: 'KRContext 参数错误' };
const BAD_ARGUMENT = { code: '0xF0000002', text: '参数错误' };

export const SKIP = 77;
const HERE = path.dirname(fileURLToPath(import.meta.url));
export const IS_ROOT = typeof process.getuid === 'function' && process.getuid() === 0;

// ---------------------------------------------------------------- plumbing

export function options(argv, required) {
  const o = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) throw new Error('bad argument ' + argv[i]);
    o[argv[i].slice(2)] = argv[i + 1];
  }
  for (const k of required) if (!o[k]) throw new Error('missing --' + k);
  return o;
}

class Skipped extends Error {}
// Ends the test as skipped, with the reason (after the cleanup).
export function skip(reason) {
  throw new Skipped(reason);
}

let failures = 0;
export function check(what, ok, detail) {
  if (ok) {
    console.log('ok   ' + what);
  } else {
    failures++;
    console.log('FAIL ' + what + (detail === undefined ? '' : ': ' + detail));
  }
  return ok;
}
export function same(what, got, want) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  return check(what, g === w, `got ${g}, want ${w}`);
}

export function run(cmd, args, env) {
  const r = spawnSync(cmd, args, { env, encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0)
    throw new Error(`${path.basename(cmd)} ${args.join(' ')} failed (${r.status}): ${r.stderr || r.error}`);
  return r.stdout;
}

export async function waitFor(what, cond, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function randomText(n, alphabet) {
  const bytes = crypto.randomBytes(n);
  let s = '';
  for (const b of bytes) s += alphabet[b % alphabet.length];
  return s;
}

// The kr460 native hosts running for this test (found by their private
// simulator directory, so that other tests' hosts do not count).
export function hostPids(simDir) {
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const argv = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (!argv.includes('native-host')) continue;
      const env = fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (env.includes('KR460_SIM_DIR=' + simDir)) pids.push(Number(name));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids.sort((a, b) => a - b);
}

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);  // a zombie has ended
  } catch {
    return false;
  }
}

// The sockets a process holds open: a host holds one to the simulator for
// each token it has open.
function socketCount(pid) {
  let n = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:')) n++;
    } catch {
      // closed meanwhile
    }
  }
  return n;
}

// True when the process ends within a while.
export async function ends(pid) {
  try {
    await waitFor(`process ${pid} to end`, () => !alive(pid), 20000);
    return true;
  } catch {
    return false;
  }
}

function serve(dir) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = path.join(dir, path.basename(name));
    if (name.includes('/') || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })),
  );
}

export function findProgram(names) {
  for (const name of names)
    for (const d of (process.env.PATH || '').split(':')) {
      if (!d.startsWith('/')) continue;
      const p = path.join(d, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  return null;
}

// An npm package of the committed lock file, installed beside the build's
// copy of the tests on first use (never a browser download: the browsers are
// Debian's).
export function loadPackage(work, name) {
  const lock = JSON.parse(fs.readFileSync(path.join(HERE, 'package-lock.json'), 'utf8'));
  const wanted = Object.keys(lock.packages['']?.dependencies || {});
  const stale = wanted.some((p) => {
    try {
      const have = JSON.parse(fs.readFileSync(path.join(work, 'node_modules', p, 'package.json'), 'utf8')).version;
      return have !== lock.packages['node_modules/' + p].version;
    } catch {
      return true;
    }
  });
  if (stale) {
    fs.copyFileSync(path.join(HERE, 'package.json'), path.join(work, 'package.json'));
    fs.copyFileSync(path.join(HERE, 'package-lock.json'), path.join(work, 'package-lock.json'));
    const r = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], {
      cwd: work,
      encoding: 'utf8',
      timeout: 240000,
      env: { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1', PUPPETEER_SKIP_DOWNLOAD: '1' },
    });
    if (r.status !== 0) throw new Error(`npm ci for ${wanted.join(', ')} failed: ` + (r.stderr || r.error));
  }
  return createRequire(path.join(work, 'package.json'))(name);
}

// Runs `body(scratch, cleanup)` in a fresh scratch folder, runs the cleanup
// steps in reverse, and exits with the outcome.
export async function main(tmpdir, body) {
  const scratch = fs.mkdtempSync(path.join(tmpdir, 'kr460-web-'));
  const cleanup = [];
  const started = Date.now();
  let skipped = null;
  try {
    await body(scratch, cleanup);
  } catch (e) {
    if (e instanceof Skipped) skipped = e.message;
    else check('the test ran to its end', false, e && e.stack ? e.stack : e);
  } finally {
    for (const f of cleanup.reverse()) {
      try {
        await f();
      } catch (e) {
        console.log('cleanup: ' + e.message);
      }
    }
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  if (skipped !== null && failures === 0) {
    console.log('SKIPPED: ' + skipped);
    process.exit(SKIP);
  }
  console.log(`     ${((Date.now() - started) / 1000).toFixed(1)} s`);
  console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
  process.exit(failures ? 1 : 0);
}

// ---------------------------------------------------------------- the world

// The simulated token, the registry, the two page servers and the
// environment of the browser (and so of the hosts it starts). `env.HOME` is
// a throwaway folder.
export async function world(o, scratch, cleanup) {
  const dir = (n) => {
    const d = path.join(scratch, n);
    fs.mkdirSync(d, { recursive: true, mode: 0o700 });
    return d;
  };
  const home = dir('home');
  const simDir = dir('sim');
  const store = dir('store');
  const registry = dir('registry');
  const issuing = dir('issuing');
  const pins = dir('pins');
  const config = path.join(scratch, 'kr460.conf');
  fs.writeFileSync(config, '');

  // The token's PINs, new for every run.
  const alnum = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
  const userPin = randomText(8, alnum);
  const devPin = randomText(24, alnum);
  const serial = crypto.randomBytes(8).toString('hex').toUpperCase();
  fs.writeFileSync(path.join(pins, 'user'), userPin, { mode: 0o600 });
  fs.writeFileSync(path.join(pins, 'dev'), devPin, { mode: 0o600 });

  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith('KR460_')) delete env[k];
  Object.assign(env, {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    KR460_CONFIG: config,
    KR460_BACKENDS: 'sim',
    KR460_SIM_DIR: simDir,
    KR460_REGISTRY: registry,
  });

  // A factory-blank simulated token, served on its socket.
  run(o.sim, ['create', '--store', store, 'token0', '--user-pin-file', path.join(pins, 'user'),
    '--dev-pin-file', path.join(pins, 'dev'), '--serial', serial], env);
  const sim = spawn(o.sim, ['serve', '--store', store, '--sim-dir', simDir], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  cleanup.push(() => new Promise((resolve) => {
    if (sim.exitCode !== null) return resolve();
    sim.once('exit', resolve);
    sim.kill('SIGTERM');
  }));
  await waitFor('the simulator socket', () => fs.existsSync(path.join(simDir, 'token0.sock')));

  // The issuing files beside a copy of the initialization module, and both
  // modules registered in the test's own registry.
  const issuerCopy = path.join(issuing, path.basename(o.issuer));
  fs.copyFileSync(o.issuer, issuerCopy);
  run(o.sim, ['issuing-files', issuing], env);
  run(o.kr460, ['register', issuerCopy], env);
  run(o.kr460, ['register', o.app], env);

  // Two page servers: the allowed origin and one that is not.
  const allowed = await serve(path.join(o.web, 'example'));
  const other = await serve(path.join(o.web, 'example'));
  cleanup.push(() => new Promise((r) => allowed.server.close(r)));
  cleanup.push(() => new Promise((r) => other.server.close(r)));
  env.KR460_WEB_ORIGINS = allowed.origin;
  // In a sanitizer build the hosts write what they find here (the browser
  // would drop their standard error).
  const sanLogs = dir('sanitizer');
  const hostEnv = { ...env };
  for (const k of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'])
    hostEnv[k] = (env[k] ? env[k] + ':' : '') + `log_path=${path.join(sanLogs, k.slice(0, 5).toLowerCase())}`;

  const startsFile = path.join(scratch, 'host-starts');
  const holdFile = path.join(scratch, 'host-hold');
  // A host left stopped by a failed check must not outlive the test.
  cleanup.push(() => {
    let text = '';
    try {
      text = fs.readFileSync(startsFile, 'utf8');
    } catch {}
    for (const line of text.split('\n').filter(Boolean)) {
      const pid = Number(line.split(' ')[0]);
      if (alive(pid) && fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes('KR460_SIM_DIR=' + simDir))
        process.kill(pid, 'SIGKILL');
    }
  });
  return {
    o, dir, home, simDir, env, hostEnv, allowed, other, userPin, devPin, serial, alnum, sanLogs,
    // Puts a recorder before the launcher that a host manifest names: every
    // host the browser starts leaves a line with its pid and its arguments,
    // and while hold(true) stops itself before it becomes the host.
    recordStarts(manifestPath) {
      const launcher = JSON.parse(fs.readFileSync(manifestPath, 'utf8')).path;
      fs.renameSync(launcher, launcher + '.real');
      const q = (s) => "'" + s.replaceAll("'", "'\\''") + "'";
      fs.writeFileSync(launcher, `#!/bin/sh\necho "$$ $*" >> ${q(startsFile)}\n` +
        `if [ -e ${q(holdFile)} ]; then kill -STOP $$; fi\nexec ${q(launcher + '.real')} "$@"\n`, { mode: 0o755 });
    },
    hold(on) {
      if (on) fs.writeFileSync(holdFile, '');
      else fs.rmSync(holdFile, { force: true });
    },
    starts() {
      let text = '';
      try {
        text = fs.readFileSync(startsFile, 'utf8');
      } catch {}
      return text.split('\n').filter(Boolean).map((l) => {
        const [pid, ...args] = l.split(' ');
        return { pid: Number(pid), args };
      });
    },
    // No sanitizer report from any host.
    checkSanitizer() {
      const findings = fs.readdirSync(sanLogs);
      check('the hosts report no sanitizer findings', findings.length === 0,
        findings.map((f) => fs.readFileSync(path.join(sanLogs, f), 'utf8')).join('\n').slice(0, 4000));
    },
  };
}

// ---------------------------------------------------------------- the story

const text = (tab, sel) => tab.eval((s) => document.querySelector(s).textContent, sel);
const value = (tab, sel) => tab.eval((s) => document.querySelector(s).value, sel);
const click = (tab, sel) => tab.eval((s) => document.querySelector(s).click(), sel);
const fill = (tab, sel, v) => tab.eval(([s, x]) => {
  const e = document.querySelector(s);
  e.value = x;
  e.dispatchEvent(new Event('input', { bubbles: true }));
}, [sel, v]);
export const apiPresent = (tab) => tab.waitFor(() => typeof window.KR460 === 'object', null, 15000);

// The same story in every browser: issuing with KeyIssuer and its message,
// the example page with KR460App, a second tab, a closed tab, an origin that
// is not allowed, a killed host, a reload, and the page -> host -> page
// round trip. `browser.newTab()` opens a tab; `browser.name` names the
// screenshot.
export async function story(w, browser) {
  const { allowed, other, simDir, userPin, devPin, serial, alnum, o } = w;

  // -- issuing with KeyIssuer: its message reaches KR460.onmessage, and the
  //    control waits for the handler: until the handler's own promise has
  //    settled, the token stays open and no reply leaves the host.
  const pageA = await browser.newTab();
  await pageA.goto(allowed.origin + '/');
  await apiPresent(pageA);
  check('the example page finds the extension', (await text(pageA, '#extension')).includes('extension present'));
  same('a page that has not called KR460 has started no host', hostPids(simDir), []);
  const issuingCall = pageA.eval(async (dev) => {
    const order = (window.kr460Order = []);
    // The first InitKR460's reply as the relay posts it, not held back by the
    // page's queue.
    let initId = null;
    window.addEventListener('message', (ev) => {
      const d = ev.source === window && ev.data;
      if (!d) return;
      if (initId === null && d.kr460 === 'request' && d.params && d.params.method === 'InitKR460') initId = d.id;
      if (d.kr460 === 'reply' && d.id === initId) order.push('reply arrives');
    });
    KR460.onmessage = async (text) => {
      order.push('message ' + text);
      await new Promise((r) => (window.kr460Release = r));  // the test resolves it
      order.push('handler done');
    };
    const issuer = await KR460.create('KeyIssuer.KR460');
    const names = (await issuer.methods()).map((m) => m.name);
    const short = await issuer.InitKR460(dev.slice(0, 23));
    order.push('result ' + short.retval);
    const full = await issuer.InitKR460(dev);
    await issuer.release();
    return { names, short, full, order };
  }, devPin);
  await pageA.waitFor(() => typeof window.kr460Release === 'function', null, 15000);
  const [issuingHost] = hostPids(simDir);
  await sleep(500);  // time enough for a host that would not wait
  const whileWaiting = { order: await pageA.eval(() => [...window.kr460Order]), sockets: socketCount(issuingHost) };
  await pageA.eval(() => window.kr460Release());
  const issued = await issuingCall;
  const afterwards = socketCount(issuingHost);
  same('KeyIssuer methods come from its type information', issued.names, ['InitKR460', 'ResetPIN']);
  same('InitKR460 with a 23-byte developer PIN', issued.short, { hr: 1, library: BAD_ARGUMENT, retval: -11 });
  same('while the handler waits, no reply has arrived', whileWaiting.order, ['message 开发商密码输入长度不合法，请检查']);
  check('while the handler waits, the host keeps the token open', whileWaiting.sockets > afterwards,
    `${whileWaiting.sockets} sockets while waiting, ${afterwards} afterwards`);
  check('the reply leaves the host only after the handler has finished',
    issued.order.indexOf('reply arrives') > issued.order.indexOf('handler done'), JSON.stringify(issued.order));
  same('the call goes on after the handler', issued.order.filter((e) => e !== 'reply arrives'),
    ['message 开发商密码输入长度不合法，请检查', 'handler done', 'result -11']);
  same('InitKR460 issues the token', issued.full, { hr: 0, retval: 0 });

  // The default handler is alert().
  const dialog = pageA.nextDialog();
  const alerted = pageA.eval(async (dev) => {
    KR460.onmessage = null;
    const issuer = await KR460.create('KeyIssuer.KR460');
    const r = await issuer.InitKR460(dev.slice(0, 25) + 'x');
    await issuer.release();
    return r;
  }, devPin);
  const d = await dialog;
  same('without a handler the message is an alert', [d.type(), d.message()], ['alert', '开发商密码输入长度不合法，请检查']);
  await d.accept();
  same('InitKR460 with a 25-byte developer PIN', await alerted, { hr: 1, library: BAD_ARGUMENT, retval: -11 });
  pageA.acceptDialogs();

  // -- the example page with KR460App: list, open, PIN, data, signature
  await click(pageA, '#list');
  await waitFor('the token count', async () => (await text(pageA, '#count')) !== '–');
  same('List tokens', await text(pageA, '#count'), '1');
  await click(pageA, '#open');
  await waitFor('the serial number', async () => (await text(pageA, '#serial')) !== '–');
  same('Open shows the serial number', (await text(pageA, '#serial')).toUpperCase(), serial);
  await fill(pageA, '#pin', (userPin[0] === 'A' ? 'B' : 'A') + userPin.slice(1));
  await click(pageA, '#verify');
  await waitFor('the wrong PIN\'s answer', async () => (await text(pageA, '#log')).includes('VerifyPIN: hr 1'));
  check('a wrong PIN is shown as refused', (await text(pageA, '#log')).includes('VerifyPIN: hr 1, -5 (the token refused the PIN)'));
  await fill(pageA, '#pin', userPin);
  await click(pageA, '#verify');
  await waitFor('the PIN state', async () => (await text(pageA, '#pin-state')) === 'verified');
  check('the password field is emptied after use', (await value(pageA, '#pin')) === '');

  // Writing the data file and making the key pair need the developer PIN:
  // a second instance of the control in the same page shares the open token.
  const data = 'kr460 web test ' + randomText(12, alnum);
  const prepared = await pageA.eval(async ([dev, data]) => {
    const a = await KR460.create('KR460App.KR460');
    const out = {
      sn: await a.GetSN(),
      dev: await a.VerifyPIN(1, dev),
      write: await a.Write(0, data.length + 1, data),
      gen: await a.GenRSAKey(),
      bad: await a.Read(0, 300).catch((e) => ({ error: e.message, isError: e instanceof Error })),
    };
    await a.release();
    return out;
  }, [devPin, data]);
  check('a second instance sees the open token', prepared.sn.hr === 0 && prepared.sn.retval.toUpperCase() === serial);
  same('developer PIN, Write, GenRSAKey', [prepared.dev, prepared.write, prepared.gen],
    [{ hr: 0, retval: 0 }, { hr: 0, retval: 0 }, { hr: 0, retval: 0 }]);
  check('an argument out of range rejects with an Error naming it',
    prepared.bad.isError && /bLen/.test(prepared.bad.error), JSON.stringify(prepared.bad));

  await fill(pageA, '#offset', '0');
  await fill(pageA, '#length', '64');
  await click(pageA, '#read');
  await waitFor('the data', async () => (await text(pageA, '#data')) !== '');
  same('Read data shows what was written', await text(pageA, '#data'), data);

  const signed = 'sign me: ' + randomText(20, alnum);
  await fill(pageA, '#text', signed);
  await click(pageA, '#sign');
  await click(pageA, '#pubkey');
  await waitFor('the public key', async () => (await text(pageA, '#publickey')) !== '');
  const sig = await text(pageA, '#signature');
  const pub = await text(pageA, '#publickey');
  check('the public key is 176 characters of Base64, "\\r\\n" after 76 and 152', pub.length === 176 &&
    /^[A-Za-z0-9+/]{76}\r\n[A-Za-z0-9+/]{76}\r\n[A-Za-z0-9+/]{19}=$/.test(pub), JSON.stringify(pub));
  let verified = false;
  try {
    const n = Buffer.from(pub.replace(/\s+/g, ''), 'base64');
    const key = crypto.createPublicKey({ key: { kty: 'RSA', n: n.toString('base64url'), e: 'AQAB' }, format: 'jwk' });
    verified = crypto.verify('sha256', Buffer.from(signed), { key, padding: crypto.constants.RSA_PKCS1_PADDING },
      Buffer.from(sig.replace(/\s+/g, ''), 'base64'));
  } catch (e) {
    console.log('     signature check: ' + e.message);
  }
  check('the signature verifies under the exported key (OpenSSL through node)', verified);
  const shot = path.join(o.work, 'artefacts', `web-example-${browser.name}.png`);
  fs.mkdirSync(path.dirname(shot), { recursive: true });
  await pageA.screenshot(shot);
  console.log('     screenshot: ' + shot);

  // -- one tab never reaches another tab's state
  const [hostA] = hostPids(simDir);
  const pageB = await browser.newTab();
  await pageB.goto(allowed.origin + '/');
  await apiPresent(pageB);
  const inB = await pageB.eval(async () => {
    const a = await KR460.create('KR460App.KR460');
    return { sn: await a.GetSN(), read: await a.Read(0, 5), sign: await a.Sign('x', 1) };
  });
  same('another tab has no open token and no PIN', inB,
    { sn: { hr: 1, library: NO_TOKEN, retval: null }, read: { hr: 1, library: NO_TOKEN, retval: null },
      sign: { hr: 1, library: NO_TOKEN, retval: null } });
  const twoHosts = hostPids(simDir);
  same('each tab has a host process of its own', twoHosts.length, 2);
  const stillA = await pageA.eval(async () => {
    const a = await KR460.create('KR460App.KR460');
    return a.Read(0, 5);
  });
  check('the first tab keeps its token and PIN', stillA.hr === 0 && stillA.retval === data.slice(0, 5), JSON.stringify(stillA));

  // -- closing a tab ends its host
  const hostB = twoHosts.find((p) => p !== hostA);
  await pageB.close();
  check('closing the tab ends its host process', await ends(hostB), `pid ${hostB} still runs`);
  check('the other tab\'s host goes on', alive(hostA));

  // -- a page on an origin that is not allowed: its first request reaches a
  //    host (even naming an allowed origin itself, it is refused), and
  //    another tab of that origin waits for that host's answer instead of
  //    starting its own; the host ends, and from then on the origin is
  //    refused without a host, after a reload and in any tab
  const startsBefore = w.starts().length;
  const pageC = await browser.newTab();
  await pageC.goto(other.origin + '/');
  await apiPresent(pageC);
  const pageC2 = await browser.newTab();
  await pageC2.goto(other.origin + '/');
  await apiPresent(pageC2);
  const refusedCreate = () => KR460.create('KR460App.KR460').then(
    () => 'resolved', (e) => ({ isError: e instanceof Error, message: e.message, code: e.code }));
  w.hold(true);  // the first host stops before it can answer
  const forged = pageC.eval((allowedOrigin) => new Promise((resolve) => {
    const id = 1e9;
    window.addEventListener('message', (ev) => {
      if (ev.data && ev.data.kr460 === 'reply' && ev.data.id === id) resolve(ev.data.error && ev.data.error.message);
    });
    window.postMessage({ kr460: 'request', id, origin: allowedOrigin, method: 'invoke',
      params: { progid: 'KR460App.KR460', method: 'GetSN', args: [], origin: allowedOrigin } }, '*');
  }), allowed.origin);
  const first = await waitFor('the refused origin\'s first host', () => w.starts()[startsBefore]);
  const second = pageC2.eval(refusedCreate);
  await sleep(300);
  same('while that host has not answered, another tab of the origin starts none', w.starts().length - startsBefore, 1);
  w.hold(false);
  for (const held of w.starts().slice(startsBefore)) process.kill(held.pid, 'SIGCONT');
  const refusal = { isError: true, message: 'origin not allowed', code: -32001 };
  same('a page on another origin is refused, also when it names an allowed origin', await forged, 'origin not allowed');
  same('the waiting tab of that origin is refused too', await second, refusal);
  check('the refused origin\'s host ends after its refusal', await ends(first.pid), `pid ${first.pid} still runs`);
  await pageC.reload();
  await apiPresent(pageC);
  const later = [await pageC.eval(refusedCreate), await pageC2.eval(refusedCreate)];
  same('after a reload and in another tab the origin is still refused', later, [refusal, refusal]);
  same('the refused origin has started one host in all', w.starts().length - startsBefore, 1);
  await pageC.close();
  await pageC2.close();

  // -- a host that ends rejects the pending call with an Error
  await pageA.eval(async () => {
    window.kr460Probe = await KR460.create('KR460App.KR460');
  });
  process.kill(hostA, 'SIGSTOP');
  await pageA.eval(() => {
    window.kr460Outcome = null;
    window.kr460Probe.GetSN().then(
      (r) => (window.kr460Outcome = { resolved: r }),
      (e) => (window.kr460Outcome = { isError: e instanceof Error, message: e.message }),
    );
  });
  await sleep(300);
  check('the call waits while the host is stopped', (await pageA.eval(() => window.kr460Outcome)) === null);
  process.kill(hostA, 'SIGKILL');
  await pageA.waitFor(() => window.kr460Outcome !== null, null, 15000);
  const outcome = await pageA.eval(() => window.kr460Outcome);
  check('killing the host rejects the pending call with an Error that says so',
    outcome.isError === true && /host exited/.test(outcome.message), JSON.stringify(outcome));
  const hostsBefore = hostPids(simDir);
  const after = await pageA.eval(async () => {
    const a = await KR460.create('KR460App.KR460');
    return a.GetSN();
  });
  same('the next call starts a new host with fresh state', after, { hr: 1, library: NO_TOKEN, retval: null });

  // -- a new page in the same tab gets a new host: nothing of the old page's
  //    open token and PIN survives a reload
  const opened = await pageA.eval(async (pin) => {
    const a = await KR460.create('KR460App.KR460');
    return [await a.Open(), await a.VerifyPIN(0, pin)];
  }, userPin);
  same('the new host opens the token again', opened, [{ hr: 0, retval: 0 }, { hr: 0, retval: 0 }]);
  const beforeReload = hostPids(simDir).find((p) => !hostsBefore.includes(p));
  await pageA.reload();
  await apiPresent(pageA);
  check('reloading the tab ends the old page\'s host', await ends(beforeReload), `pid ${beforeReload} still runs`);
  const reloaded = await pageA.eval(async () => {
    const a = await KR460.create('KR460App.KR460');
    return [await a.GetSN(), await a.Read(0, 5)];
  });
  same('the reloaded page starts without a token or PIN', reloaded,
    [{ hr: 1, library: NO_TOKEN, retval: null }, { hr: 1, library: NO_TOKEN, retval: null }]);

  // -- page -> extension -> host -> extension -> page, measured in the page
  const trip = await pageA.eval(async () => {
    const a = await KR460.create('KR460App.KR460');
    const times = [];
    for (let i = 0; i < 200; i++) {
      const t = performance.now();
      await a.GetSN();
      times.push(performance.now() - t);
    }
    times.sort((x, y) => x - y);
    return { median: times[100], p90: times[180], mean: times.reduce((s, x) => s + x, 0) / times.length };
  });
  console.log(`     round trip page -> host -> page (${browser.name}, 200 calls): median ${trip.median.toFixed(2)} ms, ` +
    `90th percentile ${trip.p90.toFixed(2)} ms, mean ${trip.mean.toFixed(2)} ms`);
  return pageA;
}
