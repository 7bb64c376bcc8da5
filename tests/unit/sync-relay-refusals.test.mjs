// The sync module when our relay refuses: data too large for its body limit,
// and an address it makes wait. What the device sends, the status it shows,
// and the sync section's words for them.
import { test, after } from 'node:test';
import { createHash } from 'node:crypto';
import assert from 'node:assert/strict';
import { relayDir, startRelay } from '../helpers/relay.mjs';
import { openDevice } from '../helpers/sync-device.mjs';

const opened = [];
const cleanups = [];
after(async () => {
  for (const d of opened) d.close();
  for (const c of cleanups.reverse()) await c();
});

async function relayOn(opts = {}) {
  const d = relayDir();
  const relay = await startRelay({ db: d.db, ...opts });
  cleanups.push(() => d.remove(), () => relay.stop());
  return relay;
}

// The relay's refusals as it sends them: an address it makes wait (429), a
// relay busy with other large uploads (503), a body that did not arrive
// within its read limit (408).
const REFUSALS = {
  429: (wait) => new Response(JSON.stringify({ ok: false, error: 'too_many_requests', retryAfter: wait }),
    { status: 429, headers: { 'content-type': 'application/json', 'retry-after': String(wait) } }),
  503: (wait) => new Response(JSON.stringify({ ok: false, error: 'sync_busy' }),
    { status: 503, headers: { 'content-type': 'application/json', 'retry-after': String(wait) } }),
  408: () => new Response(JSON.stringify({ ok: false, error: 'request_timeout' }),
    { status: 408, headers: { 'content-type': 'application/json' } }),
};

// A device whose fetch records the paths it sent; `refuse` ({ status,
// wait, path }) answers every request (or those to `path`) with that
// refusal of the relay.
async function device(relay, opts = {}) {
  const sent = [];
  const hold = { refuse: null };
  const fetch = async (url, init) => {
    const path = new URL(url).pathname;
    sent.push(path);
    if (hold.refuse && (!hold.refuse.path || hold.refuse.path === path)) return REFUSALS[hold.refuse.status](hold.refuse.wait);
    return globalThis.fetch(url, init);
  };
  const d = await openDevice({ fetch, url: relay.url, ...opts });
  d.sent = sent;
  d.hold = hold;
  opened.push(d);
  return d;
}

const count = (list, path) => list.filter((p) => p === path).length;

function sectionText(d) {
  d.state.view = 'settings';
  d.state.settingsTab = 'security';
  d.w.render();
  const el = d.w.document.querySelector('#sec-sync .sync-status-text');
  return el ? el.textContent : '';
}

test('data over the relay\'s body limit: told plainly, not uploaded again until they change', async () => {
  const LIMIT = 48 * 1024;
  const relay = await relayOn({ maxBody: LIMIT });
  const note = 'Lungo testo di note. '.repeat(3000);
  const a = await device(relay, { accountKey: 'acct-too-large-data', clients: [{ id: 'c1', name: 'Alfa SA', notes: note }] });
  // Without asking first: the relay's refusal is read, with its limit.
  await a.sync.enable();
  assert.equal(a.sync.status(), 'too_large');
  assert.equal(count(a.sent, '/sync/push'), 1, 'the limit is known after the first refusal');
  const big = a.sync.tooLarge();
  assert.equal(big.limit, LIMIT);
  assert.ok(big.size > LIMIT, `${big.size} bytes`);

  // Polls send nothing more while the data stay the same.
  for (let i = 0; i < 3; i++) {
    assert.deepEqual(await a.sync.syncNow('interval'), { error: 'too_large' });
  }
  assert.equal(count(a.sent, '/sync/push'), 1);
  assert.equal(a.sync.status(), 'too_large');
  const text = sectionText(a);
  assert.match(text, /too large for this sync server/);
  assert.ok(text.includes(`${Math.ceil(big.size / 1024)} KB, and it accepts at most 48 KB`), text);
  // A manual pass says the same, not "try again".
  a.toasts.length = 0;
  a.w.Tarnel.Sync = a.sync;
  await a.w.onSyncNow();
  assert.equal(a.toasts.some(([m, k]) => k === 'err' && /too large for this sync server/.test(m)), true, JSON.stringify(a.toasts));

  // Smaller data go up at the next pass.
  a.state.clients[0].notes = 'Breve.';
  await a.save();
  const r = await a.sync.syncNow('manual');
  assert.equal(r.pushed, true);
  assert.equal(a.sync.status(), 'idle');

  // Asked first, the relay's limit keeps a device from sending at all.
  const b = await device(relay, { accountKey: 'acct-too-large-probed', clients: [{ id: 'c1', name: 'Beta SA', notes: note }] });
  assert.equal((await b.sync.probe()).info.maxBody, LIMIT);
  await b.sync.enable();
  assert.equal(b.sync.status(), 'too_large');
  assert.equal(count(b.sent, '/sync/push'), 0);
});

