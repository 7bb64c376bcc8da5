// A pass of the sync in slices, between two devices over an in-memory relay
// on one fake clock: given a turn at every step, it leaves both devices
// exactly as a pass that never gives one (the merge table below), and an
// edit saved while the pass waits for its turn is kept, stamped and sent.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeRelay } from '../helpers/fake-relay.mjs';
import { openDevice, flush, PW } from '../helpers/sync-device.mjs';
import { createSync } from '../../src/sync/engine/sync.js';

const opened = [];
after(() => {
  for (const d of opened) d.close();
});

const T0 = 1_800_000_000_000;
const CLIENTS = [
  { id: 'c1', name: 'Bernasconi SA', city: 'Lugano' },
  { id: 'c2', name: 'Ferrari Sagl', city: 'Bellinzona' },
  { id: 'c3', name: 'Keller AG', city: 'Zürich' },
];
const INVOICES = [
  { id: 'i1', number: 'F-2026-0001', _issuedNumber: 'F-2026-0001', clientId: 'c1', status: 'open', notes: '' },
  { id: 'i2', number: 'F-2026-0002', _issuedNumber: 'F-2026-0002', clientId: 'c2', status: 'open' },
];

// Two devices; B's sync gives the window a turn at every step when
// `sliced`, never otherwise. `onTurn` runs at each of B's turns.
async function network({ sliced, onTurn = null }) {
  const relay = createFakeRelay();
  const clock = { t: T0 };
  const makeSync = (env) =>
    createSync({
      ...env,
      sliceMs: sliced ? 0 : Infinity,
      yieldToWindow: async () => {
        if (onTurn) await onTurn();
        await new Promise((r) => setImmediate(r));
      },
    });
  const a = await openDevice({ fetch: relay.fetch, clients: structuredClone(CLIENTS), invoices: structuredClone(INVOICES), clock, deviceId: 'a'.repeat(32) });
  const b = await openDevice({ fetch: relay.fetch, password: 'another local password', clock, deviceId: 'b'.repeat(32), makeSync });
  opened.push(a, b);
  await a.sync.enable();
  await b.sync.joinNetwork(PW);
  await flush();
  for (const d of [a, b, a]) await d.sync.syncNow('manual');
  const at = (s) => {
    clock.t = T0 + s * 1000;
  };
  return { relay, a, b, at };
}

const pass = async (...devices) => {
  const results = [];
  for (const d of devices) {
    results.push(await d.sync.syncNow('manual'));
    await flush();
  }
  return results;
};
const find = (d, coll, id) => d.state[coll].find((r) => r.id === id);
// What a device holds of the synced data, stamps and field clocks included.
const held = (d) => JSON.stringify(['clients', 'invoices', 'services', 'accounts', 'journal', '_tombstones'].map((c) => d.state[c]));
// The same with the keys of every object sorted: two devices may hold one
// record's keys in different orders.
const sorted = (d) =>
  JSON.stringify(JSON.parse(held(d)), (key, value) =>
    value && typeof value === 'object' && !Array.isArray(value) ? Object.fromEntries(Object.keys(value).sort().map((k) => [k, value[k]])) : value,
  );

// Each row: edits on A, then on B (a second apart), then the passes.
const TABLE = [
  [
    'different fields of one record, a new client on each side',
    (a) => {
      find(a, 'invoices', 'i1').notes = 'Pagata in contanti';
      a.state.clients.push({ id: 'ca', name: 'Nuovo A' });
    },
    (b) => {
      find(b, 'invoices', 'i1').status = 'paid';
      b.state.clients.push({ id: 'cb', name: 'Nuovo B' });
    },
  ],
  [
    'one field on both sides: the later edit wins',
    (a) => {
      find(a, 'clients', 'c1').city = 'Locarno';
    },
    (b) => {
      find(b, 'clients', 'c1').city = 'Chiasso';
    },
  ],
  [
    'a deletion on one side, an edit of another record on the other',
    (a) => {
      a.w._recordTombstone('c2', 'clients');
      a.state.clients = a.state.clients.filter((c) => c.id !== 'c2');
    },
    (b) => {
      find(b, 'clients', 'c3').name = 'Keller & Co AG';
    },
  ],
  [
    'two drafts with one number: one is renumbered',
    (a) => {
      a.state.invoices.push({ id: 'da', number: 'F-2026-0003', _numberProvisional: true, clientId: 'c1' });
    },
    (b) => {
      b.state.invoices.push({ id: 'db', number: 'F-2026-0003', _numberProvisional: true, clientId: 'c3' });
    },
  ],
];

