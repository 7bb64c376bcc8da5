// What the sync keeps of edits and of a new password, between two devices
// over an in-memory relay, on one fake clock: an edit keeps the time it was
// saved, edits of different fields of one record both survive, of one field
// the later one wins and the user is told, a deletion after an edit stays,
// and a password changed on one device is the one the others need.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeRelay } from '../helpers/fake-relay.mjs';
import { openDevice, flush, PW } from '../helpers/sync-device.mjs';

const opened = [];
after(() => { for (const d of opened) d.close(); });

async function network(clients) {
  const relay = createFakeRelay();
  const clock = { t: 1_800_000_000_000 };
  const a = await openDevice({ fetch: relay.fetch, clients, clock });
  const b = await openDevice({ fetch: relay.fetch, password: 'another local password', clock });
  opened.push(a, b);
  await a.sync.enable();
  await b.sync.joinNetwork(PW);
  await flush();
  for (const d of [a, b, a]) await d.sync.syncNow('manual');
  // Each step of the test a second later.
  const at = (s) => { clock.t = 1_800_000_000_000 + s * 1000; };
  return { relay, a, b, at, acct: () => [...relay.accounts.values()][0] };
}
const client = (d, id) => d.state.clients.find((c) => c.id === id);
const pass = async (...devices) => { for (const d of devices) await d.sync.syncNow('manual'); };

test('edits keep the time they were saved: different fields both survive, of one field the later wins and is named', async () => {
  const { a, b, at } = await network([{ id: 'c1', name: 'Bernasconi SA', street: 'Via Cantonale 4', city: 'Lugano' }]);
  // B sets the street, A the town later; A's pass comes first.
  at(10);
  client(b, 'c1').street = 'Via Motta 9';
  await b.save();
  at(20);
  client(a, 'c1').city = 'Locarno';
  await a.save();
  at(30);
  await pass(a, b, a);
  for (const d of [a, b]) assert.deepEqual([client(d, 'c1').street, client(d, 'c1').city], ['Via Motta 9', 'Locarno']);
  assert.equal(client(b, 'c1')._fieldRev.street, '1800000010000.0', 'the clock of the save, not of the pass');
  assert.equal(a.state._syncChangedTwice, null);

  // The same field: B's edit is the later one although A's pass comes last.
  at(40);
  client(a, 'c1').city = 'Mendrisio';
  await a.save();
  at(50);
  client(b, 'c1').city = 'Chiasso';
  await b.save();
  at(60);
  await pass(b, a, b);
  for (const d of [a, b]) assert.equal(client(d, 'c1').city, 'Chiasso');
  // The device whose edit gave way is told, at its merge; B's edit stands.
  assert.deepEqual(a.state._syncChangedTwice.map((c) => [c.coll, c.id, c.label, c.fields]), [['clients', 'c1', 'Bernasconi SA', ['city']]]);
  assert.equal(b.state._syncChangedTwice, null);
  assert.equal(a.sync.status(), 'idle');
  assert.ok(a.toasts.some(([msg, kind]) => kind === 'warn' && msg.includes('Bernasconi SA')), JSON.stringify(a.toasts));
  const html = a.w.renderSyncSection();
  assert.match(html, /sync-changed-twice[^]*Bernasconi SA/);
  // The next passes push nothing and tell nothing new.
  const r = await a.sync.syncNow('manual');
  assert.equal(r.pushed, false);
});

test('a record deleted after another device\'s edit stays deleted; an edit after the deletion revives it', async () => {
  const { a, b, at } = await network([{ id: 'c1', name: 'Alfa SA' }, { id: 'c2', name: 'Beta Sagl' }]);
  // c1: edited on B, deleted on A a moment later; B's pass comes after.
  at(10);
  client(b, 'c1').city = 'Bellinzona';
  await b.save();
  at(20);
  a.w._recordTombstone('c1', 'clients');
  a.state.clients = a.state.clients.filter((c) => c.id !== 'c1');
  await a.save();
  // c2: deleted on A, edited on B afterwards.
  at(30);
  a.w._recordTombstone('c2', 'clients');
  a.state.clients = a.state.clients.filter((c) => c.id !== 'c2');
  await a.save();
  at(40);
  client(b, 'c2').city = 'Biasca';
  await b.save();
  at(50);
  await pass(a, b, a, b);
  for (const d of [a, b]) assert.deepEqual(d.clientNames(), ['Beta Sagl']);
  assert.equal(client(a, 'c2').city, 'Biasca');
});

test('a password changed on one device reaches the other alone, and the old one opens nothing there', async () => {
  const { relay, a, b, at, acct } = await network([{ id: 'c1', name: 'Alfa SA' }]);
  const NEW = 'A brand new password 7';
  at(10);
  assert.equal(await a.w.setPassword(NEW), true);
  const v = acct().version;
  at(20);
  const ra = await a.sync.syncNow('manual');
  assert.equal(ra.pushed, true, 'a change of the wraps alone is pushed');
  assert.equal(acct().version, v + 1);
  assert.equal((await a.sync.syncNow('manual')).pushed, false);
  await b.sync.syncNow('manual');
  assert.equal(JSON.stringify(b.state._wraps.pw), JSON.stringify(a.state._wraps.pw));
  assert.equal(b.state.password, null, 'the old password is no longer taken for the current one');
  // Queued after the pass's save: written once that one is.
  await b.save();
  const cm = b.w.cryptoMod;
  await cm.open(b.vaultText(), NEW);
  await assert.rejects(cm.open(b.vaultText(), PW));
  // B's next unlock needs the new password.
  await b.w.lockApp();
  assert.equal(await b.w.unlockWithPassword(PW), false);
  assert.equal(await b.w.unlockWithPassword(NEW), true);
  assert.deepEqual(b.clientNames(), ['Alfa SA']);
  // A third device cannot join with the old password.
  const c = await openDevice({ fetch: relay.fetch, password: null });
  opened.push(c);
  await assert.rejects(c.sync.joinNetwork(PW), (e) => e.code === 'wrong_passphrase');

  // Changed on A while B pushed an edit: A's merge keeps its newer wrap and
  // pushes it over B's version.
  const NEWER = 'Yet another password 8';
  at(30);
  await a.w.setPassword(NEWER);
  b.state.clients.push({ id: 'c2', name: 'Beta Sagl' });
  await b.save();
  await pass(b, a, b);
  assert.deepEqual(b.clientNames(), ['Alfa SA', 'Beta Sagl']);
  assert.equal(JSON.stringify(b.state._wraps.pw), JSON.stringify(a.state._wraps.pw));
  await b.save();
  await cm.open(b.vaultText(), NEWER);
});
