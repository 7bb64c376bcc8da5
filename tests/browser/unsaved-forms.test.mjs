// Typed work is never thrown away without a question, in a real browser:
// each form that holds typed data (the invoice, a client, the journal's
// entry and expense forms, the opening balances, the service dialog) asks
// before another item of the navigation opens, and the service dialog before
// Escape, its buttons, its backdrop or another screen closes it. Cancel keeps
// what was typed; continue leaves. A form with nothing typed, or just
// saved, leaves at once. Leaves screenshots of the question.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import Accounting from '../../src/books/engine/accounting.js';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');

const VAULT = {
  config: { ...SAMPLE_CONFIG, currency: 'CHF', accountingMode: 'pmi', accounting: { enabled: true, accounts: null } },
  clients: [{ id: 'c1', name: 'Bianchi SA', city: 'Lugano', country: 'CH' }],
  services: [{ id: 's1', name: 'Consulenza', unit: 'h', unitPrice: 120, vat: 8.1, currency: 'CHF' }],
  accounts: Accounting.defaultChart('it').map((r) => ({ number: r.number, name: r.name, id: 'acct-' + r.number })),
  openings: { date: '2025-01-01', balances: { 1020: 10000, 2800: -10000 } },
};

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

async function start() {
  const opened = await openPage(browser);
  const { page } = opened;
  await page.addInitScript((v) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', 'it');
    window.__modulesReady = new Promise((r) => document.addEventListener('tarnel:modules-ready', () => r(true), { once: true }));
  }, VAULT);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.evaluate(() => window.__modulesReady);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && window.Tarnel && window.Tarnel.Accounting
    && !document.querySelector('#app .tn-splash'));
  return opened;
}

const tr = (page, key) => page.evaluate((k) => t(k), key);
const view = (page) => page.evaluate(() => state.view);
const nav = (page, to) => page.click(`.app-nav button[onclick="goto('${to}')"]`);
const question = (page) => page.locator('#modal-root .modal-card');
const noQuestion = async (page, what) => assert.equal(await question(page).count(), 0, what);

async function assertQuestion(page, what) {
  await question(page).waitFor();
  assert.equal(await page.textContent('#modal-root .modal-title'), await tr(page, 'settings.unsaved_title'), what);
  assert.equal(await page.textContent('#modal-root .modal-message'), await tr(page, 'form.unsaved_warn'), what);
  assert.equal(await page.textContent('#confirm-btn'), await tr(page, 'settings.unsaved_continue'), what);
}

async function shot(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.screenshot({ path: join(SCREENS, name) });
}

// Each page form: how it opens (on its own view), the field typed into,
// and the navigation item that leaves it.
const FORMS = [
  { name: 'the invoice', open: (p) => p.evaluate(() => newInvoice()), field: '#inv-notes', leave: 'clients' },
  { name: 'a new client', open: (p) => p.evaluate(() => newClient()), field: '#cl-name', leave: 'invoices' },
  { name: 'a stored client', open: (p) => p.evaluate(() => editClient('c1')), field: '#cl-street', leave: 'services' },
  {
    name: 'the journal entry',
    open: async (p) => { await nav(p, 'accounting'); await p.click('[data-acc-tab="giornale"]'); await p.evaluate(() => accNewEntry()); },
    field: '#acc-entry-description',
    leave: 'invoices',
  },
  {
    name: 'the expense entry',
    open: async (p) => { await nav(p, 'accounting'); await p.click('[data-acc-tab="giornale"]'); await p.evaluate(() => accNewSpesa()); },
    field: '#acc-spesa-desc',
    leave: 'clients',
  },
  {
    name: 'the openings',
    open: async (p) => { await nav(p, 'accounting'); await p.click('[data-acc-tab="piano"]'); },
    field: 'tr[data-account="1000"] .acc-amount-input',
    leave: 'invoices',
  },
];

