// The journal: cent rounding, entry validation, the postings derived from
// invoices, the journal union and its order, registration numbers, the
// period lock and the page's writers of stored entries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import A from '../../src/books/engine/accounting.js';
import { recordCalc } from '../fixtures/accounting/record-calc.mjs';
import { loadBooks, plain } from '../fixtures/accounting/books-page.mjs';

test('round2 adds the epsilon and rounds halves toward positive infinity', () => {
  const cases = [
    [1.005, 1.01], [2.675, 2.68], [0.285, 0.29], [1.125, 1.13], [-1.005, -1], [-1.125, -1.12],
    [-0.001, 0], [108.1 - 100, 8.1], [0.1 + 0.2, 0.3], ['12.345', 12.35], [NaN, 0], [Infinity, 0], [undefined, 0],
  ];
  for (const [x, want] of cases) assert.equal(A.round2(x), want, String(x));
  assert.ok(Object.is(A.round2(-0.001), 0), 'no negative zero');
});

const L = (account, debit, credit) => ({ account, debit, credit });

test('validateEntry reports each problem once, in the order first met', () => {
  const chart = [{ number: '1020' }, { number: '6000' }];
  const date = '2025-03-01';
  const cases = [
    ['balanced', { date, lines: [L('6000', 100, 0), L('1020', 0, 100)] }, undefined, []],
    ['difference of 0.004', { date, lines: [L('6000', 100, 0), L('1020', 0, 100.004)] }, undefined, []],
    ['difference of 0.006', { date, lines: [L('6000', 100, 0), L('1020', 0, 100.006)] }, undefined, ['unbalanced']],
    ['both sides, then zero, sums agree', { date, lines: [L('6000', 50, 50), L('1020', 0, 0)] }, undefined, ['line_both_sides', 'line_zero']],
    ['30 February', { date: '2025-02-30', lines: [L('6000', 1, 0), L('1020', 0, 1)] }, undefined, ['date_invalid']],
    ['29 February of a leap year', { date: '2024-02-29', lines: [L('6000', 1, 0), L('1020', 0, 1)] }, undefined, []],
    ['29 February of 1900', { date: '1900-02-29', lines: [L('6000', 1, 0), L('1020', 0, 1)] }, undefined, ['date_invalid']],
    ['31 April', { date: '2025-04-31', lines: [L('6000', 1, 0), L('1020', 0, 1)] }, undefined, ['date_invalid']],
    ['short date', { date: '2025-3-1', lines: [L('6000', 1, 0), L('1020', 0, 1)] }, undefined, ['date_invalid']],
    ['time stamp', { date: '2025-03-01T10:00', lines: [L('6000', 1, 0), L('1020', 0, 1)] }, undefined, ['date_invalid']],
    ['no date, one line', { lines: [L('6000', 1, 0)] }, undefined, ['date_invalid', 'lines_min_two', 'unbalanced']],
    ['lines not a list', { date, lines: 'x' }, undefined, ['lines_min_two']],
    ['missing and unknown accounts', { date, lines: [L('', 1, 0), L('9999', 0, 1), L(null, 0, 0)] }, chart, ['line_account_missing', 'line_account_unknown', 'line_zero']],
    ['any account without a chart', { date, lines: [L('9999', 1, 0), L('abc', 0, 1)] }, undefined, []],
    ['numbers compared as text', { date, lines: [L(6000, 1, 0), L('1020', 0, 1)] }, chart, []],
    ['negative amount', { date, lines: [L('6000', -5, 0), L('1020', 0, -5)] }, chart, ['line_negative']],
    ['texts and junk as amounts', { date, lines: [L('6000', '12.50', ''), L('1020', null, 'abc'), L('1020', undefined, '12.5')] }, chart, ['line_zero']],
  ];
  for (const [label, entry, accounts, errors] of cases) {
    const r = A.validateEntry(entry, accounts);
    assert.deepEqual(r.errors, errors, label);
    assert.equal(r.ok, errors.length === 0, label);
  }
  assert.deepEqual(A.validateEntry(null), { ok: false, errors: ['entry_missing'], totalDebit: 0, totalCredit: 0 });
  assert.deepEqual(A.validateEntry('entry').errors, ['entry_missing']);
  const r = A.validateEntry({ date, lines: [L('6000', 0.1, 0), L('6000', 0.2, 0), L('1020', 0, 0.3)] });
  assert.equal(r.totalDebit, 0.3);
  assert.equal(r.totalCredit, 0.3);
});

