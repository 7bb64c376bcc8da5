// Merging two vaults: deletions against edits, invoice numbers, the journal's
// register numbers, and the keyed blocks (configuration, openings, budget).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  mergeVaults, mergeJournalMeta, mergeTombstones, mergeKeyed, mergeConfig, resolveInvoiceNumbers,
  resolveJournalNumbers, stableStringify, nextHlc,
} from '../../src/sync/engine/merge.js';

// The program's numbering: the namespace is everything before the final run
// of digits; the new number keeps the digit count of the one it replaces.
function parseNumber(text) {
  const t = String(text).replace(/\s+$/, '');
  const m = /^(.*?)(\d+)$/.exec(t);
  return m ? { ns: m[1], seq: Number(m[2]), width: m[2].length } : { ns: t, seq: NaN, width: 0 };
}
const fmtNumber = (ns, seq, width) => ns + (width ? String(seq).padStart(width, '0') : String(seq));
const isIssued = (inv) => !!inv._issuedNumber || inv._numberProvisional === false || !!inv.importSource;
const DEPS = { deviceId: 'f'.repeat(32), wallMillis: 5000, closedPeriod: false, isIssued, parseNumber, fmtNumber };

const A = 'a'.repeat(32);
const B = 'b'.repeat(32);
const stamp = (rev, by, deleted = null) => ({ rev, by, deleted });
const vault = (fields) => ({
  config: null, clients: [], invoices: [], services: [], accounts: [], journal: [], openings: null, budget: {},
  journalMeta: null, _tombstones: [], _rev: {}, ...fields,
});
const tomb = (id, coll, rev, deleted, by = A) => ({ id, coll, _sync: { rev, by, deleted } });

// Merges both ways; the two results must be the same content.
function mergeBothWays(local, remote, deps = DEPS) {
  const ab = mergeVaults(local, remote, deps);
  const ba = mergeVaults(remote, local, deps);
  assert.equal(stableStringify(ba.merged), stableStringify(ab.merged), 'the side that is local changes the result');
  assert.deepEqual(ba.report, ab.report);
  return ab;
}

test('a tombstone removes an earlier edit and gives way to a later one', () => {
  const base = { id: 'c1', name: 'Rossi' };
  const cases = [
    ['edit before the deletion', '150.0', []],
    ['edit after the deletion', '250.0', ['c1']],
    ['edit at the deletion clock', '200.0', []],
  ];
  for (const [name, editRev, want] of cases) {
    const local = vault({ _tombstones: [tomb('c1', 'clients', '100.0', '200.0')] });
    const remote = vault({ clients: [{ ...base, name: 'Rossi SA', _sync: stamp(editRev, B) }] });
    const { merged } = mergeBothWays(local, remote);
    assert.deepEqual(merged.clients.map((c) => c.id), want, name);
    // The tombstone is kept so that it keeps reaching other devices.
    assert.deepEqual(merged._tombstones, [{ id: 'c1', coll: 'clients', _sync: { rev: '0.0', by: A, deleted: '200.0' } }], name);
  }
});

test('mergeTombstones keeps the later deletion and does not depend on the order on equal clocks', () => {
  const ignored = [{ coll: 'clients', deleted: '5.0' }, { id: 'x', coll: 'clients' }];
  const one = mergeTombstones([tomb('t', 'clients', '1.0', '9.0', A), ...ignored], [tomb('t', undefined, '1.0', '12.0', B)]);
  assert.deepEqual([...one.values()], [{ id: 't', coll: 'clients', deleted: '12.0', by: B }]);
  const tie = (x, y) => [...mergeTombstones([x], [y]).values()];
  const ta = tomb('t', 'clients', '1.0', '9.0', A);
  const tb = tomb('t', 'clients', '1.0', '9.0', B);
  assert.deepEqual(tie(ta, tb), tie(tb, ta));
  assert.equal(tie(ta, tb)[0].by, B);
  // The plain form { id, coll, deleted, by } is read too.
  assert.deepEqual([...mergeTombstones([{ id: 7, coll: 'journal', deleted: '3.0', by: A }], []).values()],
    [{ id: '7', coll: 'journal', deleted: '3.0', by: A }]);
});

test('two issued invoices with one number give one conflict and no renumbering', () => {
  const i1 = { id: 'inv-a', number: 'F-2026-0007', _issuedNumber: 'F-2026-0007', _sync: stamp('10.0', A) };
  const i2 = { id: 'inv-b', number: 'F-2026-0007 ', _numberProvisional: false, _sync: stamp('11.0', B) };
  const { merged, report } = mergeBothWays(vault({ invoices: [i1] }), vault({ invoices: [i2] }));
  assert.deepEqual(report, { renumbered: [], conflicts: [{ number: 'F-2026-0007', ids: ['inv-a', 'inv-b'] }], changedTwice: [] });
  assert.deepEqual(merged.invoices.map((i) => i.number), ['F-2026-0007', 'F-2026-0007 ']);
  assert.deepEqual(merged.invoices.map((i) => i._sync.rev), ['10.0', '11.0']);
});

