// The page's MCA2 value helpers and the switch to patriziato books, in the
// started page with the accounting engine and the MCA2 modules loaded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { assembleModule } from '../../scripts/build-page.mjs';
import { loadStartedPage } from '../helpers/page.mjs';
import Accounting from '../../src/books/engine/accounting.js';
import Mca2 from '../../src/patriziato/engine/mca2.js';

let work;
let Mca2Piano;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tarnel-mca2-page-'));
  const file = join(work, 'mca2-piano.mjs');
  writeFileSync(file, assembleModule('mca2-piano'));
  Mca2Piano = (await import(pathToFileURL(file).href)).default;
});
after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

const CONFIG = { name: 'Patriziato di Gandria', street: 'Contrada', number: '1', zip: '6978', city: 'Gandria', country: 'CH' };

// A started page whose vault holds `data`, with the given modules in the
// registry (all three by default).
async function page(data = {}, { modules } = {}) {
  const { window } = await loadStartedPage({
    vault: { ...data, config: { ...CONFIG, ...(data.config || {}) } },
    before(w) {
      w.Tarnel = modules || { Accounting, Mca2, Mca2Piano };
    },
  });
  return window;
}

// A value of the page's realm as plain data of this one.
const plain = (v) => JSON.parse(JSON.stringify(v));

let seq = 0;
const manual = (date, lines) => ({
  id: `je-test-${++seq}`, date, doc: '', description: 'test', source: 'manual', createdAt: `${date}T08:00:00.000Z`,
  lines: lines.map(([account, debit, credit]) => ({ account, debit, credit })),
});

// An invoice of 100 net at 8.1 % VAT.
const invoice = (id, date, extra = {}) => ({
  id, number: `F-${id}`, date, currency: 'CHF', status: 'open', items: [{ description: 'Legna', qty: 1, price: 100, vatRate: 8.1 }],
  ...extra,
});

