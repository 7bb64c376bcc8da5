// The client screens in a real browser: the list with its letter groups and
// a search that keeps the focus, the detail with its figures and history,
// the editor with its checks, the postal-code completion and the duplicate
// question, and a client whose name is markup shown as text everywhere
// without running anything. Leaves screenshots of each screen for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');

const EVIL = '<img src=x onerror=alert(1)>';

const line = (description, qty, price, vatRate) => ({ description, qty, price, vatRate });

const VAULT = {
  config: {
    ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', email: 'info@rossi.ch', phone: '+41 91 123 45 67',
    invoicePrefix: 'F', nextNumber: 5, paymentDays: 30, vatRate: 8.1, currency: 'CHF',
  },
  clients: [
    { id: 'c-bianchi', name: 'Bianchi Costruzioni SA', contactPerson: 'Marco Bianchi', vatNumber: 'CHE-116.281.710 IVA',
      street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH', phone: '+41 91 922 33 44',
      email: 'ufficio@bianchi-costruzioni.ch', preferredLang: 'it', paymentDays: 20, discount: 2,
      tags: 'B2B, edilizia, mensile, VIP', notes: 'Fatture a fine mese.\nReferente contabilità: signora Ferri.' },
    { id: 'c-agri', name: 'Agriturismo Al Pozzo', street: 'Strada Regina', number: '3', zip: '6949', city: 'Comano', country: 'CH', email: 'pozzo@agri.ch', tags: 'stagionale' },
    { id: 'c-alpen', name: 'Alpenblick Hotel AG', zip: '3800', city: 'Interlaken', country: 'CH', phone: '+41 33 822 10 10' },
    { id: 'c-brun', name: 'Brunner Treuhand GmbH', street: 'Bahnhofstrasse', number: '21', zip: '8001', city: 'Zürich', country: 'CH' },
    { id: 'c-edith', name: 'Édith Morel', zip: '1204', city: 'Genève', country: 'CH', email: 'edith@morel.ch' },
    { id: 'c-evil', name: EVIL, street: EVIL, city: EVIL, country: 'CH', email: 'x@evil.test', contactPerson: EVIL, tags: EVIL, notes: EVIL },
    { id: 'c-ferri', name: 'Ferri & Figli Sagl', zip: '6500', city: 'Bellinzona', country: 'CH' },
    { id: 'c-gamma', name: 'Gamma Software Srl', zip: '20121', city: 'Milano', country: 'IT', vatNumber: 'IT12345678901' },
    { id: 'c-lago', name: 'Lago Maggiore Eventi', contactPerson: 'Sara Pedrazzini', country: 'CH' },
    { id: 'c-rossi', name: 'Rossi Paolo', zip: '6600', city: 'Locarno', country: 'CH', email: 'paolo.rossi@bluewin.ch' },
  ],
  invoices: [
    { id: 'i1', kind: 'invoice', number: 'F-2026-0001', clientId: 'c-bianchi', date: '2026-01-12', dueDate: '2026-02-01',
      items: [line('Direzione lavori gennaio', 12, 110, 8.1)], status: 'paid', paidAt: '2026-01-30T10:00:00+01:00' },
    { id: 'i2', kind: 'invoice', number: 'F-2026-0002', clientId: 'c-bianchi', date: '2026-02-10', dueDate: '2026-03-02',
      items: [line('Direzione lavori febbraio', 10, 110, 8.1), line('Rilievi', 1, 400, 2.6)], status: 'open' },
    { id: 'i3', kind: 'invoice', number: 'F-2026-0003', clientId: 'c-bianchi', date: '2099-01-01', dueDate: '2099-02-01',
      items: [line('Progetto', 1, 2500, 8.1)], status: 'open' },
    { id: 'n1', kind: 'credit_note', number: 'NC-2026-0001', clientId: 'c-bianchi', relatedInvoiceId: 'i1', date: '2026-02-01',
      items: [line('Sconto di cortesia', 1, 100, 8.1)], status: 'paid' },
    { id: 'i4', kind: 'invoice', number: 'F-2026-0004', clientId: 'c-evil', date: '2026-02-20', dueDate: '2026-03-20',
      items: [line(EVIL, 1, 50, 8.1)], status: 'open' },
    { id: 'i5', kind: 'invoice', number: 'F-2026-0005', clientId: 'c-alpen', date: '2026-02-21', dueDate: '2026-03-21',
      items: [line('Sito web', 1, 1800, 8.1)], status: 'paid', paidAt: '2026-03-01T09:00:00+01:00' },
  ],
};

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });


// Screenshots wait for the entrance animations and the toast to end.
async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.waitForTimeout(150);
}

async function shot(page, name, fullPage = true) {
  await settle(page);
  await page.screenshot({ path: join(SCREENS, name), fullPage });
}

