// The reader of Banana's JCSV export: the line format with its metadata
// lines, the one-document JSON form, the account numbers it keeps and
// skips, the grouping of one-account rows into entries, dates and amounts as
// Banana writes them, and the four errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import Banana, { parseBananaJCSV, parseAmount, parseDate } from '../../src/migration/engine/banana.js';

const jl = (...values) => values.map((v) => JSON.stringify(v)).join('\n');
const ACC_HEAD = { table: 'Accounts', 'column-names': ['Account', 'Description', 'BClass', 'Gr', 'Opening'] };
const TR_HEAD = { table: 'Transactions', 'column-names': ['Date', 'Doc', 'Description', 'AccountDebit', 'AccountCredit', 'Amount'] };

test('the module offers the parser', () => {
  assert.equal(Banana.parseBananaJCSV, parseBananaJCSV);
});

test('amounts and dates are read as Banana writes them', () => {
  const amounts = [
    ["18'000.50", 18000.5], ['18’000.50', 18000.5], ['1.234,50', 1234.5], ['325,50', 325.5], ['1,234.50', 1234.5],
    [' 12 000 ', 12000], ['-40.10', -40.1], [42, 42], ['', null], ['abc', null], ['1,2,3', null], [Infinity, null], [null, null],
  ];
  for (const [text, want] of amounts) assert.equal(parseAmount(text), want, JSON.stringify(text));
  const dates = [
    ['2025-03-05', '2025-03-05'], ['2025-03-05T10:00:00', '2025-03-05'], ['5.3.2025', '2025-03-05'], ['05/03/2025', '2025-03-05'],
    ['31.02.2025', null], ['1.13.2025', null], ['29.02.2024', '2024-02-29'], ['2025-02-30', null], ['2025', null], ['', null],
  ];
  for (const [text, want] of dates) assert.equal(parseDate(text), want, text);
});

test('each file gives its result or its error', () => {
  const cases = [
    ['blank text', '  \n ', { error: 'invalid_json' }],
    ['no JSON line', 'Account;Description\n1000;Cassa', { error: 'invalid_json' }],
    ['not a text', null, { error: 'invalid_json' }],
    ['JSON without tables', jl({ jcsv: '1.0' }, { comment: 'x' }), { error: 'no_tables' }],
    ['only a transactions table', jl(TR_HEAD, ['2025-01-05', '1', 'x', '1000', '3200', '10']), { error: 'no_accounts' }],
    ['an accounts table with only segments', jl(ACC_HEAD, ['.100', 'Segment', '', '', '']), { error: 'no_accounts' }],
    ['a cash ledger', jl(ACC_HEAD, ['1000', 'Cassa', '1', '', '100'],
      { table: 'Transactions', 'column-names': ['Date', 'Description', 'Income', 'Expenses', 'Account'] },
      ['2025-01-05', 'Vendita', '100', '', '1000']), { error: 'not_double_entry' }],
    ['a chart only', jl(ACC_HEAD, ['1000', 'Cassa', '1', '10', '']), { ok: true, accounts: 1, entries: 0 }],
  ];
  for (const [name, text, want] of cases) {
    const r = parseBananaJCSV(text);
    if (want.error) {
      assert.deepEqual([r.ok, r.error, r.accounts.length, r.entries.length, r.stats.balanced, r.stats.dateFrom], [false, want.error, 0, 0, true, null], name);
    } else {
      assert.deepEqual([r.ok, r.stats.accounts, r.stats.entries], [true, want.accounts, want.entries], name);
    }
  }
});

