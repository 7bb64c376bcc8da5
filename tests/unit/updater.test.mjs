// The updater module: when an automatic check is due, how failures are
// classified and stamped, and what a check and an installation tell the
// user and answer. The host is a stand-in; clocks are fake.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';

const H = 3600000;
const M = 60000;

function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    map: m,
  };
}

let seq = 0;
// A fresh copy of the module (its once-per-page state included) on a fresh window.
async function load(shell) {
  globalThis.window = { localStorage: memoryStorage() };
  if (shell) window.__SHELL__ = shell;
  return (await import(`../../src/updater/engine/updater.js?fresh=${++seq}`));
}

function recorder() {
  const toasts = [];
  return { toasts, toast: (msg, kind) => toasts.push([msg, kind]), t: (k) => k };
}

// A host whose updater answers `answer` (a function) and records relaunches.
function fakeShell({ check, install, relaunch } = {}) {
  const calls = { relaunch: 0, opened: [], installs: 0 };
  const shell = {
    core: { invoke: async () => null },
    updater: {
      check: async () => {
        const r = check ? await check() : null;
        if (!r) return null;
        return {
          available: true, version: r.version, body: r.body || '',
          downloadAndInstall: async (onEvent) => {
            calls.installs++;
            if (install) await install(onEvent);
          },
        };
      },
    },
    process: { relaunch: async () => { calls.relaunch++; } },
    opener: { openUrl: async (u) => { calls.opened.push(u); } },
  };
  return { shell, calls };
}

beforeEach(() => { mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 10 * 24 * H }); });
afterEach(() => { mock.timers.reset(); delete globalThis.window; });

test('an automatic check is due by the age of the last one and the count of network failures', async () => {
  const U = await load();
  const now = Date.now();
  const cases = [
    // [age of the stamp, consecutive network failures, due]
    [null, 0, true],
    [23 * H, 0, false],
    [25 * H, 0, true],
    [10 * M, 2, false],
    [16 * M, 2, true],
    [4 * M, 1, false],
    [6 * M, 1, true],
    [3 * H, 4, false],
    [5 * H, 4, true],
    [23 * H, 9, false],
    [25 * H, 9, true],
  ];
  for (const [age, fails, due] of cases) {
    window.localStorage.map.clear();
    if (age !== null) window.localStorage.setItem('tarnel-v2:lastUpdateCheck', now - age);
    if (fails) window.localStorage.setItem('tarnel-v2:updateFailCount', fails);
    assert.equal(U.shouldAutoCheckToday(), due, `age ${age}, fails ${fails}`);
  }
});

test('failures are network errors or read-only locations by their wording, the host\'s own included', async () => {
  const U = await load();
  for (const [msg, network] of [
    ['network error: Couldn\'t connect to server (Failed to connect to 127.0.0.1 port 9: Connection refused)', true],
    ['network error: Timeout was reached', true],
    ['the update server answered HTTP 503', true],
    ['the update server answered HTTP 404', false],
    ['updates are off in this build: the update public key is not a valid minisign public key', false],
  ]) assert.equal(U.isNetworkError(msg), network, msg);
  assert.equal(U.isReadOnlyError("the program's folder /opt/t is read-only for this user (Permission denied)"), true);
  assert.equal(U.isReadOnlyError("the update's signature does not match the file"), false);
});

