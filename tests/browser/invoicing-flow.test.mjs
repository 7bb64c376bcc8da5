// Issuing invoices as a new user would, in a real browser, from an empty
// vault: setup and profile, a client (with a name that is markup), an
// invoice with two VAT rates, search, the detail, paid and open, a copy, a
// credit note, a discarded draft and a deletion. After each step the page
// is reloaded and the vault read back. Leaves screenshots of the list, the
// form and the detail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const EVIL = '<img src=x onerror=alert(1)>';

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.waitForTimeout(150);
}

async function started(page) {
  await page.waitForFunction(() => window.state && !document.querySelector('#app .tn-splash') && document.getElementById('app').children.length > 0);
}

// The vault as stored, read after the page's saves have settled.
async function vault(page) {
  await page.evaluate(() => saveState());
  return page.evaluate(() => JSON.parse(localStorage.getItem('tarnel-v2')));
}

async function reload(page) {
  await page.reload();
  await started(page);
}

test('a new user issues, finds, pays, copies, credits and deletes invoices; every step survives a reload', async () => {
  const { page, problems } = await openPage(browser);
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await started(page);
  const t = (key, vars) => page.evaluate(([k, v]) => t(k, v), [key, vars]);
  const year = new Date().getFullYear();

  // Setup, then the profile with an account.
  await page.click('#setup-start');
  await page.click('#welcome-choice-title ~ button:last-child');
  await page.click('.app-nav button[onclick="goto(\'settings\')"]');
  await page.fill('#cfg-name', 'Studio Rossi Sagl');
  await page.fill('#cfg-street', 'Via Nassa');
  await page.fill('#cfg-number', '5');
  await page.locator('#cfg-zip').pressSequentially('6900');
  await page.keyboard.press('Escape');
  await page.fill('#cfg-city', 'Lugano');
  await page.fill('#cfg-email', 'info@studiorossi.test');
  await page.locator('#cfg-phone').pressSequentially('0912345678');
  await page.locator('#iban-input').pressSequentially('CH9300762011623852957');
  await page.click('#cfg-save-btn');
  await page.waitForFunction(() => state.config && state.config.iban);

  // A client whose name is markup.
  await page.click('.app-nav button[onclick="goto(\'clients\')"]');
  await page.click('[data-tutorial="new-client"]');
  await page.fill('#cl-name', EVIL);
  await page.fill('#cl-street', 'Bahnhofstrasse');
  await page.fill('#cl-zip', '8001');
  await page.fill('#cl-city', 'Zürich');
  await page.fill('#cl-email', 'anna@mueller.test');
  await page.click('#client-save');
  await page.waitForFunction(() => state.clients.length === 1);
  assert.equal((await vault(page)).clients[0].name, EVIL);

  // An invoice with two lines at two rates.
  await page.click('.app-nav button[onclick="goto(\'invoices\')"]');
  await page.click(`button[onclick="newInvoice('invoice')"]`);
  await page.locator('#inv-client').waitFor();
  await page.selectOption('#inv-client', { index: 1 });
  const line = (i) => page.locator(`[data-line="${i}"]`);
  await line(0).locator('td.inv-c-desc input').fill('Progetto preliminare');
  await line(0).locator('td.inv-c-num input').nth(0).fill('12');
  await line(0).locator('td.inv-c-num input').nth(1).fill('145');
  await page.click('button[onclick="addItem()"]');
  await line(1).locator('td.inv-c-desc input').fill('Libro tecnico');
  await line(1).locator('td.inv-c-num input').nth(1).fill('48');
  await line(1).locator('td.inv-c-vat select').selectOption('2.6');
  assert.equal(await page.locator('[data-testid="draft-total"]').textContent(), 'CHF 1’930.19');
  await settle(page);
  await page.screenshot({ path: join(SCREENS, 'invoice-form.png') });
  await page.click('[data-testid="save-invoice"]');
  await page.waitForFunction(() => state.view === 'invoice-detail');
  let v = await vault(page);
  assert.equal(v.invoices.length, 1);
  const first = v.invoices[0];
  assert.equal(first.number, `F-${year}-0001`);
  assert.equal(first._issuedNumber, first.number);
  assert.deepEqual(first.items.map((l) => l.vatRate), [8.1, 2.6]);
  assert.equal(first.clientSnapshot.name, EVIL);

  // Found by search, opened from the list.
  await reload(page);
  await page.click('.app-nav button[onclick="goto(\'invoices\')"]');
  await page.fill('#inv-search', 'libro');
  await page.waitForFunction(() => document.querySelectorAll('.inv-row:not(.inv-row-head)').length === 1);
  await page.fill('#inv-search', `${year}0001`);
  await page.waitForFunction(() => document.querySelectorAll('.inv-row:not(.inv-row-head)').length === 1);
  await settle(page);
  await page.screenshot({ path: join(SCREENS, 'invoice-list.png') });
  await page.locator('.inv-row:not(.inv-row-head)').first().click();
  await page.waitForFunction(() => state.view === 'invoice-detail');
  await page.locator('#qr-screen svg, #qr-screen canvas, #qr-screen img').first().waitFor();
  await settle(page);
  await page.screenshot({ path: join(SCREENS, 'invoice-detail.png') });

  // Paid, then open again, through the More menu.
  const menu = async (label) => {
    await page.click('button[aria-haspopup="menu"]');
    await page.locator('.det-menu-item', { hasText: label }).click();
  };
  await menu(await t('invoice.mark_paid'));
  await reload(page);
  v = await vault(page);
  assert.equal(v.invoices[0].status, 'paid');
  assert.equal(v.invoices[0].paidAt.slice(0, 10), await page.evaluate(() => todayISO()));
  await page.evaluate((id) => openInvoice(id), first.id);
  await menu(await t('invoice.mark_open'));
  await reload(page);
  assert.equal((await vault(page)).invoices[0].status, 'open');

  // A copy, saved with the next number.
  await page.evaluate((id) => openInvoice(id), first.id);
  await menu(await t('invoice.duplicate'));
  await page.click('[data-testid="save-invoice"]');
  await reload(page);
  v = await vault(page);
  assert.deepEqual(v.invoices.map((i) => i.number), [`F-${year}-0001`, `F-${year}-0002`]);

  // A credit note for the first invoice.
  await page.evaluate((id) => openInvoice(id), first.id);
  await menu(await t('cn.new_btn'));
  await page.click('[data-testid="save-invoice"]');
  await reload(page);
  v = await vault(page);
  const cn = v.invoices.find((i) => i.kind === 'credit_note');
  assert.equal(cn.number, `NC-${year}-0001`);
  assert.equal(cn.relatedInvoiceId, first.id);

  // A draft left without saving leaves nothing behind.
  await page.click('.app-nav button[onclick="goto(\'invoices\')"]');
  await page.click(`button[onclick="newInvoice('invoice')"]`);
  await page.locator('[data-line="0"] td.inv-c-desc input').fill('Da scartare');
  await page.click('button[onclick="cancelInvoice()"]');
  await reload(page);
  assert.equal((await vault(page)).invoices.length, 3);

  // Deleting the copy.
  const copyId = v.invoices[1].id;
  await page.evaluate((id) => openInvoice(id), copyId);
  await menu(await t('common.delete'));
  await page.click('#confirm-btn');
  await reload(page);
  v = await vault(page);
  assert.deepEqual(v.invoices.map((i) => i.number), [`F-${year}-0001`, `NC-${year}-0001`]);

  // The markup name ran nowhere and shows as text.
  for (const view of ['invoices', 'clients']) {
    await page.evaluate((x) => goto(x), view);
    assert.equal(await page.locator('#app img[onerror]').count(), 0);
    assert.ok((await page.locator('#app').textContent()).includes(EVIL), view);
  }
  await page.evaluate((id) => openInvoice(id), first.id);
  assert.equal(await page.locator('#app img[onerror]').count(), 0);
  assert.ok((await page.locator('.det-client').textContent()).includes(EVIL));
  assert.deepEqual(dialogs, []);
  assert.deepEqual(problems, []);
});

