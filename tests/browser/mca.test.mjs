// The patriziato's consuntivo, budget and account-card tabs in a real
// browser: a year of MCA2 books through both tabs, the budget editor that
// keeps the focus while typing, the year switch that asks before dropping
// unsaved changes, and the budget years of an empty vault. Leaves
// screenshots of each tab for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { assembleModule } from '../../scripts/build-page.mjs';
import { launchBrowser, openPage, pauseClockSoon, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const L = (account, debit, credit) => ({ account, debit, credit });
const MODE = { accountingMode: 'patriziato', accounting: { enabled: true, accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' } } };
const CONFIG = { name: 'Patriziato di Gandria', street: 'Contrada', number: '1', zip: '6978', city: 'Gandria', country: 'CH', currency: 'CHF', tutorialDismissed: true, ...MODE };

let browser;
let chart;
let work;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tarnel-mca-browser-'));
  const file = join(work, 'mca2-piano.mjs');
  writeFileSync(file, assembleModule('mca2-piano'));
  const piano = (await import(pathToFileURL(file).href)).default;
  chart = piano.mca2Accounts().map((a) => ({ number: a.number, name: a.name, mca2: true, id: 'acct-' + a.number }));
  browser = await launchBrowser();
  mkdirSync(SCREENS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A year of patriziato books: openings on 1 January 2025, wood sold,
// wages and a forest road, and a budget for 2025.
const yearVault = () => ({
  config: CONFIG,
  accounts: chart,
  openings: { date: '2025-01-01', balances: { 1002: 20000, 2999: -20000 } },
  journal: [
    { id: 'je-1', n: 1, date: '2025-02-10', doc: 'V-1', description: 'Vendita legna', source: 'manual', lines: [L('1002', 12000, 0), L('4250', 0, 12000)] },
    { id: 'je-2', n: 2, date: '2025-03-31', doc: 'S-1', description: 'Salari forestali', source: 'manual', lines: [L('3000', 7000, 0), L('1002', 0, 7000)] },
    { id: 'je-3', n: 3, date: '2025-06-15', doc: 'S-2', description: 'Salari estivi', source: 'manual', lines: [L('3000', 3000, 0), L('1002', 0, 3000)] },
  ],
  journalMeta: { seq: 3, reg: {} },
  budget: { 2025: { 3000: 9500, 4250: 11000 } },
});

async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
}

async function shot(page, name, fullPage = true) {
  await settle(page);
  await page.screenshot({ path: join(SCREENS, name), fullPage });
}

async function start(vault, tab) {
  const opened = await openPage(browser);
  const { page } = opened;
  page.on('dialog', (d) => d.dismiss());
  await page.clock.install({ time: new Date('2025-09-15T10:00:00') });
  await page.addInitScript((v) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarnel-v2', JSON.stringify(v));
      localStorage.setItem('tarnel-v2:lang', 'it');
      sessionStorage.setItem('seeded', '1');
    }
  }, vault);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && window.Tarnel && window.Tarnel.Mca2
    && window.Tarnel.Mca2Piano && !document.querySelector('#app .tn-splash'));
  await pauseClockSoon(page);
  await page.click('.app-nav button[onclick="goto(\'accounting\')"]');
  await page.click(`[data-acc-tab="${tab}"]`);
  return opened;
}

const cellsOf = (page, code) => page.$$eval(`.acc-content tr[data-mca-code="${code}"] td`, (tds) => tds.map((td) => td.textContent));
const figure = (page, key) => page.textContent(`#mca-prev-summary [data-mca-figure="${key}"]`);