test('a check stamps its time; network failures count up and a success clears them; others leave the count', async () => {
  let answer = async () => { throw new Error('network error: Could not resolve host'); };
  const { shell } = fakeShell({ check: () => answer() });
  const U = await load(shell);
  const ls = window.localStorage;
  const r = recorder();

  let res = await U.checkForUpdates({ silent: true, toast: r.toast, t: r.t });
  assert.deepEqual(res, { status: 'error', error: 'network error: Could not resolve host', isNetwork: true });
  await U.checkForUpdates({ silent: true });
  assert.equal(ls.getItem('tarnel-v2:updateFailCount'), '2');
  assert.equal(Number(ls.getItem('tarnel-v2:lastUpdateCheck')), Date.now());
  assert.deepEqual(r.toasts, [], 'a silent check says nothing');

  answer = async () => { throw new Error('the update server answered HTTP 404'); };
  res = await U.checkForUpdates({ toast: r.toast, t: r.t });
  assert.equal(res.isNetwork, false);
  assert.equal(ls.getItem('tarnel-v2:updateFailCount'), '2');
  assert.deepEqual(r.toasts, [['update.checking', undefined], ['update.check_failed: update.reason_http', 'err']]);

  answer = async () => null;
  mock.timers.tick(5000);
  res = await U.checkForUpdates({ toast: r.toast, t: r.t });
  assert.deepEqual(res, { status: 'up_to_date' });
  assert.equal(ls.getItem('tarnel-v2:updateFailCount'), null);
  assert.equal(Number(ls.getItem('tarnel-v2:lastUpdateCheck')), Date.now());
  assert.deepEqual(r.toasts.at(-1), ['update.up_to_date', 'ok']);
});

test('a store build and a page outside the host check nothing and stamp nothing', async () => {
  const { shell } = fakeShell({ check: () => { throw new Error('asked'); } });
  let U = await load(shell);
  window.__TARNEL_STORE_BUILD__ = true;
  assert.deepEqual(await U.checkForUpdates({}), { status: 'store_managed' });
  assert.equal(window.localStorage.map.size, 0);

  U = await load();
  const r = recorder();
  assert.deepEqual(await U.checkForUpdates({ toast: r.toast, t: r.t }), { status: 'not_in_shell' });
  assert.deepEqual(r.toasts, [['update.not_in_shell', 'err']]);
  assert.equal(window.localStorage.map.size, 0);
});

test('declining in the confirm question installs nothing; a silent check only reports', async () => {
  const { shell, calls } = fakeShell({ check: () => ({ version: '1.0.49', body: 'Notes' }) });
  const U = await load(shell);
  const asked = [];
  const res = await U.checkForUpdates({ askConfirm: async (q) => { asked.push(q); return false; } });
  assert.deepEqual(res, { status: 'declined', version: '1.0.49' });
  assert.deepEqual(asked, [{ version: '1.0.49', body: 'Notes' }]);
  const thrown = await U.checkForUpdates({ askConfirm: async () => { throw new Error('closed'); } });
  assert.equal(thrown.status, 'declined');
  const silent = await U.checkForUpdates({ silent: true });
  assert.equal(silent.status, 'available');
  assert.equal(silent.version, '1.0.49');
  assert.equal(typeof silent.update.downloadAndInstall, 'function');
  assert.equal(calls.installs, 0);
});

test('an installation shows its progress in steps of ten per cent, then relaunches', async () => {
  const { shell, calls } = fakeShell({
    check: () => ({ version: '1.0.49' }),
    install: async (onEvent) => {
      onEvent({ event: 'Started', data: { contentLength: 1000 } });
      for (let i = 0; i < 10; i++) onEvent({ event: 'Progress', data: { chunkLength: 100 } });
      onEvent({ event: 'Finished' });
    },
  });
  const U = await load(shell);
  const r = recorder();
  const update = (await U.checkForUpdates({ silent: true })).update;
  const running = U.installUpdate(update, { toast: r.toast, t: r.t });
  await Promise.resolve();
  assert.equal(calls.installs, 0, 'it waits a moment after saying the app will restart');
  mock.timers.tick(1200);
  assert.deepEqual(await running, { status: 'installed', version: '1.0.49' });
  const pct = [10, 20, 30, 40, 50, 60, 70, 80, 90, 100].map((p) => [`update.downloading ${p}%`, undefined]);
  assert.deepEqual(r.toasts, [['update.installing_close', 'ok'], ['update.downloading…', undefined], ...pct,
    ['update.installing', undefined]]);
  assert.equal(calls.relaunch, 1);
});

