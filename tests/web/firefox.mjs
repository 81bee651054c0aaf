// End-to-end test of the kr460 browser extension in Firefox: Debian's
// Firefox ESR driven by puppeteer-core over WebDriver BiDi, the packed
// extension (kr460.xpi) installed as a temporary add-on, the host manifest
// that `kr460 install-browser-host --browser firefox` writes into the
// browser's throwaway HOME, the kr460 native host that Firefox starts
// through it, and a simulated token served by `kr460-sim serve`. The story
// itself is support.mjs's, shared with the Chromium test; before it, a tab
// opened before the install gets the extension, and after it, a missing
// host manifest is named.
//
//   node firefox.mjs --kr460 PATH --sim PATH --issuer PATH --app PATH --web DIR
//                    --xpi FILE --extension-id-header FILE --work DIR
//
// Exit status: 0 passed, 1 failed, 77 skipped because Firefox cannot start here.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  apiPresent, check, ends, findProgram, hostPids, loadPackage, main, options, run, same, skip, story, waitFor,
  world, NO_TOKEN,
} from './support.mjs';

// The tab interface of support.mjs over a puppeteer page.
function tab(page) {
  return {
    goto: (url) => page.goto(url),
    reload: () => page.reload(),
    close: () => page.close(),
    screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
    eval: (fn, arg) => page.evaluate(fn, arg),
    waitFor: (fn, arg, ms) => page.waitForFunction(fn, { timeout: ms, polling: 50 }, arg),
    nextDialog: () => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('timed out waiting for a dialog')), 15000);
      page.once('dialog', (d) => {
        clearTimeout(timer);
        resolve(d);
      });
    }),
    acceptDialogs: () => page.on('dialog', (d) => d.accept()),
  };
}

async function test(o, scratch, cleanup) {
  fs.mkdirSync(o.work, { recursive: true });
  const exe = findProgram(['firefox-esr', 'firefox']);
  if (!exe) skip('firefox-esr is not installed (scripts/bootstrap.sh installs Debian\'s firefox-esr)');
  const puppeteer = loadPackage(o.work, 'puppeteer-core');
  const w = await world(o, scratch, cleanup);

  // Firefox reads host manifests from $HOME/.mozilla/native-messaging-hosts:
  // the throwaway HOME gets one as a user would install it.
  run(o.kr460, ['install-browser-host', '--browser', 'firefox'], w.env);
  const manifestPath = path.join(w.home, '.mozilla', 'native-messaging-hosts', 'org.kr460.host.json');
  const hostManifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  w.recordStarts(manifestPath);

  let browser;
  try {
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: exe,
      headless: true,
      userDataDir: w.dir('profile'),
      // Only loopback connections, no crash reporter; the pages' clock not
      // rounded, for the round-trip figure.
      env: { ...w.hostEnv, MOZ_DISABLE_NONLOCAL_CONNECTIONS: '1', MOZ_CRASHREPORTER_DISABLE: '1' },
      extraPrefsFirefox: { 'privacy.reduceTimerPrecision': false },
      defaultViewport: { width: 1000, height: 800 },
    });
  } catch (e) {
    skip(`Firefox at ${exe} cannot start here: ${String(e && e.message).split('\n')[0]}`);
  }
  cleanup.push(() => (browser.connected ? browser.close() : undefined));
  const newTab = async () => tab(await browser.newPage());

  // -- a tab open before the extension is installed: Firefox injects the
  //    content scripts into it, and the page learns of it by "kr460ready"
  const early = await newTab();
  await early.goto(w.allowed.origin + '/');
  same('before the install the page has no KR460', await early.eval(() => typeof window.KR460), 'undefined');
  const id = await browser.installExtension(o.xpi);
  const manifest = JSON.parse(fs.readFileSync(path.join(o.web, 'manifest.json'), 'utf8'));
  const header = fs.readFileSync(o['extension-id-header'], 'utf8').match(/kGeckoExtensionId\s*=\s*"([^"]+)"/);
  same('Firefox knows the packed extension by the manifest\'s gecko ID', id, manifest.browser_specific_settings.gecko.id);
  same('host/extension_id.h names the same ID', header && header[1], id);
  same('the host manifest admits exactly the extension, by ID alone',
    [hostManifest.allowed_extensions, hostManifest.allowed_origins], [[id], undefined]);
  await apiPresent(early);
  await early.waitFor(() => document.querySelector('#extension').textContent.includes('extension present'), null, 15000)
    .catch(() => {});
  check('the page open before the install finds the extension', (await early.eval(
    () => document.querySelector('#extension').textContent)).includes('extension present'));
  same('... and reaches a host', await early.eval(async () => {
    const a = await KR460.create('KR460App.KR460');
    return a.GetSN();
  }), { hr: 1, library: NO_TOKEN, retval: null });
  same('Firefox starts the host with the manifest\'s path and the extension\'s ID', w.starts()[0].args,
    [manifestPath, id]);
  const [earlyHost] = hostPids(w.simDir);
  await early.close();
  check('closing that tab ends its host', await ends(earlyHost), `pid ${earlyHost} still runs`);

  await story(w, { name: 'firefox', newTab });

  // -- no host manifest: the call rejects, naming the command that writes it.
  //    A manifest installed system-wide (not by this test) reaches every
  //    HOME, so this one case cannot be shown on such a machine.
  fs.rmSync(manifestPath);
  const systemManifest = ['/usr/lib/mozilla', '/usr/lib64/mozilla']
    .map((d) => path.join(d, 'native-messaging-hosts', 'org.kr460.host.json')).find((f) => fs.existsSync(f));
  if (systemManifest) {
    console.log(`skip without the host manifest the call rejects: ${systemManifest} is installed system-wide ` +
      '(by the Debian package or `kr460 install-browser-host --system`), not by this test, and Firefox reads it');
  } else {
    await missingManifest(await newTab(), w);
  }

  await browser.close();
  await waitFor('the hosts to end with the browser', () => hostPids(w.simDir).length === 0, 20000);
  w.checkSanitizer();
}

async function missingManifest(bare, w) {
  await bare.goto(w.allowed.origin + '/');
  await apiPresent(bare);
  const missing = await bare.eval(() => KR460.create('KR460App.KR460').then(
    () => 'resolved', (e) => ({ isError: e instanceof Error, message: e.message })));
  check('without the host manifest the call rejects, naming `kr460 install-browser-host --browser firefox`',
    missing.isError === true && /not installed.*\(kr460 install-browser-host --browser firefox\)/.test(missing.message),
    JSON.stringify(missing));
}

main(os.tmpdir(), (scratch, cleanup) => test(options(process.argv.slice(2),
  ['kr460', 'sim', 'issuer', 'app', 'web', 'xpi', 'extension-id-header', 'work']), scratch, cleanup));