// Totals as the invoice record carries them in these fixtures, with the
// receipts the money layer reads from its payment fields.
const calc = recordCalc;

const dflt = { currency: 'CHF', accounting: { enabled: true, accounts: null } };

test('deriveInvoiceEntries books issue and payment with exact lines', () => {
  const invoices = [
    { id: 'a', number: 'F-1', date: '2025-03-10', t: 108.1, s: 100, status: 'paid', paidAt: '2025-04-02T09:30:00Z' },
    { id: 'b', number: 'F-2', date: '2025-03-11', t: 108.1, s: 100, importedTotals: { net: 100, vat: 8.05, gross: 108.1 } },
    { id: 'c', number: 'F-3', date: '2025-03-12', t: 108, s: 100, importedTotals: { net: 100, vat: 8.05, gross: 108 } },
    { id: 'd', number: 'NC-1', kind: 'credit_note', status: 'paid', date: '2025-03-13', t: 54.05, s: 50 },
    { id: 'e', number: 'F-4', date: '2025-03-14', t: 200, s: 200, status: 'open', paidAmount: 40, paidAt: '2025-05-01' },
    { id: 'f', number: 'F-5', date: '2025-03-15', t: 100, s: 100, currency: 'EUR', status: 'paid' },
    { id: 'g', number: 'T-1', date: '2025-03-16', t: 100, s: 100, isTemplate: true },
    { id: 'h', number: 'F-6', date: '2025-03-17', t: 0, s: 0, status: 'paid' },
    { id: 'i', number: 'F-7', t: 100, s: 100 },
    { id: 'j', number: 'F-8', date: '2025-03-18', t: 50, s: 50, status: 'paid' },
    { id: 'k', number: '', date: '2025-03-19', t: 10, s: 10, status: 'open', paidAmount: 0 },
    null,
  ];
  const { entries, warnings } = A.deriveInvoiceEntries(invoices, dflt, calc);
  const got = new Map(entries.map((e) => [e.id, e]));
  const lines = (id) => got.get(id).lines.map((l) => [l.account, l.debit, l.credit]);

  assert.deepEqual(lines('drv-inv-a'), [['1100', 108.1, 0], ['3400', 0, 100], ['2200', 0, 8.1]]);
  assert.deepEqual(got.get('drv-inv-a'), {
    id: 'drv-inv-a', date: '2025-03-10', doc: 'F-1', description: 'Fattura F-1',
    lines: got.get('drv-inv-a').lines, source: 'invoice', sourceId: 'a', derived: true,
  });
  assert.deepEqual(lines('drv-pay-a'), [['1020', 108.1, 0], ['1100', 0, 108.1]]);
  assert.equal(got.get('drv-pay-a').date, '2025-04-02');
  assert.equal(got.get('drv-pay-a').anchorDate, '2025-03-10');
  assert.equal(got.get('drv-pay-a').description, 'Incasso F-1');
  assert.equal(got.get('drv-pay-a').source, 'payment');

  // Imported VAT stays as declared; the difference goes to rounding.
  assert.deepEqual(lines('drv-inv-b'), [['1100', 108.1, 0], ['3400', 0, 100], ['2200', 0, 8.05], ['6940', 0, 0.05]]);
  assert.deepEqual(lines('drv-inv-c'), [['1100', 108, 0], ['3400', 0, 100], ['2200', 0, 8.05], ['6940', 0.05, 0]]);
  // A credit note mirrors the issue and is never paid.
  assert.deepEqual(lines('drv-inv-d'), [['3400', 50, 0], ['2200', 4.05, 0], ['1100', 0, 54.05]]);
  assert.equal(got.get('drv-inv-d').description, 'Nota di credito NC-1');
  assert.equal(got.has('drv-pay-d'), false);
  // A part payment of an open invoice, anchored at the invoice date.
  assert.deepEqual(lines('drv-pay-e'), [['1020', 40, 0], ['1100', 0, 40]]);
  assert.equal(got.get('drv-pay-e').date, '2025-05-01');
  assert.equal(got.get('drv-pay-e').anchorDate, '2025-03-14');
  // A paid invoice without paidAt is paid on its own date.
  assert.equal(got.get('drv-pay-j').date, '2025-03-18');
  // No VAT line without VAT; no payment without an amount.
  assert.deepEqual(lines('drv-inv-k'), [['1100', 10, 0], ['3400', 0, 10]]);
  assert.equal(got.get('drv-inv-k').description, 'Fattura');
  assert.equal(got.has('drv-pay-k'), false);
  // Foreign currency, template, zero total and no date produce nothing.
  for (const id of ['f', 'g', 'h', 'i']) {
    assert.equal(got.has('drv-inv-' + id) || got.has('drv-pay-' + id), false, id);
  }
  assert.deepEqual(warnings, [{ type: 'foreign_currency_skipped', invoice: 'F-5', currency: 'EUR' }]);
  assert.deepEqual(entries.map((e) => e.id), [
    'drv-inv-a', 'drv-pay-a', 'drv-inv-b', 'drv-inv-c', 'drv-inv-d', 'drv-inv-e', 'drv-pay-e',
    'drv-inv-j', 'drv-pay-j', 'drv-inv-k',
  ]);
  for (const e of entries) assert.ok(A.validateEntry(e).ok, e.id);
});