test('a failed installation names its error; a read-only folder opens the download page', async () => {
  let failure = 'the update\'s signature does not match the file';
  const { shell, calls } = fakeShell({ check: () => ({ version: '1.0.49' }), install: async () => { throw new Error(failure); } });
  const U = await load(shell);
  const update = (await U.checkForUpdates({ silent: true })).update;
  const r = recorder();
  let p = U.installUpdate(update, { toast: r.toast, t: r.t });
  mock.timers.tick(1200);
  assert.deepEqual(await p, { status: 'install_error', error: failure });
  assert.deepEqual(r.toasts.at(-1), ['update.install_failed: update.reason_signature', 'err']);

  failure = "the program's folder /opt/t is read-only for this user (Permission denied)";
  p = U.installUpdate(update, { toast: r.toast, t: r.t });
  mock.timers.tick(1200);
  assert.deepEqual(await p, { status: 'install_error', error: failure, readOnly: true });
  assert.deepEqual(r.toasts.at(-1), ['update.readonly_macos', 'err']);
  assert.deepEqual(calls.opened, [U.DOWNLOAD_PAGE]);
  assert.equal(calls.relaunch, 0);

  assert.deepEqual(await U.installUpdate(null, { toast: r.toast, t: r.t }), { status: 'install_error', error: 'invalid update handle' });
  assert.deepEqual(r.toasts.at(-1), ['update.install_failed: invalid update handle', 'err']);
});

// The reasons as the host and this module write them, each read as a text
// of the program's language; one not known stays as written.
test('every reason of a failed check or install has its text, filled with the parts it names', async () => {
  const U = await load();
  const cases = [
    ['network error: Could not resolve host: updates.example', 'update.reason_network', {}],
    ['updates are off in this build: the update public key is not a valid minisign public key', 'update.reason_off', {}],
    ['the running version 1.x is no semantic version', 'update.reason_internal', {}],
    ['the update check could not start', 'update.reason_internal', {}],
    ['update failed: std::bad_alloc', 'update.reason_internal', {}],
    ['the update server answered HTTP 503', 'update.reason_http', { status: '503' }],
    ['the update server answered HTTP 404 for the download', 'update.reason_http', { status: '404' }],
    ["the update server's answer is not a release manifest", 'update.reason_manifest', {}],
    ['the update server names no valid version', 'update.reason_manifest', {}],
    ["the update server's build for linux-x86_64 lacks an https address or a signature", 'update.reason_manifest', {}],
    ['the update server offers no build for linux-x86_64', 'update.reason_no_build', {}],
    ['the update is signed as version 1.2.0, not as the offered 1.3.0', 'update.reason_signature', {}],
    ['the update is signed with another key', 'update.reason_signature', {}],
    ['the update signature is malformed', 'update.reason_signature', {}],
    ["the update's signature does not match the file", 'update.reason_signature', {}],
    ["the update signature's trusted comment has been altered", 'update.reason_signature', {}],
    ["the update's signature names no version (its trusted comment must be \"tarnel <version>\")", 'update.reason_signature', {}],
    ["the update's signed version 9.9.9 is not newer than 10.0.0", 'update.reason_not_newer', { version: '9.9.9', current: '10.0.0' }],
    ["the program's folder /opt/tarnel is read-only for this user (Permission denied); install the latest version from the download page",
      'update.readonly_macos', {}],
    ['the update archive holds more than the program', 'update.reason_archive', {}],
    ['the update download is larger than its limit', 'update.reason_archive', {}],
    ['cannot store the download: No space left on device', 'update.reason_disk', {}],
    ['cannot put the new program in place: Permission denied', 'update.reason_disk', {}],
    ['updater plugin not exposed. diagnoseShell()={}', 'update.reason_bridge', {}],
    ['updater check returned an invalid resource id', 'update.reason_bridge', {}],
    ['rid must be the whole number a check answered', 'update.reason_bridge', {}],
    ['this build is updated by its store', 'update.reason_off', {}],
    ['an update is already being installed', 'update.reason_busy', {}],
    ['no such update: check again', 'update.reason_stale', {}],
    ['the update has not been downloaded', 'update.reason_stale', {}],
    ['the update archive cannot be opened', 'update.reason_archive', {}],
  ];
  for (const [reason, key, vars] of cases) assert.deepEqual(U.updateReasonKey(reason), { key, vars }, reason);
  assert.equal(U.updateReasonKey('boom'), null);
  const t = (k, v) => `${k}${JSON.stringify(v)}`;
  assert.equal(U.updateReasonText('the update server answered HTTP 500', t), 'update.reason_http{"status":"500"}');
  assert.equal(U.updateReasonText('boom <b>', t), 'boom <b>');
});

