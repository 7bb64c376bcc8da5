#!/usr/bin/env node
// Patriziato books of 50,000 entries (40,000 stored, 10,000 derived from
// 5,000 paid invoices) over two years: prints the time of the union of the
// entries, of the consuntivo values of a year and its prior year, of each of
// the three statements and of the Annex 1 summary, and of the whole
// consuntivo as the screen computes it.
//
//   node bench/mca2.mjs
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { assembleModule } from '../scripts/build-page.mjs';
import { loadStartedPage } from '../tests/helpers/page.mjs';
import Accounting from '../src/books/engine/accounting.js';
import Mca2 from '../src/patriziato/engine/mca2.js';
import { timed } from './timing.mjs';

const RUNS = 5;
const work = mkdtempSync(join(tmpdir(), 'tarnel-bench-mca2-'));
try {
  const file = join(work, 'mca2-piano.mjs');
  writeFileSync(file, assembleModule('mca2-piano'));
  const Mca2Piano = (await import(pathToFileURL(file).href)).default;

  // A fixed pseudo-random sequence, so every run books the same.
  let seed = 20250101;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const cents = (max) => Math.round(rnd() * max * 100) / 100;
  const day = (y) => `${y}-${String(1 + Math.floor(rnd() * 12)).padStart(2, '0')}-${String(1 + Math.floor(rnd() * 28)).padStart(2, '0')}`;

  const postable = Mca2Piano.mca2Accounts();
  // Internal charges (39, 49) and the carry-overs (59, 69) are booked only
  // as the directive books them: the latter with each investment.
  const of = (sec, first) => postable
    .filter((a) => a.sec === sec && first.includes(a.number[0]) && !/^(39|49|59|69)/.test(a.number))
    .map((a) => a.number);
  const expenses = of('ce', '3');
  const revenue = of('ce', '4');
  const outflows = of('investimenti', '5');
  const inflows = of('investimenti', '6');
  const liquidity = ['1000', '1001', '1002'];

  const journal = [];
  for (let i = 0; i < 40000; i++) {
    const date = day(i % 2 ? 2025 : 2024);
    const amount = cents(5000);
    const kind = i % 10;
    let lines;
    if (kind < 5) lines = [[pick(expenses), amount, 0], [pick(liquidity), 0, amount]];
    else if (kind < 8) lines = [[pick(liquidity), amount, 0], [pick(revenue), 0, amount]];
    else if (kind < 9) lines = [[pick(outflows), amount, 0], [pick(liquidity), 0, amount], ['1404', amount, 0], ['5900', 0, amount]];
    else lines = [[pick(liquidity), amount, 0], [pick(inflows), 0, amount], ['6900', amount, 0], ['1404', 0, amount]];
    journal.push({ id: `je-bench-${i}`, date, doc: '', description: 'bench', source: 'manual', n: i + 1,
      lines: lines.map(([account, debit, credit]) => ({ account, debit, credit })) });
  }
  // A few accounts the chart lacks.
  for (let i = 0; i < 50; i++) {
    journal.push({ id: `je-bench-x${i}`, date: day(2025), doc: '', description: 'bench', source: 'manual',
      lines: [{ account: '3198', debit: 10, credit: 0 }, { account: '1002', debit: 0, credit: 10 }] });
  }
  const invoices = [];
  for (let i = 0; i < 5000; i++) {
    const date = day(i % 2 ? 2025 : 2024);
    invoices.push({ id: `inv-bench-${i}`, number: `F-${i + 1}`, date, currency: 'CHF', status: 'paid', paidAt: date,
      items: [{ description: 'Legna', qty: 1 + (i % 5), price: 85.5, vatRate: 8.1 }] });
  }

  const { window: w } = await loadStartedPage({
    vault: {
      config: { name: 'Patriziato di Bench', accountingMode: 'patriziato',
        accounting: { enabled: true, accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' } } },
      openings: { date: '2024-01-01', balances: { 1002: 100000, 2999: -100000 } },
      budget: { 2025: { 3100: 1500, 4250: 20000 } },
    },
    before(win) { win.Tarnel = { Accounting, Mca2, Mca2Piano }; },
  });
  // Too large for the page's local-storage mirror: put in place after the start.
  w.state.journal = journal;
  w.state.invoices = invoices;

  const time = (fn) => {
    const { ms, out } = timed(fn, RUNS);
    return [ms, out];
  };

  const piano = w.eval('mcaPiano()');
  const [tEntries, entries] = time(() => w.eval('_mcaAllEntries()'));
  const [tValues, values] = time(() => ({ cons: w.eval('mcaConsuntivoValues(2025)'), prev: w.eval('mcaConsuntivoValues(2024)') }));
  const budget = w.eval('mcaBudgetValues(2025)');
  const [tInUso, inUso] = time(() => w.eval('_mcaContiInUso()'));
  const statement = (sec) => time(() => Mca2.prospetto(piano, [sec], values.cons, values.prev, budget, inUso));
  const [tBil, bil] = statement('bilancio');
  const [tCe, ce] = statement('ce');
  const [tInv, inv] = statement('investimenti');
  const [tSummary, summary] = time(() => Mca2.riassunto(Mca2.flowByGroup(entries, '2025-01-01', '2025-12-31')));
  const [tAll] = time(() => {
    const cons = w.eval('mcaConsuntivoValues(2025)');
    const prev = w.eval('mcaConsuntivoValues(2024)');
    const used = w.eval('_mcaContiInUso()');
    for (const sec of ['bilancio', 'ce', 'investimenti']) Mca2.prospetto(piano, [sec], cons, prev, budget, used);
    return Mca2.riassunto(Mca2.flowByGroup(w.eval('_mcaAllEntries()'), '2025-01-01', '2025-12-31'));
  });

  const total = (rows, code) => (rows.find((r) => r.code === code) || { cons: 0 }).cons;
  const ms = (x) => `${x.toFixed(1)} ms`;
  console.log(`MCA2 books: ${entries.length} entries (${journal.length} stored), ${inUso.length} accounts in use, median of ${RUNS} runs`);
  console.log(`  union of the entries (allEntries)        ${ms(tEntries)}`);
  console.log(`  consuntivo values, 2025 and 2024          ${ms(tValues)}`);
  console.log(`  accounts in use                           ${ms(tInUso)}`);
  console.log(`  balance sheet       (${String(bil.length).padStart(3)} rows)          ${ms(tBil)}`);
  console.log(`  current operations  (${String(ce.length).padStart(3)} rows)          ${ms(tCe)}`);
  console.log(`  investments         (${String(inv.length).padStart(3)} rows)          ${ms(tInv)}`);
  console.log(`  Annex 1 summary (flows and figures)       ${ms(tSummary)}`);
  console.log(`  whole consuntivo of a year                ${ms(tAll)}`);
  console.log(`  check: assets ${total(bil, '1')}, liabilities ${total(bil, '2')} (equal when balanced), result ${summary.risultatoEsercizio}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