test('each receipt is booked on its own date; a settlement difference goes to rounding, not to the bank', () => {
  const E = (id, date, ...lines) => [id, date, lines];
  // [label, payment fields, the payment entries: id, date, [account, debit, credit]…, bank, receivables]
  const cases = [
    ['open with a bank part payment', { status: 'open', paidAmount: 40, paidAt: '2025-05-01', paidVia: 'bank_import' },
      [E('drv-pay-e', '2025-05-01', ['1020', 40, 0], ['1100', 0, 40])], 40, 160],
    ['marked paid by hand after an earlier version\'s part payment', { status: 'paid', paidAmount: 40, paidAt: '2025-06-10T08:00:00+02:00', paidVia: 'manual' },
      [E('drv-pay-e', '2025-06-10', ['1020', 40, 0], ['1100', 0, 40]), E('drv-pay-e-rest', '2025-06-10', ['1020', 160, 0], ['1100', 0, 160])], 200, 0],
    ['paid by a bank payment a little short', { status: 'paid', paidAmount: 199.97, paidAt: '2025-06-12', paidVia: 'bank_import' },
      [E('drv-pay-e', '2025-06-12', ['1020', 199.97, 0], ['1100', 0, 199.97]), E('drv-pay-e-diff', '2025-06-12', ['6940', 0.03, 0], ['1100', 0, 0.03])], 199.97, 0],
    ['paid by a bank payment a little over', { status: 'paid', paidAmount: 200.03, paidAt: '2025-06-12', paidVia: 'bank_import' },
      [E('drv-pay-e', '2025-06-12', ['1020', 200.03, 0], ['1100', 0, 200.03]), E('drv-pay-e-diff', '2025-06-12', ['1100', 0.03, 0], ['6940', 0, 0.03])], 200.03, 0],
    ['paid without a recorded amount', { status: 'paid', paidAt: '2025-06-01' },
      [E('drv-pay-e', '2025-06-01', ['1020', 200, 0], ['1100', 0, 200])], 200, 0],
    ['two receipts of its own, the rest in the next year', { status: 'paid', paidAmount: 200, paidAt: '2026-01-20', paidVia: 'bank_import',
      receipts: [{ id: 'r1', date: '2025-12-15', amount: 70, via: 'bank_import' }, { id: 'r2', date: '2026-01-20', amount: 130, via: 'bank_import' }] },
      [E('drv-pay-e-r1', '2025-12-15', ['1020', 70, 0], ['1100', 0, 70]), E('drv-pay-e-r2', '2026-01-20', ['1020', 130, 0], ['1100', 0, 130])], 200, 0],
    ['open without payments', { status: 'open', paidAmount: 0, paidAt: null }, [], undefined, 200],
  ];
  for (const [label, fields, want, bank, receivables] of cases) {
    const inv = { id: 'e', number: 'F-4', date: '2025-03-14', t: 200, s: 200, ...fields };
    const { entries } = A.deriveInvoiceEntries([inv], dflt, calc);
    const pays = entries.filter((e) => e.source === 'payment');
    assert.deepEqual(
      pays.map((e) => [e.id, e.date, e.lines.map((l) => [l.account, l.debit, l.credit])]),
      want,
      label,
    );
    for (const e of pays) assert.equal(e.anchorDate, '2025-03-14', label);
    const bal = A.accountBalances(entries, null, null);
    assert.equal(bal['1020'], bank, label + ': bank');
    assert.equal(bal['1100'], receivables, label + ': receivables');
  }
  // The year of the first part keeps it: the balance sheet at 31.12.2025
  // shows the 70.00 in the bank and 130.00 still receivable.
  const inv = { id: 'e', number: 'F-4', date: '2025-03-14', t: 200, s: 200, ...cases[5][1] };
  const bal = A.accountBalances(A.deriveInvoiceEntries([inv], dflt, calc).entries, null, '2025-12-31');
  assert.deepEqual([bal['1020'], bal['1100']], [70, 130]);
});

