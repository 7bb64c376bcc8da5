// The sync pass between devices over an in-memory relay: convergence,
// version conflicts, blobs that do not verify, the loss lock, and the wraps
// that travel with the blobs.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeRelay } from '../helpers/fake-relay.mjs';
import { openDevice, flush, PW, TEST_ITER } from '../helpers/sync-device.mjs';
import { createSyncEngine } from '../../src/sync/engine/sync-engine.js';
import { keepEarlierKeys, reduceConfig, vaultClocks } from '../../src/sync/engine/sync.js';

const opened = [];
after(() => { for (const d of opened) d.close(); });

// A network of two devices: A created it, B joined with the password.
async function network({ aClients = [], bClients = [] } = {}) {
  const relay = createFakeRelay();
  const a = await openDevice({ fetch: relay.fetch, clients: aClients });
  const b = await openDevice({ fetch: relay.fetch, clients: bClients, password: 'another local password' });
  opened.push(a, b);
  await a.sync.enable();
  await b.sync.joinNetwork(PW);
  await flush();
  return { relay, a, b, acct: () => [...relay.accounts.values()][0] };
}

const pushes = (relay) => relay.requests.filter((r) => r.path === '/sync/push').length;
const snapshotOf = (d) => JSON.stringify({ c: d.state.clients, i: d.state.invoices, cfg: d.state.config, w: d.state._wraps });

test('two devices editing different clients offline converge in two pushes and then stay quiet', async () => {
  const { relay, a, b, acct } = await network({ aClients: [{ id: 'c1', name: 'Alfa SA' }] });
  assert.equal(b.sync.isEnabled(), true);
  assert.equal(b.sync.isPrimary(), false);
  assert.deepEqual(b.clientNames(), ['Alfa SA']);
  // Both catch up, then go offline and edit different clients.
  await a.sync.syncNow('manual');
  await b.sync.syncNow('manual');
  const v0 = acct().version;
  a.state.clients.push({ id: 'c2', name: 'Beta Sagl' });
  b.state.clients.find((c) => c.id === 'c1').city = 'Bellinzona';
  b.state.clients.push({ id: 'c3', name: 'Gamma AG' });
  await a.save();
  await b.save();

  const ra = await a.sync.syncNow('manual');
  const rb = await b.sync.syncNow('manual');
  assert.equal(ra.pushed, true);
  assert.equal(rb.pushed, true);
  await a.sync.syncNow('interval');
  assert.equal(acct().version, v0 + 2);
  for (const d of [a, b]) {
    assert.deepEqual(d.clientNames(), ['Alfa SA', 'Beta Sagl', 'Gamma AG']);
    assert.equal(d.state.clients.find((c) => c.id === 'c1').city, 'Bellinzona');
  }
  // The next polls push nothing.
  const before = pushes(relay);
  for (const d of [a, b, a, b]) {
    const r = await d.sync.syncNow('interval');
    assert.equal(r.ok, true);
    assert.equal(r.pushed, false);
  }
  assert.equal(pushes(relay), before);
  assert.equal(a.sync.status(), 'idle');
});

test('an edit saved while a pass waits for the server reaches the other device', async () => {
  const { relay, a, b } = await network({ aClients: [{ id: 'c1', name: 'Alfa SA', city: 'Lugano' }] });
  await a.sync.syncNow('manual');
  await b.sync.syncNow('manual');
  // A new blob is on the server; while A's pull is on its way, A's user
  // edits a client.
  b.state.clients.push({ id: 'c2', name: 'Beta Sagl' });
  await b.save();
  await b.sync.syncNow('manual');
  relay.onPull = (body, ans) => {
    relay.onPull = null;
    a.state.clients.find((c) => c.id === 'c1').city = 'Mendrisio';
    return ans;
  };
  await a.sync.syncNow('manual');
  for (const d of [b, a, b]) await d.sync.syncNow('manual');
  for (const d of [a, b]) {
    assert.equal(d.state.clients.find((c) => c.id === 'c1').city, 'Mendrisio');
    assert.deepEqual(d.clientNames(), ['Alfa SA', 'Beta Sagl']);
  }
});