// A catalogue line as the picker writes it, and an ordinary address.
const WIDE_VAULT = {
  config: {
    name: 'Falegnameria Rossi Sagl', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH',
    email: 'amministrazione@falegnameria-rossi.ch', phone: '+41 91 234 56 78', iban: 'CH9300762011623852957',
    currency: 'CHF', vatRate: 8.1, paymentDays: 30, invoicePrefix: 'F', nextNumber: 2, tutorialDismissed: true,
  },
  clients: [{ id: 'c1', name: 'Bianchi Costruzioni SA', street: 'Via Nassa', number: '3', zip: '6900', city: 'Lugano', country: 'CH' }],
  invoices: [{
    id: 'i1', kind: 'invoice', number: 'F-2026-0001', _issuedNumber: 'F-2026-0001', clientId: 'c1', date: '2026-03-02', dueDate: '2026-04-01',
    status: 'open', items: [
      { description: 'Posa parquet — Posa di parquet in rovere, incollato', qty: 42, price: 38.5, vatRate: 8.1 },
      { description: 'Levigatura e oliatura del pavimento esistente', qty: 1, price: 650, vatRate: 8.1 },
    ],
  }],
};

test('a typical line\'s description and an ordinary e-mail address are read whole; at 880×600 nothing spills sideways', async () => {
  for (const [width, height] of [[1600, 1000], [880, 600]]) {
    const { page, context, problems } = await openPage(browser, { viewport: { width, height } });
    await page.addInitScript((vault) => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('tarnel-v2', JSON.stringify(vault));
        localStorage.setItem('tarnel-v2:lang', 'it');
        sessionStorage.setItem('seeded', '1');
      }
    }, WIDE_VAULT);
    await page.goto(`${TEST_ORIGIN}/index.html`);
    await started(page);
    // The width the content takes beyond the window, and what an input hides.
    const spill = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    const hidden = (sel) => page.$$eval(sel, (els) => els.map((el) => el.scrollWidth - el.clientWidth));

    await page.evaluate(() => editInvoice('i1'));
    await page.locator('.inv-c-desc input').first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    if (width === 1600) assert.deepEqual(await hidden('.inv-c-desc input'), [0, 0], 'the descriptions at 1600 wide');
    assert.ok((await spill()) <= 0, `the invoice form at ${width}×${height}`);
    await settle(page);
    await page.screenshot({ path: join(SCREENS, `invoice-form-lines-${width}.png`) });

    await page.evaluate(() => cancelInvoice());
    await page.click('.app-nav button[onclick="goto(\'settings\')"]');
    await page.locator('#cfg-email').waitFor();
    assert.deepEqual(await hidden('#cfg-email'), [0], `the e-mail at ${width}×${height}`);
    assert.ok((await spill()) <= 0, `the profile at ${width}×${height}`);
    assert.deepEqual(problems, []);
    await context.close();
  }
});