test('the consuntivo of a year: statements at the chosen level, the summary, the year switch', async () => {
  const vault = yearVault();
  vault.journal.push({ id: 'je-4', n: 4, date: '2026-01-15', doc: 'S-3', description: 'Salari', source: 'manual', lines: [L('3000', 500, 0), L('1002', 0, 500)] });
  const { page, problems } = await start(vault, 'consuntivo');
  await page.selectOption('#mca-year', '2025');
  const tables = await page.$$eval('.mca-prospetto', (els) => els.map((e) => e.dataset.mcaSection));
  assert.deepEqual(tables, ['bilancio', 'ce']);
  const bank = await cellsOf(page, '1002');
  assert.equal(bank[0], '1002');
  assert.equal(bank[2], 'CHF 22’000.00');
  assert.deepEqual((await cellsOf(page, '3000')).slice(2), ['CHF 10’000.00', 'CHF 9’500.00', 'CHF 0.00']);
  assert.equal((await cellsOf(page, '2990'))[2], 'CHF 2’000.00', 'the year\'s result in equity');
  assert.equal(await page.locator('[data-mca-unbalanced]').count(), 0);
  assert.match(await page.textContent('[data-mca-riassunto]'), /CHF 2’000\.00/);
  // Every cell of the statements is drawn in a face the page loaded at that
  // weight and style, none made bold by the engine.
  const unloaded = await page.evaluate(async () => {
    await document.fonts.ready;
    const face = (family, weight, style) => [family.split(',')[0].trim().replace(/["']/g, ''), weight, style].join(' ');
    const loaded = new Set([...document.fonts].filter((f) => f.status === 'loaded').map((f) => face(f.family, f.weight, f.style)));
    return [...document.querySelectorAll('.mca-prospetto td, .mca-riassunto td')]
      .map((td) => [td.closest('tr').dataset.mcaCode, face(getComputedStyle(td).fontFamily, getComputedStyle(td).fontWeight, getComputedStyle(td).fontStyle)])
      .filter(([, f]) => !loaded.has(f));
  });
  assert.deepEqual(unloaded, []);
  // The cards' titles and help stand inside the card, in line with the cells.
  const insets = await page.$$eval('.mca-prospetto, .mca-riassunto', (cards) => cards.map((card) => {
    const start = (el) => el.getBoundingClientRect().left + parseFloat(getComputedStyle(el).paddingLeft) - card.getBoundingClientRect().left;
    return ['.acc-card-title', '.acc-help', 'td'].map((sel) => Math.round(start(card.querySelector(sel))));
  }));
  assert.equal(insets.length, 3);
  for (const [title, help, cell] of insets) {
    assert.ok(title >= 16, `the title starts ${title} px into its card`);
    assert.deepEqual([help, cell], [title, title]);
  }
  await shot(page, 'mca-consuntivo.png');

  await page.selectOption('#mca-level', '2');
  const shown = await page.$$eval('.acc-content tr[data-mca-code]', (rows) => rows.map((r) => r.dataset.mcaCode));
  assert.ok(shown.length > 0 && shown.every((c) => c.length <= 2), shown.join(','));
  await shot(page, 'mca-consuntivo-level2.png');

  // The next year carries the result into 2999 beside the prior year.
  await page.selectOption('#mca-level', '4');
  await page.selectOption('#mca-year', '2026');
  assert.match(await page.textContent('.acc-content .acc-eyebrow'), /2026/);
  assert.deepEqual((await cellsOf(page, '1002')).slice(2), ['CHF 21’500.00', 'CHF 22’000.00']);
  assert.deepEqual((await cellsOf(page, '2999')).slice(2), ['CHF 22’000.00', 'CHF 20’000.00']);
  assert.equal(await page.locator('[data-mca-unbalanced]').count(), 0);
  assert.deepEqual(problems, []);
});

test('the budget editor keeps the focus, saves, and asks before a year switch drops unsaved changes', async () => {
  const { page, problems } = await start(yearVault(), 'preventivo');
  assert.equal(await page.inputValue('#mca-budget-year'), '2025');
  assert.deepEqual(await page.$$eval('#mca-budget-year option', (os) => os.map((o) => o.value)), ['2026', '2025']);
  assert.equal(await page.inputValue('tr[data-mca-budget="3000"] input'), "9'500.00");
  assert.equal(await page.locator('[data-mca-unsaved]:visible').count(), 0);
  await shot(page, 'mca-preventivo.png', false);

  const cell = page.locator('tr[data-mca-budget="3000"] input');
  await cell.fill('');
  await cell.click();
  await page.keyboard.type("10'000");
  assert.equal(await page.evaluate(() => document.activeElement.closest('tr').dataset.mcaBudget), '3000', 'the focus stays');
  assert.equal(await page.locator('[data-mca-unsaved]:visible').count(), 2);
  assert.equal(await figure(page, 'spese_operative'), 'CHF 10’000.00');
  const revenue = page.locator('tr[data-mca-budget="4250"] input');
  await revenue.fill('12000');
  assert.equal(await figure(page, 'risultato_esercizio'), 'CHF 2’000.00');
  await page.keyboard.press('Tab');
  assert.equal(await revenue.inputValue(), "12'000.00", 'reformatted on leaving');

  // The switch asks; cancelling keeps the draft and the year.
  await page.selectOption('#mca-budget-year', '2026');
  await page.locator('#confirm-cancel').waitFor();
  assert.equal(await page.inputValue('#mca-budget-year'), '2025');
  await shot(page, 'mca-preventivo-discard.png', false);
  await page.click('#confirm-cancel');
  assert.equal(await page.inputValue('#mca-budget-year'), '2025');
  assert.equal(await page.inputValue('tr[data-mca-budget="3000"] input'), "10'000.00");
  assert.equal(await page.evaluate(() => state._budgetDraft.dirty), true);

  await page.click('.mca-prev-bar >> nth=0 >> button.btn-ink');
  assert.deepEqual(await page.evaluate(() => state.budget['2025']), { 3000: 10000, 4250: 12000 });
  assert.equal(await page.locator('[data-mca-unsaved]:visible').count(), 0);

  // Without unsaved changes the switch is at once.
  await page.selectOption('#mca-budget-year', '2026');
  assert.equal(await page.locator('#confirm-cancel').count(), 0);
  assert.equal(await page.inputValue('tr[data-mca-budget="3000"] input'), '');
  // The filter keeps the accounts whose code starts with the query.
  await page.fill('#mca-prev-filter', '425');
  await page.clock.runFor(300);
  const codes = await page.$$eval('tr[data-mca-budget]', (rows) => rows.map((r) => r.dataset.mcaBudget));
  assert.ok(codes.length > 0 && codes.every((c) => c.startsWith('425')), codes.join(','));
  assert.ok(codes.includes('4250'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'mca-prev-filter');
  assert.deepEqual(problems, []);
});

test('an empty patriziato vault offers this year and the next for the budget', async () => {
  const { page, problems } = await start({ config: CONFIG, accounts: chart }, 'preventivo');
  assert.deepEqual(await page.$$eval('#mca-budget-year option', (os) => os.map((o) => o.value)), ['2026', '2025']);
  assert.equal(await page.inputValue('#mca-budget-year'), '2025');
  assert.deepEqual(problems, []);
});

test('the account cards: the busiest accounts, then a card with its running balance', async () => {
  const { page, problems } = await start(yearVault(), 'schede');
  const quick = await page.$$eval('[data-mca-quick]', (bs) => bs.map((b) => b.dataset.mcaQuick));
  assert.deepEqual(quick, ['1002', '3000', '2999', '4250']);
  await shot(page, 'mca-schede-empty.png');
  await page.click('[data-mca-quick="1002"]');
  const rows = await page.$$eval('tr[data-mca-card-row]', (trs) => trs.map((tr) => tr.lastElementChild.textContent));
  assert.deepEqual(rows, ['CHF 20’000.00', 'CHF 32’000.00', 'CHF 25’000.00', 'CHF 22’000.00']);
  assert.equal(await page.inputValue('#mca-scheda-acc'), '1002');
  await shot(page, 'mca-scheda.png');
  assert.deepEqual(problems, []);
});