// A page on the seeded vault, with every way of running script from data
// watched: alert and any dialog, and image requests.
async function openSeeded({ seed = true } = {}) {
  const opened = await openPage(browser);
  const { page } = opened;
  const ran = [];
  page.on('dialog', (d) => { ran.push('dialog: ' + d.message()); d.dismiss(); });
  page.on('request', (r) => { if (/\/x$/.test(new URL(r.url()).pathname)) ran.push('request: ' + r.url()); });
  await page.exposeFunction('__ran', (what) => ran.push(what));
  await page.addInitScript(({ vault, seedIt }) => {
    window.alert = (m) => window.__ran('alert: ' + m);
    if (seedIt && !sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarnel-v2', JSON.stringify(vault));
      localStorage.setItem('tarnel-v2:lang', 'it');
      sessionStorage.setItem('seeded', '1');
    }
  }, { vault: VAULT, seedIt: seed });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && !document.querySelector('#app .tn-splash'));
  return { ...opened, ran };
}

const tr = (page, key, vars) => page.evaluate(([k, v]) => t(k, v), [key, vars]);

test('the list, the detail and the editor, with a client whose name is markup', async () => {
  const { page, context, problems, ran } = await openSeeded();

  // The list, grouped by letter; the markup-named client is listed as text.
  await page.click('.app-nav button[onclick="goto(\'clients\')"]');
  await page.locator('.clients-page').waitFor();
  const letters = await page.locator('.client-group-letter').allTextContents();
  assert.deepEqual(letters, ['<', 'A', 'B', 'E', 'F', 'G', 'L', 'R']);
  assert.equal(await page.locator('.client-card').count(), 10);
  assert.equal(await page.locator('.client-card-name', { hasText: EVIL }).count(), 1);
  assert.equal(await page.locator('#app img:not(.tarnel-word-logo)').count(), 0);
  // The figures of a card: three invoices, the credit note taken off.
  const bianchi = page.locator('.client-card[data-client-id="c-bianchi"]');
  assert.match(await bianchi.locator('.client-card-figures').textContent(), /^3 fatture/);
  assert.equal(await bianchi.locator('.client-tag').count(), 3);
  await shot(page, 'clients-list.png');

  // Two columns of groups on a wide window, one group never split.
  const columns = await page.$$eval('.client-group', (els) => new Set(els.map((e) => Math.round(e.getBoundingClientRect().left))).size);
  assert.equal(columns, 2);

  // Searching keeps the focus while the list is drawn again at each key.
  await page.click('#client-search');
  await page.keyboard.type('zur');
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'client-search');
  assert.equal(await page.locator('.client-card').count(), 1);
  assert.equal(await page.locator('.client-search-count').textContent(), '1 / 10');
  await page.keyboard.type('ich');
  assert.equal(await page.inputValue('#client-search'), 'zurich');
  assert.equal(await page.evaluate(() => document.getElementById('client-search').selectionStart), 6);
  assert.equal(await page.locator('.client-card').count(), 1);
  await page.keyboard.press('Control+A');
  await page.keyboard.type('116281710');
  assert.equal(await page.locator('.client-card-name').textContent(), 'Bianchi Costruzioni SA');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('qqq');
  await page.locator('.client-no-results').waitFor();
  await shot(page, 'clients-no-results.png', false);
  await page.click('.client-search-clear');
  assert.equal(await page.locator('.client-card').count(), 10);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'client-search');

  // The detail of the markup-named client: its name as text, its invoice row.
  await page.click('.client-card[data-client-id="c-evil"]');
  await page.locator('.client-detail-page').waitFor();
  assert.equal(await page.locator('.client-hero-name').textContent(), EVIL);
  assert.equal(await page.locator('.client-history-rows .inv-row').count(), 1);
  assert.equal(await page.locator('#app img:not(.tarnel-word-logo)').count(), 0);
  assert.match(await page.locator('.client-notes-text').textContent(), /onerror/);

  // Its editor: the values sit in the fields as text.
  await page.click('.client-toolbar button:has-text("' + await tr(page, 'common.edit') + '")');
  await page.locator('#client-form').waitFor();
  assert.equal(await page.inputValue('#cl-name'), EVIL);
  assert.equal(await page.inputValue('#cl-street'), EVIL);
  assert.equal(await page.inputValue('#cl-notes'), EVIL);
  await page.click('button:has-text("' + await tr(page, 'common.cancel') + '")');
  assert.equal(await page.evaluate(() => state.view), 'clients');

  // The detail of a client with everything.
  await page.click('.client-card[data-client-id="c-bianchi"]');
  await page.locator('.client-detail-page').waitFor();
  assert.equal(await page.locator('.client-history-rows .inv-row').count(), 4);
  assert.match(await page.locator('.client-hero-sub').textContent(), /^3 fatture · 1 /);
  const mail = page.locator('a.client-mail');
  assert.equal(await mail.getAttribute('href'), 'mailto:ufficio@bianchi-costruzioni.ch');
  assert.equal(await page.locator('.client-stat').count(), 5);
  assert.match(await page.locator('.client-stat-red .client-stat-value').textContent(), /^CHF 1’599\.50$/);
  assert.match(await page.locator('.client-notes-text').textContent(), /mese\.\nReferente/);
  await shot(page, 'client-detail.png');

  // A client with no documents.
  await page.evaluate(() => openClient('c-lago'));
  await page.locator('.client-history-empty').waitFor();
  await shot(page, 'client-detail-empty.png', false);

  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the editor: checks, postal-code completion, the duplicate question, and the saved client after a reload', async () => {
  const { page, context, problems, ran } = await openSeeded();
  await page.evaluate(() => goto('clients'));
  await page.click('[data-tutorial="new-client"]');
  await page.locator('#client-form').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'cl-name');
  await shot(page, 'client-form-new.png');

  // Blank name, a bad postal code, a bad e-mail, a bad phone: all marked.
  await page.fill('#cl-name', '   ');
  await page.fill('#cl-zip', '12');
  await page.fill('#cl-email', 'not-an-address');
  await page.fill('#cl-phone', '12');
  await page.click('#client-save');
  for (const id of ['cl-name', 'cl-zip', 'cl-email', 'cl-phone']) {
    assert.equal(await page.getAttribute('#' + id, 'aria-invalid'), 'true', id);
  }
  assert.equal(await page.locator('#toast').textContent(), await tr(page, 'val.form_invalid'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cl-name');
  assert.equal(await page.evaluate(() => state.clients.length), 10);
  await page.waitForTimeout(2600);
  await shot(page, 'client-form-invalid.png', false);

  // A foreign postal code passes once the country is Italy.
  await page.fill('#cl-zip', '20121');
  await page.selectOption('#cl-country-sel', 'IT');
  await page.locator('#cl-zip').blur();
  assert.equal(await page.getAttribute('#cl-zip', 'aria-invalid'), null);
  await page.selectOption('#cl-country-sel', 'CH');

  // The postal code completes the town.
  await page.fill('#cl-zip', '');
  await page.locator('#cl-zip').pressSequentially('6900');
  await page.locator('.autocomplete-dropdown:not([hidden])').first().waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#cl-city'), 'Lugano');

  await page.fill('#cl-name', 'Nuova Farmacia Centrale');
  await page.fill('#cl-email', 'Paolo.Rossi@Bluewin.CH');
  await page.fill('#cl-phone', '');
  await page.locator('#cl-phone').pressSequentially('0791234567');
  await page.fill('#cl-days', '45');
  await page.selectOption('#cl-lang', 'de');

  // The e-mail of an existing client in other letter case: asked first.
  await page.click('#client-save');
  await page.locator('#modal-root .modal-card').waitFor();
  assert.match(await page.locator('#modal-root .modal-message').textContent(), /Rossi Paolo/);
  await shot(page, 'client-form-duplicate.png', false);
  await page.click('#confirm-cancel');
  assert.equal(await page.evaluate(() => state.view), 'client-form');
  assert.equal(await page.inputValue('#cl-name'), 'Nuova Farmacia Centrale');
  await page.fill('#cl-email', 'farmacia@centrale.ch');
  await page.click('#client-save');
  assert.equal(await page.evaluate(() => state.view), 'clients');
  assert.equal(await page.locator('#toast').textContent(), await tr(page, 'toast.client_saved'));

  // After a reload the client is there as typed.
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('tarnel-v2')).clients.length === 11);
  await page.reload();
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && !document.querySelector('#app .tn-splash'));
  const saved = await page.evaluate(() => state.clients.find((c) => c.name === 'Nuova Farmacia Centrale'));
  assert.ok(saved);
  assert.equal(saved.zip, '6900');
  assert.equal(saved.city, 'Lugano');
  assert.equal(saved.phone, '+41 79 123 45 67');
  assert.equal(saved.paymentDays, 45);
  assert.equal(saved.preferredLang, 'de');
  assert.equal('discount' in saved, false);

  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('an empty address book shows the empty card with its button', async () => {
  const { page, context, problems } = await openSeeded({ seed: false });
  await page.evaluate((cfg) => { state.config = { ...DEFAULT_CONFIG, ...cfg }; goto('clients'); }, VAULT.config);
  await page.locator('.empty-state').waitFor();
  assert.equal(await page.locator('#client-search').count(), 0);
  await shot(page, 'clients-empty.png', false);
  await page.click('.empty-state button');
  await page.locator('#client-form').waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});
