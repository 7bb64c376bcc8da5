// The import tab in a real browser: the two start cards, a Banana file
// chosen through the file input and its summary with the four parts, the
// apply and its result; the bexio token phase with its password field.
// Leaves screenshots for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const VAULT = {
  config: { ...SAMPLE_CONFIG, currency: 'CHF', accountingMode: 'pmi', accounting: { enabled: false, accounts: null } },
  clients: [], invoices: [], accounts: [], journal: [],
};
const jl = (...v) => v.map((x) => JSON.stringify(x)).join('\n');
const BANANA = jl(
  { table: 'Accounts', 'column-names': ['Account', 'Description', 'BClass', 'Opening', 'OrganisationName'] },
  ['1000', 'Cassa', '1', '500', ''], ['2800', 'Capitale', '2', '-500', ''], ['3200', 'Ricavi', '4', '', ''],
  ['1100', 'Rossi SA', '1', '', 'Rossi SA'], ['.10', 'Centro', '', '', ''],
  { table: 'Transactions', 'column-names': ['Date', 'Doc', 'Description', 'AccountDebit', 'AccountCredit', 'Amount'] },
  ['2025-02-03', '1', 'Vendita', '1100', '3200', '100'],
);

let browser;
before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the import tab: start cards, a Banana file through the input, summary, result; the bexio token phase', async () => {
  const { page, problems } = await openPage(browser);
  await page.addInitScript((v) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', 'en');
  }, VAULT);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && window.Tarnel && window.Tarnel.Banana
    && !document.querySelector('#app .tn-splash'));
  await page.evaluate(() => { goto('accounting'); setAccTab('migrazione'); });
  await page.locator('[data-mig="banana-start"]').waitFor();
  assert.ok(await page.locator('[data-mig="bexio-start"]').isVisible());
  await page.screenshot({ path: join(SCREENS, 'migration-start.png'), fullPage: true });

  await page.setInputFiles('#mig-banana-file', { name: 'books.jcsv', mimeType: 'text/plain', buffer: Buffer.from(BANANA) });
  await page.locator('[data-mig="banana-summary"]').waitFor();
  assert.deepEqual(await page.$$eval('[data-mig-opt]', (xs) => xs.map((x) => [x.dataset.migOpt, x.checked])),
    [['piano', true], ['giornale', true], ['aperture', true], ['clienti', true]]);
  assert.match(await page.locator('[data-mig="banana-summary"]').textContent(), /1 unusable row was skipped/);
  await page.screenshot({ path: join(SCREENS, 'migration-banana-summary.png'), fullPage: true });
  await page.uncheck('[data-mig-opt="clienti"]');
  await page.click('#mig-banana-execute');
  await page.locator('[data-mig="banana-done"]').waitFor();
  const done = await page.locator('[data-mig="banana-done"]').textContent();
  assert.match(done, /Accounts added: 4.*Entries added: 1.*Opening balances added: 2.*Clients added: 0/);
  assert.deepEqual(await page.evaluate(() => [state.clients.length, state.journal.length, state.config.accounting.enabled]), [0, 1, true]);
  await page.screenshot({ path: join(SCREENS, 'migration-banana-done.png'), fullPage: true });

  await page.evaluate(() => { accBananaClose(); accBexioOpen(); });
  await page.locator('#mig-bexio-token[type="password"]').waitFor();
  await page.screenshot({ path: join(SCREENS, 'migration-bexio-token.png'), fullPage: true });
  assert.deepEqual(problems, []);
});
