// The consuntivo and budget tabs, the account cards and the MCA2 documents,
// in the started page with the accounting engine and the MCA2 modules.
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
  work = mkdtempSync(join(tmpdir(), 'tarnel-mca-statements-'));
  const file = join(work, 'mca2-piano.mjs');
  writeFileSync(file, assembleModule('mca2-piano'));
  Mca2Piano = (await import(pathToFileURL(file).href)).default;
});
after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

const CONFIG = { name: 'Patriziato di Gandria', street: 'Contrada', number: '1', zip: '6978', city: 'Gandria', country: 'CH' };
const MCA2_MODE = { accountingMode: 'patriziato', accounting: { enabled: true, accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' } } };
const PMI_MODE = { accounting: { enabled: true, accounts: null } };

async function page(data = {}) {
  const { window } = await loadStartedPage({
    vault: { ...data, config: { ...CONFIG, ...(data.config || {}) } },
    before(w) { w.Tarnel = { Accounting, Mca2, Mca2Piano }; },
  });
  return window;
}

// A patriziato page whose chart is the MCA2 chart.
async function mcaPage(data = {}) {
  const accounts = Mca2Piano.mca2Accounts().map((a) => ({ number: a.number, name: a.name, mca2: true, id: 'acct-' + a.number }));
  return page({ accounts, ...data, config: { ...MCA2_MODE, ...(data.config || {}) } });
}

const plain = (v) => JSON.parse(JSON.stringify(v));

let seq = 0;
const manual = (date, lines, extra = {}) => ({
  id: `je-test-${++seq}`, date, doc: extra.doc || '', description: extra.description || 'test', source: 'manual',
  createdAt: `${date}T08:00:00.000Z`, lines: lines.map(([account, debit, credit]) => ({ account, debit, credit })),
});

const invoice = (id, date, extra = {}) => ({
  id, number: `F-${id}`, date, currency: 'CHF', status: 'open', items: [{ description: 'Legna', qty: 1, price: 100, vatRate: 0 }],
  ...extra,
});

// Markup drawn into a detached element of the page, for querying.
function dom(w, html) {
  const div = w.document.createElement('div');
  div.innerHTML = html;
  return div;
}

const codes = (root, section) => [...root.querySelectorAll(`[data-mca-section="${section}"] tr[data-mca-code]`)].map((r) => r.dataset.mcaCode);

test('a consuntivo from openings on 1 January alone shows their balance sheet, noting an imbalance only when there is one', async () => {
  const w = await mcaPage({ openings: { date: '2025-01-01', balances: { 1002: 5000, 2999: -5000 } } });
  w.state.mcaYear = 2025;
  const root = dom(w, w.eval('renderMcaConsuntivo()'));
  const bs = codes(root, 'bilancio');
  for (const c of ['1', '10', '100', '1002', '2', '29', '299', '2999']) assert.ok(bs.includes(c), c);
  const row = root.querySelector('[data-mca-code="1002"]');
  assert.match(row.textContent, /5’000\.00/);
  assert.equal(root.querySelector('[data-mca-unbalanced]'), null);
  assert.equal(codes(root, 'ce').length, 0, 'no flows, no current-operations table');
  assert.ok(root.querySelector('[data-mca-riassunto]'));

  const off = await mcaPage({ openings: { date: '2025-01-01', balances: { 1002: 5000, 2999: -4000 } } });
  off.state.mcaYear = 2025;
  const note = dom(off, off.eval('renderMcaConsuntivo()')).querySelector('[data-mca-unbalanced]');
  assert.ok(note);
  assert.match(note.textContent, /1’000\.00/);
});

test('after an import with own names and the switch to the MCA2 chart, the consuntivo and its document keep the books’ names', async () => {
  const w = await page({
    config: PMI_MODE,
    accounts: [{ number: '1010', name: 'Posta', id: 'acct-1010' }, { number: '2900', name: 'Capitale proprio', id: 'acct-2900' }],
    openings: { date: '2025-01-01', balances: { 1010: 1000, 2900: -800, 2999: -200 } },
  });
  w.eval('accLoadMca2Chart({ confirmed: true })');
  assert.equal(w.state.config.accountingMode, 'patriziato');
  // An account the books give no name shows the chart's.
  w.state.accounts.find((a) => a.number === '2999').name = '';
  const chartName = (code) => Mca2Piano.MCA2_PIANO.find((r) => r.code === code).name;
  const expected = [
    ['1', 'ATTIVI'], ['10', 'BENI PATRIMONIALI'], ['101', chartName('101')], ['1010', 'Posta'],
    ['2', 'PASSIVI'], ['29', 'CAPITALE PROPRIO'], ['2900', 'Capitale proprio'], ['299', chartName('299')], ['2999', chartName('2999')],
  ];
  w.state.mcaYear = 2025;
  const screen = dom(w, w.eval('renderMcaConsuntivo()'));
  const shown = [...screen.querySelectorAll('[data-mca-section="bilancio"] tr[data-mca-code]')]
    .map((r) => [r.dataset.mcaCode, r.children[1].textContent]);
  assert.deepEqual(shown, expected);
  assert.equal(screen.querySelector('[data-mca-unbalanced]'), null);
  const doc = dom(w, w.eval('buildMcaDocumentHTML("consuntivo", "2025")'));
  const printed = [...doc.querySelectorAll('tr[data-doc-code]')].filter((r) => /^[12]/.test(r.dataset.docCode))
    .map((r) => [r.dataset.docCode, r.children[1].textContent]);
  assert.deepEqual(printed, expected);
});

test('openings of 1.1.2026 holding an invoice of 2025 paid in 2026: the bank gets it in 2026, the 2025 column is the openings', async () => {
  const w = await mcaPage({
    openings: { date: '2026-01-01', balances: { 1002: 10000, 1010: 1081, 2999: -11081 } },
    invoices: [invoice('9', '2025-12-10', { status: 'paid', paidAt: '2026-02-15', items: [{ description: 'Legna', qty: 1, price: 1000, vatRate: 8.1 }] })],
  });
  const value = (year, codes) => {
    const v = w.eval('mcaConsuntivoValues')(year);
    return codes.map((c) => v(c));
  };
  const accounts = ['1002', '1010', '2990', '2999'];
  assert.deepEqual(value(2026, accounts), [11081, 0, 0, 11081]);
  // The revenue of 2025 is inside the openings' 2999, no result of 2025 on top of it.
  assert.deepEqual(value(2025, accounts), [10000, 1081, 0, 11081]);
  w.state.mcaYear = 2026;
  const root = dom(w, w.eval('renderMcaConsuntivo()'));
  assert.equal(root.querySelector('[data-mca-unbalanced]'), null);
  assert.deepEqual([...root.querySelector('[data-mca-section="bilancio"] tr[data-mca-code="1002"]').cells].slice(-2).map((c) => c.textContent),
    ['CHF 11’081.00', 'CHF 10’000.00']);
});

test('level 2 shows rubriche and classes only and still checks the balance on the accounts', async () => {
  const w = await mcaPage({
    openings: { date: '2025-01-01', balances: { 1002: 5000, 2999: -5000 } },
    journal: [manual('2025-03-01', [['3100', 300, 0], ['1002', 0, 300]]), manual('2025-04-01', [['1002', 70, 0]])],
  });
  w.state.mcaYear = 2025;
  w.state.mcaLevel = 2;
  const root = dom(w, w.eval('renderMcaConsuntivo()'));
  for (const s of ['bilancio', 'ce']) {
    const shown = codes(root, s);
    assert.ok(shown.length > 0, s);
    assert.ok(shown.every((c) => c.length <= 2), `${s}: ${shown}`);
  }
  assert.ok(codes(root, 'bilancio').includes('10'));
  // The one-sided 70 leaves the books off by 70.
  assert.match(root.querySelector('[data-mca-unbalanced]').textContent, /70\.00/);
});

test('the budget summary and the budget draft: lenient amounts, cleared cells, the save', async () => {
  const w = await mcaPage({ budget: { 2026: { 3100: 400 } } });
  w.state.mcaBudgetYear = 2026;
  const summary = (html) => {
    const root = dom(w, html);
    return Object.fromEntries([...root.querySelectorAll('[data-mca-figure]')].map((el) => [el.dataset.mcaFigure, el.textContent]));
  };
  w.eval('mcaBudgetField("3100", "")');
  w.eval('mcaBudgetField("3000", "10000")');
  w.eval('mcaBudgetField("4250", "12\'000")');
  w.eval('mcaBudgetField("5040", "1\'500")');
  const draft = plain(w.state._budgetDraft);
  assert.deepEqual(draft, { year: 2026, values: { 3000: 10000, 4250: 12000, 5040: 1500 }, dirty: true });
  const s = summary(w.eval('_mcaBudgetSummaryHtml(state._budgetDraft.values)'));
  assert.equal(s.spese_operative, 'CHF 10’000.00');
  assert.equal(s.ricavi_operativi, 'CHF 12’000.00');
  assert.equal(s.risultato_esercizio, 'CHF 2’000.00');
  assert.equal(w.eval('featuresDirty()'), true);
  // Zero clears too, and the saved budget is untouched until the save.
  w.eval('mcaBudgetField("5040", "0.00")');
  assert.deepEqual(plain(w.state.budget['2026']), { 3100: 400 });
  w.eval('mcaBudgetSave()');
  assert.deepEqual(plain(w.state.budget['2026']), { 3000: 10000, 4250: 12000 });
  assert.equal(w.state._budgetDraft.dirty, false);
  // The draft is a copy: editing it again leaves the saved year alone.
  w.eval('mcaBudgetField("3000", "1")');
  assert.equal(w.state.budget['2026']['3000'], 10000);
  await w.eval('saveState()');
  const saved = JSON.parse(w.localStorage.getItem('tarnel-v2'));
  assert.deepEqual(saved.budget['2026'], { 3000: 10000, 4250: 12000 });
  w.eval('mcaBudgetCancel()');
  assert.equal(w.state._budgetDraft, undefined);
});

test('the budget tab of an empty vault offers this year and the next', async () => {
  const w = await mcaPage();
  const now = new Date().getFullYear();
  const root = dom(w, w.eval('renderMcaPreventivo()'));
  const years = [...root.querySelectorAll('#mca-budget-year option')].map((o) => Number(o.value));
  assert.deepEqual(years, [now + 1, now]);
  assert.equal(root.querySelector('#mca-budget-year').value, String(now));
  assert.ok(root.querySelector('tr[data-mca-budget="3000"]'));
  assert.equal(root.querySelector('tr[data-mca-budget="1002"]'), null, 'balance-sheet accounts carry no budget');
});

// Account cards

const PMI_ACCOUNTS = [['1020', 'Banca'], ['1100', 'Crediti'], ['3000', 'Ricavi'], ['2800', 'Capitale']]
  .map(([number, name]) => ({ number, name, id: 'acct-' + number }));

test('the card of 1020 starts with the openings and shows the payment, after them, of an invoice issued before them', async () => {
  const w = await page({
    config: PMI_MODE, accounts: PMI_ACCOUNTS,
    openings: { date: '2025-07-01', balances: { 1020: 5000, 1100: 100, 2800: -5100 } },
    invoices: [
      invoice('old', '2025-06-10', { status: 'paid', paidAt: '2025-08-05' }),
      invoice('new', '2025-07-10', { status: 'paid', paidAt: '2025-08-06' }),
    ],
    journal: [manual('2025-09-01', [['1020', 0, 40], ['1020', 0, 10], ['3000', 50, 0]], { description: 'Two lines' })],
  });
  const rows = plain(w.eval('mcaSchedaData("1020")'));
  assert.equal(rows.length, 5);
  assert.deepEqual(rows[0], { date: '2025-07-01', doc: '', desc: w.eval('t("acc.opening_balance")'), debit: 5000, credit: 0, saldo: 5000 });
  assert.deepEqual(rows.slice(1, 3).map((r) => [r.date, r.doc, r.debit, r.saldo]), [['2025-08-05', 'F-old', 100, 5100], ['2025-08-06', 'F-new', 100, 5200]]);
  // One entry with two lines on the account gives two rows.
  assert.deepEqual(rows.slice(3).map((r) => [r.desc, r.credit, r.saldo]), [['Two lines', 40, 5160], ['Two lines', 10, 5150]]);
  const root = dom(w, w.eval('mcaSchedaTable("1020")'));
  assert.match(root.querySelector('h3').textContent, /1020 · Banca/);
  assert.equal(root.querySelectorAll('tr[data-mca-card-row]').length, 5);
  assert.match(root.querySelector('tfoot').textContent, /5’150\.00/);
  // The receivable the openings hold is cleared by that payment; the issue stays inside them.
  assert.deepEqual(plain(w.eval('mcaSchedaData("1100")')).map((r) => [r.date, r.saldo]), [['2025-07-01', 100], ['2025-07-10', 200], ['2025-08-05', 100], ['2025-08-06', 0]]);
});

test('openings with an empty balance map cut nothing from a card; an account without movements shows a dash', async () => {
  const journal = [manual('2024-03-01', [['1020', 100, 0], ['3000', 0, 100]]), manual('2025-03-01', [['1020', 0, 30], ['3000', 30, 0]])];
  const w = await page({ config: PMI_MODE, accounts: PMI_ACCOUNTS, openings: { date: '2025-01-01', balances: {} }, journal });
  assert.deepEqual(plain(w.eval('mcaSchedaData("1020")')).map((r) => r.saldo), [100, 70]);
  const empty = dom(w, w.eval('mcaSchedaTable("1100")'));
  assert.equal(empty.querySelector('tbody').textContent, '—');
  assert.equal(empty.querySelector('tfoot'), null);
});

test('the card tab offers the busiest accounts first, ties by number, and draws a chosen card', async () => {
  const w = await page({
    config: PMI_MODE, accounts: PMI_ACCOUNTS,
    openings: { date: '2025-01-01', balances: { 2800: -10, 1100: 10 } },
    journal: [manual('2025-02-01', [['1020', 5, 0], ['3000', 0, 5]]), manual('2025-02-02', [['1020', 5, 0], ['3000', 0, 5]])],
  });
  w.state.accTab = 'schede';
  const root = dom(w, w.eval('renderMcaSchede()'));
  assert.deepEqual([...root.querySelectorAll('[data-mca-quick]')].map((b) => b.textContent),
    ['1020 · Banca (2)', '3000 · Ricavi (2)', '1100 · Crediti (1)', '2800 · Capitale (1)']);
  w.state.mcaSchedaAcc = '3000';
  assert.ok(dom(w, w.eval('renderMcaSchede()')).querySelector('[data-mca-scheda="3000"]'));
});

// Documents

test('the 2025 journal document numbers as the journal does, skips 2024 and its totals agree', async () => {
  const w = await page({
    config: PMI_MODE, accounts: PMI_ACCOUNTS,
    journal: [
      manual('2024-11-01', [['1020', 10, 0], ['3000', 0, 10]]),
      manual('2025-01-05', [['1020', 20, 0], ['3000', 0, 20]], { doc: 'R-1' }),
      manual('2025-02-05', [['1020', 30, 0], ['3000', 0, 25], ['1100', 0, 5]]),
    ],
  });
  const root = dom(w, w.eval('buildMcaDocumentHTML("giornale", "2025")'));
  const entries = [...root.querySelectorAll('tr[data-doc-entry]')];
  assert.equal(entries.length, 2);
  const tab = w.eval('accAllEntries().entries').map((e) => [e.date, w.eval(`_accRegNumberOf(${JSON.stringify({ id: e.id, n: e.n })})`)]);
  const numbers = Object.fromEntries(tab);
  assert.deepEqual(entries.map((tr) => tr.cells[0].textContent), [String(numbers['2025-01-05']), String(numbers['2025-02-05'])]);
  assert.deepEqual(entries.map((tr) => tr.cells[0].textContent), ['2', '3'], 'the 2024 entry keeps number 1');
  assert.equal(root.querySelectorAll('tbody tr').length, 5 + 1, 'one row per line and the total');
  assert.equal(root.querySelector('[data-doc-debit]').textContent, '50.00');
  assert.equal(root.querySelector('[data-doc-credit]').textContent, '50.00');
  assert.doesNotMatch(root.textContent, /01\.11\.2024/);
  assert.match(root.querySelector('[data-doc-title]').parentElement.textContent, /2025 · 2 reg\./);
});

test('the journal and card documents close with the note of the mode', async () => {
  for (const [config, key] of [[PMI_MODE, 'acc.legal_note_pmi'], [MCA2_MODE, 'mca.legal_note']]) {
    const w = await page({ config, accounts: PMI_ACCOUNTS, journal: [manual('2025-01-05', [['1020', 20, 0], ['3000', 0, 20]])] });
    const note = w.eval(`t(${JSON.stringify(key)})`);
    for (const kind of ['giornale', 'scheda']) {
      const html = w.eval(`buildMcaDocumentHTML(${JSON.stringify(kind)}, ${kind === 'scheda' ? '"1020"' : '"2025"'})`);
      assert.ok(dom(w, html).textContent.includes(note), `${key} ${kind}`);
    }
  }
});

test('the 2027 budget document shows the 2027 budget, the 2026 budget and the 2026 actual figures', async () => {
  const w = await mcaPage({
    budget: { 2026: { 3100: 800, 4250: 1000 }, 2027: { 3100: 900, 4250: 1200 } },
    journal: [manual('2026-03-01', [['3100', 750, 0], ['1002', 0, 750]]), manual('2026-04-01', [['1002', 1100, 0], ['4250', 0, 1100]])],
  });
  const root = dom(w, w.eval('buildMcaDocumentHTML("preventivo", "2027")'));
  const cells = (code) => [...root.querySelector(`tr[data-doc-code="${code}"]`).cells].slice(2).map((c) => c.textContent);
  assert.deepEqual(cells('3100'), ['900.00', '800.00', '750.00']);
  assert.deepEqual(cells('4250'), ['1’200.00', '1’000.00', '1’100.00']);
  const heads = [...root.querySelectorAll('thead')][0].textContent;
  const [budg, cons] = [w.eval('t("mca.col_preventivo")'), w.eval('t("mca.col_consuntivo")')];
  assert.equal(heads, `${budg} 2027${budg} 2026${cons} 2026`);
  assert.equal(root.querySelector('tr[data-doc-code="1002"]'), null, 'no balance sheet in the budget');
});

test('the consuntivo document: three statements, the imbalance note and the Annex 1 summary', async () => {
  const w = await mcaPage({
    openings: { date: '2025-01-01', balances: { 1002: 5000, 2999: -5000 } },
    budget: { 2025: { 3100: 350 } },
    journal: [manual('2025-03-01', [['3100', 300, 0], ['1002', 0, 300]]), manual('2025-04-01', [['5040', 1000, 0], ['1002', 0, 1000]])],
  });
  const root = dom(w, w.eval('buildMcaDocumentHTML("consuntivo", "2025")'));
  const cells = (code) => [...root.querySelector(`tr[data-doc-code="${code}"]`).cells].slice(2).map((c) => c.textContent);
  // The prior year closes with the openings of 1 January.
  assert.deepEqual(cells('1002'), ['3’700.00', '5’000.00']);
  assert.deepEqual(cells('3100'), ['300.00', '350.00', '0.00']);
  assert.ok(root.querySelector('tr[data-doc-code="5040"]'));
  // Investments reach the balance sheet only through their closing entries.
  assert.match(root.querySelector('[data-doc-note="unbalanced"]').textContent, /1’000\.00/);
  const marked = [...root.querySelectorAll('[data-doc-riassunto] tr[data-doc-marked]')].map((tr) => tr.cells[1].textContent);
  assert.equal(marked.length, 6);
  assert.equal(marked[2], '−CHF 300.00', 'the result of the year');
  assert.ok(root.textContent.includes(w.eval('t("mca.legal_note")')));
});

test('a PDF keeps the level of detail the tab shows, though the print window starts without it', async () => {
  const w = await mcaPage({
    openings: { date: '2025-01-01', balances: { 1002: 5000, 2999: -5000 } },
    journal: [manual('2025-03-01', [['3100', 300, 0], ['1002', 0, 300]])],
  });
  const routes = [];
  w.openPrintPreviewWindow = (route) => { routes.push(route); return Promise.resolve(true); };
  w.state.mcaYear = 2025;
  w.state.mcaLevel = 2;
  await w.eval('exportMcaPDF("consuntivo")');
  w.state.mcaBudgetYear = 2026;
  await w.eval('exportMcaPDF("preventivo")');
  assert.deepEqual(routes, ['mca-consuntivo/2025/2', 'mca-preventivo/2026/2']);
  // The print window's page: no level of its own, the route's level.
  delete w.state.mcaLevel;
  const docCodes = (html) => [...dom(w, html).querySelectorAll('tr[data-doc-code]')].map((r) => r.dataset.docCode);
  const route = w.eval('parsePrintRoute')('#print-preview/' + routes[0]);
  const atTwo = docCodes(w.eval('buildMcaDocumentHTML')(route.doc, route.sub, route.level));
  assert.ok(atTwo.length > 0 && atTwo.every((c) => c.length <= 2), String(atTwo));
  assert.ok(docCodes(w.eval('buildMcaDocumentHTML("consuntivo", "2025")')).includes('1002'), 'without a level, the accounts');
});

test('names from imports are escaped in every document', async () => {
  const evil = '"><img src=x onerror="alert(1)">&\'';
  const accounts = [{ number: '1020', name: evil, id: 'acct-1020' }, { number: '3998', name: evil, id: 'acct-3998' }];
  const w = await mcaPage({
    accounts,
    journal: [manual('2025-01-05', [['1020', 20, 0], ['3998', 0, 20]], { doc: evil, description: evil })],
  });
  w.state.config.name = evil;
  for (const [kind, sub] of [['giornale', '2025'], ['scheda', '1020'], ['consuntivo', '2025'], ['preventivo', '2025']]) {
    const root = dom(w, w.eval(`buildMcaDocumentHTML(${JSON.stringify(kind)}, ${JSON.stringify(sub)})`));
    assert.equal(root.querySelector('img'), null, kind);
    assert.ok(root.textContent.includes(evil), kind);
  }
});
