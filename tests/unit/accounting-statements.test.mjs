// Balances, the result of a period, the balance sheet and the income
// statement, on cent-valued fixtures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import A from '../../src/books/engine/accounting.js';
import { recordCalc } from '../fixtures/accounting/record-calc.mjs';

// Totals as the invoice record carries them in these fixtures, with the
// receipts the money layer reads from its payment fields.
const calc = recordCalc;
const L = (account, debit, credit) => ({ account, debit, credit });
const je = (id, date, ...lines) => ({ id, date, doc: '', description: id, lines, source: 'manual' });
const chart = A.defaultChart('it');
const books = (extra) => ({ config: { currency: 'CHF', accounting: { enabled: true, accounts: null } }, accounts: chart, invoices: [], journal: [], openings: null, ...extra });

// item key -> amount of a balance-sheet side, items with accounts listed.
const items = (side) => Object.fromEntries(side.groups.flatMap((g) => g.items.map((it) => [it.key, it.amount])));
const ceLines = (r) => r.lines.map((l) => [l.key, l.amount]);

test('openings cut every entry dated before them, each by its own date', () => {
  // The openings hold the receivable of F-1, issued before them.
  const s = books({
    openings: { date: '2025-07-01', balances: { 1020: 1000, 1100: 108.1, 2800: -1108.1 } },
    invoices: [
      { id: 'early', number: 'F-1', date: '2025-03-10', t: 108.1, s: 100, status: 'paid', paidAt: '2025-08-05' },
      { id: 'late', number: 'F-2', date: '2025-07-15', t: 50, s: 50, status: 'paid', paidAt: '2025-08-01' },
    ],
    journal: [je('je-old', '2024-11-01', L('6000', 200, 0), L('1020', 0, 200))],
  });
  const { entries } = A.allEntries(s, calc);

  // The early issue is inside the openings; its payment after them moves the bank and clears the receivable.
  assert.deepEqual(A.accountBalances(entries, s.openings, '2025-12-31'), { 1020: 1158.1, 1100: 0, 2800: -1108.1, 3400: -50 });
  assert.deepEqual(A.accountBalances(entries, s.openings, null), { 1020: 1158.1, 1100: 0, 2800: -1108.1, 3400: -50 });
  const bs = A.buildBilancio(s, calc, 2025);
  assert.equal(bs.current.utileEsercizio, 50, 'the early revenue is not in the year');
  assert.deepEqual(items(bs.current.attivo), { liquidita: 1158.1 });
  assert.deepEqual(items(bs.current.passivo), { capitale_sociale: 1108.1, utile_esercizio: 50 });
  assert.equal(bs.current.balanced, true);
  assert.deepEqual(ceLines(A.buildContoEconomico(s, calc, 2025).current), [['ricavi', 50], ['altri_costi', 0]]);

  // Seen from 2024 the openings do not apply yet: everything up to then counts.
  assert.deepEqual(A.accountBalances(entries, s.openings, '2024-12-31'), { 6000: 200, 1020: -200 });
  assert.deepEqual(items(bs.previous.attivo), { liquidita: -200 });
  assert.equal(bs.previous.utileEsercizio, -200);
  assert.equal(bs.previous.balanced, true);
  const bs24 = A.buildBilancio(s, calc, 2024);
  assert.equal(bs24.current.utileEsercizio, bs.previous.utileEsercizio);
  assert.equal(bs24.current.attivo.total, bs.previous.attivo.total);
  // Up to a date inside the year, the entries after it are left out by their own date.
  assert.deepEqual(A.accountBalances(entries, s.openings, '2025-07-31'), { 1020: 1000, 1100: 158.1, 2800: -1108.1, 3400: -50 });
});

// Openings of 1 January 2026 with the bank at 10'000 and, among the
// receivables, F-9 of 1'081.00 issued on 10 December 2025.
function openedBooks(paidAt) {
  return books({
    openings: { date: '2026-01-01', balances: { 1020: 10000, 1100: 1081, 2800: -11081 } },
    invoices: [{ id: 'f9', number: 'F-9', date: '2025-12-10', t: 1081, s: 1000, ...(paidAt ? { status: 'paid', paidAt } : { status: 'open' }) }],
  });
}

