// Self-update through the real host: a test update server on loopback
// (HTTPS with a test CA), key pairs made here with minisign, and an
// installed copy of the test build in a folder of its own that the update
// replaces. The server, CA and key reach only the test build's updater.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { HOST_BIN, makeHome, sleep, startHostSession } from '../helpers/host.mjs';
import { SAMPLE_CONFIG } from '../helpers/page.mjs';
import { NEW_VERSION, startUpdateServer } from '../helpers/update-server.mjs';

const PAGE = 'tarnel://localhost/index.html';
const sh = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
let updates;
let work;
let requests;
// What the server offers: the manifest's archive and signature.
let offer;
let archives;

before(async () => {
  updates = await startUpdateServer();
  ({ work, requests, offer, archives } = updates);
  archives.good = updates.makeArchive('good', join(work, 'relaunched'));
  archives.goodSig = updates.sign(archives.good, 'release');
  // The same archive with one byte changed after signing.
  archives.tampered = join(work, 'tampered.tar.gz');
  const bytes = readFileSync(archives.good);
  bytes[bytes.length - 20] ^= 0x01;
  writeFileSync(archives.tampered, bytes);
  // An older release, signed with the real key as what it is.
  archives.old = updates.makeArchive('old', join(work, 'old-ran'));
  archives.oldSig = updates.sign(archives.old, 'release', '1.0.40');
  // Signed archives whose one entry is not the program.
  for (const [name, entry] of [['readme', 'README.txt'], ['up', '../x']]) {
    archives[name] = updates.makeArchive(name, join(work, `${name}-ran`), entry);
    archives[`${name}Sig`] = updates.sign(archives[name], 'release');
  }
});
after(async () => {
  await updates?.close();
});

// The test build installed into `dir`, driven by WebDriver.
async function installedHost(dir, extraEnv = {}) {
  mkdirSync(dir, { recursive: true });
  const binary = join(dir, 'tarnel');
  if (!existsSync(binary)) {
    copyFileSync(HOST_BIN, binary);
    execFileSync('chmod', ['755', binary]);
  }
  const home = makeHome();
  const env = { ...home.env, ...updates.updateEnv(), ...extraEnv };
  const host = await startHostSession(env, { binary });
  await host.navigate(PAGE);
  // Past the first run, once the modules know whether this is a store build.
  await host.execute(`while (!(window.state && window.Tarnel && window.Tarnel.Updater
      && typeof window.__TARNEL_STORE_BUILD__ === 'boolean')) await new Promise((r) => setTimeout(r, 50));
    state.config = state.config || ${JSON.stringify(SAMPLE_CONFIG)};
    render();
    return true;`);
  return { host, home, binary, done: async () => { await host.close(); home.remove(); } };
}

// Waits in the current window until the page's modules have run (the
// automatic check, where there is one, is then scheduled), then for the
// check's own delay on the page's clock and a call through the host after
// it: a check the page had started by then has reached the host.
const PAST_AUTO_CHECK = `while (!(window.Tarnel && window.Tarnel.Updater && typeof window.__TARNEL_STORE_BUILD__ === 'boolean')) {
    await new Promise((r) => setTimeout(r, 50));
  }
  await new Promise((r) => setTimeout(r, Tarnel.Updater.AUTO_CHECK_DELAY_MS));
  await __SHELL__.core.invoke('test.opener_calls');
  return true;`;

const checks = () => requests.filter((u) => u.startsWith('/linux/')).length;
const downloads = () => requests.filter((u) => u.startsWith('/download/')).length;

