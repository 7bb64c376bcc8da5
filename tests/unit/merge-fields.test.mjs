// Field-level merging of records: each field keeps the clock of its last
// edit, two devices' edits of different fields both survive, of one field the
// later edit wins and, when it was made without knowing the other, the record
// is reported as changed on two devices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeVaults, stampFields, stableStringify } from '../../src/sync/engine/merge.js';

const A = 'a'.repeat(32);
const B = 'b'.repeat(32);
const DEPS = {
  deviceId: 'f'.repeat(32), wallMillis: 9000, closedPeriod: false,
  isIssued: () => false, parseNumber: (t) => ({ ns: t, seq: NaN, width: 0 }), fmtNumber: (ns) => ns,
};
const vault = (fields) => ({
  config: null, clients: [], invoices: [], services: [], accounts: [], journal: [], openings: null, budget: {},
  journalMeta: null, _tombstones: [], _rev: {}, ...fields,
});

// An edit as the program stamps it: the record as last seen, the change, the
// new clock of the changed fields.
function edit(before, change, clock, by) {
  const rec = structuredClone(before);
  change(rec);
  stampFields(rec, before, clock);
  rec._sync = { rev: clock, by, deleted: null };
  return rec;
}
function created(rec, clock, by) {
  const r = structuredClone(rec);
  stampFields(r, null, clock);
  r._sync = { rev: clock, by, deleted: null };
  return r;
}
const content = (v) => stableStringify(v);
// Merged both ways: the same content and clocks, and merging again changes
// nothing.
function mergeBoth(coll, a, b) {
  const ab = mergeVaults(vault({ [coll]: [a] }), vault({ [coll]: [b] }), DEPS);
  const ba = mergeVaults(vault({ [coll]: [b] }), vault({ [coll]: [a] }), DEPS);
  const pick = (m) => m.merged[coll];
  assert.equal(JSON.stringify(sortKeys(pick(ab))), JSON.stringify(sortKeys(pick(ba))), 'the same both ways');
  assert.deepEqual(ab.report.changedTwice, ba.report.changedTwice);
  const again = mergeVaults(ab.merged, vault({ [coll]: [b] }), DEPS);
  assert.equal(JSON.stringify(sortKeys(pick(again))), JSON.stringify(sortKeys(pick(ab))), 'merging again changes nothing');
  return { rec: pick(ab)[0], records: pick(ab), changedTwice: ab.report.changedTwice };
}
const sortKeys = (v) => (Array.isArray(v) ? v.map(sortKeys) : v && typeof v === 'object'
  ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])])) : v);

const client = created({ id: 'c1', name: 'Bernasconi SA', street: 'Via Cantonale 4', city: 'Lugano', country: 'CH' }, '100.0', A);

test('edits of different fields of one record on two devices both survive', () => {
  const a = edit(client, (r) => { r.city = 'Locarno'; }, '200.0', A);
  const b = edit(client, (r) => { r.street = 'Via Motta 9'; }, '300.0', B);
  const { rec, changedTwice } = mergeBoth('clients', a, b);
  assert.equal(rec.city, 'Locarno');
  assert.equal(rec.street, 'Via Motta 9');
  assert.equal(rec.name, 'Bernasconi SA');
  assert.deepEqual(rec._sync, b._sync);
  assert.deepEqual(changedTwice, []);
});

test('of one field the later edit wins, and the record is reported when neither edit knew the other', () => {
  const cases = [
    // [what, B's starting point, expected city, reported]
    ['concurrent, B later', () => client, '300.0', 'Mendrisio', true],
    ['concurrent, A later', () => client, '150.0', 'Locarno', true],
    // B edited after it had A's edit: a plain later edit, nothing to report.
    ['B saw A first', (a) => a, '300.0', 'Mendrisio', false],
  ];
  for (const [what, start, bClock, city, reported] of cases) {
    const a = edit(client, (r) => { r.city = 'Locarno'; r.notes = 'a'; }, '200.0', A);
    const b = edit(start(a), (r) => { r.city = 'Mendrisio'; }, bClock, B);
    const { rec, changedTwice } = mergeBoth('clients', a, b);
    assert.equal(rec.city, city, what);
    assert.equal(rec.notes, 'a', `${what}: A's other field is kept`);
    assert.deepEqual(changedTwice, reported ? [{ coll: 'clients', id: 'c1', fields: ['city'] }] : [], what);
  }
});

test('a field removed by the later edit stays removed; one added survives a later edit of another field', () => {
  const withPhone = edit(client, (r) => { r.phone = '+41 91 000 00 00'; }, '150.0', A);
  const removed = edit(withPhone, (r) => { delete r.phone; }, '400.0', A);
  const other = edit(withPhone, (r) => { r.city = 'Bellinzona'; }, '300.0', B);
  const { rec } = mergeBoth('clients', removed, other);
  assert.equal('phone' in rec, false);
  assert.equal(rec.city, 'Bellinzona');
  const added = edit(client, (r) => { r.email = 'info@bernasconi.ch'; }, '200.0', A);
  const later = edit(client, (r) => { r.city = 'Chiasso'; }, '300.0', B);
  const both = mergeBoth('clients', added, later).rec;
  assert.deepEqual([both.email, both.city], ['info@bernasconi.ch', 'Chiasso']);
});

