// The render loop and router: what fills the window in which case, the
// frame and its navigation from the feature registry, goto's guards and
// resets, the failure screen, and what the screens fill in once their
// markup exists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropFeature, loadMainScript, loadStartedPage, SAMPLE_CONFIG, stubFeature } from '../helpers/page.mjs';

async function started(vault = { config: { ...SAMPLE_CONFIG } }) {
  const { window, logs } = await loadStartedPage({ vault, lang: 'it' });
  const $ = (sel) => window.document.querySelector(sel);
  const $$ = (sel) => Array.from(window.document.querySelectorAll(sel));
  const app = () => window.document.getElementById('app');
  return { window, logs, $, $$, app, state: window.state };
}

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

test('nothing is drawn before the vault is loaded: the splash stays', () => {
  const { window } = loadMainScript();
  assert.equal(window.eval('_startLoaded'), false);
  window.render();
  assert.ok(window.document.querySelector('#app .tn-splash'));
});

test('precedence: lock screen, then damaged data, then first run, then the view with its overlays', async () => {
  const { window, $, $$, app, state } = await started();
  window.renderLockScreen = () => '<h2 id="lock-dialog-title">Locked</h2>';
  let afterRenders = 0;
  const realAfter = window.afterRender;
  window.afterRender = () => { afterRenders++; realAfter(); };
  state.locked = true;
  state._confirm = { title: 'Q', message: '', confirmLabel: 'OK', cancelLabel: 'No', input: null };
  stubFeature(window, 'tour', { overlays: () => '<div id="tut">tutorial</div>' });
  window.render();
  const wrapper = app().firstElementChild;
  assert.equal(app().children.length, 1);
  assert.equal(wrapper.getAttribute('role'), 'dialog');
  assert.equal(wrapper.getAttribute('aria-modal'), 'true');
  assert.equal(wrapper.getAttribute('aria-labelledby'), 'lock-dialog-title');
  assert.ok(wrapper.hasAttribute('data-modal-content'));
  assert.equal($('#confirm-title'), null);
  assert.equal($('#tut'), null);
  assert.equal(afterRenders, 0);

  state.locked = false;
  state._corruptDataDetected = true;
  state.config = null;
  window.render();
  assert.ok($('#app h1'), 'the damaged-data notice');
  assert.equal($('.app-nav'), null);
  assert.equal($('#tut'), null);

  state._corruptDataDetected = false;
  let bound = 0;
  window.renderSetup = () => '<form id="setup-form"></form>';
  window.bindSetup = () => { bound++; };
  window.render();
  assert.ok($('#setup-form'));
  assert.equal(bound, 1);
  assert.equal($('.app-nav'), null);
  assert.equal(afterRenders, 0);

  state.config = { ...SAMPLE_CONFIG };
  window.render();
  assert.equal($$('.app-nav .nav-link').length, 6);
  // The features' overlays, then the confirm dialog on top of them.
  assert.ok($('#tut'));
  assert.equal($('#tut').compareDocumentPosition($('#confirm-title')) & window.Node.DOCUMENT_POSITION_FOLLOWING,
    window.Node.DOCUMENT_POSITION_FOLLOWING);
  state._confirm = null;
  window.render();
  assert.ok($('#tut'));
  assert.equal($('#confirm-title'), null);
  assert.equal(afterRenders, 2);
});

test('the navigation holds the built features in order, each lit on all of its views', async () => {
  const { window, $$, state } = await started();
  const active = () => $$('.app-nav .nav-active').map((b) => b.textContent);
  const items = () => $$('.app-nav .nav-link').map((b) => b.getAttribute('onclick'));
  // The detail screens need their record, else they fall back to their list.
  state.clients = [{ id: 'c1', name: 'Rossi' }];
  state.invoices = [{ id: 'i1', number: 'F-1', items: [], reminders: [{ id: 'r1', level: 1, date: '2026-03-01' }] }];
  const cases = [
    ['invoices', ['Fatture']], ['invoice-form', ['Fatture'], { draftInvoice: { id: 'd', items: [] } }],
    ['invoice-detail', ['Fatture'], { currentInvoiceId: 'i1' }], ['clients', ['Clienti']],
    ['client-form', ['Clienti'], { editingClientId: 'c1' }], ['client-detail', ['Clienti'], { currentClientId: 'c1' }],
    ['services', ['Servizi']], ['settings', ['Impostazioni']], ['accounting', ['Contabilità']], ['reminder-detail', [], { currentReminderId: 'r1' }], ['stats', ['Statistiche']], ['nowhere', []],
  ];
  for (const [view, expected, extra] of cases) {
    Object.assign(state, extra || {});
    state.view = view;
    window.render();
    assert.equal(state.view, view, `${view} is shown`);
    assert.deepEqual(active(), expected, view);
  }
  // A screen that is not built has no item.
  dropFeature(window, 'stats');
  window.render();
  assert.deepEqual(items(), ['invoices', 'clients', 'accounting', 'services', 'settings'].map((v) => `goto('${v}')`));
  // A feature's item takes its place by its order.
  stubFeature(window, 'stats', { nav: { view: 'stats', label: 'nav.stats', order: 30 },
    views: { stats: { render: () => window.shell('<p id="stats"></p>') } } });
  window.goto('stats');
  assert.deepEqual(items(), ['invoices', 'clients', 'stats', 'accounting', 'services', 'settings'].map((v) => `goto('${v}')`));
  assert.deepEqual(active(), ['Statistiche']);
});

