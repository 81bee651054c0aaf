// End-to-end test of the kr460 browser extension: Debian's Chromium with the
// extension loaded, driven by playwright-core, the example page served on
// 127.0.0.1, the kr460 native host that Chromium starts through the host
// manifest, and a simulated token served by `kr460-sim serve`.
//
//   node e2e.mjs --kr460 PATH --sim PATH --issuer PATH --app PATH
//                --web DIR --extension-id-header FILE --work DIR
//
// Exit status: 0 passed, 1 failed, 77 skipped because Chromium cannot run here.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SKIP = 77;
const HERE = path.dirname(fileURLToPath(import.meta.url));
const IS_ROOT = typeof process.getuid === 'function' && process.getuid() === 0;
// Where Debian's Chromium reads native messaging host manifests for every user.
const SYSTEM_HOST_DIRS = ['/etc/chromium/native-messaging-hosts'];

// ---------------------------------------------------------------- plumbing

function options(argv) {
  const o = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) throw new Error('bad argument ' + argv[i]);
    o[argv[i].slice(2)] = argv[i + 1];
  }
  for (const k of ['kr460', 'sim', 'issuer', 'app', 'web', 'extension-id-header', 'work'])
    if (!o[k]) throw new Error('missing --' + k);
  return o;
}

function skip(reason) {
  console.log('SKIPPED: ' + reason);
  process.exit(SKIP);
}

let failures = 0;
function check(what, ok, detail) {
  if (ok) {
    console.log('ok   ' + what);
  } else {
    failures++;
    console.log('FAIL ' + what + (detail === undefined ? '' : ': ' + detail));
  }
  return ok;
}
function same(what, got, want) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  return check(what, g === w, `got ${g}, want ${w}`);
}

