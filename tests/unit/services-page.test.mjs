// The catalogue in the started page (jsdom): the page-wide script installed
// once, before or after the modules; the form's submission (refusals and
// success), archive and delete with its tombstone; the picker with its
// search, Enter and the pick into the invoice draft; the resets on leaving
// a view; the backdrop rule and the Tab trap of the dialogs.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as Records from '../../src/services/engine/services.js';
import * as ScreensModule from '../../src/services/engine/services-screens.js';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

const Services = { ...Records, ...ScreensModule };
const EN = Records.I18N.en;

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

const svc = (id, name, extra = {}) => ({
  id, createdAt: '2026-01-05T08:00:00.000Z', name, description: '', unitPrice: 100, unit: 'h', vat: 8.1,
  currency: 'CHF', category: '', code: '', archived: false, ...extra,
});

const SERVICES = [
  svc('cons', 'Consulenza', { code: 'CONS-1', description: 'Analisi del bilancio', unitPrice: 150, category: 'Consulenza' }),
  svc('hotel', 'Pernottamento', { unitPrice: 140, vat: 3.8, currency: 'EUR', unit: 'gg' }),
  svc('km', 'Trasferta', { unitPrice: 0.7, unit: 'km' }),
  svc('old', 'Vecchio', { archived: true, category: 'Consulenza', _sync: { rev: '1700000000000.0', by: 'x' } }),
];

// A started page in English with the catalogue; `modules` false starts it
// without the feature modules, as before the bootstrap module has run.
async function page({ services = SERVICES, config = {}, modules = true } = {}) {
  const loaded = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG, currency: 'CHF', vatRate: 8.1, ...config }, clients: [{ id: 'c1', name: 'Bianchi SA' }],
      invoices: [], services: JSON.parse(JSON.stringify(services)) },
    lang: 'en',
    before(w) {
      if (modules) w.Tarnel = { Services };
    },
  });
  const w = loaded.window;
  const state = w.eval('state');
  const $ = (sel) => w.document.querySelector(sel);
  const click = (sel) => {
    const el = $(sel);
    assert.ok(el, `no ${sel}`);
    el.click();
  };
  const key = (k, target = w.document.activeElement || w.document.body, extra = {}) => {
    const ev = new w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra });
    target.dispatchEvent(ev);
    return ev;
  };
  const toastText = () => $('#toast').textContent;
  const stored = () => JSON.parse(w.localStorage.getItem('tarnel-v2'));
  return { w, state, $, click, key, toastText, stored, logs: loaded.logs };
}

// Fills the open service form and submits it past the browser's own checks.
function submitForm(w, values) {
  const form = w.document.querySelector('form[data-form="service"]');
  assert.ok(form, 'the form is open');
  for (const [name, value] of Object.entries(values)) form.elements.namedItem(name).value = value;
  form.dispatchEvent(new w.Event('submit', { bubbles: true, cancelable: true }));
}

describe('the page-wide script', () => {
  test('before the module the view is the frame around the loading text; on modules-ready it installs once', async () => {
    const { w, state, $, key } = await page({ modules: false });
    w.goto('services');
    assert.ok($('.app-header'), 'the frame is drawn');
    assert.equal($('.svc-loading').textContent, w.t('app.loading'));
    assert.equal(w.eval('I18N._svcMerged'), undefined);

    w.Tarnel.Services = Services;
    w.document.dispatchEvent(new w.Event('tarnel:modules-ready'));
    assert.ok($('.svc-page'), 'the list is drawn once the module is there');
    assert.equal(w.eval('I18N._svcMerged'), true);
    assert.equal($('.svc-heading').textContent, EN['svc.title']);

    // Renders and a second event add no listener: one Escape, one dialog.
    w.document.dispatchEvent(new w.Event('tarnel:modules-ready'));
    w.render();
    w.render();
    // The picker is drawn over the invoice form; the form's state set there
    // too goes first.
    w.newInvoice('invoice');
    w.openServicePicker();
    state._svcEdit = true;
    w.render();
    key('Escape');
    assert.deepEqual([state._svcEdit, state._svcPickerOpen], [null, true]);
    key('Escape');
    assert.equal(state._svcPickerOpen, false);
    const ev = key('Escape');
    assert.equal(ev.defaultPrevented, false, 'with nothing open Escape is left alone');
  });

  test('with the module already there it installs at once; the page operations are published', async () => {
    const { w, $ } = await page();
    for (const name of ['updateSvcFilter', 'resetSvcFilters', 'updateSvcPickQuery', 'svcPickFirst', 'focusSvcPickSearch']) {
      assert.equal(typeof w.Tarnel[name], 'function', name);
    }
    assert.equal(typeof w.featureApi('services').openServicePicker, 'function');
    w.goto('services');
    $('[data-action="service-new"]').click();
    assert.ok($('[data-modal="service-form"]'));
  });
});

