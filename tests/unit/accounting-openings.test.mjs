// The opening balances: the lenient amount reader and the input format,
// the draft's sums, balancing against equity, the save with its dropped
// result accounts and its questions, and the date selects' clamping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadBooks, plain } from '../fixtures/accounting/books-page.mjs';

function smeBooks(config = {}) {
  const books = loadBooks({ config: { accountingMode: 'pmi', ...config } });
  books.window.accLoadDefaultChart();
  books.calls.toasts.length = 0;
  books.calls.saves = 0;
  return books;
}

test('_parseAmount reads grouping, either decimal separator and the printed minus sign', () => {
  const { window } = loadBooks();
  const cases = [
    ["1'500.50", 1500.5], ['1’500.50', 1500.5], ['1 500.50', 1500.5], ['1\u00a0500.50', 1500.5], ['1500,50', 1500.5],
    ['1.500,50', 1500.5], ['1,500.50', 1500.5], ['1,500', 1500], ['1.500', 1.5], ['1.500.000', 1500000],
    ['1,500,000', 1500000], [',500', 0.5], ['1,5,0', 150], ['-250.00', -250], ['abc', 0], ['', 0], [null, 0],
    [undefined, 0], [42, 42],
    // U+2212, as the program prints negative amounts, with or without a hair space after it.
    ['\u22121000', -1000], ["\u22121'000", -1000], ['\u2212\u200a1’500.50', -1500.5], ['\u22121.500,50', -1500.5],
    ['\u2212', 0], ['1\u22122', 0],
  ];
  for (const [v, want] of cases) assert.equal(window._parseAmount(v), want, JSON.stringify(v));
});

test('an opening typed with the printed minus sign is saved negative and balances the sums', () => {
  const { window, state, calls, A } = smeBooks();
  window.accDraftOpening('1020', "10'000.00");
  window.accDraftOpening('2800', "\u221210'000.00");
  assert.deepEqual(plain(window._accOpeningSums(state._opDraft.balances, A)), { assets: 10000, liabilities: -10000, diff: 0 });
  assert.equal(window._fmtAmountInput(state._opDraft.balances['2800']), "-10'000.00");
  window.accSaveOpenings();
  assert.deepEqual(calls.confirms, [], 'balanced: no question');
  assert.deepEqual(plain(state.openings.balances), { 1020: 10000, 2800: -10000 });
});

test('_fmtAmountInput writes two decimals with straight apostrophes, empty for nothing', () => {
  const { window } = loadBooks();
  const cases = [
    [1000000, "1'000'000.00"], ['1500,5', "1'500.50"], [-250, '-250.00'], ['0', '0.00'], [0, '0.00'], ['0.00', ''],
    ['abc', ''], ['', ''], [null, ''], [undefined, ''], [1.005, '1.01'],
  ];
  for (const [v, want] of cases) assert.equal(window._fmtAmountInput(v), want, JSON.stringify(v));
});

test('an opening on a result account is left out of the sums and dropped at save with the info toast', () => {
  const { window, state, calls, A } = smeBooks();
  window.accDraftOpening('1020', "5'000");
  window.accDraftOpening('3400', '700');
  window.accDraftOpening('2800', '-5000');
  window.accDraftOpening('1100', '');
  assert.deepEqual(plain(window._accOpeningSums(state._opDraft.balances, A)), { assets: 5000, liabilities: -5000, diff: 0 });
  window.accSaveOpenings();
  assert.deepEqual(calls.toasts, [['acc.openings_result_dropped {"accs":"3400"}', 'info'], ['acc.openings_saved', 'ok']]);
  assert.deepEqual(plain(state.openings.balances), { 1020: 5000, 2800: -5000 });
  assert.equal(state.openings.date, new Date().getFullYear() + '-01-01');
  assert.equal(state._opDraft, null);
  assert.equal(calls.saves, 1);
});

