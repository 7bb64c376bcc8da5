// The sync module's network operations against our relay program on a free
// loopback port: creating, joining, leaving, generations and the primary.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { relayDir, relayPost, startRelay } from '../helpers/relay.mjs';
import { openDevice, flush, PW } from '../helpers/sync-device.mjs';
import { createSync } from '../../src/sync/engine/sync.js';

const opened = [];
const cleanups = [];
after(async () => {
  for (const d of opened) d.close();
  for (const c of cleanups.reverse()) await c();
});

async function relayOn() {
  const d = relayDir();
  const relay = await startRelay({ db: d.db });
  cleanups.push(() => d.remove(), () => relay.stop());
  return relay;
}

// A fetch to the relay that records the paths it was asked for.
function countingFetch() {
  const paths = [];
  const f = (url, init) => {
    paths.push(new URL(url).pathname);
    return globalThis.fetch(url, init);
  };
  return { f, paths };
}

async function device(relay, opts = {}) {
  const c = countingFetch();
  const d = await openDevice({ fetch: c.f, url: relay.url, ...opts });
  d.paths = c.paths;
  opened.push(d);
  return d;
}

const pull = (relay, key, dev, groupId) => relayPost(relay.url, '/sync/pull', { licKey: key, deviceId: dev.id, haveVersion: -1, groupId });

test('enable on an account that has a network refuses and pushes nothing; join with a wrong password changes nothing', async () => {
  const relay = await relayOn();
  const a = await device(relay, { accountKey: 'acct-enable', clients: [{ id: 'c1', name: 'Alfa SA' }] });
  assert.equal((await a.sync.probe()).exists, false);
  assert.deepEqual(await a.sync.enable(), { ok: true });
  assert.equal(a.sync.isPrimary(), true);
  const g = a.state.config.sync.remoteGroupId;
  const before = (await pull(relay, 'acct-enable', a, g)).json;
  // The first pass, then the one that publishes the company's signing key.
  assert.equal(before.version, 2);

  const b = await device(relay, { accountKey: 'acct-enable', clients: [{ id: 'b1', name: 'Only on B' }] });
  assert.equal((await b.sync.probe()).exists, true);
  await assert.rejects(b.sync.enable(), { code: 'network_exists' });
  assert.equal(b.paths.includes('/sync/push'), false);
  assert.equal(b.sync.isEnabled(), false);
  const after1 = (await pull(relay, 'acct-enable', a, g)).json;
  assert.deepEqual([after1.version, after1.blob], [before.version, before.blob]);

  await b.save();
  const vault = b.vaultText();
  await assert.rejects(b.sync.joinNetwork('not the password'), { code: 'wrong_passphrase' });
  await flush();
  assert.equal(b.vaultText(), vault);
  assert.equal(b.sync.isEnabled(), false);
  assert.deepEqual(b.clientNames(), ['Only on B']);

  // With the right one it joins and both copies hold both clients.
  assert.deepEqual(await b.sync.joinNetwork(PW), { joined: true });
  await a.sync.syncNow('manual');
  assert.deepEqual(a.clientNames(), ['Alfa SA', 'Only on B']);
  assert.deepEqual(b.clientNames(), ['Alfa SA', 'Only on B']);
  // The account key and the password never reach the sync log.
  const log = a.shell.files.get('sync-debug.log') || '';
  assert.equal(log.includes('acct-enable') || log.includes(PW), false);
});

test('an answer naming another generation disconnects and keeps every record; transfer to itself sends nothing', async () => {
  const relay = await relayOn();
  const a = await device(relay, { accountKey: 'acct-gen', clients: [{ id: 'c1', name: 'Alfa SA' }] });
  await a.sync.enable();
  const b = await device(relay, { accountKey: 'acct-gen', clients: [{ id: 'b1', name: 'Beta Sagl' }] });
  await b.sync.joinNetwork(PW);

  const sent = a.paths.length;
  assert.deepEqual(await a.sync.transferPrimary(a.id), { ok: false, error: 'target_is_current' });
  assert.deepEqual(await a.sync.transferPrimary('XYZ'), { ok: false, error: 'bad_target_device' });
  assert.equal(a.paths.length, sent);

  // A ends the network; a new device makes a new generation.
  assert.equal((await a.sync.terminate()).ok, true);
  assert.equal(a.sync.isEnabled(), false);
  assert.deepEqual(a.clientNames(), ['Alfa SA', 'Beta Sagl']);
  const c = await device(relay, { accountKey: 'acct-gen' });
  await c.sync.enable();
  assert.notEqual(c.state.config.sync.remoteGroupId, b.state.config.sync.remoteGroupId);

  const records = JSON.stringify(b.state.clients);
  const r = await b.sync.syncNow('manual');
  assert.equal(r.error, 'group_changed');
  assert.equal(b.sync.isEnabled(), false);
  assert.equal(b.sync.status(), 'error');
  assert.equal(JSON.stringify(b.state.clients), records);
  assert.equal(b.state.config.sync.groupId, 'default');
  assert.equal(b.state.config.sync.remoteGroupId, null);
});

