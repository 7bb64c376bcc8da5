// Date fields in a real browser read and write the date as the interface
// language writes it, whatever the browser's own locale: the invoice form's
// dates typed key by key, the due date that follows, a wrong date marked
// and not taken, and the journal's entry date. Leaves screenshots of the
// invoice form at the smallest window and a large one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import Accounting from '../../src/books/engine/accounting.js';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

const VAULT = {
  config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', paymentDays: 30, welcomeDismissed: true,
    accountingMode: 'pmi', accounting: { enabled: true, accounts: null } },
  clients: [{ id: 'c1', name: 'Bianchi SA', country: 'CH' }],
  invoices: [],
  accounts: Accounting.defaultChart('it').map((r) => ({ number: r.number, name: r.name, id: 'acct-' + r.number })),
};

// The browser's own locale is American English, as on a system set up so.
async function start(lang, viewport = { width: 880, height: 600 }) {
  const opened = await openPage(browser, { viewport, locale: 'en-US' });
  const { page } = opened;
  await page.clock.install({ time: new Date('2026-12-16T10:00:00') });
  await page.addInitScript(([v, l]) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', l);
    localStorage.setItem('tarnel-v2:backup_at', String(Date.now()));
  }, [VAULT, lang]);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && !document.querySelector('#app .tn-splash'));
  return opened;
}

const WRITTEN = [
  ['it', '16.12.2026', '05.01.2027', '04.02.2027'],
  ['de', '16.12.2026', '05.01.2027', '04.02.2027'],
  ['fr', '16.12.2026', '05.01.2027', '04.02.2027'],
  ['es', '16/12/2026', '05/01/2027', '04/02/2027'],
  ['en', '16/12/2026', '05/01/2027', '04/02/2027'],
];

test('the invoice form\'s dates read as each language writes them, typed key by key into the stored form', async () => {
  for (const [lang, today, typed, due] of WRITTEN) {
    const { page, problems, context } = await start(lang);
    await page.evaluate(() => newInvoice());
    await page.locator('#inv-date').waitFor();
    assert.equal(await page.inputValue('#inv-date'), today, lang);
    assert.equal(await page.getAttribute('#inv-date', 'type'), 'text');
    // Typed as the language writes it, key by key: the stored date changes
    // once, when the date is complete, and the due date follows in place.
    await page.click('#inv-date', { clickCount: 3 });
    await page.keyboard.type(typed);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'inv-date', 'the focus stays');
    assert.deepEqual(await page.evaluate(() => [state.draftInvoice.date, state.draftInvoice.dueDate]), ['2027-01-05', '2027-02-04'], lang);
    assert.equal(await page.inputValue('#inv-due'), due, lang);
    // A day that does not exist is marked when the field is left, and the
    // date stored before stays.
    await page.fill('#inv-due', typed.replace('05', '31').replace('01', '02'));
    await page.locator('#inv-date').focus();
    assert.equal(await page.getAttribute('#inv-due', 'aria-invalid'), 'true', lang);
    assert.equal(await page.evaluate(() => state.draftInvoice.dueDate), '2027-02-04');
    // Written the short way, it is shown the language's way when left.
    await page.fill('#inv-due', '6.2.2027');
    await page.locator('#inv-date').focus();
    assert.equal(await page.getAttribute('#inv-due', 'aria-invalid'), null);
    assert.equal(await page.inputValue('#inv-due'), due.replace('04', '06'));
    assert.equal(await page.evaluate(() => state.draftInvoice.dueDate), '2027-02-06');
    if (lang === 'de' || lang === 'en') {
      await page.locator('#inv-date').blur();
      await page.screenshot({ path: join(SCREENS, `date-fields-invoice-880-${lang}.png`) });
    }
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('the journal\'s entry date and a large window', async () => {
  for (const [lang, today] of [WRITTEN[1], WRITTEN[3]]) {
    const { page, problems, context } = await start(lang, { width: 1600, height: 1000 });
    await page.evaluate(() => newInvoice());
    await page.locator('#inv-date').waitFor();
    await page.screenshot({ path: join(SCREENS, `date-fields-invoice-1600-${lang}.png`) });
    await page.evaluate(() => { goto('accounting'); });
    await page.click('[data-acc-tab="giornale"]');
    await page.click('button[onclick="accNewEntry()"]');
    await page.locator('#acc-entry-date').waitFor();
    assert.equal(await page.inputValue('#acc-entry-date'), today);
    await page.click('#acc-entry-date', { clickCount: 3 });
    await page.keyboard.type(today.replace('16', '3'));
    assert.equal(await page.evaluate(() => state._accEntry.date), '2026-12-03');
    await page.locator('#acc-entry-description').focus();
    assert.equal(await page.inputValue('#acc-entry-date'), today.replace('16', '03'));
    assert.deepEqual(problems, []);
    await context.close();
  }
});
