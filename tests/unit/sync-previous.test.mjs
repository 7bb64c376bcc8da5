// A device still on the previous version and one on this version, in one
// network: their vaults and the relay's database as the previous version
// (its page and its relay) wrote them, the previous device running that
// version's sync module. They exchange edits, a new password and a
// deletion, and end with the same data, pushing nothing more.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from '../helpers/page.mjs';
import { relayDir, startRelay } from '../helpers/relay.mjs';
import { openDevice, flush } from '../helpers/sync-device.mjs';
import { createSync as createPreviousSync } from '../fixtures/sync-previous/sync.js';
import { stableStringify } from '../../src/sync/engine/merge.js';

const FIX = join(ROOT, 'tests/fixtures/sync-previous');
const NET = JSON.parse(readFileSync(join(FIX, 'network.json'), 'utf8'));
const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c(); });

async function device(key, makeSync, url) {
  const { id, pair } = NET.devices[key];
  const d = await openDevice({
    fetch: (...a) => globalThis.fetch(...a), url, accountKey: NET.account, deviceId: id, wrapPair: { ...pair },
    password: null, fromFiles: true, makeSync, files: { 'vault.json': readFileSync(join(FIX, `${key}-vault.json`), 'utf8') },
  });
  cleanups.push(() => d.close());
  assert.equal(d.state.locked, true, 'the vault opens locked');
  assert.equal(await d.w.unlockWithPassword(NET.password), true);
  await d.sync.resume();
  await flush();
  return d;
}
const content = (d) => stableStringify({ c: d.state.clients, i: d.state.invoices, t: d.state._tombstones.map((t) => t.id) });
const client = (d, id) => d.state.clients.find((c) => c.id === id);

test('a device on the previous version and one on this version sync through a relay database of the previous version', async () => {
  const rd = relayDir();
  cleanups.push(() => rd.remove());
  copyFileSync(join(FIX, 'relay.sqlite'), rd.db);
  const relay = await startRelay({ db: rd.db });
  cleanups.push(() => relay.stop());
  const prev = await device('a', createPreviousSync, relay.url);
  const cur = await device('b', undefined, relay.url);
  for (const d of [prev, cur]) {
    assert.deepEqual(d.clientNames(), ['Bernasconi SA', 'Ferrari Sagl']);
    assert.ok(d.state.config.sync.version >= NET.version);
  }
  const pass = async (...ds) => { for (const d of ds) assert.equal((await d.sync.syncNow('manual')).ok, true); };

  // Edits on both sides, a deletion on the previous one, a new record each.
  client(cur, 'c1').city = 'Locarno';
  cur.state.clients.push({ id: 'c3', name: 'Gialli AG', city: 'Biasca' });
  await cur.save();
  client(prev, 'c2').street = 'Viale Stazione 3';
  prev.state.invoices[0].items[0].price = 150;
  prev.state.clients.push({ id: 'c4', name: 'Verdi SA' });
  await prev.save();
  await pass(cur, prev, cur);
  prev.w._recordTombstone('c4', 'clients');
  prev.state.clients = prev.state.clients.filter((c) => c.id !== 'c4');
  await prev.save();
  await pass(prev, cur);

  // A password changed on this version's device opens the other's vault.
  const NEW = 'Changed on the new version 9';
  await cur.w.setPassword(NEW);
  await pass(cur, prev);
  // Queued after the pass's save: written once that one is.
  await prev.save();
  await prev.w.cryptoMod.open(prev.vaultText(), NEW);
  await assert.rejects(prev.w.cryptoMod.open(prev.vaultText(), NET.password));

  for (const d of [prev, cur]) {
    assert.deepEqual(d.clientNames(), ['Bernasconi SA', 'Ferrari Sagl', 'Gialli AG']);
    assert.equal(client(d, 'c1').city, 'Locarno');
    assert.equal(client(d, 'c2').street, 'Viale Stazione 3');
    assert.equal(d.state.invoices[0].items[0].price, 150);
  }
  assert.equal(content(prev), content(cur));
  // Both quiet now.
  for (const d of [prev, cur, prev, cur]) {
    const r = await d.sync.syncNow('interval');
    assert.deepEqual([r.ok, r.pushed], [true, false]);
  }
});