test('an invoice issued before the openings and paid after them: the bank gets the payment, the receivables lose it', () => {
  const paid = openedBooks('2026-02-15');
  const entries = A.allEntries(paid, calc).entries;
  const cases = [
    // [as of, bank, receivables]
    ['2026-02-14', 10000, 1081],
    ['2026-02-15', 11081, 0],
    ['2026-12-31', 11081, 0],
    [null, 11081, 0],
  ];
  for (const [asOf, bank, receivables] of cases) {
    const b = A.accountBalances(entries, paid.openings, asOf);
    assert.deepEqual([b['1020'], b['1100']], [bank, receivables], String(asOf));
  }
  const bs = A.buildBilancio(paid, calc, 2026).current;
  // Receivables 0, beside the 1'081.00 of the prior-year column.
  assert.deepEqual(items(bs.attivo), { liquidita: 11081, crediti_ll: 0 });
  assert.deepEqual(items(bs.passivo), { capitale_sociale: 11081 });
  assert.equal(bs.utileEsercizio, 0, 'the revenue of F-9 belongs to the openings');
  assert.equal(bs.balanced, true);
  // Still open: the receivable stays as the openings state it.
  const open = A.buildBilancio(openedBooks(null), calc, 2026).current;
  assert.deepEqual(items(open.attivo), { liquidita: 10000, crediti_ll: 1081 });
  assert.equal(open.balanced, true);
});

test('the balance sheet at 31.12. of the year before openings dated 1.1. shows the opening balances', () => {
  const s = openedBooks('2026-02-15');
  const bs = A.buildBilancio(s, calc, 2026);
  assert.deepEqual(items(bs.previous.attivo), { liquidita: 10000, crediti_ll: 1081 });
  assert.deepEqual(items(bs.previous.passivo), { capitale_sociale: 11081 });
  // F-9's revenue of 2025 is inside the openings' equity, not a result of 2025 on top of it.
  assert.equal(bs.previous.utileEsercizio, 0);
  assert.deepEqual([bs.previous.attivo.total, bs.previous.passivo.total, bs.previous.balanced], [11081, 11081, true]);
  // The year 2025 on its own shows the same column.
  assert.deepEqual(A.buildBilancio(s, calc, 2025).current, bs.previous);
  // The openings count from the day before their date, not earlier.
  const entries = A.allEntries(s, calc).entries;
  assert.deepEqual(A.accountBalances(entries, s.openings, '2025-12-31'), { 1020: 10000, 1100: 1081, 2800: -11081 });
  assert.deepEqual(A.accountBalances(entries, s.openings, '2025-12-30'), { 1100: 1081, 3400: -1000, 2200: -81 });
  // A leap year's last day of February before openings of 1 March.
  const march = { date: '2024-03-01', balances: { 1020: 5, 2800: -5 } };
  assert.deepEqual(A.accountBalances([], march, '2024-02-29'), { 1020: 5, 2800: -5 });
  assert.deepEqual(A.accountBalances([], march, '2024-02-28'), {});
});

test('openings without a date apply at every date and cut nothing', () => {
  const entries = [je('a', '2020-01-01', L('1020', 10, 0), L('3400', 0, 10))];
  assert.deepEqual(A.accountBalances(entries, { balances: { 1020: 5, 2800: -5 } }, '2019-12-31'), { 1020: 5, 2800: -5 });
  assert.deepEqual(A.accountBalances(entries, { balances: { 1020: 5, 2800: -5 } }, '2020-12-31'), { 1020: 15, 2800: -5, 3400: -10 });
  // Openings without a balance map, or cleared ones, are no openings.
  assert.deepEqual(A.accountBalances(entries, { date: '2021-01-01', balances: null }, null), { 1020: 10, 3400: -10 });
  assert.deepEqual(A.accountBalances(entries, null, null), { 1020: 10, 3400: -10 });
});

test('a difference of 0.01 between the sides is balanced, 0.02 is not', () => {
  for (const [bank, balanced, diff] of [[100.01, true, 0.01], [99.99, true, -0.01], [100.02, false, 0.02], [100, true, 0]]) {
    const s = books({ openings: { date: '2025-01-01', balances: { 1020: bank, 2800: -100 } } });
    const r = A.buildBilancio(s, calc, 2025).current;
    assert.equal(r.balanced, balanced, String(bank));
    assert.equal(r.diff, diff, String(bank));
  }
});

