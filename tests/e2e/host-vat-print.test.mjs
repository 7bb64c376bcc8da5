// The VAT return and the balance sheet through the real host: each opens a
// print-preview window that builds the PDF and saves it where the scripted
// save dialog says. The figures are read back from the PDF's text layer
// with pdftotext, and the first page is kept as PNG for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, sleep, startHostSession, windowOpenedBy } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const PAGE = 'tarnel://localhost/index.html';
const SCREENS = join(PAGE_DIR, '..', 'screens');
const home = makeHome();
let host;
let mainHandle;

const LOADED = `for (let i = 0; i < 200 && !(_startLoaded && window.Tarnel && window.Tarnel.Accounting); i++) await new Promise((r) => setTimeout(r, 25));
  if (!_startLoaded) throw new Error('the vault did not load');`;

const CONFIG = {
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  currency: 'CHF', vatRate: 8.1, vatNumber: 'CHE-116.281.710 IVA', accounting: { enabled: true, accounts: null }, accountingMode: 'pmi',
};
const CLIENT = { id: 'c1', name: 'Patriziato di Gordevio', city: 'Gordevio', country: 'CH' };
const doc = (id, date, price, vatRate, over = {}) => ({
  id, number: id, date, clientId: 'c1', status: 'open', items: [{ description: 'Consulenza', qty: 1, price, vatRate }], ...over,
});
const INVOICES = [
  doc('F-2026-0001', '2026-04-10', 100, 8.1),
  doc('NC-2026-0001', '2026-05-02', 20, 8.1, { kind: 'credit_note', status: 'paid' }),
  doc('F-2026-0002', '2026-06-30', 500, 0, { status: 'paid', paidAt: '2026-06-30' }),
];

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  mainHandle = await host.handle();
  const ok = await host.execute(`${LOADED}
    const [cfg, client, invoices] = arguments;
    state.lang = 'en';
    state.config = { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG)), ...cfg };
    state.clients = [client];
    state.invoices = invoices;
    state.accounts = window.Tarnel.Accounting.defaultChart('en');
    normalizeData();
    state.accYear = 2026;
    state.accQuarter = 2;
    state.accBsYear = 2026;
    return saveState();`, [CONFIG, CLIENT, INVOICES]);
  assert.notEqual(ok, false);
});

after(async () => {
  await host?.close();
  home.remove();
});

// Runs `action` in the main window, waits for the print-preview window it
// opens, saves its PDF to `name` and returns the rendered document's text
// (blanks collapsed), the window title and the file.
async function printToPdf(action, name) {
  await host.switchTo(mainHandle);
  const handle = await windowOpenedBy(host, action);
  assert.ok(handle, 'a print-preview window opened');
  await host.switchTo(handle);
  const end = Date.now() + 90000;
  for (;;) {
    const s = await host.execute(`const msg = document.querySelector('#_pp_status [data-pp-message]');
      return { toolbar: !!document.querySelector('.pp-toolbar'), message: msg ? msg.textContent : null };`);
    if (s.toolbar) break;
    assert.ok(Date.now() < end, 'the preview did not settle: ' + JSON.stringify(s));
    await sleep(150);
  }
  const target = join(SCREENS, name);
  const label = await host.execute(`const [path] = arguments;
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [path] });
    const btn = document.querySelector('[data-pp="save"]');
    const before = btn.textContent;
    btn.click();
    for (let i = 0; i < 200 && btn.textContent === before; i++) await new Promise((r) => setTimeout(r, 50));
    return document.title;`, [target]);
  assert.ok(existsSync(target), 'the PDF was saved');
  assert.equal(readFileSync(target).subarray(0, 5).toString(), '%PDF-');
  run('pdftoppm', ['-r', '70', '-png', '-f', '1', '-l', '1', target, target.replace(/\.pdf$/, '')]);
  const text = run('pdftotext', ['-layout', target, '-']).replace(/\s+/g, ' ');
  assert.match(run('pdfinfo', [target]), /^Pages:\s+1$/m);
  assert.match(run('pdfinfo', [target]), /Page size:\s+595\.2\d x 841\.8\d pts/);
  assert.ok(run('pdfimages', ['-list', target]).split('\n').slice(2).some((l) => /\bjpeg\b/.test(l)), 'the page image');
  return { text, title: label, file: target };
}

