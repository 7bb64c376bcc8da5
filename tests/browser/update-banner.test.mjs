// The update banner and modal in a real browser: what they show, that the
// modal only closes by its buttons, and where each button leads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

async function startWithPendingUpdate(version) {
  const opened = await openPage(browser);
  const { page } = opened;
  await page.addInitScript((cfg) => {
    localStorage.setItem('tarnel-v2', JSON.stringify({ config: cfg }));
    localStorage.setItem('tarnel-v2:lang', 'it');
    window.__modulesReady = new Promise((r) => document.addEventListener('tarnel:modules-ready', () => r(true), { once: true }));
  }, { ...SAMPLE_CONFIG });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.evaluate(() => window.__modulesReady);
  await page.evaluate((v) => {
    window.__installs = [];
    // The installation itself is the updater module's (tested on its own).
    window.Tarnel.Updater = { ...window.Tarnel.Updater, installUpdate: async (u) => { window.__installs.push(u.version); return { status: 'installed' }; } };
    window.__TARNEL_VERSION__ = '1.0.48-beta';
    state._pendingUpdate = { status: 'available', version: v, body: '', update: { version: v, downloadAndInstall: async () => {} } };
    state._showUpdateModal = true;
    render();
  }, version);
  return opened;
}

test('the modal offers the new version over the banner and closes only by its buttons', async () => {
  const { page, problems, context } = await startWithPendingUpdate('1.0.49');
  const modal = page.locator('[role="dialog"][aria-labelledby="update-modal-title"]');
  assert.equal(await modal.locator('#update-modal-title').textContent(), 'Aggiornamento disponibile');
  assert.match(await modal.textContent(), /Tarnel 1\.0\.49 è pronto\./);
  assert.match(await modal.textContent(), /Versione attuale: 1\.0\.48-beta → 1\.0\.49/);
  assert.equal(await page.locator('.update-banner strong').textContent(), 'Aggiornamento 1.0.49 disponibile');
  writeFileSync(join(SCREENS, 'update-modal.png'), await page.screenshot());

  await page.mouse.click(10, 400);  // on the backdrop
  assert.equal(await modal.count(), 1, 'a click beside the dialog does not close it');
  await page.click('#update-modal-later');
  assert.equal(await modal.count(), 0);
  assert.equal(await page.locator('.update-banner').count(), 1, 'the banner stays');
  writeFileSync(join(SCREENS, 'update-banner.png'), await page.screenshot({ clip: { x: 0, y: 0, width: 1320, height: 120 } }));

  await page.click('#update-banner-install');
  assert.deepEqual(await page.evaluate(() => window.__installs), ['1.0.49']);
  await page.click('#update-banner-dismiss');
  assert.equal(await page.locator('.update-banner').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('"turn off" leads to the Preferences tab and keeps the banner; versions are shown as text', async () => {
  const { page, problems, context } = await startWithPendingUpdate('<img src=x onerror="window.__pwned=1">2.0.0');
  assert.match(await page.locator('.update-banner strong').textContent(), /<img src=x/);
  assert.equal(await page.locator('.update-banner img, .update-modal img').count(), 0);
  await page.click('#update-modal-install');
  assert.equal((await page.evaluate(() => window.__installs)).length, 1);
  await page.click('#update-modal-disable');
  assert.equal(await page.locator('[aria-labelledby="update-modal-title"]').count(), 0);
  assert.equal(await page.evaluate(() => state.view), 'settings');
  assert.equal(await page.evaluate(() => state.settingsTab), 'prefs');
  assert.equal(await page.locator('#prefs-auto-update').count(), 1);
  assert.equal(await page.locator('.update-banner').count(), 1);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});
