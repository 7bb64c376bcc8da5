// A redraw of the screen never takes from the user what they are doing:
// the text, focus and caret of the field being typed in, what a dialog's
// fields hold, a chosen file, the place a box is scrolled to. A redraw that
// answers the user's own action still shows what that action made.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { SAMPLE_CONFIG } from '../helpers/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const SERVICES = Array.from({ length: 40 }, (_, i) => ({
  id: `s${i}`, name: `Consulenza ${i}`, unit: 'h', price: 120, vatRate: 8.1, category: 'Consulenza',
}));

async function start() {
  const opened = await openPage(browser);
  const { page } = opened;
  await page.addInitScript((v) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', 'it');
    window.__modulesReady = new Promise((r) => document.addEventListener('tarnel:modules-ready', () => r(true), { once: true }));
  }, { config: { ...SAMPLE_CONFIG }, services: SERVICES });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.evaluate(() => window.__modulesReady);
  await page.waitForFunction(() => !document.querySelector('#app .tn-splash'));
  return opened;
}

// A redraw from outside any action of the user (a timer, as the modules'
// arrival, a sync pass or a save's answer are).
const redrawLater = (page) => page.evaluate(() => new Promise((r) => setTimeout(() => { render(); r(); }, 0)));

const focusState = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { id: el.id || el.getAttribute('name'), value: el.value, caret: [el.selectionStart, el.selectionEnd] };
});

