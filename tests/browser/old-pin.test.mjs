// A vault of an earlier version with its PIN screen lock on: it opens on
// the old PIN, then asks for a password (or, said plainly, going on without
// protection), and only then are the old fields dropped. The lock never
// falls away without a word.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openVaultPage } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const PIN = '4711';
const PW = 'Correct horse 42!';
const CLIENT = 'Patriziato di Gordevio';
const sha = (algo, text, enc = 'hex') => createHash(algo).update(text).digest(enc);

let browser;
before(async () => {
  browser = await launchBrowser();
  mkdirSync(SCREENS, { recursive: true });
});
after(async () => { await browser?.close(); });

// A page whose plain vault (the local-storage mirror) has the old lock on
// with the stored PIN `hash`.
async function pinPage(hash = sha('sha256', PIN)) {
  const config = { ...SAMPLE_CONFIG, lockEnabled: true, lockPinHash: hash };
  return openVaultPage(browser, { vault: { config, clients: [{ id: 'c1', name: CLIENT }], invoices: [] }, lang: 'en' });
}

const stored = (page) => page.evaluate(() => localStorage.getItem('tarnel-v2'));
const storedConfig = async (page) => JSON.parse(await stored(page)).config;
const t = (page, key) => page.evaluate((k) => t(k), key);
const lastToast = (page) => page.evaluate(() => document.getElementById('toast').textContent);

test('the old PIN once, then a password: the data is encrypted and the old fields are gone only then', async () => {
  const { page, problems, context } = await pinPage();
  assert.equal(await page.textContent('#lock-dialog-title'), await t(page, 'oldpin.title'));
  assert.equal(await page.getAttribute('#app > [role="dialog"]', 'aria-labelledby'), 'lock-dialog-title');
  assert.doesNotMatch(await page.textContent('#app'), new RegExp(CLIENT), 'no data on the screen');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'old-pin');
  await page.screenshot({ path: join(SCREENS, 'old-pin-step-pin.png') });
  // No shortcut reaches the data behind it.
  await page.keyboard.press('Control+n');
  assert.equal(await page.evaluate(() => state.view === 'invoice-form' && Boolean(document.getElementById('inv-notes'))), false);

  await page.keyboard.type('1234');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /PIN/.test(document.getElementById('toast').textContent));
  assert.equal(await lastToast(page), await t(page, 'oldpin.wrong'));
  assert.equal(await page.inputValue('#old-pin'), '');
  // Nothing dropped yet, also after a restart.
  assert.deepEqual([(await storedConfig(page)).lockEnabled, (await storedConfig(page)).lockPinHash], [true, sha('sha256', PIN)]);
  await page.reload();
  await page.waitForSelector('#old-pin');

  await page.fill('#old-pin', PIN);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#oldpin-pw-new');
  assert.equal(await page.textContent('#lock-dialog-title'), await t(page, 'oldpin.choose_title'));
  assert.equal((await storedConfig(page)).lockEnabled, true, 'still on while the user chooses');
  await page.screenshot({ path: join(SCREENS, 'old-pin-step-choose.png') });

  await page.fill('#oldpin-pw-new', PW);
  await page.fill('#oldpin-pw-confirm', PW + 'x');
  await page.click('#oldpin-pw-form button[type="submit"]');
  await page.waitForFunction((msg) => document.getElementById('toast').textContent === msg, await t(page, 'sec.password_match'));
  await page.fill('#oldpin-pw-confirm', PW);
  await page.click('#oldpin-pw-form button[type="submit"]');
  await page.waitForFunction(() => !state._oldPinLock && state.isEncrypted);
  // The application, with the new recovery key shown once.
  await page.waitForSelector('#rk-key');
  assert.ok(await page.$('.nav-link'));
  assert.doesNotMatch(await stored(page), /Gordevio|lockPinHash/, 'the stored vault is encrypted');
  // The next start asks for the password, and the data holds no old fields.
  await page.reload();
  await page.waitForSelector('#lock-password');
  await page.fill('#lock-password', PW);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !state.locked && state.config);
  assert.deepEqual(await page.evaluate(() => [state.config.lockEnabled, state.config.lockPinHash, state._oldPinLock]), [false, '', null]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('going on without protection is said plainly; a PIN of a form that cannot be checked says so', async () => {
  const { page, problems, context } = await pinPage(sha('sha1', 'salt' + PIN, 'base64'));
  // A digest of another form is checked too (here: SHA-1 in Base64, salted
  // in front, and the salt kept before it).
  await page.evaluate(() => { state.config.lockPinHash = 'salt:' + state.config.lockPinHash; });
  await page.fill('#old-pin', PIN);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#oldpin-unprotected');
  assert.equal(await page.textContent('.oldpin-unprotected .lock-note'), await t(page, 'oldpin.unprotected_warn'));
  await page.click('#oldpin-unprotected');
  await page.waitForFunction(() => !state._oldPinLock);
  assert.ok(await page.$('.nav-link'), 'the application');
  const cfg = await storedConfig(page);
  assert.deepEqual([cfg.lockEnabled, cfg.lockPinHash], [false, '']);
  await page.reload();
  await page.waitForFunction(() => window.state && !document.querySelector('#app .tn-splash'));
  assert.equal(await page.$('#old-pin'), null, 'the choice holds');

  // Stored forms: which can be checked, and against which PIN.
  const forms = await page.evaluate(async ([pin, cases]) => {
    const out = [];
    for (const [stored, typed] of cases) out.push(await oldPinMatches(typed, stored));
    return out;
  }, [PIN, [
    [sha('sha256', PIN), PIN], [sha('sha256', PIN).toUpperCase(), PIN], [sha('sha256', PIN), '4712'],
    ['sha256:' + sha('sha256', PIN), PIN], [sha('sha512', PIN, 'base64'), PIN], ['s4lt$' + sha('sha256', PIN + 's4lt'), PIN],
    [PIN, PIN], [PIN, '0000'], ['$2b$10$abcdefghijklmnopqrstuv', PIN], ['not a hash at all', PIN],
  ]]);
  assert.deepEqual(forms, [true, true, false, true, true, true, true, false, null, null]);
  await context.close();

  // A stored PIN that this version cannot check: straight to the choice, which says so.
  const other = await pinPage('$2b$10$abcdefghijklmnopqrstuv');
  await other.page.waitForSelector('#oldpin-pw-new');
  assert.equal(await other.page.textContent('.oldpin-card .prot-notice'), await t(other.page, 'oldpin.unchecked'));
  assert.equal((await storedConfig(other.page)).lockEnabled, true);
  assert.deepEqual([...problems, ...other.problems], []);
  await other.context.close();
});