test('a provisional invoice against an issued one takes the next number of its series; its credit note follows', () => {
  const issued = { id: 'inv-z', number: 'F-2026-0007', _issuedNumber: 'F-2026-0007', _sync: stamp('30.0', A) };
  const other = { id: 'inv-y', number: 'F-2026-0012', _issuedNumber: 'F-2026-0012', _sync: stamp('20.0', A) };
  const lastYear = { id: 'inv-x', number: 'F-2025-0099', _issuedNumber: 'F-2025-0099', _sync: stamp('1.0', A) };
  const draft = { id: 'inv-d', number: 'F-2026-0007', _numberProvisional: true, total: 100, _sync: stamp('10.0', B) };
  const credit = {
    id: 'cn-1', kind: 'credit_note', number: 'NC-2026-0003', relatedInvoiceId: 'inv-d',
    relatedInvoiceNumber: 'F-2026-0007', _issuedNumber: 'NC-2026-0003', _sync: stamp('12.0', B),
  };
  const local = vault({ invoices: [issued, other, lastYear] });
  const remote = vault({ invoices: [draft, credit] });
  const { merged, report } = mergeBothWays(local, remote);

  assert.deepEqual(report, { renumbered: [{ id: 'inv-d', from: 'F-2026-0007', to: 'F-2026-0013' }], conflicts: [], changedTwice: [] });
  const byId = Object.fromEntries(merged.invoices.map((i) => [i.id, i]));
  assert.equal(byId['inv-z'].number, 'F-2026-0007');
  assert.deepEqual(byId['inv-z']._sync, issued._sync);
  assert.equal(byId['inv-d'].number, 'F-2026-0013');
  assert.equal(byId['inv-d']._renumberedFrom, 'F-2026-0007');
  assert.equal(byId['inv-d']._numberProvisional, false);
  assert.equal(byId['inv-d'].total, 100);
  assert.deepEqual(byId['inv-d']._sync, { rev: '5000.0', by: DEPS.deviceId, deleted: null });
  assert.equal(byId['cn-1'].relatedInvoiceNumber, 'F-2026-0013');
  assert.equal(byId['cn-1'].number, 'NC-2026-0003');
  // The credit note's change carries a clock, so a side that has not seen it
  // cannot bring the old number back.
  assert.deepEqual(byId['cn-1']._sync, { rev: '5000.0', by: DEPS.deviceId, deleted: null });
  // The inputs are left as they were.
  assert.equal(draft.number, 'F-2026-0007');
  assert.equal(credit.relatedInvoiceNumber, 'F-2026-0007');

  const again = mergeVaults(merged, remote, { ...DEPS, wallMillis: 9000 });
  assert.equal(stableStringify(again.merged), stableStringify(merged));
  assert.deepEqual(again.report, { renumbered: [], conflicts: [], changedTwice: [] });
});

test('of two drafts with one number the sealed, then the older one keeps it', () => {
  const d = (id, rev, by, extra = {}) => ({ id, number: 'F-2026-041', _numberProvisional: true, _sync: stamp(rev, by), ...extra });
  const cases = [
    ['earlier tip keeps', [d('x1', '20.0', A), d('x2', '10.0', A)], 'x2'],
    ['equal tips: smaller author keeps', [d('x1', '10.0', B), d('x2', '10.0', A)], 'x2'],
    ['equal tips and authors: smaller id keeps', [d('x2', '10.0', A), d('x1', '10.0', A)], 'x1'],
    ['sealed keeps against an older unsealed one', [d('x1', '10.0', A), d('x2', '20.0', A, { _seal: {} })], 'x2'],
  ];
  for (const [name, invoices, keeper] of cases) {
    const { renumbered, conflicts } = resolveInvoiceNumbers(invoices, DEPS);
    assert.deepEqual(conflicts, [], name);
    const loser = invoices.find((i) => i.id !== keeper);
    assert.deepEqual(renumbered, [{ id: loser.id, from: 'F-2026-041', to: 'F-2026-042' }], name);
    assert.equal(invoices.find((i) => i.id === keeper).number, 'F-2026-041', name);
  }
});

