// The dialogs with the keyboard alone, in a real browser: each one opened
// from a focused control takes the focus, keeps Tab and Shift+Tab going
// round its own controls, closes on Escape (the confirm dialogs answer
// "cancel") and gives the focus back to the control that opened it. Also: a
// redraw under an open dialog neither loses nor steals its focus. Leaves a
// screenshot of a dialog with its focus ring for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const NOW = Date.parse('2026-03-10T10:00:00');

const VAULT = {
  config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', invoicePrefix: 'F', nextNumber: 1, paymentDays: 30, vatRate: 8.1, currency: 'CHF', lastBackupTs: NOW },
  clients: [
    { id: 'c1', name: 'Bianchi Costruzioni SA', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH' },
    { id: 'c2', name: 'Ferrari Legnami Sagl', zip: '6500', city: 'Bellinzona', country: 'CH' },
  ],
  invoices: [],
  services: [
    { id: 's1', createdAt: '2026-01-05T08:00:00.000Z', name: 'Consulenza', description: '', unitPrice: 150, unit: 'h', vat: 8.1,
      currency: 'CHF', category: '', code: '', archived: false },
  ],
};

let browser;
before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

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
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && !document.querySelector('#app .tn-splash')
    && window.Tarnel && window.Tarnel.Services && I18N._svcMerged);
  return opened;
}

// Whether the focus is inside the element `sel` (and is not the page).
const focusIn = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return Boolean(el && document.activeElement && document.activeElement !== document.body && el.contains(document.activeElement));
}, sel);

// The controls of a dialog that Tab stops at, as a user sees them: shown,
// enabled, not taken out of the order.
const stops = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return [...el.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')]
    .filter((c) => !c.disabled && c.tabIndex >= 0 && c.type !== 'hidden' && c.getClientRects().length > 0).length;
}, sel);

// A mark on the focused element, to know it again after keys.
const markFocus = (page) => page.evaluate(() => { document.activeElement.dataset.testMark = '1'; });
const marked = (page) => page.evaluate(() => document.activeElement.dataset.testMark === '1');

// Tab a full round forwards, then backwards: the focus never leaves the
// dialog and each round ends where it began.
async function roundTrips(page, sel, what) {
  const n = await stops(page, sel);
  assert.ok(n >= 2, `${what}: at least two controls`);
  await page.evaluate(() => document.querySelectorAll('[data-test-mark]').forEach((e) => delete e.dataset.testMark));
  await markFocus(page);
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(key);
      assert.equal(await focusIn(page, sel), true, `${what}: ${key} ${i + 1} of ${n} stays inside`);
      if (i < n - 1) assert.equal(await marked(page), false, `${what}: ${key} ${i + 1} moves on`);
    }
    assert.equal(await marked(page), true, `${what}: ${n} presses of ${key} come round to the start`);
  }
}

