// The merge module's building blocks: hybrid clocks, the winner of two
// versions, the stable serialisation with its hash, and change stamping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import Merge, {
  makeHlc, cmpHlc, maxHlc, nextHlc, pickWinner, mergeById, mergeJournal, hashContent, stableStringify,
  stampChanges, buildSnapshot, stampSingletons, buildSnapshotSingles,
} from '../../src/sync/engine/merge.js';

const sign = (n) => Math.sign(n);

test('the default export offers every merge operation', () => {
  for (const name of ['makeHlc', 'cmpHlc', 'maxHlc', 'nextHlc', 'pickWinner', 'mergeById', 'mergeJournal',
    'mergeJournalMeta', 'mergeKeyed', 'mergeConfig', 'mergeTombstones', 'resolveInvoiceNumbers',
    'resolveJournalNumbers', 'mergeVaults', 'hashContent', 'stampChanges', 'buildSnapshot', 'stampSingletons',
    'buildSnapshotSingles']) {
    assert.equal(typeof Merge[name], 'function', name);
  }
});

test('makeHlc writes the whole milliseconds and the counter', () => {
  assert.equal(makeHlc(1700000000123.9, 4), '1700000000123.4');
  assert.equal(makeHlc(5), '5.0');
  assert.equal(makeHlc(5, null), '5.0');
});

test('cmpHlc compares millis then counter as numbers, empty clocks first', () => {
  const cases = [
    ['10.0', '9.0', 1], // as text "10.0" < "9.0"
    ['9.0', '10.0', -1],
    ['5.10', '5.9', 1],
    ['5.2', '5.2', 0],
    ['', '', 0],
    [null, undefined, 0],
    ['', '0.0', -1],
    ['0.0', null, 1],
    ['x.y', '0.0', 0], // non-numbers read as 0
    ['7', '7.0', 0],
    ['1700000000000.0', '999999999999.99', 1],
  ];
  for (const [a, b, want] of cases) assert.equal(sign(cmpHlc(a, b)), want, `${a} vs ${b}`);
});

test('maxHlc keeps the later clock and ignores an empty one', () => {
  assert.equal(maxHlc('10.0', '9.5'), '10.0');
  assert.equal(maxHlc('9.5', '10.0'), '10.0');
  assert.equal(maxHlc('', '3.0'), '3.0');
  assert.equal(maxHlc('3.0', null), '3.0');
  assert.equal(maxHlc('4.1', '4.1'), '4.1');
});

test('nextHlc is strictly later than the previous clock, even with a clock running behind', () => {
  const cases = [
    [null, 1000, '1000.0'],
    ['', 1000, '1000.0'],
    ['900.3', 1000, '1000.0'],
    ['1000.0', 1000, '1000.1'],
    ['5000.7', 1000, '5000.8'], // wall clock behind
    ['1000.0', 1000.6, '1000.1'], // the fraction of a millisecond is not later
  ];
  for (const [prev, wall, want] of cases) {
    const next = nextHlc(prev, wall);
    assert.equal(next, want, `${prev} at ${wall}`);
    if (prev) assert.ok(cmpHlc(next, prev) > 0);
  }
});

test('pickWinner: later tip, then greater author, then greater id, else the first', () => {
  const rec = (id, rev, by, deleted = null) => ({ id, _sync: { rev, by, deleted } });
  const cases = [
    ['later rev wins', rec('a', '20.0', 'aa'), rec('a', '10.0', 'bb'), 0],
    ['a deletion clock is part of the tip', rec('a', '10.0', 'aa', '30.0'), rec('a', '20.0', 'aa'), 0],
    ['equal tips: greater author', rec('a', '10.0', 'aa'), rec('a', '10.0', 'bb'), 1],
    ['equal tips and authors: greater id', rec('b', '10.0', 'aa'), rec('a', '10.0', 'aa'), 0],
    ['a record without stamp is "0.0"', { id: 'a' }, rec('a', '0.1', ''), 1],
  ];
  for (const [name, a, b, want] of cases) {
    assert.equal(pickWinner(a, b), want === 0 ? a : b, name);
    assert.equal(pickWinner(b, a), want === 0 ? a : b, name + ' (sides swapped)');
  }
  const same1 = rec('a', '1.0', 'x');
  const same2 = rec('a', '1.0', 'x');
  assert.equal(pickWinner(same1, same2), same1);
  assert.equal(pickWinner(null, same2), same2);
  assert.equal(pickWinner(same1, undefined), same1);
});

test('mergeById unites by id, drops records without one and sorts by id as text', () => {
  const a = [{ id: 'b', v: 'a-old', _sync: { rev: '1.0', by: 'A' } }, { name: 'no id' }, { id: '10', v: 1 }];
  const b = [{ id: 'b', v: 'b-new', _sync: { rev: '2.0', by: 'B' } }, { id: '9', v: 2 }, { id: '', v: 3 }];
  const ab = mergeById(a, b);
  assert.deepEqual(ab.map((r) => r.id), ['10', '9', 'b']);
  assert.equal(ab[2].v, 'b-new');
  assert.deepEqual(mergeById(b, a), ab);
  assert.deepEqual(mergeById(null, undefined), []);
});