test('a redraw while typing in a form or in a dialog keeps the text, the focus and the caret', async () => {
  const { page, problems, context } = await start();
  const cases = [
    ['the new client form', () => page.evaluate(() => newClient()), '#cl-name'],
    ['the catalogue dialog', () => page.evaluate(() => { goto('services'); openServiceForm(); }), '.svc-modal [name="name"]'],
    ['a question with a password', () => page.evaluate(() => askConfirm({ title: 'Q', input: { type: 'password' } })), '#confirm-input'],
  ];
  for (const [what, open, field] of cases) {
    await open();
    await page.locator(field).click();
    await page.keyboard.type('Rossi Sagl');
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowLeft');
    await page.keyboard.down('Shift');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.up('Shift');
    const typed = await focusState(page);
    assert.deepEqual(typed.caret, [5, 6], what);
    await redrawLater(page);
    assert.deepEqual(await focusState(page), typed, `${what}: after the redraw`);
    // The next key lands where the caret was, over the selection.
    await page.keyboard.type('X');
    assert.equal(await page.locator(field).inputValue(), 'RossiXSagl', what);
    // Leaving drops the typing (the question about it answered).
    await page.evaluate(() => { closeConfirmModal(); state._svcEdit = null; goto('invoices'); document.getElementById('confirm-btn')?.click(); });
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('a redraw keeps a form\'s other typed fields, a chosen file and a scrolled box', async () => {
  const { page, problems, context } = await start();
  await page.evaluate(() => newClient());
  await page.locator('#cl-name').fill('Bianchi SA');
  await page.locator('#cl-street').fill('Via Cantonale');
  await page.locator('#cl-city').focus();
  await redrawLater(page);
  assert.equal(await page.locator('#cl-name').inputValue(), 'Bianchi SA');
  assert.equal(await page.locator('#cl-street').inputValue(), 'Via Cantonale');

  // A file field that holds a chosen file (its change not yet handled).
  await page.evaluate(() => goto('services'));
  await page.click('#modal-root #confirm-btn');
  const input = await page.locator('#svc-import-file').elementHandle();
  await page.evaluate((el) => {
    const files = new DataTransfer();
    files.items.add(new File(['a;b\n'], 'listino.csv', { type: 'text/csv' }));
    el.files = files.files;
  }, input);
  await redrawLater(page);
  assert.deepEqual(await page.evaluate((el) => [el.isConnected, el.files.length], input), [true, 1], 'the chosen file stays');

  // The list of the invoice form's line picker, scrolled down.
  await page.evaluate(() => { newInvoice('invoice'); openServicePicker(); });
  const scrolled = await page.evaluate(() => {
    const list = document.getElementById('svc-pick-list');
    list.scrollTop = 200;
    return list.scrollTop;
  });
  assert.ok(scrolled > 0, 'the list scrolls');
  await redrawLater(page);
  assert.equal(await page.evaluate(() => document.getElementById('svc-pick-list').scrollTop), scrolled);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a redraw that answers the user\'s action shows what it made; a new question starts empty', async () => {
  const { page, problems, context } = await start();
  await page.evaluate(() => { state.view = 'settings'; state.settingsTab = 'profile'; render(); });
  const saved = await page.locator('#cfg-name').inputValue();
  await page.locator('#cfg-name').fill('Studio Nuovo');
  await page.locator('#cfg-street').focus();
  await redrawLater(page);
  assert.equal(await page.locator('#cfg-name').inputValue(), 'Studio Nuovo', 'a redraw alone keeps the edit');
  await page.evaluate(() => cancelConfigChanges());
  await page.locator('#confirm-btn').click();
  assert.equal(await page.locator('#cfg-name').inputValue(), saved, 'discarding shows the saved profile');

  await page.evaluate(() => askConfirm({ title: 'Q', input: { type: 'password' } }));
  await page.locator('#confirm-input').fill('secret');
  await page.evaluate(() => closeConfirmModal());
  await page.evaluate(() => askConfirm({ title: 'Other', input: { type: 'password' } }));
  assert.equal(await page.locator('#confirm-input').inputValue(), '', 'another question');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-input', 'its field takes the focus');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a screen drawn for another record starts from that record: Ctrl+N in a typed field, a new client after another', async () => {
  const { page, problems, context } = await start();
  const cases = [
    ['the notes', '#inv-notes', 'Da non perdere', 'notes'],
    ['the discount', '#inv-discount', '10', 'discountPct'],
    ['the number', '#inv-number', 'F-2099-777', 'number'],
  ];
  for (const [what, field, typed, key] of cases) {
    await page.evaluate(() => newInvoice());
    await page.locator(field).click();
    await page.locator(field).fill(typed);
    const before = await page.evaluate(() => state.draftInvoice.id);
    // The shortcut with the focus still in the field, going on past the
    // question about the typed draft.
    await page.keyboard.press('Control+n');
    await page.click('#modal-root #confirm-btn');
    await page.waitForFunction((id) => state.draftInvoice && state.draftInvoice.id !== id, before);
    const shown = await page.locator(field).inputValue();
    const held = await page.evaluate((k) => String(state.draftInvoice[k] ?? ''), key);
    assert.notEqual(shown, typed, `${what}: the new form does not show the typed value`);
    assert.equal(shown, held, `${what}: the field shows what the new draft holds`);
  }
  // The new draft saved from there holds what its fields show.
  await page.locator('#inv-notes').fill('Nota nuova');
  await page.keyboard.press('Control+n');
  await page.click('#modal-root #confirm-btn');
  assert.equal(await page.locator('#inv-notes').inputValue(), '');

  // A redraw from outside an action keeps every typed field of the same
  // record, but a form drawn for another client starts from that client.
  await page.evaluate(() => newClient());
  await page.locator('#cl-name').fill('Bianchi SA');
  await page.locator('#cl-street').fill('Via Cantonale');
  await page.locator('#cl-city').focus();
  await redrawLater(page);
  assert.equal(await page.locator('#cl-street').inputValue(), 'Via Cantonale', 'the same client keeps its typing');
  await page.evaluate(() => new Promise((r) => setTimeout(() => { newClient(); r(); }, 0)));
  assert.equal(await page.locator('#cl-name').inputValue(), '', 'another client: its own name');
  assert.equal(await page.locator('#cl-street').inputValue(), '', 'another client: its own street');
  assert.deepEqual(problems, []);
  await context.close();
});