// Focuses the opener, opens the dialog with Enter and checks the dialog's
// keys; `escaped` checks what Escape left; the focus comes back to the
// opener.
const CASES = [
  {
    what: 'the confirm question (delete a service)',
    setup: (page) => page.evaluate(() => goto('services')),
    opener: '.svc-row[data-id="s1"] [data-action="service-delete"], [data-action="service-delete"][data-id="s1"]',
    dialog: '.confirm-layer',
    focusStart: (page) => page.evaluate(() => document.activeElement.textContent === t('common.cancel')),
    escaped: (page) => page.evaluate(() => state._confirm === null && state.services.some((s) => s.id === 's1')),
  },
  {
    what: 'the simple confirm dialog (delete a client)',
    setup: (page) => page.evaluate(() => openClient('c2')),
    opener: '.client-btn-delete',
    dialog: '#modal-root [role="alertdialog"]',
    focusStart: (page) => page.evaluate(() => document.activeElement.id === 'confirm-cancel'),
    escaped: (page) => page.evaluate(() => document.getElementById('modal-root').innerHTML === '' && state.clients.some((c) => c.id === 'c2')),
  },
  {
    what: 'the service form',
    setup: (page) => page.evaluate(() => goto('services')),
    opener: '[data-action="service-new"]',
    dialog: '[data-modal="service-form"] [aria-modal="true"]',
    focusStart: (page) => focusIn(page, 'form[data-form="service"]'),
    escaped: (page) => page.evaluate(() => state._svcEdit === null),
  },
  {
    what: 'the catalogue picker',
    setup: async (page) => {
      await page.evaluate(() => newInvoice('invoice'));
      await page.locator('.inv-lines-card').waitFor();
    },
    opener: '[data-action="svc-picker-open"]',
    dialog: '[data-modal="service-picker"] [aria-modal="true"]',
    focusStart: (page) => page.evaluate(() => document.activeElement.id === 'svc-pick-search'),
    escaped: (page) => page.evaluate(() => state._svcPickerOpen === false),
  },
  {
    what: 'the client editor',
    setup: (page) => page.evaluate(() => goto('clients')),
    opener: 'button[onclick="newClient()"]',
    dialog: '[data-dialog="client-form"]',
    focusStart: (page) => page.evaluate(() => document.activeElement.id === 'cl-name'),
    escaped: (page) => page.evaluate(() => state.view === 'clients' && state.clients.length === 2),
  },
];