test('a relay that makes this address wait, or is busy: the status says so and when the next attempt is; nothing is asked before', async () => {
  const relay = await relayOn();
  const rows = [
    { status: 429, wait: 20, error: 'too_many_requests', shown: 'refused', text: /refusing requests from this network for now/ },
    { status: 503, wait: 5, error: 'sync_busy', shown: 'busy', text: /busy with other uploads/ },
  ];
  for (const [i, row] of rows.entries()) {
    let now = Date.UTC(2026, 4, 12, 12, 0, 0);
    const a = await device(relay, { accountKey: `acct-held-address-key-${i}`, now: () => now, clients: [{ id: 'c1', name: 'Alfa SA' }] });
    await a.sync.enable();
    assert.equal(a.sync.status(), 'idle');

    a.hold.refuse = row;
    assert.equal((await a.sync.syncNow('manual')).error, row.error, row.status);
    assert.equal(a.sync.status(), row.shown, row.status);
    assert.equal(a.sync.refusedUntil(), now + row.wait * 1000, row.status);
    // The section names the time of the next attempt, not "offline" or
    // "sync error".
    const at = new Intl.DateTimeFormat('en', { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(now + row.wait * 1000));
    const text = sectionText(a);
    assert.match(text, row.text);
    assert.ok(text.includes(`Next attempt at ${at}`), text);

    // Until then the polls and saves ask the relay nothing.
    const before = a.sent.length;
    now += row.wait * 500;
    for (const reason of ['interval', 'save', 'online']) {
      assert.deepEqual(await a.sync.syncNow(reason), { skipped: 'refused' }, `${row.status} ${reason}`);
    }
    assert.equal(a.sent.length, before, row.status);
    assert.equal(a.sync.status(), row.shown, row.status);

    // Then the next poll goes out and, answered, all is well again.
    a.hold.refuse = null;
    now += row.wait * 500 + 1;
    const r = await a.sync.syncNow('interval');
    assert.equal(r.ok, true, row.status);
    assert.equal(a.sync.status(), 'idle', row.status);
    assert.equal(a.sync.refusedUntil(), 0, row.status);
  }
});

test('a body that did not reach the relay in time: shown as a connection that failed, tried again at the next pass', async () => {
  const relay = await relayOn();
  const a = await device(relay, { accountKey: 'acct-slow-body-key', clients: [{ id: 'c1', name: 'Alfa SA' }] });
  await a.sync.enable();
  a.hold.refuse = { status: 408, path: '/sync/push' };
  a.state.clients.push({ id: 'c2', name: 'Beta SA' });
  await a.save();
  assert.equal((await a.sync.syncNow('manual')).error, 'request_timeout');
  assert.equal(a.sync.status(), 'offline');
  assert.equal(a.sync.refusedUntil(), 0, 'no wait');
  assert.equal(sectionText(a), 'Offline — will retry automatically');
  a.hold.refuse = null;
  assert.equal((await a.sync.syncNow('interval')).ok, true);
  assert.equal(a.sync.status(), 'idle');
});

test('a relay restarted with a smaller limit closes on a body far over it: told too large, not offline, and not sent again', async () => {
  const d = relayDir();
  cleanups.push(() => d.remove());
  const first = await startRelay({ db: d.db });
  // About 1.5 MB that do not compress; the first relay takes them, and the
  // device learns its limit of 32 MiB.
  const noise = Array.from({ length: 18000 }, (_, i) => createHash('sha512').update(String(i)).digest('base64')).join(' ');
  const a = await device(first, { accountKey: 'acct-smaller-limit-key', clients: [{ id: 'c1', name: 'Alfa SA', notes: noise }] });
  await a.sync.enable();
  assert.equal(a.sync.status(), 'idle');
  await first.stop();
  // The same address, a limit far under the data: the relay closes on
  // such a body without reading it.
  const LIMIT = 256 * 1024;
  const second = await startRelay({ db: d.db, port: first.port, maxBody: LIMIT });
  cleanups.push(() => second.stop());

  a.state.clients.push({ id: 'c2', name: 'Beta SA' });
  await a.save();
  a.sent.length = 0;
  assert.deepEqual(await a.sync.syncNow('interval'), { error: 'too_large' });
  assert.equal(a.sync.status(), 'too_large');
  const big = a.sync.tooLarge();
  assert.equal(big.limit, LIMIT);
  assert.ok(big.size > 2 * LIMIT, `${big.size} bytes`);
  assert.ok(sectionText(a).includes('and it accepts at most 256 KB'), sectionText(a));
  // The next polls send nothing while the data stay the same.
  const pushes = count(a.sent, '/sync/push');
  for (let i = 0; i < 2; i++) assert.deepEqual(await a.sync.syncNow('interval'), { error: 'too_large' });
  assert.equal(count(a.sent, '/sync/push'), pushes);
});

test('the relay\'s refusals in the five languages', async () => {
  const relay = await relayOn();
  const a = await device(relay, { accountKey: 'acct-five-languages-key' });
  const until = Date.UTC(2026, 4, 12, 14, 5, 9);
  const rows = [
    ['refused', { refusedUntil: () => until }, (lang) => [new Intl.DateTimeFormat(lang, { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(until))]],
    ['busy', { refusedUntil: () => until }, (lang) => [new Intl.DateTimeFormat(lang, { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(until))]],
    ['too_large', { tooLarge: () => ({ size: 40 * 1048576, limit: 32 * 1048576 }) }, (lang) => {
      const n = new Intl.NumberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
      return [n.format(40) + ' MB', n.format(32) + ' MB'];
    }],
  ];
  for (const [status, over, parts] of rows) {
    const texts = new Set();
    for (const lang of ['it', 'en', 'de', 'fr', 'es']) {
      a.state.lang = lang;
      a.w.Tarnel.Sync = { ...a.sync, isEnabled: () => true, status: () => status, ...over };
      const text = sectionText(a);
      for (const part of parts(lang)) assert.ok(text.includes(part), `${status} ${lang}: ${text}`);
      assert.doesNotMatch(text, /\{|sync\.st_/, `${status} ${lang}`);
      texts.add(text);
    }
    assert.equal(texts.size, 5, `${status}: five different texts`);
  }
});