describe('the list page and the form', () => {
  test('a refused form stays open with each field message; a good one is created, closed and saved', async () => {
    const { w, state, $, click, toastText, stored } = await page();
    w.goto('services');
    click('[data-action="service-new"]');
    submitForm(w, { name: '   ', unitPrice: '' });
    assert.equal(toastText(), `${EN['svc.invalid']} — ${EN['svc.f_name']}: required · ${EN['svc.f_unit_price']}: not a number`);
    assert.equal(state.services.length, 4);
    assert.ok($('[data-modal="service-form"]'), 'the form stays open');

    submitForm(w, { name: 'Consulenza', code: ' cons-1 ', unitPrice: '10' });
    assert.equal(toastText(), `${EN['svc.invalid']} — ${EN['svc.f_code']}: already exists`);

    submitForm(w, { name: ' Sopralluogo ', code: 'SOP-1', description: 'Visita\nsul posto', category: ' Manutenzione ',
      unitPrice: '85.5', unit: 'pz', vat: '3.8', currency: 'EUR' });
    assert.equal($('[data-modal="service-form"]'), null);
    assert.equal(state._svcEdit, null);
    const made = state.services.find((s) => s.code === 'SOP-1');
    assert.deepEqual(
      { name: made.name, description: made.description, category: made.category, unitPrice: made.unitPrice, unit: made.unit, vat: made.vat, currency: made.currency, archived: made.archived },
      { name: 'Sopralluogo', description: 'Visita\nsul posto', category: 'Manutenzione', unitPrice: 85.5, unit: 'pz', vat: 3.8, currency: 'EUR', archived: false });
    await tick(20);
    assert.ok(stored().services.some((s) => s.code === 'SOP-1'), 'saved');
    assert.ok($('.svc-row[data-id="' + made.id + '"]'));
  });

  test('editing an archived service keeps it archived, its id, creation and sync stamp', async () => {
    const { w, state, $, click } = await page();
    w.goto('services');
    w.Tarnel.updateSvcFilter('includeArchived', true);
    click('.svc-row[data-id="old"] [data-action="service-edit"]');
    assert.equal($('form[data-form="service"]').getAttribute('data-id'), 'old');
    submitForm(w, { name: 'Vecchio listino', unitPrice: '55' });
    const s = state.services.find((x) => x.id === 'old');
    assert.equal(s.name, 'Vecchio listino');
    assert.equal(s.archived, true);
    assert.equal(s.createdAt, '2026-01-05T08:00:00.000Z');
    assert.equal(s._sync.rev, '1700000000000.0');
    assert.ok(s.updatedAt);
  });

  test('archive and restore flip only the flag; the archived service leaves the list and the picker', async () => {
    const { w, state, $, click, stored } = await page();
    w.goto('services');
    const before = JSON.parse(JSON.stringify(state.services.find((s) => s.id === 'km')));
    click('.svc-row[data-id="km"] [data-action="service-toggle-archive"]');
    const after = state.services.find((s) => s.id === 'km');
    assert.equal(after.archived, true);
    for (const k of ['id', 'createdAt', 'name', 'unitPrice', 'unit', 'vat', 'currency']) assert.deepEqual(after[k], before[k], k);
    for (const k of ['description', 'category', 'code']) assert.equal(after[k] || '', before[k] || '', k);
    assert.equal($('.svc-row[data-id="km"]'), null);
    assert.equal($('.svc-stats').querySelectorAll('.inv-stat-value')[3].textContent, '2');
    await tick(20);
    assert.equal(stored().services.find((s) => s.id === 'km').archived, true);
    w.newInvoice('invoice');
    w.openServicePicker();
    assert.equal($('.svc-pick-row[data-id="km"]'), null);
    w.goto('services');
    w.Tarnel.updateSvcFilter('includeArchived', true);
    click('.svc-row[data-id="km"] [data-action="service-toggle-archive"]');
    assert.equal(state.services.find((s) => s.id === 'km').archived, false);
  });

  test('delete asks in the danger style; on confirmation a tombstone is recorded before the service goes', async () => {
    const { w, state, $, click, stored } = await page({ config: { sync: { enabled: true } } });
    w.goto('services');
    w.Tarnel.updateSvcFilter('includeArchived', true);
    click('.svc-row[data-id="old"] [data-action="service-delete"]');
    const c = state._confirm;
    assert.equal(c.title, EN['svc.confirm_delete']);
    assert.equal(c.confirmLabel, EN['common.delete']);
    assert.equal(c.cancelLabel, EN['common.cancel']);
    assert.equal(c.danger, true);
    w.closeConfirmModal();
    assert.ok(state.services.some((s) => s.id === 'old'), 'cancel keeps it');
    click('.svc-row[data-id="old"] [data-action="service-delete"]');
    w.executeConfirmModal();
    assert.equal(state.services.some((s) => s.id === 'old'), false);
    const stone = state._tombstones.find((x) => x.id === 'old');
    assert.equal(stone.coll, 'services');
    // Read from the record while it was still there: its own clock.
    assert.equal(stone._sync.rev, '1700000000000.0');
    assert.equal($('.svc-row[data-id="old"]'), null);
    await tick(20);
    assert.equal(stored().services.some((s) => s.id === 'old'), false);
    assert.ok(stored()._tombstones.some((x) => x.id === 'old'));
  });

  test('filters: each key, the reset, and an unknown key ignored', async () => {
    const { w, state, $ } = await page();
    w.goto('services');
    w.Tarnel.updateSvcFilter('query', 'cons');
    assert.equal(w.document.activeElement.id, 'svc-search');
    w.Tarnel.updateSvcFilter('category', 'Consulenza');
    w.Tarnel.updateSvcFilter('sortBy', 'price-desc');
    w.Tarnel.updateSvcFilter('bogus', 'x');
    assert.deepEqual({ ...state._svcFilters }, { query: 'cons', category: 'Consulenza', includeArchived: false, sortBy: 'price-desc' });
    assert.equal(w.document.querySelectorAll('.svc-row').length, 1);
    w.Tarnel.resetSvcFilters();
    assert.deepEqual({ ...state._svcFilters }, { query: '', category: 'all', includeArchived: false, sortBy: 'name' });
    assert.equal(w.document.querySelectorAll('.svc-row').length, 3);
    assert.equal($('#svc-search').value, '');
  });
});