test('each dialog opened from the keyboard: focus inside, Tab goes round, Escape closes, the focus comes back', async () => {
  const { page, context, problems } = await start(VAULT);
  for (const c of CASES) {
    await c.setup(page);
    const opener = page.locator(c.opener).first();
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.locator(c.dialog).waitFor();
    assert.equal(await focusIn(page, c.dialog), true, `${c.what}: the focus is inside on open`);
    assert.equal(await c.focusStart(page), true, `${c.what}: the focus starts on its first sensible control`);
    const named = await page.evaluate((s) => {
      const d = document.querySelector(s).closest('[aria-modal="true"]') || document.querySelector(s);
      const label = document.getElementById(d.getAttribute('aria-labelledby'));
      return [d.getAttribute('role'), d.getAttribute('aria-modal'), label ? label.textContent.trim() !== '' : false];
    }, c.dialog);
    assert.deepEqual(named.slice(1), ['true', true], `${c.what}: modal, named by its title`);
    assert.ok(['dialog', 'alertdialog'].includes(named[0]), `${c.what}: a dialog's role`);
    await roundTrips(page, c.dialog, c.what);
    await page.keyboard.press('Escape');
    await page.locator(c.dialog).waitFor({ state: 'detached' });
    assert.equal(await c.escaped(page), true, `${c.what}: Escape closed it as its cancel does`);
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), c.opener), true,
      `${c.what}: the focus is back on the control that opened it`);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('the welcome choice and the tour cards: focus, Tab, Escape, and the skip question over a card', async () => {
  const { page, context, problems } = await start({ config: { ...SAMPLE_CONFIG, tutorialDismissed: undefined, lastBackupTs: NOW }, clients: [], invoices: [] });
  const welcome = '.tour-layer-welcome';
  await page.locator(welcome).waitFor();
  assert.equal(await focusIn(page, welcome), true, 'the welcome choice takes the focus at start');
  await roundTrips(page, welcome, 'the welcome choice');
  await page.keyboard.press('Escape');
  await page.locator(welcome).waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => state.config.tutorialDismissed), true, 'Escape answers "explore on my own"');
  assert.equal(await page.evaluate(() => !state._tutorial), true, 'and no tour');

  // The tour from the Help tab's button.
  await page.evaluate(() => { goto('settings'); setSettingsTab('help'); });
  await page.locator('#help-start-tutorial').focus();
  await page.keyboard.press('Enter');
  const card = '.tour-layer[data-dialog="tutorial"]';
  await page.locator(card).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('onclick') === 'tutorialNext()'), true, 'the card starts on Next');
  // Next from the keyboard keeps the focus on the next card.
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('.tour-step-label'), 'Step 2 of 10');
  assert.equal(await focusIn(page, card), true, 'the focus stays in the card from one card to the next');
  await roundTrips(page, card, 'a tour card');

  // Escape asks to skip, as the skip link does; Escape on the question
  // cancels it and the card takes the focus again.
  await page.keyboard.press('Escape');
  await page.locator('.confirm-layer').waitFor();
  assert.equal(await page.locator(card).count(), 0, 'no card under the question');
  assert.equal(await focusIn(page, '.confirm-layer'), true, 'the question takes the focus');
  await page.keyboard.press('Escape');
  await page.locator(card).waitFor();
  assert.equal(await focusIn(page, card), true, 'the card has the focus back');
  assert.equal(await page.textContent('.tour-step-label'), 'Step 2 of 10');
  // Then the skip, answered from the keyboard, ends the tour on the list.
  await page.keyboard.press('Escape');
  await page.locator('.confirm-layer').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-ok', 'a question that destroys nothing starts on its answer');
  await page.keyboard.press('Enter');
  await page.locator('.confirm-layer').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => [state._tutorial, state.view, state.config.tutorialDismissed]).then(JSON.stringify), JSON.stringify([null, 'invoices', true]));
  assert.equal(await page.evaluate(() => document.activeElement === document.body || document.activeElement.isConnected), true);

  // The last card finishes on Escape.
  await page.evaluate(() => { state._tutorial = { active: true, step: 9, _changedAt: null }; render(); });
  await page.locator(card).waitFor();
  assert.equal(await focusIn(page, card), true);
  await page.keyboard.press('Escape');
  await page.locator(card).waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => state.config.tutorialCompleted), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a redraw under an open dialog keeps its focus; one that would focus the screen behind does not', async () => {
  const { page, context, problems } = await start(VAULT);
  await page.evaluate(() => goto('services'));
  await page.locator('[data-action="service-new"]').focus();
  await page.keyboard.press('Enter');
  const form = 'form[data-form="service"]';
  await page.locator(form).waitFor();
  await page.keyboard.type('Posa parquet');
  const field = await page.evaluate(() => document.activeElement.name);
  await page.evaluate(() => render());
  assert.deepEqual(await page.evaluate(() => [document.activeElement.name, document.activeElement.value]), [field, 'Posa parquet'],
    'a redraw keeps the field in use, with what was typed');

  // A question over the client editor: a redraw of the editor for another
  // client would focus its name field; the question keeps the focus.
  await page.keyboard.press('Escape');
  await page.evaluate(() => editClient('c1'));
  await page.locator('#cl-name').waitFor();
  await page.evaluate(() => confirmDialog('Sure?', () => {}));
  const question = '#modal-root [role="alertdialog"]';
  await page.locator(question).waitFor();
  assert.equal(await focusIn(page, question), true);
  await page.evaluate(() => { state.editingClientId = 'c2'; render(); });
  assert.equal(await page.inputValue('#cl-name'), 'Ferrari Legnami Sagl');
  assert.equal(await focusIn(page, question), true, 'the field behind does not take the focus');
  await page.keyboard.press('Escape');
  await page.locator(question).waitFor({ state: 'detached' });
  assert.equal(await focusIn(page, '[data-dialog="client-form"]'), true, 'the editor under it has the focus back');

  // A look at a dialog with the keyboard's focus ring.
  await page.evaluate(() => goto('services'));
  await page.locator('[data-action="service-new"]').focus();
  await page.keyboard.press('Enter');
  await page.locator(form).waitFor();
  for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab');
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.screenshot({ path: join(SCREENS, 'dialog-focus-ring.png'), animations: 'disabled' });
  assert.deepEqual(problems, []);
  await context.close();
});
