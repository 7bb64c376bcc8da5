// The relay's answers as the real host's web view reads them: two hosts in
// one network through our relay on loopback, and a third device played from
// here with the account key alone. The clocks after pairing, a version
// conflict resolved within one pass, an older blob pushed again as a new
// version, and every refusal of the protocol (403, 404, 409) shown as the
// program says it, each leaving the records where they were.
//
// The steps build on each other and run in this order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeWithKeyring, startHostSession, LOADED } from '../helpers/host.mjs';
import { relayDir, relayPost, startRelay } from '../helpers/relay.mjs';

const PAGE = 'tarnel://localhost/index.html';
const PW = 'Correct horse 42!';
const ACCOUNT = 'e2e-answers-account-3f9c61d2';
const DEV_C = 'c'.repeat(32);
const DEV_D = 'd'.repeat(32);
// One pass of ours, waiting while one of the program's own runs; a pass
// that cannot run (sync off) answers as it is.
const PASS = `const pass = async () => {
    for (let i = 0; i < 200; i++) {
      const r = await Tarnel.Sync.syncNow('manual');
      if (!r || (r.skipped !== 'busy' && r.skipped !== 'editing')) return r;
      await new Promise((res) => setTimeout(res, 50));
    }
    throw new Error('the sync stayed busy');
  };`;
// The toasts shown from now on.
const TOASTS = `window.__toasts = [];
  const shown = window.toast;
  window.toast = (m, k) => { window.__toasts.push([m, k]); return shown(m, k); };`;
// The vault's clocks as they travel: block clocks and field clocks, without
// this installation's own keys.
const CLOCKS = `const stable = (v) => Array.isArray(v) ? '[' + v.map(stable).join(',') + ']'
    : v && typeof v === 'object' ? '{' + Object.keys(v).sort().map((k) => JSON.stringify(k) + ':' + stable(v[k])).join(',') + '}'
      : JSON.stringify(v === undefined ? null : v);
  const own = ['bizKeyEnc', 'bizKey', 'lockPinHash', 'sync', 'bizPubKeysEarlier'];
  const fields = (b) => { const f = { ...((b && b._fieldRev) || {}) }; for (const k of own) delete f[k]; return f; };
  const clocks = () => stable({ rev: state._rev, config: fields(state.config), openings: fields(state.openings), budget: fields(state.budget) });`;
const NAMES = 'return state.clients.map((c) => c.name).sort();';

const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c(); });

let relay;
let a;
let b;
const ids = {};

async function openHost(relayUrl) {
  const { home, env } = await homeWithKeyring(cleanups);
  const host = await startHostSession({ ...env, TARNEL_TEST_SYNC_URL: relayUrl });
  cleanups.push(() => host.close());
  await host.navigate(PAGE);
  await host.execute(`${LOADED} ${TOASTS} return true;`);
  host.syncLog = () => {
    const f = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'sync-debug.log');
    return existsSync(f) ? readFileSync(f, 'utf8') : '';
  };
  return host;
}

// A device played from here: the account key and a device id are all the
// relay asks for.
const device = (deviceId) => (path, fields = {}) => relayPost(relay.url, path, { licKey: ACCOUNT, deviceId, ...fields });
const C = device(DEV_C);
const group = () => a.execute('return state.config.sync.remoteGroupId;');
const pass = (h) => h.execute(`${PASS} return pass();`);
const addClient = (h, name) => h.execute(`state.clients.push({ id: uid2(), name: arguments[0], city: 'Lugano', country: 'CH' });
  await saveState(); return true;`, [name]);