test('each view is drawn by its feature; a view no feature draws shows the invoice list', async () => {
  const { window, $, state } = await started();
  stubFeature(window, 'probe', { views: { probe: { render: () => window.shell('<p id="probe">probe</p>') } } });
  state.view = 'probe';
  window.render();
  assert.ok($('#probe'));
  state.view = 'nowhere';
  window.render();
  assert.ok($('main .inv-page'));
  assert.ok($('header.app-header') && $('footer.app-footer'));
});

test('render(id) redraws only that feature\'s layer while the screen shows it, else the whole window', async () => {
  const { window, $, app, state } = await started();
  const probe = { text: 'one', screen: 'first' };
  stubFeature(window, 'probe', {
    views: { probe: { render: () => window.shell(`<p id="screen">${probe.screen}</p>`) } },
    overlays: () => (probe.text ? `<div class="modal-bg" id="probe-dialog"><input id="probe-field" autofocus><p>${probe.text}</p></div>` : ''),
  });
  state.view = 'probe';
  window.render();
  const layer = $('#layer-probe');
  assert.equal(layer.parentElement, app());
  assert.equal(window.document.activeElement, $('#probe-field'), 'the dialog\'s autofocus takes the focus');
  const screen = $('#screen');
  // The screen's data change, but only the layer is drawn.
  probe.screen = 'second';
  probe.text = 'two';
  window.render('probe');
  assert.equal($('#probe-dialog p').textContent, 'two');
  assert.equal($('#screen'), screen);
  assert.equal(screen.textContent, 'first', 'the screen behind is left as it is');
  probe.text = '';
  window.render('probe');
  assert.equal($('#probe-dialog'), null);
  assert.equal($('#screen').textContent, 'first');
  // A whole drawing brings the screen up to date.
  window.render();
  assert.equal($('#screen').textContent, 'second');

  // Where the window does not show the layer, the whole window is drawn.
  const cases = [
    ['locked', () => { state.locked = true; }, () => { state.locked = false; }, () => $('#layer-probe') === null],
    ['a feature without overlays', () => {}, () => {}, () => $('#screen').textContent === 'third', 'stats'],
    ['a layer not yet drawn', () => { $('#layer-probe').remove(); }, () => {}, () => $('#layer-probe') !== null && $('#screen').textContent === 'third'],
  ];
  for (const [name, set, reset, drawn, id = 'probe'] of cases) {
    window.render();
    probe.screen = 'third';
    window.renderLockScreen = () => '<h2 id="lock-dialog-title">Locked</h2>';
    set();
    window.render(id);
    assert.ok(drawn(), name);
    reset();
    probe.screen = 'first';
  }
});

test('the frame: wordmark button, language select, footer with the company', async () => {
  const { window, $, $$, state } = await started();
  const brand = $('.tarnel-brand');
  assert.equal(brand.getAttribute('aria-label'), 'Tarnel — by Brumhollow');
  assert.equal(brand.getAttribute('tabindex'), '0');
  state.view = 'clients';
  window.render();
  // (jsdom runs no inline handlers: the handler is called as the markup names it.)
  assert.equal($('.tarnel-brand').getAttribute('onkeydown'), '_brandKey(event)');
  window._brandKey(new window.KeyboardEvent('keydown', { key: ' ' }));
  assert.equal(state.view, 'invoices');
  assert.deepEqual($$('select.app-lang option').map((o) => o.textContent),
    ['IT · Italiano', 'EN · English', 'DE · Deutsch', 'FR · Français', 'ES · Español']);
  assert.equal($('select.app-lang').value, 'it');
  assert.deepEqual($$('.app-footer-inner span').map((s) => s.textContent), ['Studio Rossi Sagl · Lugano', 'SIX QR-Bill v2.3 (SPC 0200)']);
  assert.equal($('.header-lock'), null);
  state.isEncrypted = true;
  window.render();
  assert.equal($('.header-lock').getAttribute('title'), `${window.t('lock.lock_now')} (Ctrl+L)`);
  assert.equal($('.header-lock').getAttribute('onclick'), 'lockApp()');
});