test('an item of the prior year only appears in the current year with 0, in its legal place', () => {
  const s = books({
    journal: [
      je('loan', '2024-03-01', L('1020', 5000, 0), L('2400', 0, 5000)),
      je('repay', '2025-06-30', L('2400', 5000, 0), L('1020', 0, 5000)),
      je('rent', '2025-02-01', L('6000', 300, 0), L('2000', 0, 300)),
    ],
  });
  const bs = A.buildBilancio(s, calc, 2025);
  const groups = (r) => r.passivo.groups.map((g) => [g.key, g.items.map((it) => [it.key, it.amount, it.accounts.map((a) => a.number)]), g.total]);
  assert.deepEqual(groups(bs.current), [
    ['terzi_breve', [['debiti_ll', 300, ['2000']]], 300],
    ['terzi_lungo', [['debiti_onerosi_lungo', 0, []]], 0],
    ['proprio', [['utile_esercizio', -300, []]], -300],
  ]);
  assert.deepEqual(groups(bs.previous), [
    ['terzi_breve', [['debiti_ll', 0, []]], 0],
    ['terzi_lungo', [['debiti_onerosi_lungo', 5000, ['2400']]], 5000],
    ['proprio', [['utile_esercizio', 0, []]], 0],
  ]);
  assert.deepEqual(bs.current.attivo.groups.map((g) => g.key), ['circolante', 'fisso']);
  assert.deepEqual(bs.previous.attivo.groups[0].items[0].accounts, [{ number: '1020', name: 'Banca', amount: 5000 }]);
  assert.equal(bs.current.attivo.total, 0);
  assert.equal(bs.current.balanced, true);
});

test('the year’s result reaches equity without entries and is carried forward in later years', () => {
  const s = books({
    openings: { date: '2025-01-01', balances: { 1020: 1000, 2970: -1000 } },
    journal: [
      je('sales', '2025-05-01', L('1020', 10000, 0), L('3400', 0, 10000)),
      je('costs', '2025-06-01', L('6000', 4000, 0), L('1020', 0, 4000)),
    ],
  });
  const bs25 = A.buildBilancio(s, calc, 2025);
  assert.deepEqual(items(bs25.current.passivo), { utile_riportato: 1000, utile_esercizio: 6000 });
  assert.equal(bs25.current.utileEsercizio, 6000);
  assert.equal(bs25.current.balanced, true);

  const bs26 = A.buildBilancio(s, calc, 2026);
  const equity = bs26.current.passivo.groups.find((g) => g.key === 'proprio');
  assert.deepEqual(equity.items.map((it) => [it.key, it.amount, it.accounts.map((a) => a.number)]),
    [['utile_riportato', 7000, ['2970']], ['utile_esercizio', 0, []]], 'the account and the derived result share one item');
  assert.equal(bs26.current.utileEsercizio, 0);
  assert.equal(bs26.current.balanced, true);
  assert.deepEqual(A.buildContoEconomico(s, calc, 2026).current, {
    lines: [{ key: 'ricavi', amount: 0, sign: 1, accounts: [] }, { key: 'altri_costi', amount: 0, sign: -1, accounts: [] }],
    result: 0,
  });
  // Before the openings there is nothing to carry forward.
  assert.equal(A.periodResult(A.allEntries(s, calc).entries, null, '2024-12-31', chart), 0);
});

test('closing accounts such as a Banana opening on 9100 change no result', () => {
  const s = books({
    journal: [
      je('bn-1', '2025-01-01', L('1020', 500, 0), L('9100', 0, 500)),
      je('bn-2', '2025-01-01', L('9100', 500, 0), L('2800', 0, 500)),
    ],
  });
  const entries = A.allEntries(s, calc).entries;
  assert.equal(A.periodResult(entries, null, null, chart), 0);
  const bs = A.buildBilancio(s, calc, 2025);
  assert.equal(bs.current.utileEsercizio, 0);
  assert.equal(bs.current.balanced, true);
  assert.deepEqual(A.buildContoEconomico(s, calc, 2025).current, { lines: [], result: 0 });
});