test('disable with the relay stopped keeps the data; with the relay up it empties the device', async () => {
  const d = relayDir();
  cleanups.push(() => d.remove());
  let relay = await startRelay({ db: d.db });
  const a = await device(relay, { accountKey: 'acct-off' });
  await a.sync.enable();
  const b = await device(relay, { accountKey: 'acct-off', clients: [{ id: 'b1', name: 'Beta Sagl' }] });
  await b.sync.joinNetwork(PW);
  await relay.stop();

  const res = await b.sync.disable();
  assert.deepEqual(res, { ok: true, wiped: false, reason: 'not_synced' });
  assert.equal(b.sync.isEnabled(), false);
  assert.deepEqual(b.clientNames(), ['Beta Sagl']);

  // A pass skipped because the user is editing is no upload either.
  relay = await startRelay({ db: d.db, port: relay.port });
  cleanups.push(() => relay.stop());
  const b2 = await device(relay, { accountKey: 'acct-off', clients: [{ id: 'b2', name: 'Gamma AG' }] });
  await b2.sync.joinNetwork(PW);
  b2.state._draftDirty = true;
  assert.equal((await b2.sync.disable()).wiped, false);
  assert.deepEqual(b2.clientNames().includes('Gamma AG'), true);

  const b3 = await device(relay, { accountKey: 'acct-off', clients: [{ id: 'b3', name: 'Delta SA' }] });
  await b3.sync.joinNetwork(PW);
  assert.deepEqual(await b3.sync.disable(), { ok: true, wiped: true });
  await a.sync.syncNow('manual');
  assert.ok(a.clientNames().includes('Delta SA'));
});

test('a device whose wrap secret was lost gets a new pair and its wrap reaches the network', async () => {
  const relay = await relayOn();
  const a = await device(relay, { accountKey: 'acct-dev' });
  await a.sync.enable();
  const b = await device(relay, { accountKey: 'acct-dev' });
  await b.sync.joinNetwork(PW);
  const oldId = b.identity.pair.wrapId;
  // .devkey deleted: the next start makes a new pair.
  b.identity.pair = null;
  b.identity.ensureDeviceWrapSecret = async function () {
    this.pair = { wrapId: '9'.repeat(32), secret: Buffer.alloc(32, 7).toString('base64') };
    return this.pair;
  };
  const restarted = createSync({ window: b.w, fetch: globalThis.fetch, setTimeout: () => 0, clearTimeout() {},
    setInterval: () => 0, clearInterval() {} });
  b.w.Tarnel.Sync = restarted;
  await restarted.init(b.w.Tarnel._app);
  b.state.clients.push({ id: 'n1', name: 'After the new pair' });
  assert.equal((await restarted.syncNow('manual')).pushed, true);
  const blob = JSON.parse((await pull(relay, 'acct-dev', b, b.state.config.sync.remoteGroupId)).json.blob);
  assert.ok(blob.w.dev['9'.repeat(32)]);
  assert.ok(blob.w.dev[oldId]);
  // The new wrap opens the network's data with the new secret.
  const dek = await b.w.cryptoMod.unwrapWithDevice(blob, Buffer.alloc(32, 7).toString('base64'), '9'.repeat(32));
  assert.equal(Buffer.from(dek).equals(Buffer.from(a.state._dek)), true);
});

// A record deleted while the pass's push is on its way was not in the pushed
// data: the next pass must still send the deletion, whether the pass pushed
// this device's own data or the result of a merge.
test('a deletion made while a push is on its way reaches the other device', async () => {
  for (const afterMerge of [false, true]) {
    const relay = await relayOn();
    const acct = `acct-race-${afterMerge}`;
    const hooks = { duringPush: null };
    const fetch = async (url, init) => {
      const ans = await globalThis.fetch(url, init);
      if (new URL(url).pathname === '/sync/push' && hooks.duringPush) {
        const f = hooks.duringPush;
        hooks.duringPush = null;
        f();
      }
      return ans;
    };
    const a = await device(relay, { accountKey: acct, fetch,
      clients: [{ id: 'c1', name: 'Alfa SA' }, { id: 'c2', name: 'Beta Sagl' }] });
    await a.sync.enable();
    const b = await device(relay, { accountKey: acct });
    await b.sync.joinNetwork(PW);
    assert.deepEqual(b.clientNames(), ['Alfa SA', 'Beta Sagl']);

    if (afterMerge) {
      b.state.clients.find((c) => c.id === 'c1').city = 'Locarno';
      await b.save();
      await b.sync.syncNow('manual');
    }
    a.state.clients.push({ id: 'c3', name: 'Gamma SA' });
    await a.save();
    // The deletion as the client screen makes it, while the push is out.
    hooks.duringPush = () => {
      const at = a.state.clients.findIndex((c) => c.id === 'c2');
      a.w._recordTombstone('c2', 'clients');
      a.state.clients.splice(at, 1);
    };
    const first = await a.sync.syncNow('manual');
    assert.equal(first.pushed, true, `afterMerge ${afterMerge}`);
    assert.equal(hooks.duringPush, null);
    await a.save();
    await a.sync.syncNow('manual');
    await b.sync.syncNow('manual');
    assert.deepEqual(b.clientNames(), ['Alfa SA', 'Gamma SA'], `afterMerge ${afterMerge}`);
    assert.deepEqual(a.clientNames(), ['Alfa SA', 'Gamma SA'], `afterMerge ${afterMerge}`);
  }
});
