// The VAT tab in a real browser: the current quarter on the first visit,
// the quarter and year buttons through their inline handlers, the figures
// by form code, the warning for a document in another currency, and the
// CSV export of exactly the period shown through a stubbed save dialog;
// without a host that opens windows, the PDF button prints the document
// from a hidden frame. Leaves screenshots for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import Accounting from '../../src/books/engine/accounting.js';
import { launchBrowser, openPage, pauseClockSoon, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const line = (price, vatRate) => ({ description: 'Consulenza', qty: 1, price, vatRate });
const VAULT = {
  config: { ...SAMPLE_CONFIG, currency: 'CHF', accountingMode: 'pmi', accounting: { enabled: true, accounts: null } },
  clients: [{ id: 'c1', name: 'Bianchi SA', country: 'CH' }],
  invoices: [
    { id: 'i1', kind: 'invoice', number: 'F-2025-0007', clientId: 'c1', date: '2025-08-10', items: [line(100, 8.1)], status: 'open' },
    { id: 'n1', kind: 'credit_note', number: 'NC-2025-0001', clientId: 'c1', date: '2025-09-01', items: [line(20, 8.1)], status: 'paid' },
    { id: 'i2', kind: 'invoice', number: 'F-2025-0008', clientId: 'c1', date: '2025-09-02', items: [line(1000, 8.1)], currency: 'EUR', status: 'open' },
    { id: 'i3', kind: 'invoice', number: 'F-2025-0002', clientId: 'c1', date: '2025-02-02', items: [line(400, 0)], status: 'open' },
  ],
  accounts: Accounting.defaultChart('en').map((r) => ({ number: r.number, name: r.name, id: 'acct-' + r.number })),
  journal: [],
};

let browser;
before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the VAT tab: the current quarter, the buttons, the codes, the warning and the CSV of the period shown', async () => {
  const { page, problems } = await openPage(browser);
  await page.clock.install({ time: new Date('2025-09-15T10:00:00') });
  await page.addInitScript((v) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', 'en');
  }, VAULT);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && window.Tarnel && window.Tarnel.Accounting
    && !document.querySelector('#app .tn-splash'));
  await page.click('.app-nav button[onclick="goto(\'accounting\')"]');
  await page.locator('.acc-vat').waitFor();
  const pressed = () => page.$eval('[data-acc-quarter][aria-pressed="true"]', (b) => b.dataset.accQuarter);
  const codes = () => page.$$eval('[data-vat-code]', (rows) => rows.map((r) => [r.dataset.vatCode, ...[...r.cells].slice(2).map((c) => c.textContent)]));
  assert.equal(await pressed(), '3');
  assert.deepEqual(await codes(), [
    ['200', 'CHF 80.00', '—'], ['220', 'CHF 0.00', '—'], ['289', 'CHF 0.00', '—'], ['299', 'CHF 80.00', '—'],
    ['303', 'CHF 80.00', 'CHF 6.48'], ['399', '—', 'CHF 6.48'],
  ]);
  assert.deepEqual(await page.$$eval('[data-acc-vat-warning]', (ps) => ps.map((p) => p.textContent)),
    ['F-2025-0008 in EUR is left out of the return: the books are kept in CHF.']);
  await page.screenshot({ path: join(SCREENS, 'vat-tab.png'), fullPage: true });

  await page.click('[data-acc-quarter="1"]');
  assert.equal(await pressed(), '1');
  assert.deepEqual((await codes()).map((r) => r.slice(0, 2)), [['200', 'CHF 400.00'], ['220', 'CHF 400.00'], ['289', 'CHF 400.00'], ['299', 'CHF 0.00'], ['399', '—']]);
  await page.click('[data-acc-quarter="0"]');
  assert.equal(await pressed(), '0');
  assert.equal((await codes())[0][1], 'CHF 480.00');

  // The CSV of the whole year, saved through the host's dialog.
  await page.evaluate(() => {
    window.__saved = [];
    window.__SHELL__ = {
      dialog: { save: async (o) => { window.__saved.push(o.defaultPath); return '/tmp/x.csv'; } },
      fs: { writeFile: async (p, bytes) => { window.__saved.push(new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes)); } },
    };
  });
  await page.click('[data-acc-export="csv"]');
  await page.waitForFunction(() => window.__saved.length === 2);
  const [name, csv] = await page.evaluate(() => window.__saved);
  assert.equal(name, 'tarnel-iva-2025.csv');
  assert.match(csv, /^\ufeff# VAT summary — 2025\n/);
  assert.match(csv, /\n200;Total turnover \(excluding VAT\);480\.00;\n/);
  assert.ok(!csv.includes('F-2025-0008'));

  // A year chosen in the select.
  await page.selectOption('[data-acc-year]', '2024');
  assert.ok(await page.$('[data-acc-no-data]'), 'no invoices in 2024');
  assert.deepEqual(problems, []);
});

test('without a multi-window host the VAT return prints from a hidden frame that goes away afterwards', async () => {
  const { page, problems } = await openPage(browser);
  await page.clock.install({ time: new Date('2025-09-15T10:00:00') });
  await page.addInitScript((v) => {
    localStorage.setItem('tarnel-v2', JSON.stringify({ ...v, config: { ...v.config, name: 'Bianchi <b>& Co</b>' } }));
    localStorage.setItem('tarnel-v2:lang', 'en');
  }, VAULT);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && window.Tarnel && window.Tarnel.Accounting
    && !document.querySelector('#app .tn-splash'));
  await page.click('.app-nav button[onclick="goto(\'accounting\')"]');
  await page.locator('.acc-vat').waitFor();
  // The fake clock stops here, so that the print waits for runFor below.
  await pauseClockSoon(page);
  await page.click('[data-acc-export="pdf"]');
  await page.waitForFunction(() => document.getElementById('print-iframe'));
  const framed = await page.evaluate(() => {
    const frame = document.getElementById('print-iframe');
    window.__printed = 0;
    frame.contentWindow.print = () => { window.__printed += 1; };
    const doc = frame.contentDocument;
    return {
      title: doc.title,
      company: doc.body.textContent.includes('Bianchi <b>& Co</b>'),
      page: doc.querySelector('style').textContent,
      rows: [...doc.querySelectorAll('tr')].map((r) => [...r.cells].map((c) => c.textContent.trim()).join(' ')).filter((r) => /^(200|303|399)/.test(r)),
      hidden: getComputedStyle(frame).visibility,
    };
  });
  assert.equal(framed.title, 'Bianchi b& Co/b — VAT 2025-Q3');
  assert.equal(framed.company, true, 'the company name is text, not markup');
  assert.match(framed.page, /@page\s*\{\s*size:\s*A4;\s*margin:\s*18mm/);
  assert.deepEqual(framed.rows, ['200 Total turnover (excluding VAT) 80.00 —', '303 Standard rate (8.1%) 80.00 6.48', '399 Total VAT due — 6.48']);
  assert.equal(framed.hidden, 'hidden');
  await page.clock.runFor(400);
  assert.equal(await page.evaluate(() => window.__printed), 1, 'the print dialog opened');
  await page.clock.runFor(2100);
  assert.equal(await page.$('#print-iframe'), null, 'the frame is removed');
  assert.deepEqual(problems, []);
});