test('a list field merges whole by its clock', () => {
  const inv = created({ id: 'i1', number: 'F-1', receipts: [{ id: 'r1', date: '2026-01-02', amount: 50, via: 'bank' }] }, '100.0', A);
  const a = edit(inv, (r) => { r.receipts.push({ id: 'r2', date: '2026-02-01', amount: 20, via: 'cash' }); }, '200.0', A);
  const b = edit(inv, (r) => { r.receipts = []; r.note = 'b'; }, '300.0', B);
  const { rec } = mergeBoth('invoices', a, b);
  assert.deepEqual(rec.receipts, []);
  assert.equal(rec.note, 'b');
});

test('a record without field clocks (an older program edited it) counts each of its fields at its rev', () => {
  // The older program gave a new rev and kept the field clocks as they were.
  const a = edit(client, (r) => { r.city = 'Locarno'; }, '200.0', A);
  const old = { ...structuredClone(client), street: 'Via Vecchia 1', city: 'Ascona', _sync: { rev: '250.0', by: B, deleted: null } };
  const { rec } = mergeBoth('clients', a, old);
  assert.deepEqual([rec.street, rec.city], ['Via Vecchia 1', 'Ascona']);
  const newer = edit(client, (r) => { r.city = 'Locarno'; }, '300.0', A);
  const r2 = mergeBoth('clients', newer, old).rec;
  assert.deepEqual([r2.street, r2.city], ['Via Vecchia 1', 'Locarno']);
  // Two records without field clocks: the later one wins whole, as always.
  const plain = (rev, city) => ({ id: 'p', name: 'P', city, _sync: { rev, by: A, deleted: null } });
  assert.deepEqual(mergeBoth('clients', plain('5.0', 'X'), { ...plain('6.0', 'Y'), extra: 1 }).rec, { ...plain('6.0', 'Y'), extra: 1 });
});

test('a deletion after an edit stays deleted; an edit after the deletion revives the record', () => {
  const tomb = (deleted) => ({ id: 'c1', coll: 'clients', _sync: { rev: '100.0', by: A, deleted } });
  const edited = edit(client, (r) => { r.city = 'Locarno'; }, '200.0', B);
  for (const [deleted, alive] of [['250.0', false], ['150.0', true]]) {
    const del = vault({ clients: [], _tombstones: [tomb(deleted)] });
    const other = vault({ clients: [edited] });
    for (const [l, r] of [[del, other], [other, del]]) {
      const { merged } = mergeVaults(l, r, DEPS);
      assert.equal(merged.clients.length, alive ? 1 : 0, `deleted at ${deleted}`);
      assert.equal(merged._tombstones.length, 1);
    }
  }
});

test('stamping gives only the changed fields the new clock and keeps what they replaced', () => {
  const a = edit(client, (r) => { r.city = 'Locarno'; }, '200.0', A);
  assert.deepEqual(a._fieldRev, { '*': '100.0', city: '200.0' });
  assert.deepEqual(a._fieldWas, { city: '100.0' });
  const b = edit(a, (r) => { r.city = 'Biasca'; delete r.country; }, '300.0', A);
  assert.deepEqual(b._fieldRev, { '*': '100.0', city: '300.0', country: '300.0' });
  assert.deepEqual(b._fieldWas, { city: '200.0', country: '100.0' });
  // The clocks are no content.
  assert.equal(content(a), content({ ...a, _fieldRev: undefined, _fieldWas: undefined }));
  // A record last stamped by a program without field clocks starts again
  // from its rev.
  const old = { ...structuredClone(a), _sync: { rev: '250.0', by: B, deleted: null } };
  const c = edit(old, (r) => { r.name = 'Bernasconi Sagl'; }, '260.0', A);
  assert.deepEqual(c._fieldRev, { '*': '250.0', name: '260.0' });
});

// The side whose own copy already holds the merged content takes the merged
// clocks too: a pass that changes no content sends nothing, so clocks left
// apart here would stay apart for good.
test('a merge brings both sides to the same clocks, also where the content already agrees', () => {
  const asLocal = { id: 'c1', name: 'Bernasconi SA', city: 'Lugano', country: 'CH' };
  // The other side read the record unstamped and seeded it; then edited it.
  const seeded = { ...structuredClone(asLocal), _sync: { rev: '1.0', by: B, deleted: null } };
  const older = edit(client, (r) => { r.street = 'Via Motta 9'; }, '150.0', A);
  const cases = [
    ['a record this side never stamped', asLocal, edit(seeded, (r) => { r.city = 'Locarno'; }, '200.0', B)],
    ['an older edit of another field', older, edit(client, (r) => { r.city = 'Locarno'; }, '200.0', B)],
  ];
  for (const [what, mine, theirs] of cases) {
    const merged = mergeVaults(vault({ clients: [mine] }), vault({ clients: [theirs] }), DEPS).merged.clients[0];
    // The other side merges what this one sends back into its own copy.
    for (const [l, r] of [[theirs, merged], [merged, theirs]]) {
      const back = mergeVaults(vault({ clients: [l] }), vault({ clients: [r] }), DEPS).merged.clients[0];
      assert.equal(JSON.stringify(sortKeys(back)), JSON.stringify(sortKeys(merged)), what);
    }
  }
});