test('a version conflict during the push is resolved in the same pass; four in a row give up', async () => {
  const { relay, a, b, acct } = await network();
  await a.sync.syncNow('manual');
  await b.sync.syncNow('manual');
  // While B pushes, A pushes first once.
  let aheads = 1;
  relay.beforePush = async (body) => {
    if (body.deviceId !== b.id || aheads === 0) return;
    aheads -= 1;
    a.state.clients.push({ id: `a${acct().version}`, name: `From A ${acct().version}` });
    await a.sync.syncNow('manual');
  };
  b.state.clients.push({ id: 'b1', name: 'From B' });
  const v0 = acct().version;
  const r = await b.sync.syncNow('manual');
  assert.deepEqual([r.ok, r.pushed], [true, true]);
  assert.equal(acct().version, v0 + 2);
  assert.ok(b.clientNames().some((n) => n.startsWith('From A')));
  await a.sync.syncNow('manual');
  assert.deepEqual(a.clientNames(), b.clientNames());

  aheads = 4;
  b.state.clients.push({ id: 'b2', name: 'From B again' });
  const r4 = await b.sync.syncNow('manual');
  assert.equal(r4.error, 'too_many_retries');
  assert.equal(b.sync.status(), 'error');
  // Kept locally and pushed by a later pass.
  relay.beforePush = null;
  assert.equal((await b.sync.syncNow('manual')).pushed, true);
  await a.sync.syncNow('manual');
  assert.ok(a.clientNames().includes('From B again'));
});

test('a blob served under another version does not verify, and nothing changes locally', async () => {
  const { a, b, acct } = await network();
  await b.sync.syncNow('manual');
  a.state.clients.push({ id: 'x1', name: 'Delta SA' });
  await a.sync.syncNow('manual');
  // The relay serves the blob of version n as version n + 1.
  acct().version += 1;
  const before = snapshotOf(b);
  const r = await b.sync.syncNow('manual');
  assert.equal(r.error, 'verify_failed');
  assert.equal(b.sync.status(), 'verify_failed');
  assert.equal(snapshotOf(b), before);
});

test('an older blob pushed again as a new version: the others keep their data, the primary publishes its own, the network heals', async () => {
  const { a, b, acct } = await network({ aClients: [{ id: 'c1', name: 'Alfa SA' }] });
  await b.sync.syncNow('manual');
  const stale = acct().blob;
  a.state.clients.push({ id: 'c2', name: 'Beta Sagl' });
  await a.save();
  await a.sync.syncNow('manual');
  await b.sync.syncNow('manual');
  // Anyone holding the account key pushes the older blob as the next version.
  acct().blob = stale;
  acct().version += 1;
  const bad = acct().version;

  // B opens nothing of it, keeps its data, says so, and pushes nothing.
  b.state.clients.push({ id: 'c3', name: 'Gamma AG' });
  await b.save();
  assert.deepEqual(await b.sync.syncNow('manual'), { error: 'verify_failed' });
  // (That pass gave the new client its clock, and nothing else.)
  const before = snapshotOf(b);
  assert.deepEqual(await b.sync.syncNow('interval'), { error: 'verify_failed' });
  assert.equal(b.sync.status(), 'verify_failed');
  assert.equal(snapshotOf(b), before);
  assert.deepEqual(b.clientNames(), ['Alfa SA', 'Beta Sagl', 'Gamma AG']);
  assert.equal(acct().version, bad);

  // The primary publishes its own data as the next version.
  assert.deepEqual(await a.sync.syncNow('interval'), { ok: true, version: bad + 1, pushed: true, republished: true });
  assert.equal(a.sync.status(), 'idle');
  assert.deepEqual(a.clientNames(), ['Alfa SA', 'Beta Sagl']);
  // B merges it and brings what it added meanwhile; the next polls are quiet.
  assert.equal((await b.sync.syncNow('manual')).pushed, true);
  await a.sync.syncNow('manual');
  for (const d of [a, b]) assert.deepEqual(d.clientNames(), ['Alfa SA', 'Beta Sagl', 'Gamma AG']);
  for (const d of [a, b]) assert.equal((await d.sync.syncNow('interval')).pushed, false);
});