const MCA2_MODE = { accountingMode: 'patriziato', accounting: { enabled: true, accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' } } };

test('without the MCA2 modules the helpers give nothing and the chart load does nothing', async () => {
  for (const modules of [{}, { Accounting }, { Accounting, Mca2 }]) {
    const w = await page({ accounts: [{ number: '1020', name: 'Banca' }] }, { modules });
    const what = Object.keys(modules).join('+') || 'none';
    assert.equal(w.eval('mcaEngine()') === null, !modules.Mca2, what);
    assert.equal(w.eval('mcaPiano().length'), 0, what);
    if (!modules.Mca2) assert.equal(w.eval('mcaConsuntivoValues(2025)("1002")'), 0, what);
    w.eval('accLoadMca2Chart()');
    assert.equal(w.state.config.accountingMode, undefined, what);
    assert.deepEqual(plain(w.state.accounts.map((a) => a.number)), ['1020'], what);
    assert.equal(w.document.getElementById('modal-root').innerHTML, '', what);
  }
});

test('the consuntivo shows 2990 as booked plus the year\'s result, and the balance sheet balances', async () => {
  const w = await page({
    config: MCA2_MODE,
    openings: { date: '2025-01-01', balances: { 1002: 500, 2999: -500 } },
    journal: [
      manual('2025-02-01', [['1002', 100, 0], ['2990', 0, 100]]),
      manual('2025-03-01', [['3100', 30, 0], ['1002', 0, 30]]),
      manual('2025-04-01', [['1002', 80, 0], ['4250', 0, 80]]),
      manual('2026-01-10', [['3100', 1000, 0], ['1002', 0, 1000]]),
    ],
  });
  const v = w.eval('mcaConsuntivoValues(2025)');
  assert.equal(v('2990'), 150);
  assert.equal(v('2999'), 500);
  assert.equal(v('1002'), 650);
  assert.equal(v('3100'), 30);
  assert.equal(v('4250'), 80);
  assert.equal(v('9000'), 0);
  assert.equal(w.eval('_mcaPriorResults(2025)'), 0, 'the earlier years are inside the openings');
  const rows = Mca2.prospetto(w.eval('mcaPiano()'), ['bilancio'], v, null, null, w.eval('_mcaContiInUso()'));
  const total = (code) => rows.find((r) => r.code === code).cons;
  assert.equal(total('1'), 650);
  assert.equal(total('2'), 650);
  // The next year carries the 2025 result into 2999.
  const v26 = w.eval('mcaConsuntivoValues(2026)');
  assert.equal(w.eval('_mcaPriorResults(2026)'), 50);
  assert.equal(v26('2999'), 550);
  assert.equal(v26('2990'), 100 - 1000);
  assert.equal(v26('1002'), 650 - 1000);
});

test('results of earlier years follow the openings date', async () => {
  const journal = [
    manual('2023-05-01', [['1002', 40, 0], ['4250', 0, 40]]),
    manual('2024-05-01', [['1002', 70, 0], ['4250', 0, 70]]),
    manual('2024-06-01', [['5040', 500, 0], ['1002', 0, 500]]),
  ];
  // [openings, prior results of 2025]
  const cases = [
    [null, 110],
    [{ date: '2024-01-01', balances: { 1002: 0 } }, 70],
    [{ date: '2025-01-01', balances: { 1002: 0 } }, 0],
    [{ date: '2025-07-01', balances: { 1002: 0 } }, 0],
    // Openings of a later year do not apply to 2025.
    [{ date: '2026-01-01', balances: { 1002: 0 } }, 110],
    [{ balances: { 1002: 0 } }, 110],
  ];
  for (const [openings, prior] of cases) {
    const w = await page({ config: MCA2_MODE, openings, journal });
    assert.equal(w.eval('_mcaPriorResults(2025)'), prior, JSON.stringify(openings));
  }
});

test('an invoice issued before the openings date and paid after it: only its payment counts, against the receivable the openings hold', async () => {
  const openings = { date: '2025-07-01', balances: { 1002: 1000, 1010: 108.1, 2999: -1108.1 } };
  const journal = [manual('2025-09-01', [['3100', 25, 0], ['1002', 0, 25]])];
  const plain = await page({ config: MCA2_MODE, openings, journal });
  const withInvoice = await page({
    config: MCA2_MODE, openings, journal,
    invoices: [invoice('inv1', '2025-03-10', { status: 'paid', paidAt: '2025-08-05' })],
  });
  assert.equal(withInvoice.eval('_mcaAllEntries().length'), 3, 'the invoice is issued and paid');
  const a = plain.eval('mcaConsuntivoValues(2025)');
  const b = withInvoice.eval('mcaConsuntivoValues(2025)');
  const moved = { 1002: 108.1, 1010: -108.1 };
  for (const row of Mca2Piano.MCA2_PIANO) {
    assert.equal(b(row.code), Accounting.round2(a(row.code) + (moved[row.code] || 0)), row.code);
  }
  assert.equal(b('1002'), 1083.1);
  assert.equal(b('1010'), 0);
  assert.equal(b('4250'), 0, 'its revenue is inside the openings');
  assert.equal(b('2990'), -25);
  // The same invoice inside the year counts whole.
  const inside = await page({
    config: MCA2_MODE, openings, journal,
    invoices: [invoice('inv2', '2025-07-10', { status: 'paid', paidAt: '2025-08-05' })],
  });
  const c = inside.eval('mcaConsuntivoValues(2025)');
  assert.equal(c('4250'), 100);
  assert.equal(c('1002'), 1083.1);
  assert.equal(c('1010'), 108.1);
  assert.equal(c('2005'), 8.1);
  assert.equal(c('2990'), 75);
});

test('years, accounts in use and budget values', async () => {
  const w = await page({
    config: MCA2_MODE,
    openings: { date: '2022-07-01', balances: { 1002: 10, 2999: -10 } },
    journal: [manual('2024-02-01', [['3100', 5, 0], ['1002', 0, 5]])],
    invoices: [invoice('inv3', '2023-03-01')],
    budget: { 2026: { 3100: 1500, 4250: 2000.5 }, _fieldRev: { 2026: '5.0' } },
  });
  assert.deepEqual(plain(w.eval('mcaYears()')), [2026, 2024, 2023, 2022]);
  assert.deepEqual(plain(w.eval('_mcaContiInUso()')).sort(), ['1002', '1010', '2005', '2999', '3100', '4250']);
  const b = w.eval('mcaBudgetValues(2026)');
  assert.equal(b('3100'), 1500);
  assert.equal(b('4250'), 2000.5);
  assert.equal(b('3000'), 0);
  assert.equal(w.eval('mcaBudgetValues(2025)')('3100'), 0);
  const empty = await page({ config: MCA2_MODE });
  assert.deepEqual(plain(empty.eval('mcaYears()')), [new Date().getFullYear()]);
  assert.deepEqual(plain(empty.eval('_mcaContiInUso()')), []);
});

test('loading the MCA2 chart replaces the unused SME accounts and sets the MCA2 posting map', async () => {
  const w = await page({ config: { sync: { enabled: true } } });
  w.eval('accLoadDefaultChart()');
  const sme = Accounting.defaultChart('it').map((r) => r.number);
  w.state.journal.push(manual('2025-02-01', [['6000', 1200, 0], ['1020', 0, 1200]]));
  w.state.openings = { date: '2025-01-01', balances: { 1000: 50, 2800: -50 } };
  w.state._tombstones = [];

  w.eval('accLoadMca2Chart()');
  // The books have a chart: the switch asks first.
  assert.equal(w.state.config.accountingMode, 'pmi');
  const btn = w.document.querySelector('#modal-root #confirm-btn');
  assert.ok(btn, 'a confirmation is asked');
  btn.click();

  assert.equal(w.state.config.accountingMode, 'patriziato');
  assert.deepEqual(plain(w.state.config.accounting.accounts), { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' });
  assert.equal(w.state.config.accounting.enabled, true);
  assert.equal(w.state.accTab, 'consuntivo');

  const numbers = w.state.accounts.map((a) => a.number);
  const kept = ['1000', '1020', '2800', '6000'];
  for (const n of sme) assert.equal(numbers.includes(n), kept.includes(n) || Mca2Piano.mca2Accounts().some((r) => r.number === n), n);
  // The kept SME accounts stay as they were, without the MCA2 flag.
  for (const n of ['1020', '2800', '6000']) assert.ok(!w.state.accounts.find((a) => a.number === n).mca2, n);
  const added = w.state.accounts.filter((a) => a.mca2 === true);
  const expected = Mca2Piano.mca2Accounts().filter((r) => !kept.includes(r.number));
  assert.deepEqual(plain(added.map((a) => [a.number, a.name])), expected.map((r) => [r.number, r.name]));
  assert.equal(added.length + 4, w.state.accounts.length);
  assert.equal(Mca2Piano.mca2Accounts().length, 281);
  // Every removed account left a deletion marker.
  const removed = sme.filter((n) => !kept.includes(n));
  assert.deepEqual(plain(w.state._tombstones.map((m) => m.id).sort()), removed.map((n) => 'acct-' + n).sort());
  assert.ok(w.state._tombstones.every((m) => m.coll === 'accounts'));
});

test('a second load in patriziato mode asks nothing and adds nothing twice', async () => {
  const w = await page({ config: { ...MCA2_MODE } });
  w.eval('accLoadMca2Chart()');
  assert.equal(w.document.getElementById('modal-root').innerHTML, '');
  assert.equal(w.state.accounts.length, 281);
  w.state.accounts = w.state.accounts.filter((a) => a.number !== '3100');
  w.eval('accLoadMca2Chart()');
  assert.equal(w.state.accounts.length, 281);
  assert.equal(w.state.accounts.filter((a) => a.number === '1002').length, 1);
});

test('an account brought back by a switch is stamped later than its deletion marker', async () => {
  const w = await page({ config: { sync: { enabled: true } } });
  w.eval('accLoadMca2Chart()');
  w.eval('accLoadDefaultChart()');
  w.document.querySelector('#modal-root #confirm-btn')?.click();
  const mark = w.state._tombstones.find((m) => m.id === 'acct-1002');
  assert.ok(mark, 'switching back removed 1002 with a marker');
  w.eval('accLoadMca2Chart()');
  w.document.querySelector('#modal-root #confirm-btn')?.click();
  const back = w.state.accounts.find((a) => a.number === '1002');
  assert.equal(back.id, 'acct-1002');
  const clock = (c) => c.split('.').map(Number);
  const [bm, bn] = clock(back._sync.rev);
  const [dm, dn] = clock(mark._sync.deleted);
  assert.ok(bm > dm || (bm === dm && bn > dn), `${back._sync.rev} after ${mark._sync.deleted}`);
});

test('SME, then MCA2, then SME again keeps the SME costs in the income statement and the balance sheet balanced', async () => {
  const w = await page({});
  w.eval('accLoadDefaultChart()');
  w.state.journal.push(
    manual('2025-02-01', [['6000', 1200, 0], ['1020', 0, 1200]]),
    manual('2025-03-01', [['1020', 5000, 0], ['3400', 0, 5000]]),
  );
  const before = Accounting.buildContoEconomico(w.state, w.eval('calcInvoice'), 2025).current;

  w.eval('accLoadMca2Chart()');
  w.document.querySelector('#modal-root #confirm-btn').click();
  assert.equal(w.state.config.accountingMode, 'patriziato');
  w.eval('accLoadDefaultChart()');
  w.document.querySelector('#modal-root #confirm-btn').click();
  assert.equal(w.state.config.accountingMode, 'pmi');

  const calc = w.eval('calcInvoice');
  const ce = Accounting.buildContoEconomico(w.state, calc, 2025).current;
  assert.equal(ce.result, 3800);
  assert.equal(ce.result, before.result);
  const lines = Object.fromEntries(ce.lines.map((l) => [l.key, l.amount]));
  assert.equal(lines.altri_costi, 1200);
  assert.equal(lines.ricavi, 5000);
  const bs = Accounting.buildBilancio(w.state, calc, 2025).current;
  assert.equal(bs.balanced, true);
  assert.equal(bs.utileEsercizio, 3800);
  // The SME accounts 6000 and 3400 were never flagged, and no unused MCA2
  // account is left over.
  for (const n of ['6000', '3400']) assert.ok(!w.state.accounts.find((a) => a.number === n).mca2, n);
  assert.ok(!w.state.accounts.some((a) => a.number === '1002'));
});
