// The guided tour, the welcome choice, the onboarding card and the Help tab
// in a real browser: a double click advances one card, back right after next
// does nothing, a reload on card 4 comes back to card 4 of 10, skipping asks
// first with no card under the question and lands on the list; the welcome
// choice stays away once there is a client, an invoice or an IBAN; the
// onboarding card's steps; the Help tab starts the tour over the settings
// page. Leaves screenshots for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, pauseClockSoon, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const NOW = Date.parse('2026-03-10T10:00:00');

let browser;
before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// The page on a vault seeded once (a reload keeps what the page saved).
async function start(vault) {
  const opened = await openPage(browser);
  const { page } = opened;
  page.on('dialog', (d) => { opened.problems.push('dialog: ' + d.message()); d.dismiss(); });
  await page.clock.install({ time: new Date(NOW) });
  await page.addInitScript((v) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarnel-v2', JSON.stringify(v));
      localStorage.setItem('tarnel-v2:lang', 'en');
      localStorage.setItem('tarnel-v2:lastBackup', String(Date.now()));
      sessionStorage.setItem('seeded', '1');
    }
  }, vault);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await ready(page);
  // Time stands still but for runFor: the clicks' timing is the test's.
  await pauseClockSoon(page);
  return opened;
}

async function ready(page) {
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && !document.querySelector('#app .tn-splash'));
  await page.evaluate(() => document.fonts.ready);
}

const stepLabel = (page) => page.textContent('.tour-step-label');
const fresh = (config = {}) => ({ config: { ...SAMPLE_CONFIG, tutorialDismissed: undefined, lastBackupTs: NOW, ...config }, clients: [], invoices: [] });

test('the welcome choice, then the tour: double clicks, back, a reload on card 4 and the skip question', async () => {
  const { page, problems, context } = await start(fresh());
  await page.locator('#welcome-choice-title').waitFor();
  await page.screenshot({ path: join(SCREENS, 'tutorial-welcome-choice.png'), animations: 'disabled' });
  await page.getByRole('button', { name: 'Yes, take the guided tour' }).click();
  assert.equal(await stepLabel(page), 'Step 1 of 10');
  await page.screenshot({ path: join(SCREENS, 'tutorial-card-1.png'), animations: 'disabled' });

  const next = page.getByRole('button', { name: 'Next' });
  await next.dblclick();
  assert.equal(await stepLabel(page), 'Step 2 of 10', 'two clicks within 350 ms advance one card');
  await page.clock.runFor(400);
  await next.click();
  assert.equal(await stepLabel(page), 'Step 3 of 10');
  await page.getByRole('button', { name: 'Back' }).click();
  assert.equal(await stepLabel(page), 'Step 3 of 10', 'back within 350 ms does nothing');
  await page.clock.runFor(400);
  await next.click();
  assert.equal(await stepLabel(page), 'Step 4 of 10');
  await page.screenshot({ path: join(SCREENS, 'tutorial-card-4.png'), animations: 'disabled' });

  // A restart on card 4 shows card 4 again.
  await page.clock.runFor(1000);
  await page.reload();
  await ready(page);
  assert.equal(await stepLabel(page), 'Step 4 of 10');
  assert.equal(await page.evaluate(() => state.config.tutorialStep), 3);

  // Skipping asks; no card under the question; cancel keeps the card.
  await page.getByRole('button', { name: 'Skip tutorial' }).click();
  await page.locator('#confirm-title').waitFor();
  assert.equal(await page.textContent('#confirm-title'), 'Skip the tutorial?');
  assert.equal(await page.locator('.tour-layer').count(), 0);
  await page.screenshot({ path: join(SCREENS, 'tutorial-skip-question.png'), animations: 'disabled' });
  await page.getByRole('button', { name: 'Yes, skip' }).click();
  await page.locator('.inv-page').waitFor();
  assert.equal(await page.locator('.tour-layer').count(), 0);
  assert.deepEqual(await page.evaluate(() => [state.view, state.config.tutorialDismissed, 'tutorialStep' in state.config]),
    ['invoices', true, false]);
  await page.clock.runFor(1000);
  await page.reload();
  await ready(page);
  assert.equal(await page.locator('.tour-layer').count(), 0, 'the tour does not come back');
  assert.equal(await page.locator('#welcome-choice-title').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the welcome choice stays away once a client, an invoice or an IBAN exists', async () => {
  const cases = [
    { clients: [{ id: 'c1', name: 'Bianchi SA' }] },
    { invoices: [{ id: 'i1', kind: 'invoice', number: 'F-1', date: '2026-03-01', items: [], status: 'open' }] },
    { config: { iban: 'CH9300762011623852957' } },
  ];
  for (const c of cases) {
    const vault = fresh(c.config);
    Object.assign(vault, c.clients ? { clients: c.clients } : {}, c.invoices ? { invoices: c.invoices } : {});
    const { page, problems, context } = await start(vault);
    assert.equal(await page.locator('#welcome-choice-title').count(), 0, JSON.stringify(c));
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('the onboarding card: its steps, done marks and hiding', async () => {
  const { page, problems, context } = await start(fresh({ tutorialDismissed: true, iban: 'CH9300762011623852957' }));
  const card = page.locator('.welcome-card');
  await card.waitFor();
  assert.deepEqual(await page.$$eval('.welcome-step', (els) => els.map((e) => e.classList.contains('welcome-step-done'))), [true, false, false]);
  assert.equal(await page.$eval('.welcome-step-done .welcome-step-label', (e) => getComputedStyle(e).textDecorationLine), 'line-through');
  await page.screenshot({ path: join(SCREENS, 'onboarding-card.png'), animations: 'disabled' });
  // Keyboard: Enter on step 2 opens a new client form.
  await page.locator('[data-welcome-step="2"]').focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => state.view === 'client-form');
  await page.evaluate(() => goto('invoices'));
  await page.locator('[data-welcome-step="1"]').click();
  await page.waitForFunction(() => state.view === 'settings');
  await page.evaluate(() => goto('invoices'));
  await page.getByRole('button', { name: 'Hide this message' }).click();
  assert.equal(await card.count(), 0);
  assert.equal(await page.evaluate(() => state.config.welcomeDismissed), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the Help tab starts the tour again over the settings page', async () => {
  const { page, problems, context } = await start(fresh({ tutorialCompleted: true, welcomeDismissed: true }));
  await page.evaluate(() => { goto('settings'); setSettingsTab('help'); });
  await page.locator('.help-tab').waitFor();
  await page.screenshot({ path: join(SCREENS, 'help-tab.png'), fullPage: true, animations: 'disabled' });
  await page.getByRole('button', { name: 'Start tutorial' }).click();
  assert.equal(await stepLabel(page), 'Step 1 of 10');
  assert.equal(await page.locator('.settings-page .help-tab').count(), 1, 'the settings page stays under the card');
  await page.screenshot({ path: join(SCREENS, 'help-tutorial-over-settings.png'), animations: 'disabled' });
  await page.evaluate(() => { state._tutorial = null; setSettingsTab('about'); });
  await page.locator('.about-tab').waitFor();
  await page.screenshot({ path: join(SCREENS, 'about-tab.png'), fullPage: true, animations: 'disabled' });
  assert.deepEqual(problems, []);
  await context.close();
});
