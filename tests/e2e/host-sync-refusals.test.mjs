// The relay's refusals as the real host meets them: one host syncs through
// a loopback forwarder to our relay, which is started again on the same
// database with the settings that make it refuse. An address made to wait
// by failed requests (429 with its wait), the body budget taken by four
// large uploads (503 with Retry-After), a link that stops moving in the
// middle of a push (408 after the relay's read limit) and a body limit
// below the data (413). Each time the sync section shows what the page
// says of it, the records stay, and once the relay takes requests again
// the next pass goes through.
//
// The steps build on each other and run in this order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import { homeWithKeyring, sleep, startHostSession } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';
import { relayDir, relayPost, startRelay } from '../helpers/relay.mjs';
import { startRelayProxy } from '../helpers/relay-proxy.mjs';

const PAGE = 'tarnel://localhost/index.html';
const PW = 'Correct horse 42!';
const ACCOUNT = 'e2e-refusals-account-7c41d09b';
const MiB = 1024 * 1024;
const SCREENS = join(PAGE_DIR, '..', 'screens');

const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c(); });

let rd;
let relay;
let proxy;
let host;

// The relay, started again on the same database with `opts`, behind the
// same address for the host.
async function relayWith(opts = {}) {
  if (relay) await relay.stop();
  relay = await startRelay({ db: rd.db, ...opts });
  proxy.setTarget(relay.port);
  return relay;
}

// The window as it is now, kept for a look.
async function keepScreen(name) {
  mkdirSync(SCREENS, { recursive: true });
  writeFileSync(join(SCREENS, name), await host.screenshot());
}

// Waits for a state of the page; fails after `ms` with the last value.
async function until(body, args = [], ms = 90000) {
  const end = Date.now() + ms;
  let v;
  for (;;) {
    try {
      v = await host.execute(body, args);
    } catch (e) {
      // A page still loading on a busy machine outlasts the driver's call.
      if (!/timeout|aborted/i.test(e.message) || Date.now() > end) throw e;
      v = null;
    }
    if (v) return v;
    if (Date.now() > end) throw new Error(`never came: ${body}`);
    await sleep(100);
  }
}

// Runs an async body in the page without holding the driver's call open
// (a busy machine's key derivation or encryption can outlast its time
// limit): started in one call, its result fetched once it is there.
async function inPage(body, args = [], ms = 180000) {
  await host.execute(`window.__job = null;
    (async (...a) => { ${body} })(...arguments).then((v) => { window.__job = { v }; },
      (e) => { window.__job = { err: String((e && e.message) || e) }; });
    return true;`, args);
  const job = await until('return window.__job;', [], ms);
  if ('err' in job) throw new Error(job.err);
  return job.v;
}

// The sync section as the user sees it: its status line.
const SECTION = `state.view = 'settings'; state.settingsTab = 'security'; render();
  const el = document.querySelector('#sec-sync .sync-status-text');
  return el ? el.textContent : null;`;
async function sectionShows(text) {
  try {
    await until(`const [want] = arguments; const shown = (() => { ${SECTION} })(); return shown === want;`, [text]);
  } catch (_) {
    assert.equal(await host.execute(SECTION), text, 'the sync section');
  }
}

// "Sync now" as the user clicks it, once no pass of the program's own is
// running; resolves with the toasts it showed.
const syncNowClicked = () => inPage(`for (let n = 0; n < 20; n++) {
    for (let i = 0; i < 2400 && (state._syncBusy || Tarnel.Sync.status() === 'syncing'); i++) await new Promise((r) => setTimeout(r, 50));
    window.__toasts = [];
    await onSyncNow();
    // A click that met a pass of the program's own says nothing: again.
    if (window.__toasts.length) return window.__toasts;
    await new Promise((r) => setTimeout(r, 200));
  }
  return window.__toasts;`);
// A pass of ours, waiting while one of the program's own runs.
const pass = () => inPage(`const end = Date.now() + 150000;
  while (Date.now() < end) {
    const r = await Tarnel.Sync.syncNow('manual');
    if (!r || (r.skipped !== 'busy' && r.skipped !== 'editing')) return r;
    await new Promise((res) => setTimeout(res, 50));
  }
  throw new Error('the sync stayed busy');`);
// Passes until one has nothing left to send: what the program's own passes
// still had to push is on the relay then.
async function settle() {
  let r;
  for (let i = 0; i < 5; i++) {
    r = await pass();
    if (r && r.ok && !r.pushed) return;
  }
  assert.fail(`the sync did not settle: ${JSON.stringify(r)}`);
}
const names = () => host.execute('return state.clients.map((c) => c.name).sort();');
const addClient = (name, notes = '') => inPage(`state.clients.push({ id: uid2(), name: a[0], notes: a[1], city: 'Lugano', country: 'CH' });
  return saveState();`, [name, notes]);

// The version the relay holds for the account, asked as the host's device.
const relayVersion = async () => {
  const [deviceId, groupId] = await host.execute('return [Tarnel.Sync.deviceId(), state.config.sync.remoteGroupId];');
  const r = await relayPost(relay.url, '/sync/pull', { licKey: ACCOUNT, deviceId, haveVersion: -1, groupId });
  assert.equal(r.status, 200, JSON.stringify(r.json));
  return r.json.version;
};