test('a company name with markup stays text in the footer', async () => {
  const { $ } = await started({ config: { ...SAMPLE_CONFIG, name: '<img src=x onerror=alert(1)>' } });
  assert.equal($('.app-footer img'), null);
  assert.match($('.app-footer-inner span').textContent, /^<img src=x/);
});

test('goto opens lists fresh and ends the client editing when the editor is left', async () => {
  const { window, state } = await started({ config: { ...SAMPLE_CONFIG }, clients: [{ id: 'c1', name: 'Rossi' }] });
  Object.assign(state, { invoiceFilter: 'paid', invoiceSearch: 'x', clientSearch: 'y' });
  window.goto('invoices');
  assert.deepEqual([state.invoiceFilter, state.invoiceSearch, state.clientSearch], ['all', '', 'y']);
  window.goto('clients');
  assert.equal(state.clientSearch, '');
  state.editingClientId = 'c1';
  window.goto('client-form');
  assert.equal(state.view, 'client-form');
  assert.equal(state.editingClientId, 'c1');
  window.goto('invoices');
  assert.equal(state.editingClientId, null);
});

test('leaving settings with unsaved changes asks first; cancel keeps the typed changes, confirm leaves', async () => {
  const { window, $, state } = await started();
  window.goto('settings');
  const field = () => $('#cfg-form [name="name"]');
  field().value = 'typed';
  state._configDirty = true;
  window.goto('settings');
  assert.equal($('#modal-root').innerHTML, '', 'settings to settings asks nothing');
  state._configDirty = true;
  field().value = 'typed';
  window.goto('clients');
  assert.equal(state.view, 'settings');
  assert.equal($('.modal-title').textContent, window.t('settings.unsaved_title'));
  assert.equal($('.modal-message').textContent, window.t('settings.unsaved_warn'));
  assert.equal($('#confirm-btn').textContent, window.t('settings.unsaved_continue'));
  assert.ok($('#confirm-btn').classList.contains('btn-ink'), 'not marked dangerous');
  assert.equal(field().value, 'typed', 'asking does not redraw the form');
  $('#confirm-cancel').click();
  assert.equal($('#modal-root').innerHTML, '');
  assert.equal(state.view, 'settings');
  assert.equal(state._configDirty, true);
  assert.equal(field().value, 'typed');
  window.goto('clients');
  $('#confirm-btn').click();
  assert.equal(state.view, 'clients');
  assert.equal(state._configDirty, false);
});

test('a failing screen shows the failure card with its message as text and changes nothing', async () => {
  const { window, $, logs, state } = await started();
  stubFeature(window, 'stats', { views: { stats: { render: () => { throw new Error('<img src=x onerror="window.hit=1">'); } } } });
  state.view = 'stats';
  const before = JSON.stringify({ config: state.config, invoices: state.invoices, view: state.view });
  window.render();
  assert.equal($('.failure-title').textContent, 'Si è verificato un errore');
  assert.equal($('.failure-error').textContent, '<img src=x onerror="window.hit=1">');
  assert.equal($('#app img'), null);
  assert.equal(JSON.stringify({ config: state.config, invoices: state.invoices, view: state.view }), before);
  assert.ok(logs.some((l) => l.level === 'error' && l.args[0] === 'Render error'));
  let exported = 0;
  stubFeature(window, 'backup', { api: { exportData: () => { exported++; return Promise.reject(new Error('cancelled')); } } });
  assert.equal($('.failure-actions .btn-ghost').getAttribute('onclick'), '_failureExport()');
  window._failureExport();
  await tick();
  assert.equal(exported, 1);
  // The next successful render replaces it.
  state.view = 'clients';
  window.render();
  assert.equal($('.failure-title'), null);
});

test('every render of the settings view takes the drawn form as the baseline', async () => {
  const { window, $, state } = await started();
  let marks = 0;
  window.markConfigDirty = () => { marks++; };
  state.view = 'settings';
  state._configDirty = true;
  window.render();
  $('#cfg-form [name="name"]').id = 'f';
  assert.equal(state._configDirty, false);
  assert.equal($('#cfg-save-bar').style.transform, 'translateY(110%)');
  $('#f').dispatchEvent(new window.Event('input', { bubbles: true }));
  $('#f').dispatchEvent(new window.Event('change', { bubbles: true }));
  assert.equal(marks, 2);
  window.afterRender();
  $('#f').dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(marks, 3, 'wired once per form');
});

