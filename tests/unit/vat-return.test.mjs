// The VAT return on the page: the figures by form code for a quarter and
// the two methods, the CSV and .doc exports against stored reference files,
// a dismissed save dialog, and the accounting documents' title, escaping,
// prior-year subtotal and red notes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import Accounting from '../../src/books/engine/accounting.js';
import { loadStartedPage, ROOT, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { installFakeClock } from '../helpers/fake-clock.mjs';

const FIXTURES = join(ROOT, 'tests/fixtures/accounting');
const plain = (v) => JSON.parse(JSON.stringify(v));
const A_round2 = Accounting.round2;
// Fixed "now" of the page: 16 May 2026.
const NOW = Date.UTC(2026, 4, 16, 9, 0, 0);

const line = (price, vatRate, qty = 1) => ({ description: 'x', qty, price, vatRate });
const doc = (id, date, items, over = {}) => ({
  id, number: id, date, clientId: 'c1', status: 'open', items, ...over,
});
const CLIENTS = [
  { id: 'c1', name: 'Rossi SA', city: 'Lugano', vatNumber: 'CHE-123.456.789 MWST' },
  { id: 'c2', name: '=cmd', city: 'Bellinzona', vatNumber: '' },
];
// The quarter Q2 2026 and a few documents around it.
const QUARTER = [
  doc('F-1', '2026-04-10', [line(100, 8.1)], { notes: 'first\r\nsecond' }),
  doc('NC-1', '2026-05-02', [line(20, 8.1)], { kind: 'credit_note', status: 'paid' }),
  doc('F-2', '2026-06-30', [line(500, 0)], { clientId: 'c2' }),
  doc('F-3', '2026-05-20', [line(100, 8.1)], { isTemplate: true }),
  doc('F-4', '2026-05-21', [line(1000, 8.1)], { currency: 'EUR' }),
  doc('F-5', '2026-07-01', [line(300, 8.1)]),
  doc('F-6', '2026-06-01', [line(-250, 2.6)], { clientId: 'c2' }),
];

async function openBooks({ config = {}, invoices = QUARTER, lang = 'en', journal = [], openings = null } = {}) {
  const { window: w } = await loadStartedPage({
    vault: {
      config: { ...SAMPLE_CONFIG, currency: 'CHF', vatRate: 8.1, accounting: { enabled: true, accounts: null }, ...config },
      clients: CLIENTS, invoices, journal, openings, accounts: Accounting.defaultChart('it'),
    },
    lang,
    before(win) {
      const RealDate = win.Date;
      win.Date = class extends RealDate {
        constructor(...a) { if (a.length) super(...a); else super(NOW); }
        static now() { return NOW; }
      };
      win.Tarnel = { ...(win.Tarnel || {}), Accounting };
    },
  });
  const toasts = [];
  w.toast = (msg, kind) => toasts.push({ msg, kind });
  const state = w.eval('state');
  state.accYear = 2026;
  state.accQuarter = 2;
  // A host whose save dialog answers `path` and whose writes are kept.
  const saved = [];
  const host = (path) => {
    w.__SHELL__ = {
      dialog: { save: async (opts) => { saved.push({ opts, path }); return path; } },
      fs: { writeFile: async (p, bytes) => { saved.push({ path: p, bytes: Buffer.from(bytes) }); } },
    };
  };
  return { w, state, toasts, saved, host };
}

const byCode = (w, data) => Object.fromEntries(w.eval('_vatSummaryRows')(data).map((r) => [r.code, [r.base, r.vat]]));

test('a quarter: every code it touches, exactly, with templates, other quarters and a EUR invoice left out', async () => {
  const { w } = await openBooks();
  const data = w.computeAccountingData(2026, 2);
  assert.deepEqual(plain(data.rates.map((r) => [r.rate, r.code, r.net, r.vat, r.gross])), [
    ['0', '220', 500, 0, 500], ['2.6', '313', -250, -6.5, -256.5], ['8.1', '303', 80, 6.48, 86.48],
  ]);
  assert.deepEqual(plain(byCode(w, data)), {
    200: [330, null], 220: [500, null], 289: [500, null], 299: [-170, null],
    313: [-250, -6.5], 303: [80, 6.48], 399: [null, -0.02],
  });
  assert.equal(data.method, 'effective');
  assert.deepEqual([data.invCount, data.cnCount], [3, 1]);
  assert.deepEqual(plain(data.docs.map((d) => d.id)), ['F-1', 'NC-1', 'F-6', 'F-2']);
  assert.deepEqual(plain(data.warnings), [{ type: 'foreign_currency_skipped', invoice: 'F-4', currency: 'EUR' }]);

  // The case alone: 100.00 at 8.1 % less a credit note of 20.00.
  const { w: w2 } = await openBooks({ invoices: QUARTER.slice(0, 2) });
  const two = w2.computeAccountingData(2026, 2);
  assert.deepEqual(plain(byCode(w2, two)), {
    200: [80, null], 220: [0, null], 289: [0, null], 299: [80, null], 303: [80, 6.48], 399: [null, 6.48],
  });
  assert.deepEqual([two.invCount, two.cnCount], [1, 1]);
});

// A quarter whose form figures add up: 303 6'909.92, 313 376.50, 343 440.00
// and 220 2'500.00 give 200 10'226.42, 289 2'500.00, 299 7'726.42; the VAT
// charged, rounded per document, is 586.22. F-12 carries two rates.
const WORKED = [
  doc('F-11', '2026-01-12', [line(2075, 8.1)]),
  doc('F-12', '2026-02-03', [line(4834.92, 8.1), line(376.5, 2.6)]),
  doc('F-13', '2026-02-20', [line(440, 3.8)]),
  doc('F-14', '2026-03-31', [line(2500, 0)], { clientId: 'c2' }),
  doc('F-15', '2026-04-01', [line(999, 8.1)]),
];
const WORKED_ROWS = [
  ['200', '10’226.42', null], ['220', '2’500.00', null], ['289', '2’500.00', null], ['299', '7’726.42', null],
  ['313', '376.50', '9.79'], ['343', '440.00', '16.72'], ['303', '6’909.92', '559.71'], ['399', null, '586.22'],
];

test('the worked quarter: 299 is 200 less 289 and the sum of the rate rows, on the screen, in the CSV and in the .doc', async () => {
  const { w, state, saved, host } = await openBooks({ invoices: WORKED });
  state.accQuarter = 1;
  const data = w.computeAccountingData(2026, 1);
  assert.equal(data.totalGross, 10812.64, 'totalGross keeps its meaning: the gross of every rate');
  assert.equal(data.turnover, 10226.42);
  assert.equal(data.taxableTurnover, A_round2(data.rates.filter((r) => r.rate !== '0').reduce((t, r) => t + r.net, 0)));

  // Each output as [code, turnover, tax] with amounts as text, null for none.
  const money = (v) => (v === '' || v === '\u2014' ? null : v);
  state.view = 'accounting';
  state.accTab = 'iva';
  w.render();
  const screen = [...w.document.querySelectorAll('[data-vat-code]')]
    .map((r) => [r.dataset.vatCode, ...[...r.cells].slice(2).map((c) => money(c.textContent.replace(/^CHF /, '')))]);
  assert.match(w.document.querySelector('[data-vat-code="200"]').textContent, /Total turnover \(excluding VAT\)/);

  host('/home/u/iva.csv');
  await w.exportAccountingCSV();
  const csv = saved[1].bytes.toString('utf8').split('\n');
  const csvRows = csv.slice(2, 2 + WORKED_ROWS.length).map((l) => l.split(';')).map(([code, , base, vat]) => [code, money(base), money(vat)]);
  const plainAmount = (v) => (v === null ? null : v.replace(/’/g, ''));
  assert.equal(csv[2], '200;Total turnover (excluding VAT);10226.42;');

  host('/home/u/iva.doc');
  await w.exportAccountingDocx();
  const box = w.document.createElement('div');
  box.innerHTML = saved[3].bytes.toString('utf8').replace(/^[^]*<body>|<\/body>[^]*$/g, '');
  const docRows = [...box.querySelector('table').tBodies[0].rows].filter((r) => /^\d{3}$/.test(r.cells[0].textContent))
    .map((r) => [r.cells[0].textContent, ...[...r.cells].slice(2).map((c) => money(c.textContent))]);

  for (const [name, rows, want] of [
    ['screen', screen, WORKED_ROWS],
    ['.doc', docRows, WORKED_ROWS],
    ['CSV', csvRows, WORKED_ROWS.map(([c, b, v]) => [c, plainAmount(b), plainAmount(v)])],
  ]) assert.deepEqual(rows, want, name);
  // The detail rows of the CSV keep their columns; F-12 gives one row per rate.
  assert.ok(csv.includes('Date;Type;Number;Client;ClientCity;ClientVATNumber;Currency;Net;VAT;VATRate;Gross;Status;Notes'));
  assert.deepEqual(csv.filter((l) => l.startsWith('2026-02-03;')), [
    '2026-02-03;INV;F-12;Rossi SA;Lugano;CHE-123.456.789 MWST;CHF;4834.92;391.63;8.1;5226.55;open;',
    '2026-02-03;INV;F-12;Rossi SA;Lugano;CHE-123.456.789 MWST;CHF;376.50;9.79;2.6;386.29;open;',
  ]);
});

test('the codes follow the rate and the year: 2023 rates under 302, 312, 342; other rates under ?', async () => {
  const { w } = await openBooks({
    invoices: [
      doc('A', '2023-03-01', [line(100, 7.7), line(10, 2.5), line(10, 3.7), line(10, 5)]),
      doc('B', '2024-01-15', [line(100, 7.7)]),
    ],
  });
  const y23 = w.computeAccountingData(2023, 0);
  assert.deepEqual(plain(y23.rates.map((r) => [r.rate, r.code, r.label])), [
    ['2.5', '312', 'acc.rate_reduced'], ['3.7', '342', 'acc.rate_special'], ['5', '?', 'acc.rate_other'], ['7.7', '302', 'acc.rate_normal'],
  ]);
  assert.deepEqual(plain(byCode(w, y23)['302']), [100, 7.7]);
  // A late invoice at the old rate keeps its own code on a later return.
  assert.deepEqual(plain(w.computeAccountingData(2024, 1).rates.map((r) => r.code)), ['302']);
  const table = [[8.1, 2026, '303'], [2.6, 2024, '313'], [3.8, 2025, '343'], [0, 2020, '220'], [7.7, 2019, '302'], [8, 2026, '?']];
  for (const [rate, year, code] of table) assert.equal(w.vatFormCode(rate, year).code, code, `${rate} ${year}`);
  assert.equal(w.vatSaldoCode(2024), '323');
  assert.equal(w.vatSaldoCode(2023), '322');
});

test('net tax rate 6.2 % on a taxable gross of 10 810.00: 399 is 670.22 under 323; exports stay out of the base', async () => {
  const invoices = [doc('S-1', '2026-02-01', [line(10000, 8.1)]), doc('S-2', '2026-03-01', [line(400, 0)])];
  const { w, state } = await openBooks({ config: { vatMethod: 'saldo', saldoRate: 6.2 }, invoices });
  const data = w.computeAccountingData(2026, 1);
  assert.equal(data.method, 'saldo');
  assert.equal(data.saldoBase, 10810);
  assert.equal(w.eval('round2')(data.totalVAT), 670.22);
  assert.equal(data.totalVATCharged, 810);
  const codes = byCode(w, data);
  assert.deepEqual(plain(codes), {
    200: [11210, null], 220: [400, null], 289: [400, null], 299: [10810, null], 323: [10810, 670.22], 399: [null, 670.22], '': [null, 810],
  });
  // In this method the turnovers include the VAT, as the net tax rate is charged on them.
  assert.equal(w.eval('_vatSummaryRows')(data)[0].label, 'Total turnover (gross)');
  // The document's detail adds up to the VAT charged, not to the net-tax-rate tax.
  const html = w.buildAccountingDocumentHTML(2026, 1);
  assert.match(html, /670\.22/);
  assert.match(html, /Total<\/td><td[^>]*>10’400\.00<\/td><td[^>]*>810\.00<\/td><td[^>]*>11’210\.00<\/td>/);
  // A net tax rate method without a rate: the warning and the effective figures.
  state.config.saldoRate = 0;
  state.accQuarter = 1;
  const eff = w.computeAccountingData(2026, 1);
  assert.equal(eff.method, 'effective');
  assert.equal(eff.totalVAT, 810);
  state.view = 'accounting';
  state.accTab = 'iva';
  w.render();
  const app = w.document.getElementById('app');
  assert.ok(app.querySelector('[data-acc-saldo-missing]'), 'the warning shows');
  assert.equal(app.querySelector('[data-acc-method]').dataset.accMethod, 'effective');
  assert.match(app.querySelector('[data-vat-code="399"]').textContent, /810\.00/);
});

test('the tab: the current quarter on the first visit, the warning naming the EUR invoice, the counters', async () => {
  const { w, state } = await openBooks();
  delete state.accQuarter;
  delete state.accYear;
  assert.deepEqual(plain(w.accSelectedPeriod()), { year: 2026, quarter: 2 });
  state.view = 'accounting';
  state.accTab = 'iva';
  w.render();
  const app = w.document.getElementById('app');
  assert.equal(app.querySelector('[data-acc-quarter="2"]').getAttribute('aria-pressed'), 'true');
  assert.deepEqual([...app.querySelectorAll('[data-acc-vat-warning]')].map((p) => p.textContent),
    ['F-4 in EUR is left out of the return: the books are kept in CHF.']);
  assert.match(app.querySelector('[data-acc-count="credit-notes"]').textContent, /1/);
  assert.deepEqual([...app.querySelectorAll('[data-vat-code]')].map((r) => r.dataset.vatCode), ['200', '220', '289', '299', '313', '303', '399']);
  // The whole year stays selected, and the exports take it.
  w._accSetVatQuarter(0);
  assert.deepEqual(plain(w.accSelectedPeriod()), { year: 2026, quarter: 0 });
  assert.equal(w.document.getElementById('app').querySelector('[data-acc-quarter="0"]').getAttribute('aria-pressed'), 'true');
  for (const bad of ['x', 7, -1, 2.5]) {
    state.accQuarter = bad;
    assert.equal(w.accSelectedPeriod().quarter, 0, String(bad));
  }
});

test('the how-to block opens the tax administration\'s pages in the interface\'s language, Spanish in English', async () => {
  const { w, state } = await openBooks();
  const opened = [];
  w.eval('openExternal = (u) => { window.__opened.push(u); return Promise.resolve(true); }');
  w.__opened = opened;
  state.view = 'accounting';
  state.accTab = 'iva';
  for (const [lang, own] of [['it', 'it'], ['fr', 'fr'], ['de', 'de'], ['en', 'en'], ['es', 'en']]) {
    state.lang = lang;
    w.render();
    opened.length = 0;
    // The window runs no markup handlers: each button's own, as it stands.
    for (const page of ['eportal', 'info']) w.eval(w.document.querySelector(`#app [data-vat-link="${page}"]`).getAttribute('onclick'));
    assert.equal(opened.length, 2, lang);
    for (const url of opened) assert.match(url, new RegExp(`^https://www\\.estv\\.admin\\.ch/estv/${own}/[a-z/-]+\\.html$`), lang);
    if (own === 'de') assert.deepEqual(opened, ['https://www.estv.admin.ch/estv/de/home/die-estv/e-dienste-estv.html', 'https://www.estv.admin.ch/estv/de/home/mehrwertsteuer/abrechnen-mwst/mwst-abrechnung-online.html']);
    assert.notEqual(opened[0], opened[1]);
  }
});

// Compares with a stored reference file. The references were checked by a
// person against the worked quarter above; the program's output never
// rewrites them: a change of the export is a change of the reference, made
// and checked by hand.
function assertReference(bytes, name) {
  const file = join(FIXTURES, name);
  assert.equal(bytes.toString('utf8'), readFileSync(file, 'utf8'), name);
  assert.deepEqual(bytes, readFileSync(file), name);
}

test('the CSV export: BOM, semicolons, LF rows, two decimals with a point, formulas guarded, as the reference', async () => {
  const { w, toasts, saved, host } = await openBooks();
  host('/home/u/iva.csv');
  await w.exportAccountingCSV();
  assert.deepEqual(toasts, [{ msg: 'CSV downloaded', kind: 'ok' }]);
  assert.equal(saved[0].opts.defaultPath, 'tarnel-iva-2026-Q2.csv');
  assert.deepEqual(plain(saved[0].opts.filters), [{ name: 'CSV', extensions: ['csv'] }]);
  const bytes = saved[1].bytes;
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const text = bytes.toString('utf8');
  assert.ok(!text.includes('\r'), 'rows end in LF alone');
  assert.match(text, /\n2026-06-01;INV;F-6;'=cmd;Bellinzona;;CHF;-250\.00;-6\.50;2\.6;-256\.50;open;\n/);
  assert.match(text, /\n2026-04-10;INV;F-1;Rossi SA;Lugano;CHE-123\.456\.789 MWST;CHF;100\.00;8\.10;8\.1;108\.10;open;first second\n/);
  assert.ok(!text.includes('F-4'), 'the EUR invoice is not written');
  assertReference(bytes, 'vat-2026-Q2.csv');
});

test('the .doc export as the reference; a dismissed save dialog shows no toast', async () => {
  const { w, toasts, saved, host } = await openBooks();
  host('/home/u/iva.doc');
  await w.exportAccountingDocx();
  assert.deepEqual(toasts, [{ msg: 'DOCX document exported', kind: 'ok' }]);
  assert.equal(saved[0].opts.defaultPath, 'tarnel-iva-2026-Q2.doc');
  assertReference(saved[1].bytes, 'vat-2026-Q2.doc');

  host(null);
  await w.exportAccountingCSV();
  await w.exportAccountingDocx();
  assert.equal(toasts.length, 1, 'no toast after a dismissed dialog');
  // A failed write is shown.
  w.__SHELL__.dialog.save = async () => '/ro/iva.csv';
  w.__SHELL__.fs.writeFile = async () => { throw new Error('Permission denied'); };
  await w.exportAccountingCSV();
  assert.deepEqual(toasts.at(-1), { msg: 'Permission denied', kind: 'err' });
});

test('documents: the books currency in the headers, markup in the company name as text', async () => {
  const EVIL = '<img src=x onerror="window.__pwned=1">"&\'';
  const { w } = await openBooks({ config: { name: EVIL, currency: 'EUR' }, invoices: [doc('E-1', '2026-04-01', [line(100, 8.1)], { currency: 'EUR' })] });
  for (const html of [w.buildAccountingDocumentHTML(2026, 2), w.buildBilancioDocumentHTML(2026), w.buildCEDocumentHTML(2026)]) {
    const box = w.document.createElement('div');
    box.innerHTML = html;
    assert.equal(box.querySelector('[data-doc-company]').textContent, EVIL);
    assert.equal(box.querySelector('img'), null);
    assert.ok(!html.includes('CHF'), 'no fixed CHF');
    assert.match(html, /EUR/);
  }
  assert.match(w.buildAccountingDocumentHTML(2026, 2), /Turnover \(EUR\)/);
  assert.match(w.buildBilancioDocumentHTML(2026), /31\.12\.2025 EUR/);
});

test('the balance sheet document: prior-year subtotal, the second red note, the frame title without a name', async () => {
  // Openings that do not balance: the prior year of 2026 is unbalanced.
  const { w, state } = await openBooks({
    config: { name: '' },
    invoices: [],
    openings: { date: '2025-01-01', balances: { 1020: 1000, 2800: -900 } },
    journal: [{ id: 'j1', date: '2026-03-01', doc: '', description: 'x', source: 'manual', lines: [{ account: '2800', debit: 0, credit: 100 }, { account: '1020', debit: 0, credit: 0 }] }],
  });
  const bs = Accounting.buildBilancio(state, w.calcInvoice, 2026);
  const html = w.buildBilancioDocumentHTML(2026);
  const box = w.document.createElement('div');
  box.innerHTML = html;
  const sub = box.querySelector('[data-doc-subtotal="circolante"]');
  assert.ok(sub, 'a subtotal row');
  assert.equal(sub.children[2].textContent, '1’000.00', 'the prior-year subtotal is printed');
  assert.equal(bs.previous.balanced, false);
  assert.equal(Boolean(box.querySelector('[data-doc-note="previous"]')), true, 'the second red note');
  assert.equal(Boolean(box.querySelector('[data-doc-note="current"]')), !bs.current.balanced);

  // Without print-preview windows the frame prints, titled "Tarnel — " and the label and year.
  let printed = 0;
  w.__SHELL__ = undefined;
  state.accBsYear = 2026;
  const clock = installFakeClock(w);
  try {
    await w.eval('exportBilancioPDF')();
    const frame = w.document.getElementById('print-iframe');
    assert.equal(frame.contentDocument.title, 'Tarnel — Balance sheet 2026');
    frame.contentWindow.print = () => { printed += 1; };
    // The frame prints once its document has had its time to lay out.
    const [delay] = clock.pending();
    await clock.advance(delay);
    assert.equal(printed, 1);
  } finally {
    clock.restore();
  }

  state.config.name = '<b>X</b>';
  await w.eval('exportBilancioPDF')();
  const again = w.document.getElementById('print-iframe');
  assert.equal(again.contentDocument.title, '<b>X</b> — Balance sheet 2026');
  assert.equal(again.contentDocument.querySelector('b'), null, 'the name is text in the header');
  assert.equal(again.contentDocument.querySelector('[data-doc-company]').textContent, '<b>X</b>');
  assert.equal(w.document.querySelectorAll('#print-iframe').length, 1, 'the earlier frame is replaced');
});