function run(cmd, args, env) {
  const r = spawnSync(cmd, args, { env, encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0)
    throw new Error(`${path.basename(cmd)} ${args.join(' ')} failed (${r.status}): ${r.stderr || r.error}`);
  return r.stdout;
}

async function waitFor(what, cond, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function randomText(n, alphabet) {
  const bytes = crypto.randomBytes(n);
  let s = '';
  for (const b of bytes) s += alphabet[b % alphabet.length];
  return s;
}

// The extension ID that Chromium derives from a manifest key: the first 32
// hex digits of the SHA-256 of the DER public key, 0-9a-f written as a-p.
function extensionIdFromKey(keyBase64) {
  const hex = crypto.createHash('sha256').update(Buffer.from(keyBase64, 'base64')).digest('hex');
  return [...hex.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

// The kr460 native hosts running for this test (found by their private
// simulator directory, so that other tests' hosts do not count).
function hostPids(simDir) {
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

function alive(pid) {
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
async function ends(pid) {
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

function findChromium() {
  for (const d of (process.env.PATH || '').split(':')) {
    const p = path.join(d || '.', 'chromium');
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {}
  }
  return fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : null;
}

// Skips the test, with the reason, when Chromium cannot render a page here.
function chromiumOrSkip(scratch) {
  const exe = findChromium();
  if (!exe) skip('chromium is not installed (scripts/bootstrap.sh installs Debian\'s chromium)');
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', `--user-data-dir=${path.join(scratch, 'probe')}`];
  if (IS_ROOT) args.push('--no-sandbox');
  args.push('--dump-dom', 'data:text/html,<p>kr460-probe</p>');
  const r = spawnSync(exe, args, { encoding: 'utf8', timeout: 90000, env: { ...process.env, HOME: scratch } });
  if (!(r.stdout || '').includes('kr460-probe'))
    skip(`chromium at ${exe} cannot run here: ${(r.error && r.error.message) || (r.stderr || '').trim().split('\n').slice(-3).join(' | ')}`);
  return exe;
}

// playwright-core from the committed lock file, installed beside the build's
// copy of this test (never a browser download: Chromium is Debian's).
function loadPlaywright(work) {
  const lock = JSON.parse(fs.readFileSync(path.join(HERE, 'package-lock.json'), 'utf8'));
  const want = lock.packages['node_modules/playwright-core'].version;
  const installed = path.join(work, 'node_modules', 'playwright-core', 'package.json');
  let have = null;
  try {
    have = JSON.parse(fs.readFileSync(installed, 'utf8')).version;
  } catch {}
  if (have !== want) {
    fs.copyFileSync(path.join(HERE, 'package.json'), path.join(work, 'package.json'));
    fs.copyFileSync(path.join(HERE, 'package-lock.json'), path.join(work, 'package-lock.json'));
    const r = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], {
      cwd: work,
      encoding: 'utf8',
      timeout: 240000,
      env: { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
    });
    if (r.status !== 0) throw new Error('npm ci for playwright-core failed: ' + (r.stderr || r.error));
  }
  return createRequire(path.join(work, 'package.json'))('playwright-core');
}

// ---------------------------------------------------------------- the test

async function main() {
  const o = options(process.argv.slice(2));
  fs.mkdirSync(o.work, { recursive: true });
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kr460-web-'));
  const cleanup = [];
  try {
    const exe = chromiumOrSkip(scratch);
    const { chromium } = loadPlaywright(o.work);
    await scenario(o, exe, chromium, scratch, cleanup);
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
  console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
  process.exit(failures ? 1 : 0);
}

async function scenario(o, exe, chromium, scratch, cleanup) {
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
  const profile = dir('profile');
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

  // The host manifest where a browser with its own user data dir looks.
  run(o.kr460, ['install-browser-host', '--user-data-dir', profile], env);
  const hostManifest = JSON.parse(fs.readFileSync(path.join(profile, 'NativeMessagingHosts', 'org.kr460.host.json'), 'utf8'));

  const args = [
    '--headless=new',
    `--load-extension=${o.web}`,
    `--disable-extensions-except=${o.web}`,
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-quic',
    '--no-first-run',
    '--disable-gpu',
  ];
  if (IS_ROOT) args.push('--no-sandbox');
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: exe,
    headless: false,  // --headless=new above
    chromiumSandbox: !IS_ROOT,
    args,
    ignoreDefaultArgs: ['--disable-extensions'],
    env: hostEnv,
    viewport: { width: 1000, height: 800 },
  });
  cleanup.push(() => ctx.close());

  // -- the extension's fixed ID: the browser's, the key's, the host's
  let [worker] = ctx.serviceWorkers();
  if (!worker) worker = await ctx.waitForEvent('serviceworker', { timeout: 30000 });
  const browserId = new URL(worker.url()).host;
  const manifest = JSON.parse(fs.readFileSync(path.join(o.web, 'manifest.json'), 'utf8'));
  const header = fs.readFileSync(o['extension-id-header'], 'utf8').match(/kExtensionId\s*=\s*"([a-p]{32})"/);
  same('extension ID from the manifest key is the browser\'s', extensionIdFromKey(manifest.key), browserId);
  same('host/extension_id.h names the same ID', header && header[1], browserId);
  same('the host manifest admits exactly the extension', hostManifest.allowed_origins, [`chrome-extension://${browserId}/`]);

  // -- issuing with KeyIssuer: its message reaches KR460.onmessage, and the
  //    control waits for the handler: until the handler's own promise has
  //    settled, the token stays open and no reply leaves the host.
  const pageA = await ctx.newPage();
  await pageA.goto(allowed.origin + '/');
  await pageA.waitForFunction(() => typeof window.KR460 === 'object');
  check('the example page finds the extension', (await pageA.textContent('#extension')).includes('extension present'));
  same('a page that has not called KR460 has started no host', hostPids(simDir), []);
  const issuingCall = pageA.evaluate(async (dev) => {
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
  await pageA.waitForFunction(() => typeof window.kr460Release === 'function', null, { timeout: 15000 });
  const [issuingHost] = hostPids(simDir);
  await new Promise((r) => setTimeout(r, 500));  // time enough for a host that would not wait
  const whileWaiting = { order: await pageA.evaluate(() => [...window.kr460Order]), sockets: socketCount(issuingHost) };
  await pageA.evaluate(() => window.kr460Release());
  const issued = await issuingCall;
  const afterwards = socketCount(issuingHost);
  same('KeyIssuer methods come from its type information', issued.names, ['InitKR460', 'ResetPIN']);
  same('InitKR460 with a 23-byte developer PIN', issued.short, { hr: 1, retval: -11 });
  same('while the handler waits, no reply has arrived', whileWaiting.order, ['message 开发商密码输入长度不合法，请检查']);
  check('while the handler waits, the host keeps the token open', whileWaiting.sockets > afterwards,
    `${whileWaiting.sockets} sockets while waiting, ${afterwards} afterwards`);
  check('the reply leaves the host only after the handler has finished',
    issued.order.indexOf('reply arrives') > issued.order.indexOf('handler done'), JSON.stringify(issued.order));
  same('the call goes on after the handler', issued.order.filter((e) => e !== 'reply arrives'),
    ['message 开发商密码输入长度不合法，请检查', 'handler done', 'result -11']);
  same('InitKR460 issues the token', issued.full, { hr: 0, retval: 0 });

  // The default handler is alert().
  const dialog = pageA.waitForEvent('dialog', { timeout: 15000 });
  const alerted = pageA.evaluate(async (dev) => {
    KR460.onmessage = null;
    const issuer = await KR460.create('KeyIssuer.KR460');
    const r = await issuer.InitKR460(dev.slice(0, 25) + 'x');
    await issuer.release();
    return r;
  }, devPin);
  const d = await dialog;
  same('without a handler the message is an alert', [d.type(), d.message()], ['alert', '开发商密码输入长度不合法，请检查']);
  await d.accept();
  same('InitKR460 with a 25-byte developer PIN', await alerted, { hr: 1, retval: -11 });
  pageA.on('dialog', (x) => x.accept());

  // -- the example page with KR460App: list, open, PIN, data, signature
  await pageA.click('#list');
  await waitFor('the token count', async () => (await pageA.textContent('#count')) !== '–');
  same('List tokens', await pageA.textContent('#count'), '1');
  await pageA.click('#open');
  await waitFor('the serial number', async () => (await pageA.textContent('#serial')) !== '–');
  same('Open shows the serial number', (await pageA.textContent('#serial')).toUpperCase(), serial);
  await pageA.fill('#pin', (userPin[0] === 'A' ? 'B' : 'A') + userPin.slice(1));
  await pageA.click('#verify');
  await waitFor('the wrong PIN\'s answer', async () => (await pageA.textContent('#log')).includes('VerifyPIN: hr 1'));
  check('a wrong PIN is shown as refused', (await pageA.textContent('#log')).includes('VerifyPIN: hr 1, -5 (the token refused the PIN)'));
  await pageA.fill('#pin', userPin);
  await pageA.click('#verify');
  await waitFor('the PIN state', async () => (await pageA.textContent('#pin-state')) === 'verified');
  check('the password field is emptied after use', (await pageA.inputValue('#pin')) === '');

  // Writing the data file and making the key pair need the developer PIN:
  // a second instance of the control in the same page shares the open token.
  const text = 'kr460 web test ' + randomText(12, alnum);
  const prepared = await pageA.evaluate(async ([dev, data]) => {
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
  }, [devPin, text]);
  check('a second instance sees the open token', prepared.sn.hr === 0 && prepared.sn.retval.toUpperCase() === serial);
  same('developer PIN, Write, GenRSAKey', [prepared.dev, prepared.write, prepared.gen],
    [{ hr: 0, retval: 0 }, { hr: 0, retval: 0 }, { hr: 0, retval: 0 }]);
  check('an argument out of range rejects with an Error naming it',
    prepared.bad.isError && /bLen/.test(prepared.bad.error), JSON.stringify(prepared.bad));

  await pageA.fill('#offset', '0');
  await pageA.fill('#length', '64');
  await pageA.click('#read');
  await waitFor('the data', async () => (await pageA.textContent('#data')) !== '');
  same('Read data shows what was written', await pageA.textContent('#data'), text);

  const signed = 'sign me: ' + randomText(20, alnum);
  await pageA.fill('#text', signed);
  await pageA.click('#sign');
  await pageA.click('#pubkey');
  await waitFor('the public key', async () => (await pageA.textContent('#publickey')) !== '');
  const sig = await pageA.textContent('#signature');
  const pub = await pageA.textContent('#publickey');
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
  const shot = path.join(o.work, 'artefacts', 'web-example.png');
  fs.mkdirSync(path.dirname(shot), { recursive: true });
  await pageA.screenshot({ path: shot, fullPage: true });
  console.log('     screenshot: ' + shot);

  // -- one tab never reaches another tab's state
  const [hostA] = hostPids(simDir);
  const pageB = await ctx.newPage();
  await pageB.goto(allowed.origin + '/');
  await pageB.waitForFunction(() => typeof window.KR460 === 'object');
  const inB = await pageB.evaluate(async () => {
    const a = await KR460.create('KR460App.KR460');
    return { sn: await a.GetSN(), read: await a.Read(0, 5), sign: await a.Sign('x', 1) };
  });
  same('another tab has no open token and no PIN', inB,
    { sn: { hr: 1, retval: null }, read: { hr: 1, retval: null }, sign: { hr: 1, retval: null } });
  const twoHosts = hostPids(simDir);
  same('each tab has a host process of its own', twoHosts.length, 2);
  const stillA = await pageA.evaluate(async () => {
    const a = await KR460.create('KR460App.KR460');
    return a.Read(0, 5);
  });
  check('the first tab keeps its token and PIN', stillA.hr === 0 && stillA.retval === text.slice(0, 5), JSON.stringify(stillA));

  // -- closing a tab ends its host
  const hostB = twoHosts.find((p) => p !== hostA);
  await pageB.close();
  check('closing the tab ends its host process', await ends(hostB), `pid ${hostB} still runs`);
  check('the other tab\'s host goes on', alive(hostA));

  // -- a page on an origin that is not allowed
  const pageC = await ctx.newPage();
  await pageC.goto(other.origin + '/');
  await pageC.waitForFunction(() => typeof window.KR460 === 'object');
  const refused = await pageC.evaluate(async (allowedOrigin) => {
    const out = {};
    try {
      await KR460.create('KR460App.KR460');
      out.create = 'resolved';
    } catch (e) {
      out.create = { isError: e instanceof Error, message: e.message };
    }
    // A page that names an allowed origin itself changes nothing.
    out.forged = await new Promise((resolve) => {
      const id = 1e9;
      window.addEventListener('message', (ev) => {
        if (ev.data && ev.data.kr460 === 'reply' && ev.data.id === id) resolve(ev.data.error && ev.data.error.message);
      });
      window.postMessage({ kr460: 'request', id, origin: allowedOrigin, method: 'invoke',
        params: { progid: 'KR460App.KR460', method: 'GetSN', args: [], origin: allowedOrigin } }, '*');
    });
    return out;
  }, allowed.origin);
  same('a page on another origin is refused', refused,
    { create: { isError: true, message: 'origin not allowed' }, forged: 'origin not allowed' });

  // -- a host that ends rejects the pending call with an Error
  await pageA.evaluate(async () => {
    window.kr460Probe = await KR460.create('KR460App.KR460');
  });
  process.kill(hostA, 'SIGSTOP');
  await pageA.evaluate(() => {
    window.kr460Outcome = null;
    window.kr460Probe.GetSN().then(
      (r) => (window.kr460Outcome = { resolved: r }),
      (e) => (window.kr460Outcome = { isError: e instanceof Error, message: e.message }),
    );
  });
  await new Promise((r) => setTimeout(r, 300));
  check('the call waits while the host is stopped', (await pageA.evaluate(() => window.kr460Outcome)) === null);
  process.kill(hostA, 'SIGKILL');
  await pageA.waitForFunction(() => window.kr460Outcome !== null, null, { timeout: 15000 });
  const outcome = await pageA.evaluate(() => window.kr460Outcome);
  check('killing the host rejects the pending call with an Error that says so',
    outcome.isError === true && /host exited/.test(outcome.message), JSON.stringify(outcome));
  const hostsBefore = hostPids(simDir);
  const after = await pageA.evaluate(async () => {
    const a = await KR460.create('KR460App.KR460');
    return a.GetSN();
  });
  same('the next call starts a new host with fresh state', after, { hr: 1, retval: null });

  // -- a new page in the same tab gets a new host: nothing of the old page's
  //    open token and PIN survives a reload
  const opened = await pageA.evaluate(async (pin) => {
    const a = await KR460.create('KR460App.KR460');
    return [await a.Open(), await a.VerifyPIN(0, pin)];
  }, userPin);
  same('the new host opens the token again', opened, [{ hr: 0, retval: 0 }, { hr: 0, retval: 0 }]);
  const beforeReload = hostPids(simDir).find((p) => !hostsBefore.includes(p));
  await pageA.reload();
  await pageA.waitForFunction(() => typeof window.KR460 === 'object');
  check('reloading the tab ends the old page\'s host', await ends(beforeReload), `pid ${beforeReload} still runs`);
  const reloaded = await pageA.evaluate(async () => {
    const a = await KR460.create('KR460App.KR460');
    return [await a.GetSN(), await a.Read(0, 5)];
  });
  same('the reloaded page starts without a token or PIN', reloaded, [{ hr: 1, retval: null }, { hr: 1, retval: null }]);
  await ctx.close();
  await waitFor('the hosts to end with the browser', () => hostPids(simDir).length === 0, 20000);
  const findings = fs.readdirSync(sanLogs);
  check('the hosts report no sanitizer findings', findings.length === 0,
    findings.map((f) => fs.readFileSync(path.join(sanLogs, f), 'utf8')).join('\n').slice(0, 4000));

  // -- a browser without the host manifest: the call rejects and says why.
  //    A manifest installed system-wide (not by this test) reaches every
  //    profile, so this one case cannot be shown on such a machine.
  const systemManifest = SYSTEM_HOST_DIRS.map((d) => path.join(d, 'org.kr460.host.json')).find((f) => fs.existsSync(f));
  if (systemManifest) {
    console.log(`skip without the host manifest the call rejects: ${systemManifest} is installed system-wide ` +
      '(by the Debian package or `kr460 install-browser-host --system`), not by this test, and every profile sees it');
    return;
  }
  const bare = await chromium.launchPersistentContext(dir('bare-profile'), {
    executablePath: exe, headless: false, chromiumSandbox: !IS_ROOT, args, ignoreDefaultArgs: ['--disable-extensions'], env,
  });
  cleanup.push(() => bare.close());
  const pageD = await bare.newPage();
  await pageD.goto(allowed.origin + '/');
  await pageD.waitForFunction(() => typeof window.KR460 === 'object');
  const missing = await pageD.evaluate(() => KR460.create('KR460App.KR460').then(
    () => 'resolved', (e) => ({ isError: e instanceof Error, message: e.message })));
  check('without the host manifest the call rejects, naming the install command',
    missing.isError === true && /not installed.*install-browser-host/.test(missing.message), JSON.stringify(missing));
}

main().catch((e) => {
  console.log('FAIL ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
