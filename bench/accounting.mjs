#!/usr/bin/env node
// Computes the books of a large vault in Node: 20,000 invoices (about 30,000
// derived issue and payment entries) and 20,000 stored entries, 50,000
// entries in all, over three years with openings. Prints the median time of
// the journal union, the balances, the balance sheet and the income
// statement, the invoice totals taken from the page's own calcInvoice.
//
//   node bench/accounting.mjs [runs]
import Accounting from '../src/books/engine/accounting.js';
import { loadScripts } from '../tests/helpers/page.mjs';
import { timed } from './timing.mjs';

const RUNS = Math.max(1, Number(process.argv[2]) || 5);
const { window } = loadScripts(['core/state.js', 'money/totals.js']);
const calc = window.calcInvoice;

// A small deterministic generator, so that every run books the same data.
let seed = 42;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const cents = (max) => Math.round(rnd() * max * 100) / 100;
const day = (year) => `${year}-${String(1 + Math.floor(rnd() * 12)).padStart(2, '0')}-${String(1 + Math.floor(rnd() * 28)).padStart(2, '0')}`;

const invoices = [];
for (let i = 0; i < 20000; i++) {
  const year = 2024 + (i % 3);
  const date = day(year);
  const paid = i % 2 === 0;
  invoices.push({
    id: 'inv-' + i, number: `F-${year}-${String(i).padStart(5, '0')}`, date, currency: 'CHF',
    kind: i % 40 === 0 ? 'credit_note' : 'invoice', status: paid ? 'paid' : 'open',
    paidAt: paid ? date : undefined, paidAmount: !paid && i % 5 === 1 ? 50 : undefined,
    items: [{ qty: 1 + (i % 3), price: cents(900) + 1, vatRate: 8.1 }, { qty: 1, price: cents(120) + 1, vatRate: 2.6 }],
  });
}
const costAccounts = ['4200', '4400', '5000', '5700', '6000', '6100', '6200', '6300', '6500', '6570', '6800', '6900', '8900'];
const journal = [];
for (let i = 0; i < 20000; i++) {
  const amount = cents(2000) + 0.05;
  journal.push({
    id: 'je-' + i, date: day(2024 + (i % 3)), doc: 'B-' + i, description: 'Spesa ' + i, source: 'manual', n: i + 1,
    lines: [{ account: costAccounts[i % costAccounts.length], debit: amount, credit: 0 }, { account: i % 4 ? '1020' : '1000', debit: 0, credit: amount }],
  });
}
const stateLike = {
  config: { currency: 'CHF', accounting: { enabled: true, accounts: null } },
  accounts: Accounting.defaultChart('it'),
  invoices,
  journal,
  openings: { date: '2024-01-01', balances: { 1020: 250000, 1510: 12000, 2800: -200000, 2970: -62000 } },
};

function time(label, fn) {
  const { ms, out } = timed(fn, RUNS);
  console.log(`${label.padEnd(40)} ${ms.toFixed(1).padStart(8)} ms`);
  return out;
}

const { entries } = time('allEntries (union and sort)', () => Accounting.allEntries(stateLike, calc));
console.log(`entries: ${entries.length} (${entries.filter((e) => e.derived).length} derived, ${journal.length} stored), runs: ${RUNS}`);
time('accountBalances at 2026-12-31', () => Accounting.accountBalances(entries, stateLike.openings, '2026-12-31'));
time('periodResult of 2025', () => Accounting.periodResult(entries, '2025-01-01', '2025-12-31', stateLike.accounts));
const bs = time('buildBilancio 2026 (with 2025)', () => Accounting.buildBilancio(stateLike, calc, 2026));
const ce = time('buildContoEconomico 2026 (with 2025)', () => Accounting.buildContoEconomico(stateLike, calc, 2026));
console.log(`balance sheet balanced: ${bs.current.balanced}, result ${bs.current.utileEsercizio}, income statement ${ce.current.result}`);