test('without the updater object the raw commands are used, with the resource id and an event channel', async () => {
  const invoked = [];
  class Channel { constructor(h) { this.onmessage = h; } }
  let answer = { available: true, rid: 7, version: '1.0.49', currentVersion: '1.0.48-beta', body: 'b', date: 'd' };
  const shell = {
    core: {
      Channel,
      invoke: async (cmd, args) => {
        invoked.push([cmd, args]);
        if (cmd === 'updater.check') return answer;
        args.onEvent.onmessage({ event: 'Finished' });
        return null;
      },
    },
  };
  const U = await load(shell);
  const res = await U.checkForUpdates({ silent: true });
  assert.equal(res.update.currentVersion, '1.0.48-beta');
  const events = [];
  await res.update.downloadAndInstall((e) => events.push(e));
  assert.equal(invoked[1][0], 'updater.download_and_install');
  assert.equal(invoked[1][1].rid, 7);
  assert.deepEqual(events, [{ event: 'Finished' }]);

  answer = { available: true, rid: 'x', version: '1.0.49' };
  assert.equal((await U.checkForUpdates({ silent: true })).error, 'updater check returned an invalid resource id');
  answer = { available: false };
  assert.equal((await U.checkForUpdates({ silent: true })).status, 'up_to_date');
});

test('the automatic check runs once per page, in the main window only, when due', async () => {
  const checks = [];
  const { shell } = fakeShell({ check: () => { checks.push(1); return { version: '1.0.49' }; } });
  shell.window = { getCurrent: () => ({ label: 'main' }) };
  let U = await load(shell);
  const found = [];
  U.scheduleAutoCheck({ onAvailable: (r) => found.push(r.version) });
  U.scheduleAutoCheck({ onAvailable: (r) => found.push('second ' + r.version) });
  mock.timers.tick(3000);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(found, ['1.0.49']);
  assert.equal(checks.length, 1);

  // Checked a moment ago: throttled.
  const stamp = window.localStorage.getItem('tarnel-v2:lastUpdateCheck');
  U = await load(shell);
  window.localStorage.setItem('tarnel-v2:lastUpdateCheck', stamp);
  U.scheduleAutoCheck({ onAvailable: () => found.push('again') });
  mock.timers.tick(3000);
  await new Promise((r) => setImmediate(r));
  assert.equal(checks.length, 1);

  // A print-preview window never checks, and so never stamps.
  shell.window = { getCurrent: () => ({ label: 'print-preview-1-1' }) };
  U = await load(shell);
  U.scheduleAutoCheck({ onAvailable: () => found.push('preview') });
  mock.timers.tick(20000);
  await new Promise((r) => setImmediate(r));
  assert.equal(checks.length, 1);
  assert.equal(window.localStorage.map.size, 0);

  // Turned off by the user.
  shell.window = { getCurrent: () => ({ label: 'main' }) };
  U = await load(shell);
  window.__TARNEL_UPDATER_DISABLED__ = true;
  U.scheduleAutoCheck({});
  mock.timers.tick(20000);
  await new Promise((r) => setImmediate(r));
  assert.equal(checks.length, 1);
});
