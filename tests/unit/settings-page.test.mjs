// First run, the settings page frame, the unsaved-changes test of the
// profile form with its save bar, the tab-switch and discard questions, and
// the read-only rule on sync devices that are not the primary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadStartedPage, ROOT, stubFeature } from '../helpers/page.mjs';

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

// The envelope presets of the classic module when it is there, else a
// stand-in with the same ids and rules.
function installPostalLayout(w) {
  w.eval(readFileSync(join(ROOT, 'src/documents/engine/postal-layout.js'), 'utf8'));
  w.Tarnel = w.Tarnel || {};
  if (w.Tarnel.PostalLayout) return;
  const ids = ['none', 'c65-right', 'c65-left', 'c5-right', 'c5-left'];
  w.Tarnel.PostalLayout = Object.freeze({
    LAYOUT_IDS: Object.freeze(ids),
    normalizeLayout: (v, fb) => (ids.includes(String(v)) ? String(v) : ids.includes(fb) ? fb : 'none'),
    clampOffset: (v) => {
      const n = Number(v);
      return Number.isFinite(n) ? Math.max(-5, Math.min(5, Math.round(n * 2) / 2)) : 0;
    },
  });
}

// A started page. `config` (overrides of the defaults) becomes the saved
// profile; null starts without one (first run).
async function started({ config = {}, lang = 'it', view = 'settings' } = {}) {
  const { window, logs } = await loadStartedPage({
    vault: { config: { name: 'boot' } }, lang, before: installPostalLayout,
  });
  const state = window.state;
  const defaults = JSON.parse(JSON.stringify(window.eval('DEFAULT_CONFIG')));
  state.config = config === null ? null : { ...defaults, ...config };
  state.view = view;
  window.render();
  const $ = (s) => window.document.querySelector(s);
  const $$ = (s) => Array.from(window.document.querySelectorAll(s));
  return { window, logs, state, $, $$, t: (k) => window.t(k) };
}

// jsdom runs no inline handlers: run a field's own handler attribute as
// the browser would, then let the event reach the listeners and the form.
function fire(window, el, name, event) {
  const code = el.getAttribute('on' + name);
  if (code) {
    const handler = new window.Function('event', code);
    el.addEventListener(name, function run(ev) { handler.call(this, ev); }, { once: true });
  }
  el.dispatchEvent(event);
}

// Types into a field as the user would: value, then the input event.
function type(window, el, value, inputType = 'insertText') {
  el.value = value;
  fire(window, el, 'input', new window.InputEvent('input', { bubbles: true, inputType }));
}

function choose(window, el, value) {
  el.value = value;
  fire(window, el, 'change', new window.Event('change', { bubbles: true }));
}

function click(window, el) {
  fire(window, el, 'click', new window.MouseEvent('click', { bubbles: true }));
}

const PROFILE = {
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano',
  email: 'info@rossi.ch', phone: '+41 91 234 56 78', iban: 'CH9300762011623852957',
  qrIban: 'CH4431999123000889012', bankBic: 'ABCDCHZZ', vatNumber: 'CHE-116.281.710 MWST',
};

test('first run: one card with the language select, and one click to a fresh profile on the invoices', async () => {
  const { window, state, $, $$, t } = await started({ config: null, view: 'settings' });
  assert.equal($$('.app-nav').length, 0, 'no frame before the profile exists');
  assert.equal($('.setup-card .setup-eyebrow').textContent, t('setup.label'));
  assert.equal($('#setup-title').textContent, t('setup.welcome') + '.');
  assert.equal($('#setup-title em').textContent, '.');
  assert.deepEqual($$('#setup-lang option').map((o) => [o.value, o.textContent, o.selected]), [
    ['it', 'Italiano', true], ['en', 'English', false], ['de', 'Deutsch', false], ['fr', 'Français', false], ['es', 'Español', false],
  ]);

  choose(window, $('#setup-lang'), 'de');
  assert.equal(state.lang, 'de');
  assert.equal(state.config, null, 'a language change creates nothing');
  assert.equal($('#setup-lang').value, 'de');
  assert.equal($('#setup-start').textContent, window.eval('I18N').de['setup.start_btn'] || 'setup.start_btn');

  click(window, $('#setup-start'));
  const defaults = window.eval('DEFAULT_CONFIG');
  assert.deepEqual(JSON.parse(JSON.stringify(state.config)), JSON.parse(JSON.stringify(defaults)));
  state.config.sync.enabled = true;
  assert.equal(defaults.sync.enabled, false, 'the new profile is a copy, not the defaults themselves');
  assert.equal(state.view, 'invoices');
  assert.ok($('.app-nav'), 'the frame is drawn');
  await tick(20);
  const stored = JSON.parse(window.localStorage.getItem('tarnel-v2'));
  assert.equal(stored.config.invoicePrefix, 'F');
});