test('balancing 1000 on 1020 writes -1000 on 2800 in the draft only', () => {
  const { window, state, calls } = smeBooks();
  window.accDraftOpening('1020', '1000');
  window.accBalanceOpenings();
  assert.equal(state._opDraft.balances['2800'], '-1000');
  assert.deepEqual(calls.toasts, [['acc.openings_balanced {"acc":"2800"}', 'ok']]);
  assert.equal(calls.saves, 0);
  assert.equal(state.openings ?? null, null);
  // Balanced now: a second press does nothing.
  window.accBalanceOpenings();
  assert.equal(calls.toasts.length, 1);
});

test('the equity account follows the mode and the chart', () => {
  const { window, state } = loadBooks({ config: { accountingMode: 'patriziato' } });
  const cases = [
    ['patriziato', ['1002', '2999', '2990'], '2990'], ['patriziato', ['1002', '2999'], '2999'], ['pmi', ['2970', '2900'], '2970'],
    ['pmi', ['2850', '2900'], '2900'], ['pmi', ['1020', '2891'], '2891'], ['pmi', ['1020', '28100'], null],
  ];
  for (const [mode, numbers, want] of cases) {
    state.config.accountingMode = mode;
    state.accounts = numbers.map((number) => ({ number, name: 'x' }));
    assert.equal(window._accEquityAccount(state), want, `${mode} ${numbers}`);
  }
});

test('an unbalanced save asks first, and a date in the closed period asks too', () => {
  const { window, state, calls, confirm } = smeBooks({ accLockedUntil: '2024-12-31' });
  window._accDraftOpeningDateData(state, '2024', '6', '30');
  window.accDraftOpening('1020', '100');
  window.accSaveOpenings();
  assert.match(calls.confirms.at(-1).msg, /^acc\.period_locked_warn/);
  assert.equal(confirm().startsWith('acc.period_locked_warn'), true);
  assert.equal(calls.confirms.at(-1).msg, 'acc.openings_save_anyway {"diff":"CHF 100.00"} acc.openings_reminder');
  assert.equal(state.openings ?? null, null, 'nothing before the answers');
  confirm();
  assert.deepEqual(plain(state.openings.balances), { 1020: 100 });
  assert.equal(state.openings.date, '2024-06-30');
});

test('clearing every amount stores the date with an empty map, which still cuts earlier entries', () => {
  const { window, state, A } = smeBooks();
  state.openings = { date: '2025-01-01', balances: { 1020: 1000, 2800: -1000 } };
  state.journal = [{ id: 'je-1', date: '2024-12-01', lines: [{ account: '6000', debit: 50, credit: 0 }, { account: '1020', debit: 0, credit: 50 }] }];
  window.accDraftOpening('1020', '');
  window.accDraftOpening('2800', '');
  window.accSaveOpenings();
  assert.deepEqual(plain(state.openings), { date: '2025-01-01', balances: {}, _fieldRev: plain(state.openings._fieldRev) });
  assert.deepEqual(plain(A.accountBalances(state.journal, state.openings, null)), {});
});

test('the opening date keeps the day within the chosen month, and a date off the calendar is not stored', () => {
  const { window, state, calls } = smeBooks();
  const cases = [
    [['2024', '1', '31'], '2024-01-31'], [['2024', '2', '31'], '2024-02-29'], [['2025', '2', '31'], '2025-02-28'],
    [['1900', '2', '29'], '1900-02-28'], [['2025', '4', '31'], '2025-04-30'], [['2025', '12', '1'], '2025-12-01'],
  ];
  for (const [[y, m, d], want] of cases) assert.equal(window._accDraftOpeningDateData(state, y, m, d), want);
  state._opDraft.date = '2025-02-30';
  window.accSaveOpenings();
  assert.deepEqual(calls.toasts, [['acc.err_date_invalid', 'err']]);
  assert.equal(state.openings ?? null, null);
});