test('the automatic check offers the update; a tampered archive changes nothing; a double click installs once; a signed one installs and relaunches', async () => {
  offer.archive = 'tampered';
  offer.signature = archives.goodSig;
  const dir = join(work, 'installed');
  const { host, binary, done } = await installedHost(dir);
  try {
    const original = readFileSync(binary);
    // The automatic check of the main window (3 s after the start).
    let pending = null;
    for (let i = 0; i < 100 && !pending; i++) {
      await sleep(100);
      pending = await host.execute('return window.state && state._pendingUpdate ? state._pendingUpdate.version : null;');
    }
    assert.equal(pending, NEW_VERSION);
    assert.match(requests.find((u) => u.startsWith('/linux/')), /^\/linux\/x86_64\/\d+\.\d+\.\d+/);
    assert.equal(await host.execute('return state._showUpdateModal;'), true);

    // A print-preview window never checks, so it never stamps the day's check.
    await host.execute("localStorage.removeItem('tarnel-v2:lastUpdateCheck'); return true;");
    const before = checks();
    const main = await host.handle();
    await host.execute("await __SHELL__.core.invoke('test.next_window_label', { label: 'print-preview-1-1' });");
    const preview = await host.newWindow();
    await host.switchTo(preview);
    await host.navigate(`${PAGE}#print-preview`);
    await host.execute(PAST_AUTO_CHECK);
    assert.equal(await host.execute("return localStorage.getItem('tarnel-v2:lastUpdateCheck');"), null);
    assert.equal(checks(), before);
    await host.execute('__SHELL__.window.getCurrent().close(); return true;');
    await host.switchTo(main);

    // A double click on the modal's button: one download, which fails its
    // signature check and leaves the program as it was.
    await host.execute(`window.__toasts = [];
      const shown = window.toast;
      window.toast = (m, k) => { window.__toasts.push(m); return shown(m, k); };
      return true;`);
    // Both clicks in one go, as fast as a double click (WebDriver's own
    // clicks may lie seconds apart on a busy machine).
    await host.execute(`const button = document.getElementById('update-modal-install');
      button.click();
      button.click();
      return true;`);
    const failed = await host.execute("return t('update.install_failed');");
    let toasts = [];
    for (let i = 0; i < 150 && toasts.filter((m) => m.startsWith(failed)).length < 2; i++) {
      await sleep(100);
      toasts = await host.execute('return window.__toasts;');
    }
    const failures = toasts.filter((m) => m.startsWith(failed)).sort();
    assert.equal(failures.length, 2, JSON.stringify(toasts));
    // Each reason in the program's language.
    const reason = (key) => host.execute('return t(arguments[0]);', [key]);
    const busy = `${failed}: ${await reason('update.reason_busy')}`;
    const badSignature = `${failed}: ${await reason('update.reason_signature')}`;
    assert.deepEqual(failures, [busy, badSignature].sort());
    assert.equal(await host.execute("return document.getElementById('toast').textContent;"), badSignature);
    assert.equal(downloads(), 1);
    assert.deepEqual(readFileSync(binary), original);
    assert.equal(await host.execute("return document.querySelectorAll('.update-banner').length;"), 1);

    // The signed archive: the new program replaces the installed one and
    // starts in its place.
    offer.archive = 'good';
    await host.execute(`const r = await Tarnel.Updater.checkForUpdates({ silent: true });
      if (r.status !== 'available') throw new Error(JSON.stringify(r));
      Tarnel.Updater.installUpdate(r.update, {});
      return true;`);
    const marker = join(work, 'relaunched');
    for (let i = 0; i < 150 && !existsSync(marker); i++) await sleep(100);
    assert.equal(readFileSync(marker, 'utf8').trim(), `${NEW_VERSION} --automation`);
    assert.match(readFileSync(binary, 'utf8'), /^#!\/bin\/sh/);
    assert.deepEqual(execFileSync('ls', ['-A', dir]).toString().trim().split('\n'), ['tarnel'], 'no leftovers');
  } finally {
    await done();
  }
});

test('a store build asks nothing and stamps nothing', async () => {
  offer.archive = 'good';
  offer.signature = archives.goodSig;
  const before = requests.length;
  const { host, done } = await installedHost(join(work, 'store'), { SNAP: '/snap/tarnel/1' });
  try {
    assert.deepEqual(await host.execute('return Tarnel.Updater.checkForUpdates({});'), { status: 'store_managed' });
    const refused = await host.execute("return __SHELL__.core.invoke('updater.check').then(() => 'answered', (e) => e.message);");
    assert.match(refused, /store/);
    await host.execute(PAST_AUTO_CHECK);
    assert.equal(requests.length, before);
    assert.equal(await host.execute("return localStorage.getItem('tarnel-v2:lastUpdateCheck');"), null);
  } finally {
    await done();
  }
});

test('a read-only program folder fails as such and opens the download page', async (t) => {
  offer.archive = 'good';
  offer.signature = archives.goodSig;
  const dir = join(work, 'readonly');
  mkdirSync(dir, { recursive: true });
  // Root writes into any folder: the folder is a read-only file system.
  // Only root may mount one; a test run as root (as CI's is) that cannot
  // has lost the case, which is a failure.
  try {
    sh('mount', ['-t', 'tmpfs', '-o', 'size=256m', 'tmpfs', dir]);
  } catch (e) {
    const why = String(e.stderr || e.message).trim();
    if (process.getuid() === 0) assert.fail(`running as root, a read-only folder could not be mounted: ${why}`);
    t.skip(`a read-only folder needs root to mount it (${why})`);
    return;
  }
  let session;
  try {
    copyFileSync(HOST_BIN, join(dir, 'tarnel'));
    sh('chmod', ['755', join(dir, 'tarnel')]);
    sh('mount', ['-o', 'remount,ro', dir]);
    session = await installedHost(dir);
    const original = readFileSync(join(dir, 'tarnel'));
    const r = await session.host.execute(`const c = await Tarnel.Updater.checkForUpdates({ silent: true });
      return Tarnel.Updater.installUpdate(c.update, { t: (k) => k }).then((x) => ({ status: x.status, readOnly: x.readOnly, error: x.error }));`);
    assert.equal(r.status, 'install_error');
    assert.equal(r.readOnly, true, r.error);
    const opened = await session.host.execute("return __SHELL__.core.invoke('test.opener_calls');");
    assert.ok(JSON.stringify(opened).includes('/download'), JSON.stringify(opened));
    assert.deepEqual(readFileSync(join(dir, 'tarnel')), original);
  } finally {
    await session?.done();
    try { sh('umount', [dir]); } catch (_) { /* busy: lazily */ try { sh('umount', ['-l', dir]); } catch (_) { /* gone */ } }
  }
});

const listing = (dir) => execFileSync('ls', ['-A', dir]).toString().trim().split('\n');
// A check, and the installation of what it found, as the page runs them.
const CHECK_AND_INSTALL = `const c = await Tarnel.Updater.checkForUpdates({ silent: true });
  if (c.status !== 'available') return { status: c.status, error: c.error };
  const x = await Tarnel.Updater.installUpdate(c.update, { t: (k) => k });
  return { status: x.status, error: x.error };`;

test('an older release offered as a newer one, and signed archives of another file, are refused; leftovers go', async () => {
  const dir = join(work, 'refusals');
  mkdirSync(dir, { recursive: true });
  // What a download cut short by a crash left beside the program.
  writeFileSync(join(dir, '.tarnel-update-Crash1'), 'part of an archive');
  const { host, binary, done } = await installedHost(dir);
  try {
    const original = readFileSync(binary);
    assert.deepEqual(listing(dir), ['tarnel'], 'the start removes what a crash left');

    // The manifest says 9.9.9; the signature says what the archive is.
    offer.archive = 'old';
    offer.signature = archives.oldSig;
    offer.version = '9.9.9';
    const before = downloads();
    const r = await host.execute(`${CHECK_AND_INSTALL}`);
    assert.equal(r.status, 'error');
    assert.match(r.error, /signed as version 1\.0\.40, not as the offered 9\.9\.9/);
    assert.equal(downloads(), before, 'nothing is downloaded');
    // The manual check tells the user.
    const failed = await host.execute(`window.__toasts = [];
      const shown = window.toast;
      window.toast = (m, k) => { window.__toasts.push(m); return shown(m, k); };
      await Tarnel.Updater.checkForUpdates({ toast: window.toast, t });
      return window.__toasts.at(-1);`);
    assert.ok(failed.endsWith(': ' + await host.execute("return t('update.reason_signature');")), failed);

    // A leftover of an unpack, removed by the next check.
    writeFileSync(join(dir, '.tarnel-new-Crash2'), 'part of a program');
    offer.version = null;
    for (const name of ['readme', 'up']) {
      offer.archive = name;
      offer.signature = archives[`${name}Sig`];
      const x = await host.execute(CHECK_AND_INSTALL);
      assert.equal(x.status, 'install_error', name);
      assert.match(x.error, /the update archive holds a file other than the program tarnel/, name);
    }
    assert.equal(downloads(), before + 2);
    assert.deepEqual(readFileSync(binary), original);
    assert.deepEqual(listing(dir), ['tarnel']);
    for (const ran of ['old-ran', 'readme-ran', 'up-ran']) assert.equal(existsSync(join(work, ran)), false);
  } finally {
    offer.version = null;
    await done();
  }
});

test('a download that trickles ends at its deadline and frees the installation for the next try', async () => {
  offer.archive = 'good';
  offer.signature = archives.goodSig;
  offer.trickle = true;
  const dir = join(work, 'trickle');
  const { host, binary, done } = await installedHost(dir, { TARNEL_TEST_UPDATE_DOWNLOAD_MS: '3000' });
  try {
    const original = readFileSync(binary);
    const started = Date.now();
    const first = await host.execute(CHECK_AND_INSTALL);
    assert.equal(first.status, 'install_error');
    assert.match(first.error, /^network error: Timeout was reached/);
    assert.ok(Date.now() - started < 20000, `the download ran ${Date.now() - started} ms`);
    // The next try is not refused as one already running: it downloads
    // (the tampered archive, at full speed) and fails its own way.
    offer.trickle = false;
    offer.archive = 'tampered';
    const second = await host.execute(CHECK_AND_INSTALL);
    assert.equal(second.status, 'install_error');
    assert.match(second.error, /signature does not match the file/);
    assert.deepEqual(readFileSync(binary), original);
    assert.deepEqual(listing(dir), ['tarnel']);
  } finally {
    offer.trickle = false;
    await done();
  }
});