test('each form with typed data asks before the navigation leaves it; cancel keeps the typing, continue leaves', async () => {
  const { page, problems, context } = await start();
  for (const form of FORMS) {
    await form.open(page);
    const here = await view(page);
    await page.locator(form.field).waitFor();
    await nav(page, form.leave);
    await noQuestion(page, `${form.name}: nothing typed`);
    assert.equal(await view(page), form.leave, form.name);

    await form.open(page);
    await page.click(form.field);
    await page.keyboard.type('1500');
    await nav(page, form.leave);
    await assertQuestion(page, form.name);
    if (form.name === 'the invoice') await shot(page, 'unsaved-invoice-question.png');
    await page.click('#confirm-cancel');
    await noQuestion(page, form.name);
    assert.equal(await view(page), here, `${form.name}: cancel stays`);
    assert.match(await page.inputValue(form.field), /1'?500/, `${form.name}: cancel keeps the typing`);

    await nav(page, form.leave);
    await assertQuestion(page, form.name);
    await page.click('#confirm-btn');
    assert.equal(await view(page), form.leave, `${form.name}: continue leaves`);
    await noQuestion(page, form.name);
  }
  // Escape on the client editor asks as the navigation does.
  await page.evaluate(() => editClient('c1'));
  await page.click('#cl-street');
  await page.keyboard.type('Via Nassa 5');
  await page.keyboard.press('Escape');
  await assertQuestion(page, 'Escape on a client');
  await page.keyboard.press('Escape');
  await noQuestion(page, 'Escape on the question cancels it');
  assert.equal(await view(page), 'client-form');
  assert.equal(await page.inputValue('#cl-street'), 'Via Nassa 5');
  await page.keyboard.press('Escape');
  await assertQuestion(page, 'Escape on a client, again');
  await page.click('#confirm-btn');
  assert.notEqual(await view(page), 'client-form', 'continue leaves the editor');
  // Going on dropped the books' drafts: the forms open fresh next time.
  assert.deepEqual(await page.evaluate(() => [state._accEntry, state._accSpesa, state._opDraft].map((d) => d || null)), [null, null, null]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a form typed back to what it opened with, or just saved, leaves without a question', async () => {
  const { page, problems, context } = await start();
  await page.evaluate(() => editClient('c1'));
  await page.fill('#cl-city', 'Bellinzona');
  await page.fill('#cl-city', 'Lugano');
  await nav(page, 'invoices');
  await noQuestion(page, 'typed back');
  assert.equal(await view(page), 'invoices');

  await page.evaluate(() => newClient());
  await page.fill('#cl-name', 'Verdi Sagl');
  await page.click('#client-save');
  assert.equal(await view(page), 'clients');
  await nav(page, 'invoices');
  await noQuestion(page, 'a client just saved');

  await page.evaluate(() => newInvoice());
  await page.fill('[data-line="0"] .inv-c-desc input', 'Consulenza');
  await page.locator('[data-line="0"] .inv-c-num input').nth(1).fill('120');
  await page.click('[data-testid="save-invoice"]');
  await page.waitForFunction(() => state.view === 'invoice-detail');
  await nav(page, 'clients');
  await noQuestion(page, 'an invoice just saved');

  await nav(page, 'accounting');
  await page.click('[data-acc-tab="giornale"]');
  await page.click('button[onclick="accNewEntry()"]');
  await page.fill('#acc-entry-description', 'Affitto');
  await page.fill('#acc-line-0-account', '6000');
  await page.fill('#acc-line-0-debit', '1500');
  await page.fill('#acc-line-1-account', '1020');
  await page.fill('#acc-line-1-credit', '1500');
  await page.click('button[onclick="accSaveEntry()"]');
  await page.waitForFunction(() => !state._accEntry);
  await nav(page, 'invoices');
  await noQuestion(page, 'a journal entry just saved');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the service dialog asks before Escape, its buttons, its backdrop or another screen closes it with typed data', async () => {
  const { page, problems, context } = await start();
  await nav(page, 'services');
  const dialog = page.locator('.svc-modal');
  const name = page.locator('.svc-modal [name="name"]');
  const closers = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['the close button', () => page.click('.svc-modal .svc-close')],
    ['the cancel button', () => page.click('.svc-modal-actions [data-action="service-cancel"]')],
    ['the backdrop', () => page.click('.modal-bg[data-modal="service-form"]', { position: { x: 8, y: 8 } })],
    // The dialog covers the navigation; the new-invoice shortcut opens another screen over it.
    ['the new-invoice shortcut', () => page.keyboard.press('Control+n')],
  ];
  for (const [how, close] of closers) {
    if (how !== 'the new-invoice shortcut') {
      await page.click('[data-action="service-new"]');
      await name.waitFor();
      await close();
      await noQuestion(page, `${how}: nothing typed`);
      assert.equal(await dialog.count(), 0, `${how} closes an untouched dialog`);
    }

    await page.click('[data-action="service-new"]');
    await name.click();
    await page.keyboard.type('Sopralluogo');
    await close();
    await assertQuestion(page, how);
    if (how === 'Escape') {
      await shot(page, 'unsaved-service-question.png');
      // The key belongs to the question now: it cancels the question, and
      // the dialog under it stays with what was typed.
      await page.keyboard.press('Escape');
      await noQuestion(page, 'Escape on the question cancels it');
      assert.equal(await dialog.count(), 1);
      assert.equal(await name.inputValue(), 'Sopralluogo');
      await close();
      await assertQuestion(page, how);
    }
    await page.click('#confirm-cancel');
    assert.equal(await name.inputValue(), 'Sopralluogo', `${how}: cancel keeps the typing`);
    await close();
    await page.click('#confirm-btn');
    assert.equal(await dialog.count(), 0, `${how}: continue closes`);
    if (how === 'the new-invoice shortcut') assert.equal(await view(page), 'invoice-form');
  }

  // A stored service opened and left as it was closes at once.
  await nav(page, 'services');
  await page.click('[data-action="service-edit"][data-id="s1"]');
  await page.keyboard.press('Escape');
  await noQuestion(page, 'a stored service untouched');
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});