test('journal: a register number given on two devices goes to the older entry; the other moves above the mark', () => {
  const lines = [{ account: '1020', debit: 100 }, { account: '3400', credit: 100 }];
  const older = { id: 'je-a', date: '2026-03-01', createdAt: '2026-03-01T08:00', n: 5, lines, _sync: stamp('40.0', A) };
  const newer = { id: 'je-b', date: '2026-03-02', createdAt: '2026-03-02T08:00', n: 5, lines, _sync: stamp('30.0', B) };
  const local = vault({ journal: [older], journalMeta: { seq: 8, reg: {} } });
  const remote = vault({ journal: [newer], journalMeta: { seq: 6, reg: { 'drv-inv-q': 7 } } });
  const { merged } = mergeBothWays(local, remote);

  assert.deepEqual(merged.journal.map((e) => [e.id, e.n]), [['je-a', 5], ['je-b', 9]]);
  const moved = merged.journal[1];
  assert.equal(moved._renumberedFromN, 5);
  assert.deepEqual(moved.lines, lines);
  assert.deepEqual(moved._sync, { rev: nextHlc('30.0', DEPS.wallMillis), by: DEPS.deviceId, deleted: null });
  assert.deepEqual(merged.journalMeta, { seq: 9, reg: { 'drv-inv-q': 7 } });
  assert.equal(newer.n, 5, 'the input is left as it was');
});

test('journal: a derived entry\'s number given twice is repaired like a stored one', () => {
  const stored = { id: 'je-s', date: '2026-01-10', n: 7, _sync: stamp('10.0', A) };
  const local = vault({ journal: [stored], journalMeta: { seq: 7, reg: { 'drv-inv-m': 6, 'drv-inv-k': 3 } } });
  const remote = vault({ journalMeta: { seq: 7, reg: { 'drv-inv-c': 6, 'drv-pay-x': 7, 'drv-inv-k': 3 } } });
  const { merged } = mergeBothWays(local, remote);
  // The stored entry keeps 7 against a derived one; of two derived entries
  // with 6 the smaller id keeps it; an agreeing key is no clash.
  assert.equal(merged.journal[0].n, 7);
  assert.deepEqual(merged.journalMeta, { seq: 9, reg: { 'drv-inv-c': 6, 'drv-inv-k': 3, 'drv-inv-m': 8, 'drv-pay-x': 9 } });

  // A stale side that has not seen the repair changes nothing.
  for (const side of [local, remote]) {
    assert.equal(stableStringify(mergeVaults(merged, side, DEPS).merged), stableStringify(merged));
    assert.equal(stableStringify(mergeVaults(side, merged, DEPS).merged), stableStringify(merged));
  }
});

test('journal: a stored clash and a derived clash draw new numbers from one mark', () => {
  const journal = [
    { id: 'e1', date: '2026-01-01', n: 4, _sync: stamp('1.0', A) },
    { id: 'e2', date: '2026-01-02', n: 4, _sync: stamp('1.0', B) },
  ];
  const meta = { seq: 4, reg: { 'drv-inv-a': 5, 'drv-inv-b': 5, 'drv-inv-c': 6 } };
  resolveJournalNumbers(journal, meta, DEPS);
  assert.deepEqual(journal.map((e) => e.n), [4, 7]);
  assert.deepEqual(meta.reg, { 'drv-inv-a': 5, 'drv-inv-b': 8, 'drv-inv-c': 6 });
});

test('mergeJournalMeta: the larger number wins on a key, whatever the order; seq never goes back', () => {
  const a = { seq: 3, reg: { 'drv-inv-1': 4, 'drv-inv-2': 2 } };
  const b = { reg: { 'drv-inv-1': 11, 'drv-pay-1': 5 }, seq: 12 };
  const journal = [{ id: 'j', n: 14 }, { id: 'k', n: 'x' }];
  const want = { seq: 14, reg: { 'drv-inv-1': 11, 'drv-inv-2': 2, 'drv-pay-1': 5 } };
  assert.deepEqual(mergeJournalMeta(a, b, journal), want);
  assert.deepEqual(mergeJournalMeta(b, a, journal), want);
  assert.equal(JSON.stringify(mergeJournalMeta(b, a, journal)), JSON.stringify(want));
  assert.deepEqual(mergeJournalMeta(null, undefined, []), { seq: 0, reg: {} });
  assert.deepEqual(mergeJournalMeta({ seq: 2, reg: { x: 30 } }, null, null), { seq: 30, reg: { x: 30 } });
});

test('budget: amounts of different accounts edited for one year on two devices are both kept', () => {
  const local = vault({ budget: { 2026: { 3000: 100, 4000: 10 }, _fieldRev: { 2026: '10.0' } }, _rev: { budget: '10.0' } });
  const remote = vault({ budget: { 2026: { 4000: 200, 4400: 5 }, _fieldRev: { 2026: '20.0' } }, _rev: { budget: '20.0' } });
  const { merged } = mergeBothWays(local, remote);
  // 4000 was edited on both: the later year clock decides it.
  assert.deepEqual(merged.budget, { 2026: { 3000: 100, 4000: 200, 4400: 5 }, _fieldRev: { 2026: '20.0' } });
  assert.equal(merged._rev.budget, '20.0');
});