// A line file whose column names come on a line of their own after the table
// line, with the account numbers, dates, amounts and one-account rows of the
// edge cases.
const LINE_FILE = [
  JSON.stringify({ jcsv: '1.0', comment: 'Banana export' }),
  'not json at all',
  JSON.stringify({ table: 'Accounts' }),
  JSON.stringify({ 'column-names': ['Account', 'Description', 'BClass', 'Gr', 'Opening', 'OrganisationName', 'FirstName', 'FamilyName', 'Street', 'PostalCode', 'Locality', 'CountryCode', 'EmailWork'] }),
  JSON.stringify(['', 'ATTIVI', '', '', '', '', '', '', '', '', '', '', '']),
  JSON.stringify(['1000', 'Cassa', '1', '100', "1'500.00", '', '', '', '', '', '', '', '']),
  JSON.stringify(['.100', 'Centro di costo', '', '', '', '', '', '', '', '', '', '', '']),
  JSON.stringify(['A-1', 'Strano', '', '', '', '', '', '', '', '', '', '', '']),
  JSON.stringify(['1400.01', 'Titoli', '1', '140', '', '', '', '', '', '', '', '', '']),
  JSON.stringify(['1100', 'Rossi SA', '1', '110', '200', 'Rossi SA', 'Maria', 'Bianchi', 'Via Nassa 5\nc/o', '6900', 'Lugano', 'Svizzera', 'info@rossi.ch']),
  JSON.stringify(['3200', 'Ricavi', '4', '3', '-50', '', 'Luca', 'Verdi', '', '', '', 'Italia', '']),
  JSON.stringify({ table: 'Transactions', 'column-names': ['Date', 'Doc', 'Description', 'AccountDebit', 'AccountCredit', 'Amount'] }),
  JSON.stringify(['5.3.2025', '1', 'Vendita', '1100', '3200', "18'000.50"]),
  JSON.stringify(['31.02.2025', '2', 'Data impossibile', '1000', '3200', '10']),
  JSON.stringify(['2025-03-06', '3', 'Incasso', '1000', '', '1.234,50']),
  JSON.stringify(['2025-03-06', '3', '', '', '1100', '1.234,50']),
  JSON.stringify(['2025-03-07', '', 'Senza documento A', '1000', '', '325,50']),
  JSON.stringify(['2025-03-07', '', 'Senza documento B', '', '3200', '325,50']),
  JSON.stringify(['2025-03-08', '4', 'Zero', '1000', '3200', '0']),
  JSON.stringify(['2025-03-08', '5', 'Centro', '.100', ';x', '10']),
  JSON.stringify({ table: 'VatCodes', 'column-names': ['VatCode', 'VatRate'] }),
  JSON.stringify(['V81', '8.1']),
  JSON.stringify(['', '2.6']),
  JSON.stringify(['VX', 'n/a']),
].join('\r\n');

