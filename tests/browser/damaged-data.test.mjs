// The damaged-data screen in a real browser: "Continue" asks its question
// above the screen, confirming opens first-run setup, cancelling leaves the
// screen as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const DAMAGED = '{"config":{"name":"Rossi Sag';

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

// A start on a local-storage vault that does not parse, with no other copy.
async function damagedStart() {
  const opened = await openPage(browser);
  const { page } = opened;
  await page.addInitScript((text) => {
    localStorage.setItem('tarnel-v2', text);
    localStorage.setItem('tarnel-v2:lang', 'it');
  }, DAMAGED);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => window.state && state._corruptDataDetected === true
    && document.querySelector('#app [onclick="corruptContinue()"]'));
  return opened;
}

const t = (page, key) => page.evaluate((k) => t(k), key);
const question = (page) => page.locator('#modal-root .modal-card');

test('continue on the damaged-data screen asks first; confirming opens first-run setup', async () => {
  const { page, context, problems } = await damagedStart();
  await page.click('#app [onclick="corruptContinue()"]');
  assert.equal(await question(page).count(), 1, 'the question shows');
  assert.equal(await question(page).locator('.modal-message').textContent(), await t(page, 'recovery.continue_warn'));
  assert.equal(await page.textContent('#confirm-btn'), await t(page, 'recovery.continue'));
  assert.ok(await page.locator('#app [onclick="corruptContinue()"]').isVisible(), 'the screen stays under it');
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.screenshot({ path: join(SCREENS, 'damaged-data-continue.png') });

  await page.click('#confirm-btn');
  await page.locator('.setup-card').waitFor();
  assert.equal(await question(page).count(), 0);
  assert.equal(await page.evaluate(() => state._corruptDataDetected), false);
  // The damaged text stays in quarantine.
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnel-v2:corrupt')), DAMAGED);
  assert.deepEqual(problems.filter((p) => !p.includes('Parse failed')), []);
  await context.close();
});

test('cancelling the question leaves the damaged-data screen as it was', async () => {
  const { page, context, problems } = await damagedStart();
  await page.click('#app [onclick="corruptContinue()"]');
  assert.equal(await question(page).count(), 1);
  await page.click('#confirm-cancel');
  assert.equal(await question(page).count(), 0);
  assert.equal(await page.evaluate(() => state._corruptDataDetected), true);
  assert.ok(await page.locator('#app [onclick="corruptContinue()"]').isVisible());
  assert.equal(await page.locator('.setup-card').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnel-v2')), DAMAGED);
  assert.deepEqual(problems.filter((p) => !p.includes('Parse failed')), []);
  await context.close();
});
