// A new user in a real browser: the first start shows the setup card, one
// click lands on the invoices, the profile is filled in with an IBAN and a
// QR-IBAN and saved, and after a reload everything is still there. Leaves
// screenshots of the setup and of the profile tab for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

const IBAN = 'CH93 0076 2011 6238 5295 7';
const QR_IBAN = 'CH44 3199 9123 0008 8901 2';


// Screenshots wait for the entrance animations to end.
async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.waitForTimeout(300); // the save bar's slide is a transition
}

async function waitStarted(page) {
  await page.evaluate(() => window.__modulesReady);
  await page.waitForFunction(() => !document.querySelector('#app .tn-splash'));
}

test('a new user: setup, the profile filled in and saved, and the values still there after a reload', async () => {
  const { page, context, problems } = await openPage(browser);
  await page.addInitScript(() => {
    window.__modulesReady = new Promise((r) => document.addEventListener('tarnel:modules-ready', () => r(true), { once: true }));
  });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await waitStarted(page);
  const t = (key) => page.evaluate((k) => t(k), key);

  // First start: the setup card and nothing else.
  await page.locator('.setup-card').waitFor();
  assert.equal(await page.locator('.app-nav').count(), 0);
  assert.equal(await page.locator('#setup-title').textContent(), (await t('setup.welcome')) + '.');
  await settle(page);
  await page.screenshot({ path: join(SCREENS, 'first-run-setup.png') });

  // The language select switches the card at once.
  await page.selectOption('#setup-lang', 'en');
  assert.equal(await page.locator('#setup-start').textContent(), await t('setup.start_btn'));
  assert.equal(await page.evaluate(() => state.lang), 'en');
  await page.selectOption('#setup-lang', 'it');

  await page.click('#setup-start');
  assert.equal(await page.evaluate(() => state.view), 'invoices');
  assert.equal(await page.locator('.app-nav').count(), 1);
  assert.equal(await page.evaluate(() => state.config.invoicePrefix), 'F');
  // Right after setup the welcome choice offers the guided tour.
  await page.locator('#welcome-choice-title').waitFor();
  await page.getByRole('button', { name: await t('welcome_choice.btn_explore') }).click();
  assert.equal(await page.locator('#welcome-choice-title').count(), 0);

  // To the profile, and fill it in as a user would.
  await page.click('.app-nav button[onclick="goto(\'settings\')"]');
  assert.equal(await page.locator('.settings-heading').textContent(), await t('settings.idx_profile'));
  const bar = () => page.$eval('#cfg-save-bar', (el) => el.style.transform);
  assert.equal(await bar(), 'translateY(110%)');

  await page.fill('#cfg-name', 'Studio Rossi Sagl');
  assert.match(await bar(), /^translateY\(0(px)?\)$/, 'the first edit brings the save bar');
  await page.fill('#cfg-street', 'Via Nassa');
  await page.fill('#cfg-number', '5');
  await page.locator('#cfg-zip').pressSequentially('6900');
  await page.keyboard.press('Escape');
  await page.fill('#cfg-city', 'Lugano');
  await page.fill('#cfg-email', 'info@rossi.ch');
  await page.locator('#cfg-phone').pressSequentially('0912345678');
  assert.equal(await page.inputValue('#cfg-phone'), '91 234 56 78');
  await page.locator('#cfg-website').pressSequentially('rossi.ch');
  await page.locator('#iban-input').pressSequentially(IBAN.replace(/\s/g, '').toLowerCase());
  assert.equal(await page.inputValue('#iban-input'), IBAN, 'the mask groups as the user types');
  assert.ok(await page.locator('#iban-info .cfg-banner-green').isVisible());
  await page.locator('#qriban-input').pressSequentially(QR_IBAN.replace(/\s/g, ''));
  assert.ok(await page.locator('#qriban-info .cfg-banner-green').isVisible());
  assert.equal(await page.inputValue('#cfg-website'), 'https://rossi.ch', 'completed when the field was left');
  await page.locator('#cfg-vat-number').pressSequentially('che116281710mwst');
  assert.equal(await page.inputValue('#cfg-vat-number'), 'CHE-116.281.710 MWST');
  await page.locator('#iban-input').scrollIntoViewIfNeeded();
  await settle(page);
  await page.screenshot({ path: join(SCREENS, 'first-run-profile-dirty.png') });

  await page.click('#cfg-save-btn');
  await page.waitForFunction(() => document.getElementById('toast').style.opacity === '1');
  assert.equal(await page.locator('#toast').textContent(), await t('toast.config_saved'));
  const saved = await page.evaluate(() => state.config);
  assert.equal(saved.iban, IBAN.replace(/\s/g, ''));
  assert.equal(saved.qrIban, QR_IBAN.replace(/\s/g, ''));
  assert.equal(saved.phone, '+41 91 234 56 78');
  assert.equal(saved.website, 'https://rossi.ch');
  assert.equal(saved.vatNumber, 'CHE-116.281.710 MWST');
  assert.equal(await page.evaluate(() => state._configDirty), false);
  await page.waitForFunction(() => document.getElementById('cfg-save-bar').style.transform === 'translateY(110%)');

  // A reload reads the saved profile back.
  await page.reload();
  await waitStarted(page);
  assert.equal(await page.locator('.setup-card').count(), 0, 'no second first run');
  await page.click('.app-nav button[onclick="goto(\'settings\')"]');
  const shown = {};
  for (const id of ['cfg-name', 'cfg-street', 'cfg-zip', 'cfg-city', 'cfg-email', 'cfg-phone', 'cfg-website', 'iban-input', 'qriban-input', 'cfg-vat-number']) {
    shown[id] = await page.inputValue('#' + id);
  }
  assert.deepEqual(shown, {
    'cfg-name': 'Studio Rossi Sagl', 'cfg-street': 'Via Nassa', 'cfg-zip': '6900', 'cfg-city': 'Lugano',
    'cfg-email': 'info@rossi.ch', 'cfg-phone': '91 234 56 78', 'cfg-website': 'https://rossi.ch',
    'iban-input': IBAN, 'qriban-input': QR_IBAN, 'cfg-vat-number': 'CHE-116.281.710 MWST',
  });
  assert.match(await page.locator('.settings-summary').textContent(), /Studio Rossi Sagl.*6900 Lugano.*CH93 0076 2011 6238 5295 7/s);
  assert.ok(await page.locator('#iban-info .cfg-banner-green').isVisible(), 'the banner is drawn for the saved IBAN');
  assert.equal(await bar(), 'translateY(110%)');
  await settle(page);
  await page.screenshot({ path: join(SCREENS, 'first-run-profile.png') });
  // Further down: VAT, numbering and the envelope.
  await page.locator('#cfg-postal-layout').scrollIntoViewIfNeeded();
  await page.evaluate(() => window.scrollBy(0, 300));
  await settle(page);
  await page.screenshot({ path: join(SCREENS, 'first-run-profile-lower.png') });

  // Leaving for another tab with an unsaved edit asks; cancelling keeps it.
  await page.fill('#cfg-city', 'Locarno');
  await page.click('#settings-tab-verify');
  assert.equal(await page.locator('.modal-title').textContent(), await t('settings.unsaved_title'));
  await page.click('#confirm-cancel');
  assert.equal(await page.inputValue('#cfg-city'), 'Locarno');
  assert.equal(await page.evaluate(() => state.settingsTab), 'profile');

  assert.deepEqual(problems, []);
  await context.close();
});