test('openings are taken whole from one side while a period is locked, united otherwise', () => {
  const local = vault({
    openings: { date: '2026-01-01', balances: { 1020: 100 }, _fieldRev: { date: '10.0', balances: '10.0' } },
    _rev: { openings: '10.0' },
  });
  const remote = vault({
    openings: { date: '2026-01-01', balances: { 1000: 50 }, _fieldRev: { date: '20.0', balances: '20.0' } },
    _rev: { openings: '20.0' },
  });
  const locked = mergeBothWays(local, remote, { ...DEPS, closedPeriod: true }).merged;
  assert.deepEqual(locked.openings, remote.openings);
  assert.notEqual(locked.openings, remote.openings, 'a copy, not the input');
  const open = mergeBothWays(local, remote).merged;
  assert.deepEqual(open.openings.balances, { 1000: 50, 1020: 100 });

  // Locked with equal block clocks: the greater serialisation, on both devices.
  const tie = mergeBothWays(local, { ...remote, _rev: { openings: '10.0' } }, { ...DEPS, closedPeriod: true }).merged;
  assert.deepEqual(tie.openings.balances, { 1020: 100 });
});

test('openings absent on both sides merge into an empty object', () => {
  for (const closedPeriod of [false, true]) {
    const { merged } = mergeVaults(vault({}), { clients: [] }, { ...DEPS, closedPeriod });
    assert.deepEqual(merged.openings, {});
  }
});

test('configuration: different settings changed on two devices are both kept; the sync state is never merged', () => {
  const local = vault({
    config: { name: 'Muster AG', vatRate: 8.1, iban: 'CH01', sync: { enabled: true, version: 7 },
      _fieldRev: { name: '30.0', vatRate: '5.0', iban: '5.0', sync: '31.0' } },
    _rev: { config: '30.0' },
  });
  const remote = vault({
    config: { name: 'Muster', vatRate: 2.6, iban: 'CH01', paymentDays: 10, _fieldRev: { name: '5.0', vatRate: '40.0' } },
    _rev: { config: '40.0' },
  });
  const { merged } = mergeBothWays(local, remote);
  assert.deepEqual(merged.config, {
    name: 'Muster AG', vatRate: 2.6, iban: 'CH01', paymentDays: 10,
    _fieldRev: { name: '30.0', vatRate: '40.0', iban: '40.0', paymentDays: '40.0' },
  });
  assert.deepEqual(merged._rev, { config: '40.0' });
  // Equal clocks: the greater serialisation wins on both devices.
  assert.deepEqual(mergeConfig({ a: 'x' }, { a: 'y' }, '1.0', '1.0'), { a: 'y', _fieldRev: { a: '1.0' } });
  assert.deepEqual(mergeConfig({ a: 'y' }, { a: 'x' }, '1.0', '1.0'), { a: 'y', _fieldRev: { a: '1.0' } });
  // No configuration on either side stays none.
  assert.equal(mergeVaults(vault({}), vault({}), DEPS).merged.config, null);
});

test('mergeKeyed: atomic takes the later side whole; missing objects take part as empty ones', () => {
  assert.deepEqual(mergeKeyed({ x: 1 }, { y: 2 }, '5.0', '6.0', true, false), { y: 2 });
  assert.deepEqual(mergeKeyed({ x: 1 }, { y: 2 }, '7.0', '6.0', true, false), { x: 1 });
  assert.deepEqual(mergeKeyed(null, undefined, '', '', false, true), {});
  assert.deepEqual(mergeKeyed(null, { y: 2 }, '', '3.0', false, false), { y: 2, _fieldRev: { y: '3.0' } });
  // Not deep: a plain object is one value, decided whole.
  assert.deepEqual(mergeKeyed({ o: { a: 1 } }, { o: { b: 2 } }, '1.0', '2.0', false, false), { o: { b: 2 }, _fieldRev: { o: '2.0' } });
});

test('the merged vault has the vault record\'s fields in order and shares nothing with its inputs', () => {
  const local = vault({ clients: [{ id: 'c', tags: ['x'], _sync: stamp('1.0', A) }], config: { name: 'N' } });
  const { merged } = mergeVaults(local, vault({}), DEPS);
  assert.deepEqual(Object.keys(merged), ['config', 'clients', 'invoices', 'services', 'accounts', 'journal',
    'openings', 'budget', 'journalMeta', '_tombstones', '_rev']);
  merged.clients[0].tags.push('y');
  merged.config.name = 'changed';
  assert.deepEqual(local.clients[0].tags, ['x']);
  assert.equal(local.config.name, 'N');
});