test('an income-statement line whose movements cancel out is shown with 0; a line without movements only when the other year has one', () => {
  const s = books({
    journal: [
      je('a', '2025-03-01', L('6000', 100, 0), L('1020', 0, 100)),
      je('b', '2025-03-02', L('1020', 100, 0), L('6000', 0, 100)),
      je('c', '2025-03-03', L('1020', 80, 0), L('3400', 0, 50), L('3600', 0, 30)),
      je('d', '2024-05-05', L('8900', 20, 0), L('1020', 0, 20)),
    ],
  });
  const ce = A.buildContoEconomico(s, calc, 2025);
  assert.deepEqual(ce.current.lines, [
    { key: 'ricavi', amount: 80, sign: 1, accounts: [{ number: '3400', amount: 50, name: 'Ricavi da prestazioni di servizi' }, { number: '3600', amount: 30, name: 'Altri ricavi' }] },
    { key: 'altri_costi', amount: 0, sign: -1, accounts: [] },
    { key: 'imposte', amount: 0, sign: -1, accounts: [] },
  ]);
  assert.equal(ce.current.result, 80);
  assert.deepEqual(ceLines(ce.previous), [['ricavi', 0], ['altri_costi', 0], ['imposte', 20]]);
  assert.equal(ce.previous.result, -20);
  assert.equal(ce.year, 2025);
});

test('an account flagged mca2 numbered 4250 is revenue, the same number unflagged is material costs', () => {
  const journal = [je('a', '2025-03-01', L('1020', 300, 0), L('4250', 0, 300))];
  const flagged = books({ journal, accounts: [{ number: '4250', name: 'Vendite', mca2: true }] });
  const plainSme = books({ journal, accounts: [{ number: '4250', name: 'Vendite' }] });
  assert.deepEqual(ceLines(A.buildContoEconomico(flagged, calc, 2025).current), [['ricavi', 300]]);
  assert.equal(A.buildContoEconomico(flagged, calc, 2025).current.result, 300);
  assert.deepEqual(ceLines(A.buildContoEconomico(plainSme, calc, 2025).current), [['costi_materiale', -300]]);
  assert.equal(A.buildBilancio(plainSme, calc, 2025).current.utileEsercizio, 300, 'the result does not depend on the line');
  assert.equal(A.buildBilancio(flagged, calc, 2025).current.utileEsercizio, 300);
});

// Three years of mixed books: openings, invoices of every kind, stored
// entries, expenses with input VAT, a loan and depreciation.
function mixedBooks() {
  return books({
    openings: { date: '2024-01-01', balances: { 1000: 250.4, 1020: 12000.35, 1510: 4000, 2000: -780.15, 2800: -20000, 2970: 4529.4 } },
    invoices: [
      { id: 'i1', number: 'F-2024-1', date: '2024-02-03', t: 1081, s: 1000, status: 'paid', paidAt: '2024-03-01' },
      { id: 'i2', number: 'F-2024-2', date: '2024-11-20', t: 540.5, s: 500, status: 'paid', paidAt: '2025-01-10' },
      { id: 'i3', number: 'F-2025-1', date: '2025-04-01', t: 2162, s: 2000, status: 'open', paidAmount: 1000.5, paidAt: '2025-05-01' },
      { id: 'c1', number: 'NC-2025-1', kind: 'credit_note', date: '2025-04-20', t: 108.1, s: 100, status: 'paid' },
      { id: 'b1', number: 'BX-7', date: '2025-08-08', t: 215.35, s: 199.25, importedTotals: { net: 199.25, vat: 16.15, gross: 215.35 } },
      { id: 'e1', number: 'F-EUR', date: '2025-09-09', t: 999, s: 999, currency: 'EUR' },
      { id: 'i4', number: 'F-2026-1', date: '2026-01-15', t: 324.3, s: 300, status: 'paid' },
    ],
    journal: [
      je('rent24', '2024-01-31', L('6000', 1200, 0), L('1020', 0, 1200)),
      je('toner', '2024-06-15', L('6500', 92.51, 0), L('1170', 7.49, 0), L('1000', 0, 100)),
      je('loan', '2024-09-01', L('1020', 5000, 0), L('2400', 0, 5000)),
      je('dep24', '2024-12-31', L('6800', 800, 0), L('1510', 0, 800)),
      je('wages', '2025-02-28', L('5000', 3100.6, 0), L('5700', 310.05, 0), L('1020', 0, 3100.6), L('2270', 0, 310.05)),
      je('fin', '2025-06-30', L('6900', 12.35, 0), L('1020', 0, 12.35)),
      je('int', '2025-06-30', L('1020', 0.85, 0), L('6950', 0, 0.85)),
      je('loss', '2025-10-10', L('3805', 45.2, 0), L('1100', 0, 45.2)),
      je('tax', '2025-12-31', L('8900', 250, 0), L('2300', 0, 250)),
      je('repay', '2026-03-01', L('2400', 5000, 0), L('1020', 0, 5000)),
    ],
  });
}