test('the frame: seven tabs in three groups, the open one alone reachable by Tab, its head and body', async () => {
  const { window, state, $, $$, t } = await started({ config: PROFILE });
  const tabs = () => $$('.settings-sidebar [role="tab"]');
  assert.deepEqual(tabs().map((b) => b.id.replace('settings-tab-', '')),
    ['profile', 'prefs', 'security', 'backup', 'verify', 'help', 'about']);
  assert.deepEqual($$('.settings-group').map((g) => [g.querySelector('.settings-group-label').textContent,
    g.querySelectorAll('[role="tab"]').length]),
  [[t('settings.grp_company'), 2], [t('settings.grp_data'), 3], [t('settings.grp_account'), 2]]);
  assert.equal($('.settings-sidebar').getAttribute('role'), 'tablist');
  assert.equal($('.settings-sidebar').getAttribute('aria-label'), t('settings.title'));
  assert.deepEqual(tabs().map((b) => b.getAttribute('data-tutorial')), tabs().map((b) => b.id));

  const cases = [
    ['profile', 'settings.idx_profile', 'settings.hint_profile'],
    ['verify', 'settings.idx_verify', 'settings.hint_verify'],
    ['about', 'settings.idx_about', 'settings.hint_about'],
    ['no-such-tab', 'settings.idx_profile', 'settings.hint_profile'],
  ];
  for (const [id, label, hint] of cases) {
    window.setSettingsTab(id);
    assert.equal(state.settingsTab, id);
    assert.equal($('.settings-eyebrow').textContent, t('settings.title'));
    assert.equal($('.settings-heading').textContent, t(label), id);
    assert.equal($('.settings-lede').textContent, t(hint), id);
    const open = id === 'no-such-tab' ? 'profile' : id;
    assert.deepEqual(tabs().filter((b) => b.getAttribute('aria-selected') === 'true').map((b) => b.id), ['settings-tab-' + open]);
    assert.deepEqual(tabs().filter((b) => b.tabIndex === 0).map((b) => b.id), ['settings-tab-' + open]);
    assert.equal($('#settings-panel').getAttribute('aria-labelledby'), 'settings-tab-' + open);
  }

  // The body is what the tab's feature draws: a tab that draws nothing
  // shows its head only, and what it draws once it does.
  const verify = window.featureTabs('settings').find((tab) => tab.id === 'verify');
  let body = '';
  stubFeature(window, 'seal', { tabs: { settings: [{ ...verify, render: () => body }] } });
  window.render();
  click(window, $('#settings-tab-verify'));
  assert.equal(state.settingsTab, 'verify');
  assert.equal($('.settings-body').innerHTML, '');
  body = '<div id="verify-body">verify</div>';
  window.render();
  assert.ok($('.settings-body #verify-body'));
  window.setSettingsTab('security');

  // The tab list moves the focus with the arrow keys, wrapping round.
  $('#settings-tab-security').focus();
  const key = (k) => fire(window, $('.settings-sidebar'), 'keydown', new window.KeyboardEvent('keydown', { key: k, bubbles: true }));
  key('ArrowDown');
  assert.equal(window.document.activeElement.id, 'settings-tab-backup');
  key('End');
  key('ArrowDown');
  assert.equal(window.document.activeElement.id, 'settings-tab-profile');
  key('ArrowUp');
  assert.equal(window.document.activeElement.id, 'settings-tab-about');
  assert.equal(state.settingsTab, 'security', 'moving the focus opens nothing');
});

test('the summary strip: company, place and IBAN on the profile; version and build year on about', async () => {
  const { window, state, $, t } = await started({ config: PROFILE });
  const cells = () => Array.from(window.document.querySelectorAll('.settings-summary-cell')).map((c) => c.textContent.trim());
  assert.deepEqual(cells(), [`${t('form.company_name')}Studio Rossi Sagl6900 Lugano`, 'IBANCH93 0076 2011 6238 5295 7']);

  state.config = { ...state.config, name: '', zip: '', city: 'Bellinzona', iban: '' };
  window.render();
  assert.deepEqual(cells(), [`${t('form.company_name')}—Bellinzona`]);

  window.setSettingsTab('about');
  const version = window.eval('APP_VERSION');
  assert.deepEqual(cells(), [`Tarnel${version}by Brumhollow`, `Build${new Date().getFullYear()}`]);
  window.__TARNEL_VERSION__ = '9.9.9';
  window.render();
  assert.match(cells()[0], /^Tarnel9\.9\.9/);

  for (const tab of ['prefs', 'security', 'backup', 'verify', 'help']) {
    window.setSettingsTab(tab);
    assert.equal($('.settings-summary'), null, tab);
  }
});

