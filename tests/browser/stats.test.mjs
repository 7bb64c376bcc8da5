// The statistics view in a real browser on a fixture year: the headline,
// the metric cards, the chart in its three granularities with the tooltip
// that turns left near the right edge of the window, the top clients and
// the empty state of a vault that holds only a template. Leaves
// screenshots for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const HOSTILE = '<img src=x onerror=alert(1)>';

const item = (price) => [{ description: 'Lavoro', qty: 1, price, vatRate: 8.1 }];
let seq = 0;
const doc = (date, price, fields = {}) => {
  seq += 1;
  return { id: 'd' + seq, kind: 'invoice', number: 'F-' + seq, clientId: 'c1', date, dueDate: '2099-01-01', status: 'open', items: item(price), ...fields };
};

function yearVault() {
  return {
    config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', welcomeDismissed: true, tutorialDismissed: true, lastBackupTs: Date.parse('2026-06-10T10:00:00') },
    clients: [
      { id: 'c1', name: 'Bianchi SA', city: 'Lugano' },
      { id: 'c2', name: HOSTILE, city: 'Bellinzona' },
      { id: 'c3', name: 'Verdi Sagl' },
    ],
    invoices: [
      doc('2026-01-15', 1200, { status: 'paid' }),
      doc('2026-02-10', 800, { status: 'paid', clientId: 'c2' }),
      doc('2026-03-03', 2500, { status: 'paid', clientId: 'c3' }),
      doc('2026-04-20', 1800, { dueDate: '2026-05-20' }),
      doc('2026-05-05', 3100, { status: 'paid' }),
      doc('2026-06-02', 900),
      doc('2026-06-08', 400, { status: 'paid', clientId: 'c2' }),
      doc('2026-05-12', 300, { kind: 'credit_note', clientId: 'c1' }),
      doc('2025-11-03', 4000, { status: 'paid' }),
      doc('2023-03-01', 700, { status: 'paid' }),
      doc('2026-06-01', 99999, { isTemplate: true }),
    ],
  };
}

let browser;
before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

async function start(vault, viewport) {
  const opened = await openPage(browser, viewport ? { viewport } : {});
  const { page } = opened;
  page.on('dialog', (d) => { opened.problems.push('dialog: ' + d.message()); d.dismiss(); });
  await page.clock.setFixedTime(new Date('2026-06-10T10:00:00'));
  await page.addInitScript((v) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', 'it');
    localStorage.setItem('tarnel-v2:lastBackup', String(Date.parse('2026-06-10T10:00:00')));
  }, vault);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => !document.querySelector('#app .tn-splash') && document.querySelector('.app-nav'));
  await page.click('.app-nav button[onclick="goto(\'stats\')"]');
  await page.locator('.stats-page').waitFor();
  await page.evaluate(() => document.fonts.ready);
  return opened;
}

test('the statistics of a fixture year, its chart, tooltip and top clients', async () => {
  const { page, problems, context } = await start(yearVault());
  const t = (key) => page.evaluate((k) => t(k), key);

  // Collected: 1200 + 800 + 2500 + 3100 + 400 paid, with 8.1 % VAT; the
  // credit note, set against no invoice, takes nothing off money that came in.
  assert.equal(await page.textContent('[data-stats="net"]'), 'CHF 8’648.00');
  assert.match(await page.textContent('.stats-head-vs'), /^vs 2025: CHF 4’324\.00 ↑ \+100\.0%$/);
  assert.equal((await page.$$('.stats-metric')).length, 4);

  // Month view: 12 columns, the current one last; the template is nowhere.
  const cols = page.locator('.stats-chart .stats-col');
  assert.equal(await cols.count(), 12);
  assert.doesNotMatch(await page.content(), /99’999|108’098/);
  assert.deepEqual(await page.$$eval('.stats-grid-label', (els) => els.map((e) => e.textContent)), ['0', '1.3k', '2.5k', '3.8k', '5k']);
  await page.screenshot({ path: join(SCREENS, 'stats-month.png'), fullPage: true });

  // The tooltip: lines as text, right of the pointer, left of it near the edge.
  const tip = page.locator('#stats-tooltip');
  await page.locator('.stats-chart').scrollIntoViewIfNeeded();
  const box = await cols.nth(4).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 20);
  await tip.waitFor({ state: 'visible' });
  const lines = await tip.locator('div').allTextContents();
  assert.deepEqual(lines, ['nov 2025 — CHF 4’324.00', `${await t('stats.legend_paid')}: CHF 4’324.00`]);
  const mouseX = box.x + box.width / 2;
  const right = await tip.boundingBox();
  assert.ok(right.x >= mouseX + 13, `tooltip to the right (${right.x} vs ${mouseX})`);
  await page.screenshot({ path: join(SCREENS, 'stats-tooltip.png') });
  // May: paid and the credit note on their own lines.
  const may = await cols.nth(10).boundingBox();
  await page.mouse.move(may.x + may.width / 2, may.y + may.height - 20);
  assert.deepEqual(await tip.locator('div').allTextContents(), ['mag 2026 — CHF 3’351.10', `${await t('stats.legend_paid')}: CHF 3’351.10`, `${await t('stats.legend_cn')}: −CHF 324.30`]);
  const last = await cols.nth(11).boundingBox();
  const lastX = last.x + last.width / 2 + 10;
  await page.mouse.move(lastX, last.y + last.height - 20);
  const left = await tip.boundingBox();
  assert.ok(left.x + left.width <= lastX - 13, `tooltip to the left near the edge (${left.x + left.width} vs ${lastX})`);
  const viewport = page.viewportSize();
  assert.ok(left.x + left.width + 12 <= viewport.width);
  await page.screenshot({ path: join(SCREENS, 'stats-tooltip-left.png') });
  await page.mouse.move(5, 5);
  await tip.waitFor({ state: 'hidden' });

  // The top clients: the hostile name as text; a click opens the client.
  const names = await page.$$eval('.stats-client-name', (els) => els.map((e) => e.firstChild.textContent.trim()));
  assert.deepEqual(names, ['Bianchi SA', 'Verdi Sagl', HOSTILE]);
  assert.equal(await page.locator('#app img[src="x"]').count(), 0);

  // Week and year views.
  await page.getByRole('button', { name: await t('stats.gran_week'), exact: true }).click();
  assert.equal(await cols.count(), 12);
  assert.deepEqual(await page.$$eval('.stats-period', (els) => [els[0].textContent, els[11].textContent]), ['23.03', '08.06']);
  await page.getByRole('button', { name: await t('stats.gran_year'), exact: true }).click();
  assert.deepEqual(await page.$$eval('.stats-period', (els) => els.map((e) => e.textContent)), ['2022', '2023', '2024', '2025', '2026']);
  await page.screenshot({ path: join(SCREENS, 'stats-year.png'), fullPage: true });

  await page.locator('.stats-client').first().click();
  await page.waitForFunction(() => state.view === 'client-detail' && state.currentClientId === 'c1');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a vault of templates only shows the empty state', async () => {
  const vault = yearVault();
  vault.invoices = vault.invoices.filter((d) => d.isTemplate);
  const { page, problems, context } = await start(vault);
  assert.equal(await page.locator('.stats-page .empty-state').count(), 1);
  assert.equal(await page.locator('.stats-chart').count(), 0);
  await page.screenshot({ path: join(SCREENS, 'stats-empty.png') });
  assert.deepEqual(problems, []);
  await context.close();
});