function qrStubs(window, result) {
  const drawn = [];
  window.invoiceUsesQRBill = () => true;
  window.buildQRBillPayload = (inv) => { drawn.push(inv); return 'SPC\n0200'; };
  window.renderQRWithSwissCross = (payload, el, size) => { el.dataset.size = String(size); el.dataset.payload = payload; };
  window.validateQRBillPayloadAsync = async () => result;
  return drawn;
}

test('an invoice whose QR payload fails validation shows one warning, without the closing question', async () => {
  const { window, $, $$, state } = await started({ config: { ...SAMPLE_CONFIG }, invoices: [{ id: 'inv1', number: 'F-2026-0001', items: [] }] });
  qrStubs(window, { ok: false, errors: ['Riga 7: troppo lunga', 'Riga 9: manca', 'Riga 30: altro'] });
  state.view = 'invoice-detail';
  state.currentInvoiceId = 'inv1';
  for (let i = 0; i < 3; i++) window.render();
  await tick(5);
  window.afterRender();
  await tick(5);
  assert.equal($$('#qr-detail-warn').length, 1);
  const text = $('#qr-detail-warn').textContent;
  assert.ok(text.includes('Riga 7: troppo lunga · Riga 9: manca'));
  assert.ok(!text.includes('Riga 30'));
  assert.ok(!text.includes('Stampare comunque?'));
  assert.equal(text, text.trim());
  assert.equal($('#qr-screen').dataset.size, '280');
  assert.equal($('#qr-print').dataset.size, '174');
  assert.equal($('#qr-print').dataset.payload, 'SPC\n0200');
  assert.equal($('#qr-screen').nextElementSibling.id, 'qr-detail-warn');
});

test('with the validator module missing or late, the warning names that in the interface language', async () => {
  for (const lang of ['it', 'en']) {
    const { window, $, state } = await started({ config: { ...SAMPLE_CONFIG }, invoices: [{ id: 'inv1', items: [] }] });
    state.lang = lang;
    // The page's own wrapper, with no validator in the module registry:
    // the modules-ready event comes and the module is still not there.
    const wrapper = window.validateQRBillPayloadAsync;
    qrStubs(window, null);
    window.validateQRBillPayloadAsync = wrapper;
    if (window.Tarnel) delete window.Tarnel.QRBillValidator;
    state.view = 'invoice-detail';
    state.currentInvoiceId = 'inv1';
    window.render();
    await tick(5);
    window.document.dispatchEvent(new window.Event('tarnel:modules-ready'));
    await tick(5);
    const text = $('#qr-detail-warn').textContent;
    assert.ok(text.includes(window.t('qr.validator_missing')), text);
    assert.ok(!text.includes('[object Object]'), text);
  }
});

test('a valid payload, or a failing validation, shows no warning', async () => {
  for (const result of [() => ({ ok: true, errors: [] }), () => Promise.reject(new Error('module missing'))]) {
    const { window, $, state } = await started({ config: { ...SAMPLE_CONFIG }, invoices: [{ id: 'inv1', items: [] }] });
    qrStubs(window, null);
    window.validateQRBillPayloadAsync = result;
    state.view = 'invoice-detail';
    state.currentInvoiceId = 'inv1';
    window.render();
    await tick(5);
    assert.equal($('#qr-detail-warn'), null);
  }
});

test('the seal fills its elements and stays in the state after the user moved on', async () => {
  const { window, $, state } = await started({ config: { ...SAMPLE_CONFIG }, invoices: [{ id: 'inv1', items: [] }] });
  const qrs = [];
  window.renderQRSimple = (text, el, size) => qrs.push([el.id, text, size]);
  let release;
  window.seal = () => new Promise((r) => { release = r; });
  state.view = 'invoice-detail';
  state.currentInvoiceId = 'inv1';
  const markup = '<div id="seal-qr-inv1"></div><span id="seal-code-inv1"></span>'
    + '<div id="seal-screen-qr"></div><span id="seal-screen-code"></span><textarea id="seal-payload-text"></textarea>';
  window.document.getElementById('app').innerHTML = markup;
  window._afterRenderInvoiceDetail();
  await tick();
  release({ qrCompact: 'TS1:abc', qrPayload: 'FAT2:xyz', shortCode: 'K7Q2-9', qrShort: 'FAT:K7Q2-9' });
  await tick(5);
  assert.equal($('#seal-code-inv1').textContent, 'K7Q2-9');
  assert.equal($('#seal-screen-code').textContent, 'K7Q2-9');
  assert.equal($('#seal-payload-text').value, 'FAT2:xyz');
  assert.deepEqual(qrs, [['seal-qr-inv1', 'TS1:abc', undefined], ['seal-screen-qr', 'FAT2:xyz', 140]]);

  window._afterRenderInvoiceDetail();
  await tick();
  window.goto('clients');
  release({ qrPayload: 'FAT2:later', shortCode: 'LATE' });
  await tick(5);
  assert.equal(state._currentSeal.shortCode, 'LATE');
});