// A saved profile with a QR-IBAN, a country entered through "other", no
// docSealSize (saved before the document sizes existed), and a stand-in of
// the visual-identity panel holding a slogan and the size fields.
async function dirtyFixture(extra = {}) {
  const page = await started({ config: { ...PROFILE, country: 'AT', slogan: 'Consulenza', paymentDays: 30, ...extra } });
  delete page.state.config.docSealSize;
  const renderBrandPanel = (c) => `<section class="card"><input id="t-slogan" name="slogan" value="${c.slogan}">`
    + `<input id="t-seal" name="docSealSize" value="${c.docSealSize > 0 ? c.docSealSize : 20}">`
    + `<input id="t-logo" name="docLogoSize" value="${c.docLogoSize}"></section>`;
  page.window.renderBrandPanel = renderBrandPanel;
  page.window.render();
  return page;
}

test('edits that the save would store the same are not changes; a real edit slides the bar in', async () => {
  const { window, state, $ } = await dirtyFixture();
  const bar = () => [state._configDirty, $('#cfg-save-bar').style.transform, $('#cfg-dirty-dot').hidden];
  assert.equal($('#cfg-country-sel').value, 'OTHER');
  assert.equal($('#t-seal').value, '20');
  window.markConfigDirty();
  assert.deepEqual(bar(), [false, 'translateY(110%)', true], 'untouched');

  type(window, $('#t-slogan'), 'Consulenzaa');
  assert.deepEqual(bar(), [true, 'translateY(0)', false], 'one character more');
  type(window, $('#t-slogan'), 'Consulenza', 'deleteContentBackward');
  assert.deepEqual(bar(), [false, 'translateY(110%)', true], 'typed, then deleted');

  const cases = [
    ['IBAN re-spaced', '#iban-input', 'ch93 00762011 6238 5295 7', false],
    ['QR-IBAN in one block', '#qriban-input', 'CH4431999123000889012', false],
    ['BIC in lower case with blanks', '#cfg-bank-bic', 'abcd ch zz', false],
    ['the "other" code in lower case', '#cfg-country-other', 'at', false],
    ['payment days 30 written 30.2', '#cfg-payment-days', '30.2', false],
    ['another company name', '#cfg-name', 'Studio Bianchi SA', true],
    ['another country code', '#cfg-country-other', 'FR', true],
    ['another IBAN', '#iban-input', 'CH56 0483 5012 3456 7800 9', true],
    ['a seal size', '#t-seal', '22', true],
  ];
  for (const [what, sel, value, dirty] of cases) {
    const el = $(sel);
    const before = el.value;
    type(window, el, value);
    assert.equal(state._configDirty, dirty, what);
    type(window, el, before);
    assert.equal(state._configDirty, false, `${what}, undone`);
  }
});

test('a payment term counts as changed only when the save would store another term', async () => {
  // The save turns 0 into 1 and 400 into 365 and keeps the saved term for a
  // blank field; the test of unsaved changes goes by the same rule.
  const cases = [
    [30, '0', true], [1, '0', false], [30, '', false], [45, '', false], [365, '400', false], [30, '400', true],
    [30, '31', true], [30, '-4', true], [1, '-4', false],
  ];
  for (const [saved, typed, dirty] of cases) {
    const { window, state, $ } = await dirtyFixture({ paymentDays: saved });
    type(window, $('#cfg-payment-days'), typed);
    assert.equal(state._configDirty, dirty, `saved ${saved}, typed ${JSON.stringify(typed)}`);
  }
});

test('a profile without the fields that newer versions added is not dirty when left as shown', async () => {
  const { window, state, $ } = await started({ config: PROFILE });
  for (const k of ['creditPrefix', 'nextCreditNumber', 'postalLayout', 'postalOffsetX', 'postalOffsetY', 'nextNumber',
    'paymentDays', 'currency', 'vatMethod', 'saldoRate', 'country']) delete state.config[k];
  window.render();
  assert.equal($('#cfg-credit-prefix').value, 'NC');
  assert.equal($('#cfg-next-credit').value, '1');
  assert.equal($('#cfg-payment-days').value, '30');
  type(window, $('#cfg-name'), 'Studio Rossi Sagl ');
  assert.equal(state._configDirty, true);
  type(window, $('#cfg-name'), 'Studio Rossi Sagl');
  assert.equal(state._configDirty, false);
});