test('a pass in slices leaves both devices exactly as a pass at once', async () => {
  for (const [label, onA, onB] of TABLE) {
    const outcome = [];
    for (const sliced of [false, true]) {
      let turns = 0;
      const { a, b, at } = await network({ sliced, onTurn: () => void (turns += 1) });
      at(10);
      onA(a);
      await a.save();
      at(11);
      onB(b);
      await b.save();
      at(20);
      const before = turns;
      const results = await pass(a, b, a, b);
      assert.ok(results.every((r) => r.ok), `${label}: ${JSON.stringify(results)}`);
      if (sliced) assert.ok(turns - before > 20, `${label}: the pass took ${turns - before} turns`);
      assert.equal(sorted(b), sorted(a), `${label}: the devices differ (${sliced ? 'in slices' : 'at once'})`);
      outcome.push({ a: held(a), b: held(b), version: a.state.config.sync.version, results: JSON.stringify(results) });
    }
    assert.deepEqual(outcome[1], outcome[0], `${label}: in slices the result differs`);
  }
});

test('an edit saved while a pass waits for its turn is kept, stamped and reaches the other device', async () => {
  // The turn of B's pass at which the user edits and saves: in its stamp,
  // the merge, the texts of the merged records, the baselines, the digest.
  for (const turn of [1, 4, 12, 30, 60, 120]) {
    let armed = false;
    let count = 0;
    let edited = false;
    const net = await network({
      sliced: true,
      onTurn: () => {
        if (!armed || edited || ++count < turn) return;
        edited = true;
        find(net.b, 'clients', 'c3').city = `Basel ${turn}`;
        net.b.w.saveState();
      },
    });
    const { a, b, at } = net;
    at(10);
    find(a, 'clients', 'c1').name = 'Bernasconi & Figli SA';
    await a.save();
    await pass(a);
    at(20);
    armed = true;
    const [r] = await pass(b);
    assert.ok(r.ok, `turn ${turn}: ${JSON.stringify(r)}`);
    if (!edited) break;
    await flush();
    at(30);
    await pass(b, a, b);
    for (const d of [a, b]) {
      assert.equal(find(d, 'clients', 'c3').city, `Basel ${turn}`, `turn ${turn}: the edit is lost on ${d === a ? 'A' : 'B'}`);
      assert.equal(find(d, 'clients', 'c1').name, 'Bernasconi & Figli SA', `turn ${turn}`);
    }
    assert.equal(find(a, 'clients', 'c3')._sync.by, 'b'.repeat(32), `turn ${turn}: the edit was not stamped by B`);
    assert.equal(sorted(b), sorted(a), `turn ${turn}`);
  }
});

test('passes with a vault of 20,000 invoices complete, in slices, and carry one change each way', async () => {
  const relay = createFakeRelay();
  const clock = { t: T0 };
  let turns = 0;
  const makeSync = (env) =>
    createSync({
      ...env,
      yieldToWindow: () => {
        turns += 1;
        return new Promise((r) => setImmediate(r));
      },
    });
  const pad = (n) => String(n).padStart(5, '0');
  const clients = Array.from({ length: 500 }, (_, i) => ({ id: `cl-${pad(i)}`, name: `Cliente ${i} SA`, city: 'Lugano' }));
  const invoices = Array.from({ length: 20000 }, (_, i) => ({
    id: `inv-${pad(i)}`, number: `F-2026-${pad(i + 1)}`, _issuedNumber: `F-2026-${pad(i + 1)}`, date: '2026-03-01', status: 'open',
    clientId: clients[i % 500].id, lines: [{ description: 'Consulenza', qty: 2, unitPrice: 120 + (i % 50), vat: 8.1 }],
  }));
  // The vault from its file: the local-storage mirror would not hold it.
  const files = { 'vault.json': JSON.stringify({ config: { name: 'Studio Rossi Sagl', city: 'Lugano', country: 'CH' }, clients, invoices }) };
  const a = await openDevice({ fetch: relay.fetch, files, fromFiles: true, clock, deviceId: 'a'.repeat(32), makeSync });
  const b = await openDevice({ fetch: relay.fetch, password: 'another local password', clock, deviceId: 'b'.repeat(32), makeSync });
  opened.push(a, b);
  assert.equal(a.state.invoices.length, 20000);
  await a.sync.enable();
  await b.sync.joinNetwork(PW);
  await flush();
  assert.equal(b.state.invoices.length, 20000);
  clock.t = T0 + 10_000;
  find(a, 'invoices', 'inv-00007').notes = 'Sollecito inviato';
  await a.save();
  find(b, 'clients', 'cl-00003').city = 'Mendrisio';
  await b.save();
  const before = turns;
  const results = await pass(a, b, a);
  assert.deepEqual(results.map((r) => [r.ok, r.pushed]), [[true, true], [true, true], [true, false]], JSON.stringify(results));
  assert.ok(turns - before > 50, `the passes gave the window ${turns - before} turns`);
  for (const d of [a, b]) {
    assert.equal(find(d, 'invoices', 'inv-00007').notes, 'Sollecito inviato');
    assert.equal(find(d, 'clients', 'cl-00003').city, 'Mendrisio');
    assert.equal(d.state.invoices.length, 20000);
  }
  assert.equal(sorted(b), sorted(a));
});