test('a fixture whose balance sheets balance and whose income statements give the balance sheets’ results', () => {
  const s = mixedBooks();
  const results = {};
  for (const y of [2024, 2025, 2026]) {
    const bs = A.buildBilancio(s, calc, y);
    const ce = A.buildContoEconomico(s, calc, y);
    assert.equal(bs.current.balanced, true, `${y} balanced (diff ${bs.current.diff})`);
    assert.equal(bs.current.diff, 0, String(y));
    assert.equal(ce.current.result, bs.current.utileEsercizio, `${y} result`);
    assert.deepEqual(ce.warnings, [{ type: 'foreign_currency_skipped', invoice: 'F-EUR', currency: 'EUR' }]);
    results[y] = ce.current.result;
    // The comparative column is the prior year's own statement, aligned.
    assert.equal(bs.previous.utileEsercizio, A.buildBilancio(s, calc, y - 1).current.utileEsercizio);
    // Side totals add up their groups, groups their items.
    for (const side of [bs.current.attivo, bs.current.passivo]) {
      assert.equal(side.total, A.round2(side.groups.reduce((t, g) => t + g.total, 0)));
      for (const g of side.groups) assert.equal(g.total, A.round2(g.items.reduce((t, it) => t + it.amount, 0)));
    }
  }
  assert.deepEqual(results, { 2024: -592.51, 2025: -1618.15, 2026: 300 });
  // What was earned before shows as carried forward, next to the 2970 opening.
  const riportato = (y) => items(A.buildBilancio(s, calc, y).current.passivo).utile_riportato;
  assert.equal(riportato(2024), -4529.4);
  assert.equal(riportato(2025), A.round2(-4529.4 + results[2024]));
  assert.equal(riportato(2026), A.round2(-4529.4 + results[2024] + results[2025]));
});

test('periodResult counts result accounts within the bounds only', () => {
  const entries = A.allEntries(mixedBooks(), calc).entries;
  assert.equal(A.periodResult(entries, '2024-01-01', '2024-12-31', chart), -592.51);
  assert.equal(A.periodResult(entries, '2025-01-01', null, chart), A.round2(-1618.15 + 300));
  assert.equal(A.periodResult(entries, null, null, chart), A.round2(-592.51 - 1618.15 + 300));
  assert.equal(A.periodResult(entries, '2024-02-03', '2024-02-03', chart), 1000);
  assert.equal(A.periodResult([], null, null, chart), 0);
});

test('availableYears lists the years of entries and openings, newest first', () => {
  assert.deepEqual(A.availableYears(mixedBooks(), calc), [2026, 2025, 2024]);
  assert.deepEqual(A.availableYears(books({ openings: { date: '2021-01-01', balances: {} }, journal: [je('a', '2023-01-01')] }), calc), [2023, 2021]);
  assert.deepEqual(A.availableYears(books(), calc), [new Date().getFullYear()]);
});

test('around the openings: the prior year\'s income statement tells the balance sheet\'s story; a payment made before them settles an invoice issued after', () => {
  const s = {
    config: { currency: 'CHF' },
    accounts: A.defaultChart('it'),
    openings: { date: '2026-01-01', balances: { 1020: 7700, 2800: -5000, 2970: -2700 } },
    journal: [],
    invoices: [
      // Revenue of 2025, before the openings: contained in them.
      { id: 'old', number: 'F-2025-0001', date: '2025-10-01', t: 2700, s: 2700, status: 'paid', paidAt: '2025-11-01' },
      // Issued after the openings, paid (in advance) before them.
      { id: 'new', number: 'F-2026-0001', date: '2026-01-15', t: 500, s: 500, status: 'paid', paidAt: '2025-12-28', paidVia: 'bank_import', paidAmount: 500 },
    ],
  };
  const ce = A.buildContoEconomico(s, calc, 2026);
  const bs = A.buildBilancio(s, calc, 2026);
  assert.equal(ce.previous.result, bs.previous.utileEsercizio, 'one story for 2025');
  assert.equal(ce.previous.result, 0);
  assert.equal(ce.current.result, bs.current.utileEsercizio);
  // The advance settles the receivable of the invoice issued after the openings.
  const bal = A.accountBalances(A.allEntries(s, calc).entries, s.openings, '2026-12-31');
  assert.equal(bal['1100'] || 0, 0);
});