test('leaving a dirty profile for another tab asks first; cancel keeps the edits, confirm switches', async () => {
  const { window, state, $, t } = await dirtyFixture();
  type(window, $('#cfg-name'), 'Studio Bianchi SA');
  window.setSettingsTab('verify');
  assert.equal($('.modal-title').textContent, t('settings.unsaved_title'));
  assert.equal($('.modal-message').textContent, t('settings.unsaved_warn'));
  assert.equal($('#confirm-btn').textContent, t('settings.unsaved_continue'));
  assert.ok($('#confirm-btn').classList.contains('btn-ink'), 'not styled as dangerous');
  assert.equal(state.settingsTab, 'profile');
  assert.equal($('#cfg-name').value, 'Studio Bianchi SA', 'asking leaves the form as it is');

  $('#confirm-cancel').click();
  assert.equal(state.settingsTab, 'profile');
  assert.equal(state._configDirty, true);
  assert.equal($('#cfg-name').value, 'Studio Bianchi SA');

  window.setSettingsTab('verify');
  $('#confirm-btn').click();
  assert.equal(state.settingsTab, 'verify');
  assert.equal(state._configDirty, false);
  assert.equal(state.config.name, 'Studio Rossi Sagl', 'nothing was saved');

  // A clean profile, or a switch to the profile itself, asks nothing.
  window.setSettingsTab('profile');
  window.setSettingsTab('help');
  assert.equal($('#modal-root').innerHTML, '');
  assert.equal(state.settingsTab, 'help');
});

test('discarding asks as a dangerous action; cancel keeps the edits, confirm redraws the saved profile', async () => {
  const { window, state, $, t } = await dirtyFixture();
  window.cancelConfigChanges();
  assert.equal($('#modal-root').innerHTML, '', 'nothing to discard');

  type(window, $('#cfg-city'), 'Locarno');
  click(window, $('#cfg-save-bar .btn-ghost'));
  assert.equal($('.modal-title').textContent, t('settings.discard_title'));
  assert.equal($('.modal-message').textContent, t('settings.discard_confirm'));
  assert.equal($('#confirm-btn').textContent, t('settings.discard'));
  assert.ok($('#confirm-btn').classList.contains('btn-red'));
  $('#confirm-cancel').click();
  assert.equal($('#cfg-city').value, 'Locarno');
  assert.equal(state._configDirty, true);

  window.cancelConfigChanges();
  $('#confirm-btn').click();
  assert.equal($('#cfg-city').value, 'Lugano');
  assert.equal(state._configDirty, false);
  assert.equal($('#cfg-save-bar').style.transform, 'translateY(110%)');
});

test('read-only matrix: only an enabled sync on a device that is not the primary locks the company settings', async () => {
  const stub = (enabled, primary) => ({ isEnabled: () => enabled, isPrimary: () => primary });
  const throwing = { isEnabled: () => { throw new Error('not ready'); }, isPrimary: () => false };
  const cases = [
    ['no sync module', undefined, false],
    ['module without the calls', {}, false],
    ['sync off, not primary', stub(false, false), false],
    ['sync off, primary', stub(false, true), false],
    ['sync on, primary', stub(true, true), false],
    ['sync on, not primary', stub(true, false), true],
    ['throwing module', throwing, false],
    ['answers still pending', stub(Promise.resolve(true), Promise.resolve(false)), false],
  ];
  const { window, state, $, t } = await started({ config: PROFILE });
  for (const [what, sync, locked] of cases) {
    window.Tarnel.Sync = sync;
    assert.equal(window.companyConfigLocked(), locked, what);
    window.render();
    assert.equal(!!$('#cfg-form .ro-notice'), locked, `${what}: notice`);
    assert.equal($('#cfg-form fieldset').disabled, locked, `${what}: fields`);
    assert.equal(!!$('#cfg-save-bar'), !locked, `${what}: save bar`);

    window.document.getElementById('toast').textContent = '';
    const before = JSON.stringify(state.config);
    type(window, $('#cfg-name'), 'Changed on this device');
    await window.onSubmitConfig({ target: $('#cfg-form'), preventDefault() {} });
    if (locked) {
      assert.equal(JSON.stringify(state.config), before, `${what}: nothing stored`);
      assert.equal($('#toast').textContent, t('sync.config_readonly'));
      assert.equal($('#toast').className, 'toast-err');
      assert.equal(window._companyConfigGuard(), true);
    } else {
      assert.equal(state.config.name, 'Changed on this device', `${what}: saved`);
      assert.equal(window._companyConfigGuard(), false);
      state.config.name = PROFILE.name;
    }
  }
  window.Tarnel.Sync = stub(true, false);
  window.render();
  assert.equal($('.ro-notice-title').textContent, t('sync.config_readonly_title'));
  assert.equal($('.ro-notice-text').textContent, t('sync.config_readonly'));
  assert.ok($('.ro-notice-icon svg'));
});
