// End-to-end test of the kr460 browser extension in Chromium: Debian's
// Chromium with web/ loaded, driven by playwright-core, the example page
// served on 127.0.0.1, the kr460 native host that Chromium starts through
// the host manifest, and a simulated token served by `kr460-sim serve`.
// The story itself is support.mjs's, shared with the Firefox test.
//
//   node chromium.mjs --kr460 PATH --sim PATH --issuer PATH --app PATH
//                     --web DIR --extension-id-header FILE --work DIR
//
// Exit status: 0 passed, 1 failed, 77 skipped because Chromium cannot run here.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  IS_ROOT, apiPresent, check, findProgram, hostPids, loadPackage, main, options, run, same, skip, story, waitFor,
  world,
} from './support.mjs';

// The extension ID that Chromium derives from a manifest key: the first 32
// hex digits of the SHA-256 of the DER public key, 0-9a-f written as a-p.
function extensionIdFromKey(keyBase64) {
  const hex = crypto.createHash('sha256').update(Buffer.from(keyBase64, 'base64')).digest('hex');
  return [...hex.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

// Skips the test, with the reason, when Chromium cannot render a page here.
function chromiumOrSkip(scratch) {
  const exe = findProgram(['chromium']) || (fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : null);
  if (!exe) skip('chromium is not installed (scripts/bootstrap.sh installs Debian\'s chromium)');
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', `--user-data-dir=${path.join(scratch, 'probe')}`];
  if (IS_ROOT) args.push('--no-sandbox');
  args.push('--dump-dom', 'data:text/html,<p>kr460-probe</p>');
  const r = spawnSync(exe, args, { encoding: 'utf8', timeout: 90000, env: { ...process.env, HOME: scratch } });
  if (!(r.stdout || '').includes('kr460-probe'))
    skip(`chromium at ${exe} cannot run here: ${(r.error && r.error.message) || (r.stderr || '').trim().split('\n').slice(-3).join(' | ')}`);
  return exe;
}

// The tab interface of support.mjs over a playwright page.
function tab(page) {
  return {
    goto: (url) => page.goto(url),
    reload: () => page.reload(),
    close: () => page.close(),
    screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
    eval: (fn, arg) => page.evaluate(fn, arg),
    waitFor: (fn, arg, ms) => page.waitForFunction(fn, arg, { timeout: ms }),
    nextDialog: () => page.waitForEvent('dialog', { timeout: 15000 }),
    acceptDialogs: () => page.on('dialog', (d) => d.accept()),
  };
}

async function test(o, scratch, cleanup) {
  fs.mkdirSync(o.work, { recursive: true });
  const exe = chromiumOrSkip(scratch);
  const { chromium } = loadPackage(o.work, 'playwright-core');
  const w = await world(o, scratch, cleanup);
  const profile = w.dir('profile');

  // The host manifest where a browser with its own user data dir looks.
  run(o.kr460, ['install-browser-host', '--user-data-dir', profile], w.env);
  const manifestPath = path.join(profile, 'NativeMessagingHosts', 'org.kr460.host.json');
  const hostManifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  w.recordStarts(manifestPath);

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
    env: w.hostEnv,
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

  await story(w, { name: 'chromium', newTab: async () => tab(await ctx.newPage()) });
  same('Chromium starts the host with the extension\'s origin', w.starts()[0].args, [`chrome-extension://${browserId}/`]);
  await ctx.close();
  await waitFor('the hosts to end with the browser', () => hostPids(w.simDir).length === 0, 20000);
  w.checkSanitizer();

  // -- a browser without the host manifest: the call rejects and says why.
  //    A manifest installed system-wide (not by this test) reaches every
  //    profile, so this one case cannot be shown on such a machine.
  const systemManifest = ['/etc/chromium/native-messaging-hosts']
    .map((d) => path.join(d, 'org.kr460.host.json')).find((f) => fs.existsSync(f));
  if (systemManifest) {
    console.log(`skip without the host manifest the call rejects: ${systemManifest} is installed system-wide ` +
      '(by the Debian package or `kr460 install-browser-host --system`), not by this test, and every profile sees it');
    return;
  }
  const bare = await chromium.launchPersistentContext(w.dir('bare-profile'), {
    executablePath: exe, headless: false, chromiumSandbox: !IS_ROOT, args, ignoreDefaultArgs: ['--disable-extensions'], env: w.env,
  });
  cleanup.push(() => bare.close());
  const pageD = tab(await bare.newPage());
  await pageD.goto(w.allowed.origin + '/');
  await apiPresent(pageD);
  const missing = await pageD.eval(() => KR460.create('KR460App.KR460').then(
    () => 'resolved', (e) => ({ isError: e instanceof Error, message: e.message })));
  check('without the host manifest the call rejects, naming the install command',
    missing.isError === true && /not installed.*kr460 install-browser-host/.test(missing.message), JSON.stringify(missing));
}

main(os.tmpdir(), (scratch, cleanup) => test(options(process.argv.slice(2),
  ['kr460', 'sim', 'issuer', 'app', 'web', 'extension-id-header', 'work']), scratch, cleanup));