test('the VAT return of a quarter prints to a PDF that carries its figures', async () => {
  const { text, title } = await printToPdf('await exportAccountingPDF()', 'vat-2026-Q2.pdf');
  assert.equal(title, 'tarnel-iva-2026-Q2.pdf');
  const rows = {
    200: /200 ?Total turnover \(excluding VAT\) ?580\.00/, 220: /220 ?Zero rate \/ exempt \(0%\) ?500\.00/,
    299: /299 ?Taxable turnover \(200 less 289\) ?80\.00/, 303: /303 ?Standard rate \(8\.1%\) ?80\.00 ?6\.48/,
    399: /399 ?Total VAT due ?— ?6\.48/,
  };
  for (const [code, re] of Object.entries(rows)) assert.match(text, re, `code ${code} in:\n${text}`);
  // The credit note's row, its minus signs written as the PDF font has them.
  assert.match(text, /NC-2026-0001 Patriziato di Gordevio -20\.00 -1\.62 -21\.62/);
  assert.match(text, /Studio Rossi Sagl/);
});

test('the balance sheet prints to a PDF that carries its figures', async () => {
  const { text, title } = await printToPdf('await exportBilancioPDF()', 'bilancio-2026.pdf');
  assert.equal(title, 'tarnel-bilancio-2026.pdf');
  assert.match(text, /Balance sheet/);
  assert.match(text, /31\.12\.2026 CHF/);
  // The paid export is in the bank, the open invoice less the credit note in receivables.
  assert.match(text, /Cash and cash equivalents ?500\.00/);
  assert.match(text, /Trade receivables ?86\.48/);
});

// The worked quarter: 303 6'909.92, 313 376.50, 343 440.00 and 220 2'500.00,
// the VAT charged rounded per document.
const WORKED = [
  doc('F-2026-0011', '2026-01-12', 2075, 8.1),
  { ...doc('F-2026-0012', '2026-02-03', 4834.92, 8.1), items: [
    { description: 'Consulenza', qty: 1, price: 4834.92, vatRate: 8.1 }, { description: 'Libri', qty: 1, price: 376.5, vatRate: 2.6 },
  ] },
  doc('F-2026-0013', '2026-02-20', 440, 3.8),
  doc('F-2026-0014', '2026-03-31', 2500, 0),
];

test('the worked quarter prints every code as the form adds them up', async () => {
  await host.switchTo(mainHandle);
  await host.execute(`const [invoices] = arguments;
    state.invoices = invoices;
    state.accQuarter = 1;
    return saveState();`, [WORKED]);
  const { text, title } = await printToPdf('await exportAccountingPDF()', 'vat-2026-Q1.pdf');
  assert.equal(title, 'tarnel-iva-2026-Q1.pdf');
  const rows = [
    /200 ?Total turnover \(excluding VAT\) ?10’226\.42 ?—/, /220 ?Zero rate \/ exempt \(0%\) ?2’500\.00 ?—/,
    /289 ?Total deductions \(exempt supplies and exports\) ?2’500\.00 ?—/, /299 ?Taxable turnover \(200 less 289\) ?7’726\.42 ?—/,
    /313 ?Reduced rate \(2\.6%\) ?376\.50 ?9\.79/, /343 ?Special rate \(3\.8%\) ?440\.00 ?16\.72/,
    /303 ?Standard rate \(8\.1%\) ?6’909\.92 ?559\.71/, /399 ?Total VAT due ?— ?586\.22/,
  ];
  for (const re of rows) assert.match(text, re, `${re} in:\n${text}`);
});