describe('the picker and the pick into the draft', () => {
  // An invoice form on a new draft with the picker open.
  async function pickerPage(opts) {
    const p = await page(opts);
    p.w.newInvoice('invoice');
    const open = p.$('[data-action="svc-picker-open"]');
    assert.ok(open, 'the invoice form offers the catalogue');
    open.click();
    assert.equal(p.state._svcPickerOpen, true);
    return p;
  }

  test('the blank line is replaced; the line takes name, price, rate and code, never the unit', async () => {
    const { state, $, click, toastText } = await pickerPage();
    assert.equal(state.draftInvoice.items.length, 1);
    click('.svc-pick-row[data-id="cons"]');
    assert.deepEqual({ ...state.draftInvoice.items[0] },
      { description: 'Consulenza — Analisi del bilancio', qty: 1, price: 150, vatRate: 8.1, code: 'CONS-1' });
    assert.equal(state.draftInvoice.items.length, 1);
    assert.equal(state._draftDirty, true);
    assert.deepEqual([state._svcPickerOpen, state._svcPickQuery, state._svcPickListH], [false, '', null]);
    assert.equal($('[data-modal="service-picker"]'), null);
    assert.equal(toastText(), '');
  });

  test('a EUR service into a CHF invoice: the notice, the price unchanged, appended after a filled line', async () => {
    const { state, click, toastText } = await pickerPage();
    state.draftInvoice.items = [{ description: '', qty: 1, price: 12, vatRate: 8.1 }];
    click('.svc-pick-row[data-id="hotel"]');
    assert.equal(toastText(), 'The service is in EUR, the invoice in CHF: the price is inserted without conversion. Check the amount.');
    assert.equal(state.draftInvoice.items.length, 2, 'a line with a price is no blank line');
    assert.deepEqual({ ...state.draftInvoice.items[1] }, { description: 'Pernottamento', qty: 1, price: 140, vatRate: 3.8 });
  });

  test('the first blank line among several is the one filled; the migrated totals stop counting', async () => {
    const { w, state, toastText } = await pickerPage();
    const d = state.draftInvoice;
    d.currency = 'EUR';
    d.importedTotals = { total: 1 };
    d.items = [{ description: 'Lavoro', qty: 1, price: 0, vatRate: 8.1 }, { description: '  ', qty: 2, price: 0, vatRate: 8.1 }, { description: '', qty: 1, price: 0, vatRate: 8.1 }];
    w.render();
    w.document.querySelector('.svc-pick-row[data-id="km"]').click();
    assert.deepEqual(d.items.map((l) => l.description), ['Lavoro', 'Trasferta', '']);
    assert.equal(toastText(), 'The service is in CHF, the invoice in EUR: the price is inserted without conversion. Check the amount.');
    assert.equal('importedTotals' in d, false);
  });

  test('without a draft, or with an unknown id, a pick only closes the picker', async () => {
    const { w, state } = await pickerPage();
    const items = JSON.stringify(state.draftInvoice.items);
    w.pickServiceIntoDraft('nope');
    assert.equal(JSON.stringify(state.draftInvoice.items), items);
    assert.equal(state._svcPickerOpen, false);
    state._svcPickerOpen = true;
    state.draftInvoice = null;
    w.pickServiceIntoDraft('cons');
    assert.equal(state._svcPickerOpen, false);
  });

  test('typing repaints the results only; Enter takes the first, and does nothing without one', async () => {
    const { w, state, $, key } = await pickerPage();
    const box = $('#svc-pick-search');
    assert.equal(w.document.activeElement, box, 'the search box has the focus after opening');
    // (jsdom runs no inline handlers: the box's oninput is called as it would.)
    box.value = 'zz';
    w.Tarnel.updateSvcPickQuery(box.value);
    assert.equal(box.isConnected, true, 'the box itself is not redrawn');
    assert.equal(w.document.activeElement, box);
    assert.ok($('.svc-pick-none'));
    key('Enter', box);
    assert.equal(state._svcPickerOpen, true);
    assert.equal(state.draftInvoice.items[0].description, '');
    box.value = 'tras';
    w.Tarnel.updateSvcPickQuery(box.value);
    assert.deepEqual([...w.document.querySelectorAll('.svc-pick-row')].map((b) => b.dataset.id), ['km']);
    const ev = key('Enter', box);
    assert.equal(ev.defaultPrevented, true);
    assert.equal(state._svcPickerOpen, false);
    assert.equal(state.draftInvoice.items[0].description, 'Trasferta');
  });

  test('the button needs the module and an active service', async () => {
    const archived = SERVICES.map((s) => ({ ...s, archived: true }));
    for (const [what, opts, shown] of [['no module', { modules: false }, false], ['only archived services', { services: archived }, false],
      ['an active service', {}, true]]) {
      const { w, $ } = await page(opts);
      w.newInvoice('invoice');
      assert.equal(Boolean($('[data-action="svc-picker-open"]')), shown, what);
    }
  });
});