test('mergeJournal orders by date, creation time and id, never by the register number', () => {
  const j = (id, date, createdAt, n) => ({ id, date, createdAt, n });
  const merged = mergeJournal(
    [j('e3', '2026-02-01', '2026-02-01T10:00', 1), j('e1', '2026-01-15', 'b', 3)],
    [j('e2', '2026-01-15', 'a', 9), j('e0', undefined, undefined, 2), j('e4', '2026-01-15', 'b', 4)],
  );
  assert.deepEqual(merged.map((e) => e.id), ['e0', 'e2', 'e1', 'e4', 'e3']);
});

test('stable serialisation sorts keys and leaves out the merge clocks', () => {
  const value = {
    b: [1, 'two', null, true, { z: 1, a: 2 }],
    a: 0.1,
    _sync: { rev: '9.0' },
    _fieldRev: { a: '1.0' },
    _rev: { config: '1.0' },
    u: undefined,
    s: 'quote " and \u00e9',
  };
  assert.equal(stableStringify(value), '{"a":0.1,"b":[1,"two",null,true,{"a":2,"z":1}],"s":"quote \\" and \u00e9"}');
  // Clocks and member order do not change the hash; content does.
  const h = hashContent({ x: 1, y: 'a' });
  assert.equal(hashContent({ y: 'a', x: 1, _sync: { rev: '5.0', by: 'd', deleted: null } }), h);
  assert.notEqual(hashContent({ x: 2, y: 'a' }), h);
});

test('hashContent is djb2 over the serialisation, unsigned, base 36', () => {
  assert.equal(hashContent({ k: 'abc' }), 'qoujn4');
  assert.equal(hashContent(null), (Array.from('null').reduce((h, c) => (h * 33 + c.charCodeAt(0)) | 0, 5381) >>> 0).toString(36));
  // Long texts overflow 32 bits many times and still give an unsigned result.
  assert.match(hashContent({ text: 'x'.repeat(10000) }), /^[0-9a-z]+$/);
});

test('stampChanges restamps only changed or new records and never creates tombstones', () => {
  const clients = [
    { id: 'c1', name: 'Rossi', _sync: { rev: '100.0', by: 'old', deleted: null } },
    { id: 'c2', name: 'Bianchi', _sync: { rev: '100.0', by: 'old', deleted: null } },
  ];
  const prev = buildSnapshot({ clients, invoices: [] });
  assert.deepEqual(Object.keys(prev), ['clients', 'invoices']);

  clients[1].name = 'Bianchi SA';
  clients.push({ id: 'c3', name: 'Verdi' });
  const gone = { clients: clients.filter((c) => c.id !== 'c1'), invoices: [] };
  const out = stampChanges(gone, prev, 'dev-a', 50); // the wall clock is behind the records
  assert.equal(out.changed, 2);
  assert.deepEqual(out.tombstones, []);
  assert.deepEqual(clients[0]._sync, { rev: '100.0', by: 'old', deleted: null });
  assert.deepEqual(clients[1]._sync, { rev: '100.1', by: 'dev-a', deleted: null });
  assert.deepEqual(clients[2]._sync, { rev: '50.0', by: 'dev-a', deleted: null });
  assert.deepEqual(Object.keys(out.snapshot.clients), ['c2', 'c3']);

  // Stamping is not a change: a second pass against the new snapshot stamps nothing.
  const again = stampChanges(gone, out.snapshot, 'dev-a', 60);
  assert.equal(again.changed, 0);
  assert.deepEqual(again.snapshot, out.snapshot);
});

test('stampSingletons sets the changed field clocks and gives the latest as the block clock', () => {
  const config = { name: 'Muster AG', vatRate: 8.1, sync: { version: 3 }, _fieldRev: { name: '10.0', vatRate: '12.0' } };
  const budget = { 2026: { 3000: 100 }, _fieldRev: { 2026: '5.0' } };
  const prev = buildSnapshotSingles({ config, openings: null, budget });
  assert.deepEqual(Object.keys(prev), ['config', 'budget']);
  assert.equal(prev.config.sync, undefined, 'the installation\'s sync state is not content');

  config.name = 'Muster Sagl';
  config.sync.version = 4;
  budget['2027'] = { 3000: 50 };
  const out = stampSingletons({ config, openings: null, budget }, prev, 11);
  assert.equal(out.changed, 2);
  assert.deepEqual(config._fieldRev, { name: '11.0', vatRate: '12.0' });
  assert.deepEqual(budget._fieldRev, { 2026: '5.0', 2027: '11.0' });
  assert.deepEqual(out.revs, { config: '12.0', budget: '11.0' });
  assert.deepEqual(out.snapshot, buildSnapshotSingles({ config, budget }));

  // Without a baseline every key is stamped.
  const openings = { date: '2026-01-01', balances: { 1020: 500 } };
  const first = stampSingletons({ openings }, null, 20);
  assert.equal(first.changed, 2);
  assert.deepEqual(openings._fieldRev, { date: '20.0', balances: '20.0' });
  assert.deepEqual(first.revs, { openings: '20.0' });
});