test('a line file: late column names, kept and skipped rows, entries grouped by date and document', () => {
  const r = parseBananaJCSV(LINE_FILE);
  assert.equal(r.ok, true);
  assert.deepEqual(r.accounts.map((a) => a.number), ['1000', '1400.01', '1100', '3200']);
  assert.deepEqual(r.accounts[0], { number: '1000', name: 'Cassa', opening: 1500, bclass: '1', group: '100', isClient: false });
  assert.deepEqual(r.openings, { 1000: 1500, 1100: 200, 3200: -50 });
  assert.deepEqual(r.clients, [
    { name: 'Rossi SA', contactPerson: 'Maria Bianchi', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH', phone: '', email: 'info@rossi.ch', notes: 'Banana: conto 1100' },
    { name: 'Luca Verdi', contactPerson: '', street: '', number: '', zip: '', city: '', country: 'IT', phone: '', email: '', notes: 'Banana: conto 3200' },
  ]);
  assert.deepEqual(r.entries.map((e) => [e.date, e.doc, e.description, e.lines.map((l) => [l.account, l.debit, l.credit])]), [
    ['2025-03-05', '1', 'Vendita', [['1100', 18000.5, 0], ['3200', 0, 18000.5]]],
    ['2025-03-06', '3', 'Incasso', [['1000', 1234.5, 0], ['1100', 0, 1234.5]]],
    ['2025-03-07', '', 'Senza documento A', [['1000', 325.5, 0]]],
    ['2025-03-07', '', 'Senza documento B', [['3200', 0, 325.5]]],
  ]);
  assert.ok(r.entries.every((e) => e.source === 'banana'));
  assert.deepEqual(r.vatCodes, [{ code: 'V81', rate: 8.1 }, { code: 'VX', rate: 0 }]);
  // .100, A-1, 31.02.2025, the zero amount and the row of segments only.
  assert.deepEqual(r.stats, {
    accounts: 4, entries: 4, clients: 2, dateFrom: '2025-03-05', dateTo: '2025-03-07',
    totalDebit: 19560.5, totalCredit: 19560.5, balanced: true, skippedRows: 5,
  });
});

test('the one-document forms read like the line format', () => {
  const accounts = [{ Account: '1000', Description: 'Cassa', BClass: '1', Opening: '100' }, { Account: '3200', Description: 'Ricavi', BClass: '4' }];
  const transactions = [{ Date: '2025-01-05', Doc: '1', Description: 'Vendita', AccountDebit: '1000', AccountCredit: '3200', Amount: 50 }];
  const shapes = [
    ['members with row objects', { Accounts: accounts, Transactions: transactions }],
    ['a tables member', { tables: { Accounts: { rows: accounts }, Transactions: { data: transactions } } }],
    ['a list of tables', [{ table: 'Accounts', rows: accounts }, { name: 'Transactions', records: transactions }]],
    ['lists of lists', {
      Accounts: [['Account', 'Description', 'BClass', 'Opening'], ['1000', 'Cassa', '1', '100'], ['3200', 'Ricavi', '4', null]],
      Journal: { columns: ['Date', 'Doc', 'Description', 'AccountDebit', 'AccountCredit', 'Amount'], rows: [['2025-01-05', '1', 'Vendita', '1000', '3200', 50]] },
    }],
  ];
  for (const [name, doc] of shapes) {
    const r = parseBananaJCSV('\n' + JSON.stringify(doc, null, 2) + '\n');
    assert.equal(r.ok, true, name);
    assert.deepEqual([r.accounts.map((a) => a.number), r.openings, r.entries.length, r.entries[0].lines.length], [['1000', '3200'], { 1000: 100 }, 1, 2], name);
  }
  // One metadata object alone is a line file of one line.
  assert.equal(parseBananaJCSV(JSON.stringify(ACC_HEAD)).error, 'no_accounts');
});

test('an unbalanced file is shown as such and still read', () => {
  const r = parseBananaJCSV(jl(ACC_HEAD, ['1000', 'Cassa', '1', '', ''], TR_HEAD, ['2025-01-05', '', 'x', '1000', '', '10']));
  assert.deepEqual([r.ok, r.stats.totalDebit, r.stats.totalCredit, r.stats.balanced], [true, 10, 0, false]);
});

// Cells, column names and table names of any JSON shape: a file never makes
// the reader throw, whatever its objects claim to be.
test('a file of hostile shapes gives a result or one of the four errors, never an exception', () => {
  const hostile = { toString: 1 };
  const cases = [
    ['an object with a toString field as a cell', jl(ACC_HEAD, ['1000', hostile, '1', '', '']), { ok: true }],
    ['an object with a valueOf field as an amount', jl(ACC_HEAD, ['1000', 'Cassa', '1', '', { valueOf: 1, toString: 2 }]), { ok: true }],
    ['an object as a column name', jl({ table: 'Accounts', 'column-names': [hostile, { name: hostile }] }, ['1000', 'x']), null],
    ['an object as the table name', jl({ table: hostile, 'column-names': ['Account'] }, ['1000']), null],
    ['a one-document export with hostile rows', JSON.stringify({ tables: [{ table: 'Accounts', rows: [hostile, [hostile]] }] }), null],
    ['nested lists as rows', jl(ACC_HEAD, [[[[]]]], [hostile]), null],
  ];
  for (const [name, text, want] of cases) {
    let r;
    assert.doesNotThrow(() => { r = parseBananaJCSV(text); }, name);
    assert.equal(typeof r.ok, 'boolean', name);
    if (!r.ok) assert.ok(['invalid_json', 'no_tables', 'no_accounts', 'not_double_entry'].includes(r.error), `${name}: ${r.error}`);
    if (want?.ok) assert.equal(r.ok, true, name);
    if (want?.error) assert.equal(r.error, want.error, name);
  }
});