test('a clock only one device holds reaches the other, so both hold the same clocks', async () => {
  // A setting A's first stamp clocks, which B already holds with the same
  // value under its block clock only: the content is equal, the clocks not.
  const relay = createFakeRelay();
  const a = await openDevice({ fetch: relay.fetch, clients: [{ id: 'c1', name: 'Alfa SA' }] });
  const b = await openDevice({ fetch: relay.fetch, password: 'another local password' });
  opened.push(a, b);
  delete a.state.config.accounting;
  await a.sync.enable();
  b.state.config.accounting = { enabled: true, accounts: null };
  await b.sync.joinNetwork(PW);
  await flush();
  a.state.config.accounting = { enabled: true, accounts: null };
  await a.save();
  for (const d of [a, b, a, b]) assert.equal((await d.sync.syncNow('manual')).ok, true);
  const clocks = (d) => vaultClocks({ ...d.state, config: reduceConfig(d.state.config) });
  assert.equal(clocks(b), clocks(a));
  assert.ok(a.state.config._fieldRev.accounting);
  // And nothing more to send.
  const before = pushes(relay);
  for (const d of [a, b]) assert.equal((await d.sync.syncNow('interval')).pushed, false);
  assert.equal(pushes(relay), before);
});

test('a record\'s field clocks end the same on both devices, also when only the clocks differ', async () => {
  // A's client was never stamped (made before sync was on); B edits it, and
  // A's merge of the edit writes the record's clocks in a form of its own.
  const relay = createFakeRelay();
  const a = await openDevice({ fetch: relay.fetch });
  const b = await openDevice({ fetch: relay.fetch, password: 'another local password' });
  opened.push(a, b);
  a.state.clients.push({ id: 'c1', name: 'Alfa SA', city: 'Lugano' });
  await a.save();
  await a.sync.enable();
  await b.sync.joinNetwork(PW);
  await flush();
  b.state.clients.find((c) => c.id === 'c1').city = 'Bellinzona';
  await b.save();
  for (const d of [b, a, b, a]) assert.equal((await d.sync.syncNow('manual')).ok, true);
  const clocks = (d) => d.state.clients.map((c) => JSON.stringify([c.id, c._sync, c._fieldRev, c._fieldWas])).sort();
  assert.equal(a.state.clients.find((c) => c.id === 'c1').city, 'Bellinzona');
  assert.deepEqual(clocks(b), clocks(a));
  const before = pushes(relay);
  for (const d of [a, b]) assert.equal((await d.sync.syncNow('interval')).pushed, false);
  assert.equal(pushes(relay), before);
});

test('a merge that would drop a local invoice is not adopted', async () => {
  const { b } = await network();
  b.state.invoices.push({ id: 'inv-1', number: 'F-2026-0001', lines: [] });
  const before = snapshotOf(b);
  // A merged vault without that invoice and without a tombstone for it.
  const merged = { ...JSON.parse(JSON.stringify({ config: b.state.config, clients: b.state.clients })),
    invoices: [], services: [], accounts: [], journal: [], _tombstones: [], _rev: {} };
  assert.equal(await b.sync._applyMerged(merged), false);
  assert.equal(snapshotOf(b), before);

  // The pass reports it and pushes nothing.
  const calls = [];
  const engine = createSyncEngine({
    canSync: () => true,
    api: { pull: async () => ({ ok: true, version: 3, blob: 'B' }), push: async () => { calls.push('push'); return { ok: true }; } },
    getLocalVault: () => ({}), decryptRemote: async () => ({}), merge: () => ({ merged: {}, report: {} }),
    applyMerged: async () => false, encryptForPush: async () => 'x', stamp() {}, digest: () => 'd',
    getSyncVersion: () => 2, setSyncVersion() {}, getLastSyncedHash: () => null, setLastSyncedHash() {},
    onConflicts() {}, onRenumbered() {}, onStatus: (s) => calls.push(s), onGroupReset: () => false,
    onDeregistered: () => false, log() {},
  });
  assert.deepEqual(await engine.sync('manual'), { error: 'apply_aborted' });
  assert.deepEqual(calls, ['syncing', 'error']);
});

