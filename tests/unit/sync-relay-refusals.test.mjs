// The sync module when our relay refuses: data too large for its body limit,
// and an address it makes wait. What the device sends, the status it shows,
// and the sync section's words for them.
import { test, after } from 'node:test';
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

// A device whose fetch records the paths it sent; `refuse` answers every
// request with the relay's wait, as a relay that holds this address does.
async function device(relay, opts = {}) {
  const sent = [];
  const hold = { refuse: null };
  const fetch = async (url, init) => {
    sent.push(new URL(url).pathname);
    if (hold.refuse) {
      return new Response(JSON.stringify({ ok: false, error: 'too_many_requests', retryAfter: hold.refuse }),
        { status: 429, headers: { 'content-type': 'application/json' } });
    }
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

test('a relay that makes this address wait: the status says so and when the next attempt is; nothing is asked before', async () => {
  const relay = await relayOn();
  let now = Date.UTC(2026, 4, 12, 12, 0, 0);
  const a = await device(relay, { accountKey: 'acct-held-address-key', now: () => now, clients: [{ id: 'c1', name: 'Alfa SA' }] });
  await a.sync.enable();
  assert.equal(a.sync.status(), 'idle');

  a.hold.refuse = 20;
  assert.equal((await a.sync.syncNow('manual')).error, 'too_many_requests');
  assert.equal(a.sync.status(), 'refused');
  assert.equal(a.sync.refusedUntil(), now + 20000);
  // The section names the time of the next attempt, not "offline".
  const at = new Intl.DateTimeFormat('en', { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(now + 20000));
  const text = sectionText(a);
  assert.match(text, /refusing requests from this network for now/);
  assert.ok(text.includes(`Next attempt at ${at}`), text);

  // Until then the polls and saves ask the relay nothing.
  const before = a.sent.length;
  now += 10000;
  for (const reason of ['interval', 'save', 'online']) {
    assert.deepEqual(await a.sync.syncNow(reason), { skipped: 'refused' }, reason);
  }
  assert.equal(a.sent.length, before);
  assert.equal(a.sync.status(), 'refused');

  // Then the next poll goes out and, answered, all is well again.
  a.hold.refuse = null;
  now += 10001;
  const r = await a.sync.syncNow('interval');
  assert.equal(r.ok, true);
  assert.equal(a.sync.status(), 'idle');
  assert.equal(a.sync.refusedUntil(), 0);
});

test('the relay\'s refusals in the five languages', async () => {
  const relay = await relayOn();
  const a = await device(relay, { accountKey: 'acct-five-languages-key' });
  const until = Date.UTC(2026, 4, 12, 14, 5, 9);
  const rows = [
    ['refused', { refusedUntil: () => until }, (lang) => [new Intl.DateTimeFormat(lang, { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(until))]],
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