describe('leaving, backdrops and the Tab trap', () => {
  test('leaving the list closes the form and the import; leaving the invoice form closes the picker', async () => {
    const { w, state } = await page();
    w.goto('services');
    state._svcEdit = true;
    state._svcImport = { step: 1 };
    assert.equal(w.featuresDirty(), true, 'the open form counts as editing');
    w.goto('services');
    assert.equal(state._svcEdit, true, 'staying on the list keeps the form');
    w.goto('clients');
    assert.deepEqual([state._svcEdit, state._svcImport], [null, null]);
    w.newInvoice('invoice');
    w.openServicePicker();
    state._svcPickQuery = 'x';
    w.goto('invoices');
    assert.deepEqual([state._svcPickerOpen, state._svcPickQuery, state._svcPickListH], [false, '', null]);
  });

  test('a click on a backdrop closes its dialog, a click inside never does', async () => {
    const { w, state, $ } = await page();
    w.goto('services');
    $('[data-action="service-new"]').click();
    $('#svc-form-title').click();
    assert.equal(state._svcEdit, true);
    $('[data-modal="service-form"]').click();
    assert.equal(state._svcEdit, null);
    // The bank-statement dialog's backdrop is closed by the same rule.
    state._camtModal = { stmt: {} };
    const bg = w.document.createElement('div');
    bg.className = 'modal-bg';
    bg.setAttribute('data-modal', 'camt-modal');
    w.document.body.appendChild(bg);
    bg.click();
    assert.equal(state._camtModal, null);
    // An unmarked backdrop is left to its own handler.
    const other = w.document.createElement('div');
    other.className = 'modal-bg';
    w.document.body.appendChild(other);
    state._svcPickerOpen = true;
    other.click();
    assert.equal(state._svcPickerOpen, true);
  });

  test('Tab cycles inside the topmost dialog card, the recovery-key dialog included', async () => {
    const { w, state, $, key } = await page();
    state._showRecoveryKey = 'ABCD-EFGH-IJKL-MNOP';
    w.render();
    const card = $('.modal-bg [data-modal-content]');
    assert.ok(card, 'the recovery-key dialog is a trapped dialog');
    const buttons = [...card.querySelectorAll('button')];
    assert.ok(buttons.length >= 3);
    buttons[buttons.length - 1].focus();
    let ev = key('Tab');
    assert.equal(ev.defaultPrevented, true);
    assert.equal(w.document.activeElement, buttons[0], 'Tab on the last goes to the first');
    ev = key('Tab', buttons[0], { shiftKey: true });
    assert.equal(w.document.activeElement, buttons[buttons.length - 1], 'Shift+Tab on the first goes to the last');
    w.document.body.focus();
    $('.app-lang').focus();
    key('Tab');
    assert.equal(w.document.activeElement, buttons[0], 'a focus outside the card goes to the first');
    buttons[0].focus();
    ev = key('Tab');
    assert.equal(ev.defaultPrevented, false, 'inside the card Tab moves as usual');
  });
});
