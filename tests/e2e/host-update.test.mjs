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
    await sleep(4500);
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
    assert.match(failures[0], /: an update is already being installed$/);
    assert.match(failures[1], /: the update's signature does not match the file$/);
    assert.equal(await host.execute("return document.getElementById('toast').textContent;"), failures[1]);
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
    await sleep(4000);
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
  try {
    sh('mount', ['-t', 'tmpfs', '-o', 'size=256m', 'tmpfs', dir]);
  } catch (e) {
    t.skip('cannot mount a read-only folder here');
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
