// The lock screen and the protection section in a real browser: the
// masked field and its caps-lock notice, the steps driven by their buttons,
// unlocking by keyboard, the lock shortcut, the Security tab's buttons, and
// a look at the finished screens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openVaultPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const PW = 'Correct horse 42!';
const CLIENT = 'Patriziato di Gordevio';

let browser;
before(async () => {
  browser = await launchBrowser();
  mkdirSync(SCREENS, { recursive: true });
});
after(async () => { await browser?.close(); });

// A page whose vault (in the local-storage mirror) is protected with PW;
// it opens on the lock screen.
async function lockedPage() {
  const opened = await openVaultPage(browser,
    { vault: { config: { ...SAMPLE_CONFIG }, clients: [{ id: 'c1', name: CLIENT }], invoices: [] }, lang: 'it' });
  const { page } = opened;
  const rk = await page.evaluate(async (pw) => {
    await setPassword(pw);
    return _generateAndShowRecoveryKey();
  }, PW);
  await page.reload();
  await page.waitForSelector('#lock-dialog-title');
  return { ...opened, rk };
}

const t = (page, key) => page.evaluate((k) => t(k), key);

test('the lock screen: a masked field with the focus, the caps-lock notice, the steps and the unlock', async () => {
  const { page, problems, context } = await lockedPage();
  const dialog = page.locator('#app > [role="dialog"]');
  assert.equal(await dialog.getAttribute('aria-labelledby'), 'lock-dialog-title');
  assert.equal(await page.textContent('#lock-dialog-title'), await t(page, 'lock.pw_title'));
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'lock-password');
  const masked = await page.$eval('#lock-password', (el) => [el.type, getComputedStyle(el).webkitTextSecurity, el.spellcheck]);
  assert.deepEqual(masked, ['text', 'disc', false]);
  await page.screenshot({ path: join(SCREENS, 'lock-screen.png') });

  // The caps-lock notice: an upper-case letter without Shift shows it, a
  // lower-case one hides it, leaving the field hides it.
  const caps = () => page.$eval('#lock-caps', (el) => getComputedStyle(el).visibility);
  const before = await page.$eval('.lock-submit', (el) => el.offsetTop);
  await page.keyboard.type('A');
  assert.equal(await caps(), 'visible');
  assert.equal(await page.$eval('.lock-submit', (el) => el.offsetTop), before, 'the button stays put');
  await page.keyboard.type('b');
  assert.equal(await caps(), 'hidden');
  await page.keyboard.type('C');
  await page.locator('#lock-password').blur();
  assert.equal(await caps(), 'hidden');

  // A wrong password by Enter.
  await page.fill('#lock-password', 'wrong password');
  await page.press('#lock-password', 'Enter');
  await page.waitForFunction(() => document.getElementById('lock-password').value === '');
  assert.equal(await page.textContent('#toast'), await t(page, 'lock.pw_wrong'));
  // The emptied field keeps the focus and reads as empty: the caret at the
  // start, no placeholder discs that would look like a half-typed password.
  // Without the focus the discs show again, centred.
  const field = () => page.$eval('#lock-password', (el) => ({
    focused: document.activeElement === el,
    align: getComputedStyle(el).textAlign,
    placeholder: getComputedStyle(el, '::placeholder').color,
  }));
  assert.deepEqual(await field(), { focused: true, align: 'left', placeholder: 'rgba(0, 0, 0, 0)' });
  await page.waitForFunction(() => !document.getElementById('lock-password').classList.contains('field-invalid'));
  await page.locator('#lock-password').screenshot({ path: join(SCREENS, 'lock-field-after-wrong.png') });
  await page.locator('#lock-password').blur();
  const blurred = await field();
  assert.equal(blurred.align, 'center');
  assert.notEqual(blurred.placeholder, 'rgba(0, 0, 0, 0)');

  // The steps through their buttons.
  await page.click('.lock-row .lock-link');
  assert.equal(await page.textContent('#lock-dialog-title'), await t(page, 'rk.unlock_title'));
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'lock-recovery');
  await page.click('.lock-link-quiet');
  assert.equal(await page.textContent('#lock-dialog-title'), await t(page, 'lock.reset_step_label'));
  await page.click('.lock-actions .btn-ink');
  assert.equal(await page.textContent('#lock-dialog-title'), await t(page, 'lock.reset_step_final'));
  await page.screenshot({ path: join(SCREENS, 'lock-screen-erase.png') });
  await page.click('.lock-actions .btn-ghost');
  assert.equal(await page.textContent('#lock-dialog-title'), await t(page, 'lock.pw_title'));

  await page.fill('#lock-password', PW);
  await page.press('#lock-password', 'Enter');
  await page.waitForSelector('.app-nav');
  assert.equal(await page.evaluate(() => state.clients[0].name), CLIENT);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the lock shortcut locks; after it nothing decrypted is left in the page', async () => {
  const { page, problems, context, rk } = await lockedPage();
  await page.fill('#lock-password', PW);
  await page.press('#lock-password', 'Enter');
  await page.waitForSelector('.app-nav');
  await page.keyboard.press('Control+l');
  await page.waitForSelector('#lock-dialog-title');
  await page.waitForFunction(() => state._dek === null);
  const left = await page.evaluate(() => JSON.stringify(state) + document.body.innerHTML);
  for (const secret of [CLIENT, SAMPLE_CONFIG.name, PW, rk]) assert.ok(!left.includes(secret), secret);

  // The recovery key, typed in lower case with blanks, opens it and asks
  // for a new password at once.
  await page.click('.lock-row .lock-link');
  await page.fill('#lock-recovery', rk.toLowerCase().replace(/-/g, ' '));
  await page.press('#lock-recovery', 'Enter');
  await page.waitForSelector('#force-pw-form');
  await page.screenshot({ path: join(SCREENS, 'lock-forced-password.png') });
  await page.keyboard.press('Escape');
  assert.ok(await page.$('#force-pw-form'), 'Escape does not close it');
  await page.fill('#force-pw-new', 'New password 1');
  await page.fill('#force-pw-confirm', 'New password 1');
  await page.click('#force-pw-form button[type="submit"]');
  await page.waitForSelector('#force-pw-form', { state: 'detached' });
  assert.equal(await page.evaluate(() => state.password), 'New password 1');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the Security tab: the protection section, its forms, the recovery key and the lock button', async () => {
  const { page, problems, context } = await lockedPage();
  await page.fill('#lock-password', PW);
  await page.press('#lock-password', 'Enter');
  await page.waitForSelector('.app-nav');
  await page.evaluate(() => { state.view = 'settings'; state.settingsTab = 'security'; render(); });
  await page.waitForSelector('#sec-protection');
  assert.equal(await page.textContent('#sec-protection .prot-status-on'), await t(page, 'sec.enc_status_on'));
  await page.screenshot({ path: join(SCREENS, 'security-section.png'), fullPage: true });

  await page.click(`#sec-protection button:has-text("${await t(page, 'sec.enc_change_btn')}")`);
  await page.waitForSelector('#sec-pw-current');
  await page.fill('#sec-pw-new', 'Abcdefgh1!');
  assert.equal(await page.$eval('[data-meter-for="sec-pw-new"] .pw-meter-bar', (el) => el.style.width), '80%');
  await page.screenshot({ path: join(SCREENS, 'security-change.png'), fullPage: true });
  await page.click(`#sec-enc-form button:has-text("${await t(page, 'sec.enc_cancel')}")`);
  await page.waitForSelector('#sec-pw-current', { state: 'detached' });

  await page.click(`#sec-protection button:has-text("${await t(page, 'rk.regen_btn')}")`);
  await page.click('#confirm-ok');
  await page.waitForSelector('#rk-key');
  const key = await page.textContent('#rk-key');
  assert.match(key, /^([0-9A-HJKMNP-TV-Z]{5}-){5}[0-9A-HJKMNP-TV-Z]$/);
  await page.screenshot({ path: join(SCREENS, 'recovery-key.png') });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: TEST_ORIGIN });
  await page.click(`.rk-tools button:has-text("${await t(page, 'rk.copy')}")`);
  await page.waitForFunction(async (k) => (await navigator.clipboard.readText()) === k, key);
  await page.click(`.prot-actions button:has-text("${await t(page, 'rk.saved_btn')}")`);
  await page.waitForSelector('#rk-key', { state: 'detached' });

  await page.selectOption('#sec-lock-minutes', '30');
  await page.waitForFunction(() => state.config.lockMinutes === 30);
  await page.click('.prot-lock-now');
  await page.waitForSelector('#lock-dialog-title');
  assert.deepEqual(problems, []);
  await context.close();
});