test('the reminder QR-bill asks for the amount due of the reminder alone', async () => {
  const inv = {
    id: 'inv1', number: 'F-2026-0007', discountPct: 10, importedTotals: { total: 999 },
    items: [{ description: 'Consulenza', qty: 2, price: 100, vat: 8.1 }],
    paymentSchedule: { installments: [{ amount: 50 }] },
    reminders: [{ id: 'r1', fee: 20 }, { id: 'r2', fee: 30, total: 270.55 }],
  };
  const { window, $, state } = await started({ config: { ...SAMPLE_CONFIG }, invoices: [inv] });
  const drawn = qrStubs(window, { ok: true });
  // The real totals of the copy: the amount line must carry the amount due.
  const realCalc = window.calcInvoice;
  window.calcInvoice = (i, cfg) => (i === state.invoices[0] ? { total: 216.2 } : realCalc(i, cfg));
  window.document.getElementById('app').innerHTML = '<div id="qr-rem-screen"></div><div id="qr-rem-print"></div>';
  state.currentInvoiceId = 'inv1';
  for (const [rem, due] of [['r1', 236.2], ['r2', 270.55]]) {
    state.currentReminderId = rem;
    drawn.length = 0;
    window._afterRenderReminderQR();
    const copy = drawn[0];
    assert.equal(copy.items.length, 1);
    assert.deepEqual({ ...copy.items[0] }, { description: 'Sollecito di pagamento F-2026-0007', qty: 1, price: due, vatRate: 0 });
    assert.equal(copy.discountPct, 0);
    assert.equal(copy.importedTotals, undefined);
    assert.equal(copy.paymentSchedule, null);
    assert.equal(copy.vatIncluded, true);
    assert.equal(realCalc(copy, state.config).total, due, 'the copy totals to the amount due');
  }
  assert.equal($('#qr-rem-screen').dataset.size, '240');
  assert.equal($('#qr-rem-print').dataset.size, '174');
  // The invoice itself is untouched.
  assert.equal(state.invoices[0].items.length, 1);
  assert.equal(state.invoices[0].discountPct, 10);
});

test('a screen whose record is gone opens its list instead, from goto and from a redraw', async () => {
  const { window, $, state } = await started({ config: { ...SAMPLE_CONFIG }, clients: [{ id: 'c1', name: 'Rossi' }],
    invoices: [{ id: 'i1', number: 'F-1', items: [] }] });
  const cases = [
    ['client-detail', { currentClientId: 'gone' }, 'clients'],
    ['client-form', { editingClientId: 'gone' }, 'clients'],
    ['invoice-detail', { currentInvoiceId: 'gone' }, 'invoices'],
    ['invoice-form', { draftInvoice: null }, 'invoices'],
  ];
  for (const [view, gone, back] of cases) {
    Object.assign(state, gone);
    window.goto(view);
    assert.equal(state.view, back, `goto ${view}`);
    // The record disappears while its screen is open (another window).
    state.view = view;
    window.render();
    assert.equal(state.view, back, `redraw of ${view}`);
    assert.ok($('main.app-main').innerHTML !== '', `${view}: the list is drawn at once`);
  }
  assert.equal(state.editingClientId, null, 'the editor of a gone client ends');
  state.currentClientId = 'c1';
  window.goto('client-detail');
  assert.equal(state.view, 'client-detail');
});

test('the updater switch mirrors the store build and the profile', async () => {
  const { window, state } = await started();
  for (const [store, off, expected] of [[false, false, false], [true, false, true], [undefined, true, true], ['true', false, false]]) {
    window.__TARNEL_STORE_BUILD__ = store;
    state.config.autoUpdateDisabled = off;
    window.render();
    assert.equal(window.__TARNEL_UPDATER_DISABLED__, expected, `${store} ${off}`);
  }
});