// Waits for a state of the page (a toast, a flag); fails after `ms`.
async function until(h, body, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await h.execute(body);
    if (v) return v;
    if (Date.now() > end) throw new Error(`never came: ${body}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
const toastShown = (h, key) => until(h, `return window.__toasts.some(([m]) => m === t(${JSON.stringify(key)}));`);
async function logged(h, re) {
  const end = Date.now() + 10000;
  while (!re.test(h.syncLog())) {
    if (Date.now() > end) assert.fail(`the sync log never showed ${re}:\n${h.syncLog().slice(-3000)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Passes on both until neither has anything left to send and both hold the
// same records and clocks (a pass of the program's own may push between two
// of ours: the round is then done again).
const HELD = `${CLOCKS} return JSON.stringify([state.clients.map((c) => c.name).sort(), clocks()]);`;
async function quiet() {
  let last;
  for (let round = 0; round < 8; round++) {
    last = [await pass(a), await pass(b)];
    const [ha, hb] = [await a.execute(HELD), await b.execute(HELD)];
    if (last.every((r) => r && r.ok && !r.pushed) && ha === hb) return last;
  }
  assert.fail(`the hosts kept pushing or differ: ${JSON.stringify(last)}`);
}

before(async () => {
  const rd = relayDir();
  cleanups.push(() => rd.remove());
  relay = await startRelay({ db: rd.db });
  cleanups.push(() => relay.stop());
  a = await openHost(relay.url);
  b = await openHost(relay.url);
  ids.a = await a.execute(`const [pw, account] = arguments;
    state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
    Object.assign(state.config, { name: 'Studio Rossi Sagl', city: 'Lugano', iban: 'CH4431999123000889012' });
    state.clients.push({ id: uid2(), name: 'Alfa SA', city: 'Lugano', country: 'CH' });
    await saveState();
    await setPassword(pw);
    await Tarnel.Sync.setAccountKey(account);
    await Tarnel.Sync.enable();
    return Tarnel.Sync.deviceId();`, [PW, ACCOUNT]);
  ids.b = await b.execute(`const [pw, account] = arguments;
    completeSetup();
    await Tarnel.Sync.setAccountKey(account);
    await Tarnel.Sync.joinNetwork(pw);
    return Tarnel.Sync.deviceId();`, [PW, ACCOUNT]);
  assert.equal((await C('/sync/init')).json.isPrimary, false);
});

test('after pairing, both hosts hold the same clocks and the same data', async () => {
  await quiet();
  const [ca, cb] = await Promise.all([a, b].map((h) => h.execute(`${CLOCKS} return clocks();`)));
  assert.equal(cb, ca);
  assert.deepEqual(await b.execute(NAMES), ['Alfa SA']);
});

test('a push that meets a version conflict pulls, merges and pushes again within the same pass', async () => {
  const g = await group();
  const base = (await C('/sync/pull', { haveVersion: -1, groupId: g })).json.version;
  const logFrom = a.syncLog().length;
  // A's next push (of whichever pass: the program runs its own after a
  // save) waits in its page until B has pushed on the same version.
  await a.execute(`window.__realFetch = window.fetch;
    let open;
    window.__gate = new Promise((r) => { open = r; });
    window.__open = open;
    window.__held = false;
    window.fetch = async (url, init) => {
      if (String(url).endsWith('/sync/push') && !window.__held) {
        window.__held = true;
        await window.__gate;
      }
      return window.__realFetch(url, init);
    };
    state.clients.push({ id: uid2(), name: 'Beta Sagl', country: 'CH' });
    await saveState();
    Tarnel.Sync.syncNow('manual');
    return true;`);
  await until(a, 'return window.__held;');
  await addClient(b, 'Gamma AG');
  assert.equal((await pass(b)).ok, true);
  assert.equal((await C('/sync/pull', { haveVersion: -1, groupId: g })).json.version, base + 1);
  await a.execute('window.__open(); return true;');
  // The held push is refused, and the same pass pulls B's version, merges
  // and pushes on top of it: no error, no exception in between.
  const re = /\/sync\/push: 409 version_conflict[^]*version conflict on \d+ \(round 1\)[^]*\/sync\/pull: 200[^]*\/sync\/push: 200/;
  const end = Date.now() + 15000;
  while (!re.test(a.syncLog().slice(logFrom)) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
  const seen = a.syncLog().slice(logFrom);
  assert.match(seen, re);
  assert.doesNotMatch(seen, /pass failed|too_many_retries/);
  await a.execute('window.fetch = window.__realFetch; return true;');
  assert.equal((await C('/sync/pull', { haveVersion: -1, groupId: g })).json.version >= base + 2, true);
  await quiet();
  for (const h of [a, b]) assert.deepEqual(await h.execute(NAMES), ['Alfa SA', 'Beta Sagl', 'Gamma AG']);
});

test('an older blob pushed again as a new version: B keeps its data and says so, A publishes its own, the network heals', async () => {
  const g = await group();
  const old = (await C('/sync/pull', { haveVersion: -1, groupId: g })).json;
  await addClient(a, 'Delta SA');
  await pass(a);
  await pass(b);
  // While A sends nothing (its requests wait in its page), the older blob
  // becomes the next version.
  await a.execute(`window.__realFetch = window.fetch;
    let open;
    window.__gate = new Promise((r) => { open = r; });
    window.__open = open;
    window.fetch = async (url, init) => { if (String(url).includes('/sync/')) await window.__gate; return window.__realFetch(url, init); };
    return true;`);
  const current = (await C('/sync/pull', { haveVersion: -1, groupId: g })).json.version;
  const pushed = await C('/sync/push', { baseVersion: current, version: current + 1, blob: old.blob, envelopeV: '2.1', groupId: g });
  assert.equal(pushed.json.version, current + 1);

  await addClient(b, 'Epsilon GmbH');
  assert.deepEqual(await pass(b), { error: 'verify_failed' });
  assert.deepEqual(await pass(b), { error: 'verify_failed' });
  // The section says so (once a pass of the program's own has ended).
  await until(b, `state.view = 'settings'; state.settingsTab = 'security'; render();
    return document.querySelector('#sec-sync .sync-status-text').textContent === t('sync.st_verify_failed');`);
  assert.deepEqual(await b.execute(NAMES), ['Alfa SA', 'Beta Sagl', 'Delta SA', 'Epsilon GmbH', 'Gamma AG']);
  assert.equal((await C('/sync/pull', { haveVersion: -1, groupId: g })).json.version, current + 1, 'B pushes nothing over it');

  // A, the primary, publishes its own data as the next version.
  await a.execute('window.__open(); window.fetch = window.__realFetch; return true;');
  await pass(a);
  await logged(a, new RegExp(`the primary publishes its own data as version ${current + 2}`));
  await quiet();
  for (const h of [a, b]) {
    assert.deepEqual(await h.execute(NAMES), ['Alfa SA', 'Beta Sagl', 'Delta SA', 'Epsilon GmbH', 'Gamma AG']);
    await until(h, "return Tarnel.Sync.status() === 'idle';");
  }
});

test('a terminate refused as not primary (403) says so', async () => {
  const g = await group();
  // The role moves to C while A's request to end the network is on its
  // way (sent with A's own key and id, as from another window of A's).
  await a.execute(`const [account, c] = arguments;
    window.__realFetch = window.fetch;
    window.fetch = async (url, init) => {
      if (String(url).endsWith('/sync/terminate')) {
        window.fetch = window.__realFetch;
        const moved = await window.__realFetch(String(url).replace(/terminate$/, 'primary'), {
          method: 'POST', headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ licKey: account, deviceId: Tarnel.Sync.deviceId(), groupId: state.config.sync.remoteGroupId,
            targetDeviceId: c }),
        });
        if (!(await moved.json()).ok) throw new Error('the role did not move');
      }
      return window.__realFetch(url, init);
    };
    onTerminateSync(); executeConfirmModal(); executeConfirmModal();
    return true;`, [ACCOUNT, DEV_C]);
  await toastShown(a, 'sync.not_primary_server');
  await logged(a, /\/sync\/terminate: 403 not_primary/);
  assert.deepEqual(await a.execute('return [Tarnel.Sync.isEnabled(), Tarnel.Sync.isPrimary()];'), [true, false]);
  assert.deepEqual(await a.execute(NAMES), ['Alfa SA', 'Beta Sagl', 'Delta SA', 'Epsilon GmbH', 'Gamma AG']);
  // C hands it back.
  assert.equal((await C('/sync/primary', { groupId: g, targetDeviceId: ids.a })).json.ok, true);
  await a.execute('await Tarnel.Sync.listDevices(); return true;');
  assert.equal(await a.execute('return Tarnel.Sync.isPrimary();'), true);
});

test('a hand-over to a device that left meanwhile (404) says the device is gone', async () => {
  await a.execute('window.__toasts = []; onManageSyncPrimary(); return true;');
  await until(a, 'return Boolean(state._confirm && document.getElementById("confirm-input"));');
  const options = await a.execute(`const sel = document.getElementById('confirm-input');
    sel.value = arguments[0];
    return Array.from(sel.options, (o) => o.value).sort();`, [DEV_C]);
  assert.deepEqual(options, [ids.b, DEV_C].sort());
  assert.equal((await C('/sync/forget', { groupId: await group() })).json.ok, true);
  await a.execute('executeConfirmModal(); return true;');
  await toastShown(a, 'sync.target_missing');
  await logged(a, /\/sync\/primary: 404 target_not_registered/);
  assert.equal(await a.execute('return Tarnel.Sync.isPrimary();'), true);
});

test('a primary that tries to leave (403) is told it was not emptied, and keeps its records', async () => {
  // A hands the role to B; B does not know yet and leaves.
  await a.execute(`window.__toasts = []; onManageSyncPrimary(); return true;`);
  await until(a, 'return Boolean(state._confirm && document.getElementById("confirm-input"));');
  await a.execute(`document.getElementById('confirm-input').value = arguments[0]; executeConfirmModal(); return true;`, [ids.b]);
  await toastShown(a, 'sync.transfer_primary_ok');
  await b.execute('window.__toasts = []; onDisableSync(); executeConfirmModal(); return true;');
  await toastShown(b, 'sync.disable_not_synced');
  await logged(b, /\/sync\/forget: 403 primary_cannot_leave/);
  assert.deepEqual(await b.execute(NAMES), ['Alfa SA', 'Beta Sagl', 'Delta SA', 'Epsilon GmbH', 'Gamma AG']);
  // B comes back as the primary it is and hands the role back to A.
  await b.execute('await Tarnel.Sync.joinNetwork(arguments[0]); return true;', [PW]);
  assert.equal(await b.execute('return Tarnel.Sync.isPrimary();'), true);
  assert.equal((await b.execute('return Tarnel.Sync.transferPrimary(arguments[0]);', [ids.a])).ok, true);
  await a.execute('await Tarnel.Sync.listDevices(); return true;');
  assert.equal(await a.execute('return Tarnel.Sync.isPrimary();'), true);
  await quiet();
});

test('a device removed from the network (403) disconnects and keeps its records', async () => {
  const before = await b.execute(NAMES);
  await b.execute('window.__toasts = []; return true;');
  assert.equal((await device(ids.b)('/sync/forget', { groupId: await group() })).json.ok, true);
  await pass(b);
  await toastShown(b, 'sync.disconnected_preserved');
  await logged(b, /\/sync\/pull: 403 device_not_registered/);
  assert.deepEqual(await b.execute('return [Tarnel.Sync.isEnabled(), Tarnel.Sync.status(), state.config.sync.remoteGroupId];'),
    [false, 'idle', null]);
  assert.deepEqual(await b.execute(NAMES), before);
});

test('a network made anew while a device was away (409) disconnects it and keeps its records', async () => {
  await b.execute('await Tarnel.Sync.joinNetwork(arguments[0]); return true;', [PW]);
  await quiet();
  const before = await b.execute(NAMES);
  // B's toasts are counted from before the network changes: a pass of its
  // own schedule may meet the new network before the test's pass does.
  await b.execute('window.__toasts = []; return true;');
  await a.execute('window.__toasts = []; onTerminateSync(); executeConfirmModal(); executeConfirmModal(); return true;');
  await toastShown(a, 'sync.terminated_ok');
  // Another device makes a new network at once.
  assert.equal((await device(DEV_D)('/sync/init')).json.isPrimary, true);
  await pass(b);
  await toastShown(b, 'sync.group_changed_safe');
  await logged(b, /\/sync\/pull: 409 group_changed/);
  assert.deepEqual(await b.execute('return [Tarnel.Sync.isEnabled(), Tarnel.Sync.status()];'), [false, 'error']);
  assert.deepEqual(await b.execute(NAMES), before);
  assert.deepEqual(await a.execute(NAMES), before);
});