before(async () => {
  try {
    await setUp();
  } catch (e) {
    // The runner names only the failed hook: its cause goes on record here.
    console.error(`[refusals] set-up failed: ${e && e.stack}`);
    throw e;
  }
});

async function setUp() {
  rd = relayDir();
  cleanups.push(() => rd.remove());
  proxy = await startRelayProxy(0);
  cleanups.push(() => proxy.close());
  await relayWith();
  cleanups.push(() => relay.stop());
  const { env } = await homeWithKeyring(cleanups);
  // A request of the page that meets the relay while it is started again
  // finds no server behind the forwarder: the web view logs the failed load
  // (as an access check, the request being to another origin), and the page
  // takes it for a connection that failed.
  const relayLoad = new RegExp(`Fetch API cannot load ${proxy.url.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/sync/\\S+ due to access control checks`);
  host = await startHostSession({ ...env, TARNEL_TEST_SYNC_URL: proxy.url }, { allowPageErrors: [relayLoad] });
  cleanups.push(() => host.close());
  try {
    await host.navigate(PAGE);
  } catch (e) {
    // The page goes on loading; its start is waited for below.
    if (!/timeout|aborted/i.test(e.message)) throw e;
  }
  await until("return Boolean(_startLoaded);", [], 180000);
  await host.execute(`window.__toasts = [];
    const shown = window.toast;
    window.toast = (m, k) => { window.__toasts.push([m, k]); return shown(m, k); };
    state.lang = 'en';
    state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
    Object.assign(state.config, { name: 'Studio Rossi Sagl', city: 'Lugano', iban: 'CH4431999123000889012' });
    state.clients.push({ id: uid2(), name: 'Alfa SA', city: 'Lugano', country: 'CH' });
    return saveState();`);
  await inPage('await setPassword(a[0]); await Tarnel.Sync.setAccountKey(a[1]); return true;', [PW, ACCOUNT]);
}

test('429: an address made to wait by failed requests cannot turn sync on; told when, and on again once it is let in', async () => {
  // Twenty failed requests from this address (an account the relay does
  // not know), as other clients behind the same router might make.
  const stranger = { licKey: 'nobody-knows-this-account-key', deviceId: 'e'.repeat(32), haveVersion: -1, groupId: 'g' };
  for (let i = 0; i < 20; i++) assert.notEqual((await relayPost(relay.url, '/sync/pull', stranger)).status, 429, `attempt ${i + 1}`);
  const held = await relayPost(relay.url, '/sync/pull', stranger);
  assert.equal(held.status, 429);
  const wait = Number(held.headers.get('retry-after'));
  assert.ok(wait >= 1 && wait <= 30, `Retry-After: ${wait}`);

  // The user turns sync on: the relay refuses this not yet registered device.
  const before = Date.now();
  await host.execute('window.__toasts = []; onEnableSync(); executeConfirmModal(); return true;');
  const toasts = await until('return !state._syncBusy && window.__toasts.length ? window.__toasts : null;');
  const seen = await host.execute(`return { on: Tarnel.Sync.isEnabled(), until: Tarnel.Sync.refusedUntil(),
    said: syncStatusText(Tarnel.Sync, 'refused') };`);
  assert.equal(seen.on, false);
  // Told that the relay refuses this network for now, and the time of the next attempt.
  assert.deepEqual(toasts, [[seen.said, 'err']]);
  assert.match(seen.said, /^The sync server is refusing requests from this network for now .*Next attempt at \d\d:\d\d:\d\d/);
  await keepScreen('sync-refused-enable.png');
  // The relay's wait is kept: the time of the next attempt is the one it named.
  assert.ok(seen.until >= before + (wait - 1) * 1000 && seen.until <= Date.now() + wait * 1000 + 1000,
    `${seen.until - before} ms after the click, the relay said ${wait} s`);

  // A relay that lets the address in again (its waits are kept in memory).
  await relayWith();
  await host.execute('window.__toasts = []; onEnableSync(); executeConfirmModal(); return true;');
  await until('return !state._syncBusy && Tarnel.Sync.isEnabled();');
  // The first network's recovery key is shown once: the user has saved it.
  await until(`const saved = document.querySelector('[onclick="dismissRecoveryKeyModal()"]');
    if (saved) saved.click();
    return Boolean(saved);`);
  await until(`return Tarnel.Sync.status() === 'idle';`);
  assert.ok((await relayVersion()) >= 1, 'the data went up');
});