test('a password changed on one device reaches the other', async () => {
  const { a, b } = await network();
  const NEW = 'A brand new password 7';
  const cm = a.w.cryptoMod;
  a.state._wraps = { ...a.state._wraps, pw: await cm.wrapDek(a.state._dek, NEW, TEST_ITER), pwAt: Date.now() + 1000 };
  a.state.password = NEW;
  a.state.clients.push({ id: 'p1', name: 'After the change' });
  await a.save();
  await a.sync.syncNow('manual');
  await b.sync.syncNow('manual');
  assert.equal(JSON.stringify(b.state._wraps.pw), JSON.stringify(a.state._wraps.pw));
  await b.save();
  const text = b.vaultText();
  assert.ok((await cm.open(text, NEW)).plaintext.includes('After the change'));
  await assert.rejects(cm.open(text, PW));
});

test('a tampered wrap with a large time stamp is refused', async () => {
  const { relay, a, b, acct } = await network();
  await b.sync.syncNow('manual');
  const wrapsBefore = JSON.stringify(b.state._wraps);
  a.state.clients.push({ id: 't1', name: 'Tampered round' });
  await a.sync.syncNow('manual');
  // Whoever holds the stored blob swaps its wraps for ones of another key.
  const cm = a.w.cryptoMod;
  const other = cm.generateDek();
  const env = JSON.parse(acct().blob);
  env.w.pw = await cm.wrapDek(other, 'attacker', TEST_ITER);
  env.w.pwAt = Date.now() + 1e12;
  env.w.rk = await cm.wrapDek(other, 'attacker', TEST_ITER);
  env.w.rkAt = Date.now() + 1e12;
  env.w.dev = { ['f'.repeat(32)]: await cm.wrapDek(other, 'attacker', TEST_ITER) };
  acct().blob = JSON.stringify(env);

  const r = await b.sync.syncNow('manual');
  assert.equal(r.ok, true);
  assert.ok(b.clientNames().includes('Tampered round'));
  assert.equal(JSON.stringify(b.state._wraps), wrapsBefore);
  await b.save();
  assert.ok((await cm.open(b.vaultText(), PW)).plaintext.includes('Tampered round'));
  assert.equal(relay.requests.some((q) => JSON.stringify(q.body).includes(PW)), false);
});

test('a merge keeps the company earlier signing keys: both sides\' lists, and the key replaced by the one that arrived', () => {
  const k = (n) => ({ kty: 'EC', crv: 'P-256', x: 'x' + n, y: 'y' + n });
  const cases = [
    ['the same key: nothing listed', { bizPubKey: k(1) }, { bizPubKey: k(1) }, undefined],
    ['another key arrived: ours is kept', { bizPubKey: k(2) }, { bizPubKey: k(1) }, [k(1)]],
    ['a shorter list arrived', { bizPubKey: k(3), bizPubKeysEarlier: [k(2)] }, { bizPubKey: k(3), bizPubKeysEarlier: [k(1), k(2)] }, [k(2), k(1)]],
    ['ours comes back as current', { bizPubKey: k(1), bizPubKeysEarlier: [k(2)] }, { bizPubKey: k(2), bizPubKeysEarlier: [k(1)] }, [k(2)]],
    ['no keys at all', {}, {}, undefined],
  ];
  for (const [what, merged, before, want] of cases) {
    keepEarlierKeys(merged, before);
    assert.deepEqual(merged.bizPubKeysEarlier, want, what);
  }
});