test('derived entries follow the posting map, the books currency and the labels', () => {
  const inv = [{ id: 'x', number: 'F-9', date: '2025-01-02', t: 108, s: 100, importedTotals: { net: 100, vat: 'n/a' }, status: 'paid' }];
  const mca2 = { currency: 'EUR', accounting: { accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005' } } };
  const labels = { invoice: 'Invoice', creditNote: 'Credit note', payment: 'Payment received' };
  const { entries, warnings } = A.deriveInvoiceEntries(inv.map((i) => ({ ...i, currency: 'EUR' })), mca2, calc, labels);
  assert.deepEqual(warnings, []);
  assert.deepEqual(entries[0].lines.map((l) => [l.account, l.debit, l.credit]),
    [['1010', 108, 0], ['4250', 0, 100], ['6940', 0, 8]], 'an unreadable imported VAT is 0; a map without rounding uses 6940');
  assert.equal(entries[0].description, 'Invoice F-9');
  assert.deepEqual(entries[1].lines.map((l) => l.account), ['1002', '1010']);
  // An invoice without its own currency takes the books' currency; CHF
  // invoices in EUR books are foreign.
  const w = A.deriveInvoiceEntries([{ ...inv[0], currency: 'CHF' }, inv[0]], mca2, calc).warnings;
  assert.deepEqual(w, [{ type: 'foreign_currency_skipped', invoice: 'F-9', currency: 'CHF' }]);
  // Without any configuration the defaults apply.
  assert.equal(A.deriveInvoiceEntries(inv, null, calc).entries[0].lines[0].account, '1100');
});

test('with the page totals an invoice of 108.10 books net 100.00 and VAT 8.10', () => {
  const { window } = loadBooks();
  const inv = { id: 'q', number: 'F-10', date: '2025-06-01', items: [{ qty: 1, price: 100, vatRate: 8.1 }] };
  const { entries } = A.deriveInvoiceEntries([inv], dflt, window.calcInvoice);
  assert.deepEqual(entries[0].lines.map((l) => [l.account, l.debit, l.credit]), [['1100', 108.1, 0], ['3400', 0, 100], ['2200', 0, 8.1]]);
});

test('allEntries sorts by date and doc in code-unit order, stably, derived before stored', () => {
  const state = {
    config: dflt,
    invoices: [
      { id: 'p', number: 'b-2', date: '2025-02-01', t: 10, s: 10, status: 'paid' },
      { id: 'q', number: 'B-1', date: '2025-02-01', t: 10, s: 10 },
    ],
    journal: [
      { id: 'je-z', date: '2025-02-01', doc: 'b-2', lines: [] },
      { id: 'je-e', date: '2025-02-01', doc: 'é', lines: [] },
      { id: 'je-y', date: '2025-01-31', doc: 'Z', lines: [] },
      { id: 'je-a', date: '2025-02-01', doc: '', lines: [] },
      null,
    ],
  };
  const { entries } = A.allEntries(state, calc);
  // "B" < "b" < "é" by code units; a locale order would put "b-2" first.
  assert.deepEqual(entries.map((e) => e.id), ['je-y', 'je-a', 'drv-inv-q', 'drv-inv-p', 'drv-pay-p', 'je-z', 'je-e']);
  // Stored entries come back as copies.
  entries.find((e) => e.id === 'je-z')._regN = 5;
  assert.equal(state.journal[0]._regN, undefined);
});

test('registration numbers are issued once, survive deletion and reload, and never come back', async () => {
  const { window, state } = loadBooks();
  state.accounts = [{ number: '1020' }, { number: '6000' }];
  state.invoices = [{ id: 'i1', number: 'F-1', date: '2025-03-01', items: [{ qty: 1, price: 100, vatRate: 0 }], status: 'paid', paidAt: '2025-03-05' }];
  state.journal = [
    { id: 'bn-1', date: '2025-01-10', doc: '', lines: [L('6000', 1, 0), L('1020', 0, 1)], source: 'banana' },
    { id: 'bn-2', date: '2025-02-10', doc: '', lines: [L('6000', 2, 0), L('1020', 0, 2)], source: 'banana' },
  ];
  const shown = window.accAssignRegNumbers(window.accAllEntries().entries);
  assert.deepEqual(plain(shown.map((e) => [e.id, e._regN])), [['bn-1', 1], ['bn-2', 2], ['drv-inv-i1', 3], ['drv-pay-i1', 4]]);
  assert.deepEqual(plain(state.journalMeta), { seq: 4, reg: { 'drv-inv-i1': 3, 'drv-pay-i1': 4 } });
  assert.equal(state.journal[0].n, 1);
  assert.equal(state.journal[0]._regN, undefined, 'the display number stays out of the record');

  // Entries 5, 6, 7 typed by hand; 7 is deleted.
  for (const d of ['2025-04-01', '2025-04-02', '2025-04-03']) {
    state._accEntry = { date: d, doc: '', description: 'x', lines: [{ account: '6000', debit: '1', credit: '' }, { account: '1020', debit: '', credit: '1' }] };
    window.accSaveEntry();
  }
  assert.deepEqual(state.journal.map((e) => e.n), [1, 2, 5, 6, 7]);
  const seven = state.journal.find((e) => e.n === 7);
  window.accDeleteEntry(seven.id, { confirmed: true });
  assert.equal(state.journal.some((e) => e.n === 7), false);

  // A back-dated invoice keeps the older numbers in place and takes the next.
  state.invoices.push({ id: 'i0', number: 'F-0', date: '2024-12-01', items: [{ qty: 1, price: 50, vatRate: 0 }] });

  // Reload: the vault as saved, in a fresh window.
  const saved = JSON.stringify({ accounts: state.accounts, journal: state.journal, invoices: state.invoices, journalMeta: state.journalMeta });
  const again = loadBooks();
  Object.assign(again.state, JSON.parse(saved));
  const list = again.window.accAssignRegNumbers(again.window.accAllEntries().entries);
  assert.deepEqual(plain(list.map((e) => [e.id, e._regN])).slice(0, 3), [['drv-inv-i0', 8], ['bn-1', 1], ['bn-2', 2]]);
  assert.equal(again.window.accNextRegN(), 9);
  assert.equal(again.state.journalMeta.seq, 9);
  // Showing the list again issues nothing new and saves nothing.
  const saves = again.calls.saves;
  again.window.accAssignRegNumbers(again.window.accAllEntries().entries);
  assert.equal(again.calls.saves, saves);
});

test('the high-water mark counts stored numbers and derived numbers beyond seq', () => {
  const { window, state } = loadBooks();
  state.journalMeta = { seq: 3, reg: { 'drv-inv-x': 11 } };
  state.journal = [{ id: 'je-1', n: 9 }];
  assert.equal(window.accNextRegN(), 12);
  state.journalMeta = null;
  state.journal = [{ id: 'je-1', n: 4 }];
  assert.equal(window.accNextRegN(), 5);
  assert.deepEqual(plain(state.journalMeta), { seq: 5, reg: {} });
});

test('_accResolveAccount turns typed text into a chart number', () => {
  const { window, state } = loadBooks();
  state.accounts = [
    { number: '1000', name: 'Cassa' }, { number: '1020', name: 'Banca' }, { number: '1021', name: 'Banca Raiffeisen' },
    { number: '6000', name: 'Affitto locali' }, { number: '6500', name: 'Costi amministrativi' }, { number: '6570', name: 'Costi informatica' },
  ];
  const cases = [
    ['', ''], ['   ', ''], [null, ''],
    ['1020', '1020'], [' 6000 ', '6000'],
    ['1020 · Banca', '1020'], ['1020· Banca', '1020'], ['9999 · Nothing', '9999 · Nothing'],
    ['banca', '1020'], ['BANCA RAIFFEISEN', '1021'],
    ['Ban', 'Ban'], ['Banca R', '1021'], ['aff', '6000'], ['Costi', 'Costi'], ['cas', '1000'],
    ['9999', '9999'], ['nothing', 'nothing'],
  ];
  for (const [typed, want] of cases) assert.equal(window._accResolveAccount(typed), want, String(typed));
  // Only one account starting with the text resolves a prefix.
  state.accounts = [{ number: '1020', name: 'Banca' }, { number: '1000', name: 'Cassa' }];
  assert.equal(window._accResolveAccount('Ban'), '1020');
});

test('the period lock covers dates on or before the lock date', () => {
  const { window, state, calls } = loadBooks();
  const cases = [
    [undefined, '2020-01-01', false], [null, '2020-01-01', false], ['', '2020-01-01', false],
    ['2024-12-31', '2024-12-31', true], ['2024-12-31', '2024-06-30', true], ['2024-12-31', '2025-01-01', false],
    ['2024-12-31', '', false], ['2024-12-31', null, false],
  ];
  for (const [lock, date, want] of cases) {
    state.config.accLockedUntil = lock;
    assert.equal(window.accPeriodLocked(date), want, `${lock} ${date}`);
  }
  window.accSetLock('2025-12-31');
  assert.equal(state.config.accLockedUntil, '2025-12-31');
  window.accSetLock('');
  assert.equal(state.config.accLockedUntil, null);
  assert.deepEqual(calls.toasts, [['acc.period_lock_done {"date":"31.12.2025"}', 'ok'], ['acc.period_unlock_done', 'ok']]);
  assert.equal(calls.saves, 2);
  state.config = null;
  window.accSetLock('2025-12-31');
  assert.equal(calls.saves, 2, 'nothing without a configuration');
});

function entryBooks() {
  const books = loadBooks();
  books.state.accounts = [{ number: '1020', name: 'Banca' }, { number: '6000', name: 'Affitto' }, { number: '1170', name: 'IVA precedente' }, { number: '2000', name: 'Debiti' }];
  return books;
}

const draft = (extra = {}) => ({
  date: '2025-05-02', doc: ' R-17 ', description: ' Affitto maggio ',
  lines: [{ account: '6000', debit: '1500', credit: '' }, { account: 'banca', debit: '', credit: '1500' }, { account: '', debit: '', credit: '' }],
  ...extra,
});

test('saving a typed entry resolves accounts, drops empty rows and numbers the entry', () => {
  const { window, state, calls } = entryBooks();
  state._accEntry = draft();
  window.accSaveEntry();
  assert.equal(state._accEntry, null);
  assert.equal(state.journal.length, 1);
  const e = state.journal[0];
  assert.match(e.id, /^je-/);
  assert.deepEqual(plain({ ...e, id: 'x', createdAt: 'x' }), {
    id: 'x', date: '2025-05-02', doc: 'R-17', description: 'Affitto maggio', createdAt: 'x',
    lines: [{ account: '6000', debit: 1500, credit: 0 }, { account: '1020', debit: 0, credit: 1500 }], source: 'manual', n: 1,
  });
  assert.deepEqual(calls.toasts, [['acc.entry_saved', 'ok']]);
  assert.equal(calls.saves, 1);
});

test('a refused entry keeps the draft and names the problem and the rows', () => {
  const { window, state, calls } = entryBooks();
  const rows = [];
  window._accFormError = (form, msg, r) => rows.push([form, msg, [...r]]);
  const cases = [
    [draft({ description: '  ' }), 'acc.entry_description_required', []],
    [draft({ lines: [{ account: '6000', debit: '5', credit: '' }, { account: '', debit: '', credit: '5' }] }),
      'acc.entry_invalid: acc.err_line_account_missing — acc.entry_account_fix', [1]],
    [draft({ lines: [{ account: '6000', debit: '5', credit: '' }, { account: 'Cantina', debit: '', credit: '5' }] }),
      'acc.entry_invalid: acc.err_line_account_unknown — acc.entry_account_fix', [1]],
    [draft({ date: '2025-02-30', lines: [{ account: '6000', debit: '5', credit: '' }, { account: '1020', debit: '', credit: '4' }] }),
      'acc.entry_invalid: acc.err_date_invalid, acc.err_unbalanced', []],
    [draft({ lines: [{ account: '6000', debit: '-5', credit: '' }, { account: '1020', debit: '', credit: '-5' }] }),
      'acc.entry_invalid: acc.err_line_negative', []],
  ];
  for (const [d, msg, marked] of cases) {
    state._accEntry = d;
    calls.toasts.length = 0;
    rows.length = 0;
    window.accSaveEntry();
    assert.deepEqual(calls.toasts, [[msg, 'err']], msg);
    assert.deepEqual(plain(rows), [['entry', msg, marked]], msg);
    assert.equal(state._accEntry, d, 'the draft stays as typed');
  }
  assert.equal(state.journal.length, 0);
  assert.equal(calls.saves, 0);
});

test('an entry dated in the closed period is saved only after the warning', () => {
  const { window, state, calls, confirm } = entryBooks();
  state.config.accLockedUntil = '2025-06-30';
  state._accEntry = draft();
  window.accSaveEntry();
  assert.equal(state.journal.length, 0);
  assert.equal(confirm(), 'acc.period_locked_warn {"date":"30.06.2025"}');
  assert.equal(state.journal.length, 1);
  assert.equal(calls.confirms.length, 0, 'asked once');
  // After the lock date no question is asked.
  state._accEntry = draft({ date: '2025-07-01' });
  window.accSaveEntry();
  assert.equal(state.journal.length, 2);
});

test('editing replaces the entry in place, keeps id, number, creation and reversal link, and makes it manual', () => {
  const { window, state, calls, confirm } = entryBooks();
  state.config.accLockedUntil = '2025-01-31';
  state.journal = [
    { id: 'je-a', date: '2025-01-05', doc: 'B1', description: 'Bank fee', createdAt: '2025-01-05T10:00:00.000Z', n: 4, stornoOf: 'je-0',
      source: 'camt', camtFp: 'fp-123', lines: [L('6000', 3, 0), L('1020', 0, 3)], _sync: { rev: '5.0', by: 'd', deleted: null } },
    { id: 'je-b', date: '2025-03-05', doc: '', description: 'Old', n: 5, source: 'banana', lines: [L('6000', 1, 0), L('1020', 0, 1)] },
  ];
  state.journalMeta = { seq: 5, reg: {} };
  // Opening a locked entry asks, then loads the form with empty zero sides.
  window.accEditEntry('je-a');
  assert.equal(state._accEntry, undefined);
  assert.equal(confirm(), 'acc.period_locked_warn {"date":"31.01.2025"}');
  assert.deepEqual(plain(state._accEntry), {
    _editId: 'je-a', date: '2025-01-05', doc: 'B1', description: 'Bank fee',
    lines: [{ account: '6000', debit: 3, credit: '' }, { account: '1020', debit: '', credit: 3 }],
  });
  // Saved with a date still in the closed period: asked a second time.
  state._accEntry.description = 'Bank fee January';
  state._accEntry.lines[0].debit = '4';
  state._accEntry.lines[1].credit = '4';
  window.accSaveEntry();
  confirm();
  const e = state.journal[0];
  assert.equal(state.journal.length, 2);
  assert.equal(e.id, 'je-a');
  assert.equal(e.n, 4);
  assert.equal(e.createdAt, '2025-01-05T10:00:00.000Z');
  assert.equal(e.stornoOf, 'je-0');
  assert.equal(e.source, 'manual');
  assert.equal('camtFp' in e, false);
  assert.equal(e.description, 'Bank fee January');
  assert.deepEqual(plain(e.lines), [L('6000', 4, 0), L('1020', 0, 4)]);
  assert.match(e.editedAt, /^\d{4}-\d{2}-\d{2}T/);
  assert.deepEqual(plain(e._sync), { rev: '5.0', by: 'd', deleted: null });

  // A Banana entry without a creation time takes the new one.
  window.accEditEntry('je-b');
  window.accSaveEntry();
  assert.equal(state.journal[1].id, 'je-b');
  assert.equal(state.journal[1].source, 'manual');
  assert.match(state.journal[1].createdAt, /^\d{4}-/);

  // An entry deleted while its form was open is saved as a new entry.
  window.accEditEntry('je-b');
  state.journal.splice(1, 1);
  window.accSaveEntry();
  assert.equal(state.journal.length, 2);
  assert.notEqual(state.journal[1].id, 'je-b');
  assert.equal(state.journal[1].n, 6);
  assert.equal(calls.toasts.filter(([m]) => m === 'acc.entry_saved').length, 3);
});

test('duplicating opens a copy dated today with an empty doc', () => {
  const { window, state } = entryBooks();
  state.journal = [{ id: 'je-a', date: '2024-01-05', doc: 'B1', description: 'Rent', lines: [L('6000', 1500, 0), L('1020', 0, 1500)] }];
  window.accDuplicateEntry('je-a');
  assert.deepEqual(plain(state._accEntry), {
    date: window.todayISO(), doc: '', description: 'Rent',
    lines: [{ account: '6000', debit: 1500, credit: '' }, { account: '1020', debit: '', credit: 1500 }],
  });
  window.accSaveEntry();
  assert.equal(state.journal.length, 2);
  assert.equal(state.journal[0].doc, 'B1', 'the original is untouched');
});

test('a reversal swaps the sides, links the original and warns before a second one', () => {
  const { window, state, calls, confirm } = entryBooks();
  state.config.accLockedUntil = '2030-12-31';
  state.journal = [{ id: 'je-a', date: '2025-01-05', doc: 'B1', description: 'Rent', n: 3, lines: [L('6000', 1500, 0), L('1020', 0, 1500)] }];
  state.journalMeta = { seq: 3, reg: {} };
  window.accStornoEntry('je-a');
  assert.equal(confirm(), 'acc.entry_storno_confirm {"n":"3"}', 'reversals ignore the lock');
  assert.equal(state.journal.length, 2);
  const r = state.journal[1];
  assert.deepEqual(plain({ ...r, id: 'x', createdAt: 'x' }), {
    id: 'x', date: window.todayISO(), doc: 'B1', description: 'acc.entry_storno_desc {"n":"3","desc":"Rent"}', createdAt: 'x',
    stornoOf: 'je-a', lines: [L('6000', 0, 1500), L('1020', 1500, 0)], source: 'manual', n: 4,
  });
  assert.deepEqual(plain(state.journal[0].lines), [L('6000', 1500, 0), L('1020', 0, 1500)]);
  assert.deepEqual(calls.toasts.pop(), ['acc.entry_storno_done', 'ok']);

  // The second reversal: first the warning naming no. 4, then the usual question.
  window.accStornoEntry('je-a');
  assert.equal(confirm(), 'acc.storno_again_warn {"n":"4"}');
  assert.equal(confirm(), 'acc.entry_storno_confirm {"n":"3"}');
  assert.equal(state.journal.length, 3);
  // The warning is remembered for the following run only.
  window.accStornoEntry('je-a');
  assert.equal(calls.confirms.pop().msg.split(' ')[0], 'acc.storno_again_warn');
});

test('deleting asks about the lock, then for confirmation, and leaves a tombstone with sync on', () => {
  const { window, state, calls, confirm } = entryBooks();
  state.config.sync = { enabled: true };
  state.config.accLockedUntil = '2025-12-31';
  state.journal = [{ id: 'je-a', date: '2025-01-05', n: 1, lines: [] }, { id: 'je-b', date: '2026-01-05', n: 2, lines: [] }];
  window.accDeleteEntry('je-a');
  assert.equal(confirm(), 'acc.period_locked_warn {"date":"31.12.2025"}');
  assert.equal(confirm(), 'acc.entry_delete_confirm');
  assert.deepEqual(state.journal.map((e) => e.id), ['je-b']);
  assert.deepEqual(plain(state._tombstones.map((tb) => [tb.coll, tb.id])), [['journal', 'je-a']]);
  window.accDeleteEntry('je-b');
  assert.equal(confirm(), 'acc.entry_delete_confirm');
  assert.equal(state.journal.length, 0);
  assert.equal(calls.saves, 2);
  assert.equal(window.accNextRegN(), 3, 'deleted numbers are not issued again');
});

test('an expense splits out the input VAT when 1170 exists, and credits the paying account', () => {
  const { window, state, calls } = entryBooks();
  const spesa = (extra) => ({ date: '2025-05-03', doc: ' Q-9 ', desc: ' Toner ', total: '108.10', vat: '8.1', account: '6000', paidBy: 1020, ...extra });
  state._accSpesa = spesa();
  window.accSaveSpesa();
  assert.equal(state._accSpesa, null);
  const e = state.journal[0];
  assert.deepEqual(plain([e.date, e.doc, e.description, e.source, e.n]), ['2025-05-03', 'Q-9', 'Toner', 'manual', 1]);
  assert.deepEqual(plain(e.lines), [L('6000', 100, 0), L('1170', 8.1, 0), L('1020', 0, 108.1)]);
  assert.deepEqual(calls.toasts.pop(), ['acc.spesa_saved', 'ok']);

  // Without a rate, or without 1170, the expense account takes the gross.
  state._accSpesa = spesa({ vat: '0', account: 'affitto', total: '50.005' });
  window.accSaveSpesa();
  assert.deepEqual(plain(state.journal[1].lines), [L('6000', 50.01, 0), L('1020', 0, 50.01)]);
  state.accounts = state.accounts.filter((a) => a.number !== '1170');
  state._accSpesa = spesa();
  window.accSaveSpesa();
  assert.deepEqual(plain(state.journal[2].lines), [L('6000', 108.1, 0), L('1020', 0, 108.1)]);

  // Every problem at once, joined.
  state._accSpesa = spesa({ desc: '', total: '0', account: 'Cantina' });
  window.accSaveSpesa();
  assert.deepEqual(calls.toasts.pop(), ['acc.entry_description_required · acc.spesa_err_total · acc.err_line_account_unknown — acc.entry_account_fix', 'err']);
  // A paying account outside the chart fails validation.
  state._accSpesa = spesa({ paidBy: '9999' });
  window.accSaveSpesa();
  assert.deepEqual(calls.toasts.pop(), ['acc.entry_invalid: acc.err_line_account_unknown', 'err']);
  assert.equal(state.journal.length, 3);
});