// Four uploads of the relay's largest body, kept coming slowly: together
// they take its whole budget for large bodies while they last.
async function takeTheBudget(maxBody) {
  const held = [];
  for (let i = 0; i < 4; i++) {
    const s = createConnection({ host: '127.0.0.1', port: relay.port });
    s.on('error', () => {});
    await new Promise((r) => s.once('connect', r));
    s.write(`POST /sync/push HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${maxBody}\r\n\r\n{"licKey":"`);
    const timer = setInterval(() => s.write('a'.repeat(32 * 1024)), 500);
    held.push({ s, timer });
  }
  // Full when a fifth large body is answered 503.
  const end = Date.now() + 20000;
  for (;;) {
    const r = await relayPost(relay.url, '/sync/push', { licKey: 'x'.repeat(2 * MiB) });
    if (r.status === 503) {
      assert.equal(r.headers.get('retry-after'), '5');
      break;
    }
    assert.ok(Date.now() < end, `the budget was not taken: ${r.status}`);
    await sleep(100);
  }
  return () => { for (const h of held) { clearInterval(h.timer); h.s.destroy(); } };
}

test('503: with the relay\'s budget for large bodies taken, a large push waits and goes through once there is room', async () => {
  const maxBody = 4 * MiB;
  await relayWith({ maxBody });
  const release = await takeTheBudget(maxBody);
  let released = false;
  try {
    await settle();
    const base = await relayVersion();
    // Notes of 1.5 MB make the vault's upload a large body.
    const notes = Array.from({ length: 250000 }, (_, i) => ((i * 2654435761) >>> 0).toString(36)).join(' ').slice(0, 1.5 * MiB);
    assert.notEqual(await addClient('Beta Sagl', notes), false);
    const toasts = await syncNowClicked();
    // Busy, with the time of the next attempt the relay asked for, which
    // nothing comes before.
    const busy = await host.execute(`const until = Tarnel.Sync.refusedUntil();
      return { until, text: t('sync.st_busy', { time: new Intl.DateTimeFormat(state.lang, { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(until)) }) };`);
    assert.ok(Math.abs(busy.until - Date.now() - 5000) < 2000, `next attempt in ${busy.until - Date.now()} ms`);
    assert.deepEqual(toasts, [[busy.text, 'err']]);
    await sectionShows(busy.text);
    assert.deepEqual(await host.execute("return Tarnel.Sync.syncNow('interval');"), { skipped: 'refused' });
    assert.equal(await relayVersion(), base, 'nothing was taken');
    assert.deepEqual(await names(), ['Alfa SA', 'Beta Sagl']);
    release();
    released = true;
    const r = await pass();
    assert.equal(r.ok, true, JSON.stringify(r));
    await sectionShows(await host.execute("return t('sync.st_idle');"));
    assert.ok((await relayVersion()) > base, 'the large data went up');
  } finally {
    if (!released) release();
  }
});

test('408: a push whose body stops coming is cut by the relay\'s read limit; the next pass goes through', async () => {
  await settle();
  const base = await relayVersion();
  proxy.setStall(true);
  try {
    assert.notEqual(await addClient('Gamma AG'), false);
    const started = Date.now();
    const r = await pass();
    assert.deepEqual([r.ok, r.error], [undefined, 'request_timeout'], JSON.stringify(r));
    // Cut by the relay (it waits 5 s for the next piece), not by the page's own limit.
    const took = Date.now() - started;
    assert.ok(took >= 4500, `${took} ms`);
    await sectionShows(await host.execute("return t('sync.st_offline');"));
    assert.equal(await relayVersion(), base);
  } finally {
    proxy.setStall(false);
  }
  const r = await pass();
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.ok((await relayVersion()) > base);
  assert.deepEqual(await names(), ['Alfa SA', 'Beta Sagl', 'Gamma AG']);
});

test('413: data over the relay\'s body limit are told with their size and the limit, and go up once smaller', async () => {
  // Between the data and half their size: the relay reads the body and
  // answers (a body over twice its limit it refuses unread).
  const limit = 1.5 * MiB;
  await relayWith({ maxBody: limit });
  await settle();
  const base = await relayVersion();
  assert.notEqual(await addClient('Delta SA'), false);
  const toasts = await syncNowClicked();
  const big = await host.execute('return Tarnel.Sync.tooLarge();');
  assert.equal(big.limit, limit);
  assert.ok(big.size > 1.5 * MiB, `${big.size} bytes`);
  const n = new Intl.NumberFormat('en', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const expected = `The data are too large for this sync server: ${n.format(big.size / MiB)} MB, and it accepts at most ${n.format(1.5)} MB. `
    + 'They are not uploaded again until they change; your data stay on this device.';
  assert.deepEqual(toasts, [[expected, 'err']]);
  await sectionShows(expected);
  await host.execute("document.getElementById('sec-sync').scrollIntoView({ block: 'center' }); return true;");
  await keepScreen('sync-too-large.png');
  assert.equal(await relayVersion(), base);
  // The notes made short: the data fit and go up.
  await inPage(`state.clients.find((c) => c.name === 'Beta Sagl').notes = 'Breve.'; return saveState();`);
  const r = await pass();
  assert.equal(r.ok, true, JSON.stringify(r));
  await sectionShows(await host.execute("return t('sync.st_idle');"));
  assert.ok((await relayVersion()) > base);
  assert.deepEqual(await names(), ['Alfa SA', 'Beta Sagl', 'Delta SA', 'Gamma AG']);
});
