// The Preferences tab: the e-mail templates in every language's placeholder
// words, the signatures, the read-only rule, the update switch and the
// sections the tab draws.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage } from '../helpers/page.mjs';

const PROFILE = {
  name: 'Studio <b>Rossi</b> & "Figli"', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  email: 'info@rossi.ch', phone: '+41 91 234 56 78', website: 'http://rossi.ch', slogan: 'Dal 1998',
  currency: 'CHF', brandColor: '#1f7a3a', iban: 'CH9300762011623852957', tutorialCompleted: true,
};
const INVOICE = {
  id: 'i1', number: 'F-2025-007', date: '2025-03-01', dueDate: '2025-03-31', currency: 'CHF',
  items: [{ description: 'Consulenza', qty: 2, price: 540.5, vat: 0 }],
};
const CLIENT = { id: 'c1', name: 'Bianchi SA', email: 'bianchi@example.test' };

async function started(lang = 'it', extra = {}) {
  const { window } = await loadStartedPage({ vault: { config: { name: 'boot' } }, lang });
  const defaults = JSON.parse(JSON.stringify(window.eval('DEFAULT_CONFIG')));
  window.state.config = { ...defaults, ...PROFILE, ...extra };
  window.state.view = 'settings';
  window.state.settingsTab = 'prefs';
  window.render();
  const $ = (s) => window.document.querySelector(s);
  return { window, $, state: window.state, toast: () => $('#toast').textContent };
}

test('every spelling of a placeholder gives its value; capitals and unknown names stay as typed', async () => {
  const { window, state } = await started();
  const cfg = state.config;
  const values = { numero: 'F-2025-007', cliente: 'Bianchi SA', importo: window.fmtMoney(window.calcInvoice(INVOICE, window.state.config).total, 'CHF'), scadenza: '31.03.2025', azienda: PROFILE.name };
  const aliases = window.eval('EMAIL_TPL_ALIASES');
  for (const [family, spellings] of Object.entries(aliases)) {
    for (const spelling of spellings) {
      assert.equal(window.interpolateEmailTpl(`[{${spelling}}]`, INVOICE, CLIENT, cfg), `[${values[family]}]`, spelling);
    }
  }
  assert.equal(Object.values(aliases).flat().length, 22);
  // One template in each language's own words gives the same text.
  const words = {
    it: '{numero} {importo} {cliente} {scadenza} {azienda}',
    en: '{number} {amount} {client} {due} {company}',
    de: '{nummer} {betrag} {kunde} {fällig} {firma}',
    fr: '{numéro} {montant} {client} {échéance} {entreprise}',
    es: '{numero} {importe} {cliente} {vencimiento} {empresa}',
  };
  const filled = Object.values(words).map((tpl) => window.interpolateEmailTpl(tpl, INVOICE, CLIENT, cfg));
  for (const f of filled) assert.equal(f, filled[0]);
  assert.equal(window.interpolateEmailTpl('{Numero} {NUMBER} {foo} {numero}', INVOICE, CLIENT, cfg), '{Numero} {NUMBER} {foo} F-2025-007');
  // A credit note's amount has no minus sign.
  const credit = { ...INVOICE, kind: 'credit_note', items: [{ description: 'Storno', qty: 1, price: -200, vat: 0 }] };
  const total = window.calcInvoice(credit, window.state.config).total;
  assert.ok(total < 0);
  assert.equal(window.interpolateEmailTpl('{importo}', credit, CLIENT, cfg), window.fmtMoney(-total, 'CHF'));
});

test('the standard e-mail in five languages; a blank subject brings the standard one back; an empty signature adds nothing', async () => {
  for (const lang of ['it', 'en', 'de', 'fr', 'es']) {
    const { window, state, $ } = await started(lang);
    const std = window.emailTplFor(INVOICE, CLIENT, state.config);
    assert.ok(std.subject.includes('F-2025-007') && std.subject.includes(PROFILE.name), `${lang}: ${std.subject}`);
    assert.ok(std.body.includes(window.fmtMoney(window.calcInvoice(INVOICE, window.state.config).total, 'CHF')) && std.body.includes('31.03.2025'), `${lang}: ${std.body}`);
    assert.ok(!/\{[^}]+\}/.test(std.subject + std.body), `${lang}: a placeholder is left`);
    assert.equal($('#prefs-email-subject').value, window.t('email.subject_tpl'), `${lang}: the field shows the standard text`);

    window.onChangeEmailTpl('emailSubjectTpl', 'Nr. {nummer}');
    assert.equal(window.emailTplFor(INVOICE, CLIENT, state.config).subject, 'Nr. F-2025-007');
    window.onChangeEmailTpl('emailSubjectTpl', '   ');
    assert.equal(state.config.emailSubjectTpl, '');
    assert.equal(window.emailTplFor(INVOICE, CLIENT, state.config).subject, std.subject);

    window.onChangeEmailTpl('emailSignatureTpl', '  \n ');
    assert.equal(window.emailTplFor(INVOICE, CLIENT, state.config).body, std.body, `${lang}: no trailing blank lines`);
    window.onChangeEmailTpl('emailSignatureTpl', '— {azienda}');
    assert.equal(window.emailTplFor(INVOICE, CLIENT, state.config).body, `${std.body}\n\n— ${PROFILE.name}`);
  }
});

test('templates: stored on change with a toast, restored together, refused on a read-only device', async () => {
  const { window, state, $, toast } = await started('en');
  assert.equal($('[onclick="resetEmailTpl()"]'), null, 'no reset button while nothing is saved');
  window.onChangeEmailTpl('emailBodyTpl', 'Hello {client}');
  assert.equal(state.config.emailBodyTpl, 'Hello {client}');
  assert.equal(toast(), 'Saved');
  window.onChangeEmailTpl('shortcuts', 'x');
  assert.equal(state.config.shortcuts, undefined, 'only the three templates');
  window.render();
  assert.ok($('[onclick="resetEmailTpl()"]'));
  window.resetEmailTpl();
  assert.deepEqual([state.config.emailSubjectTpl, state.config.emailBodyTpl, state.config.emailSignatureTpl], ['', '', '']);

  // A sync device that is not the primary: templates and signature are
  // locked, the language, shortcuts and update switch are not.
  window.Tarnel.Sync = { isEnabled: () => true, isPrimary: () => false };
  window.render();
  window.onChangeEmailTpl('emailBodyTpl', 'changed');
  assert.equal(state.config.emailBodyTpl, '');
  assert.equal(toast(), window.t('sync.config_readonly'));
  window.useSignatureTemplate();
  assert.equal(state.config.emailSignatureTpl, '');
  const group = $('.prefs-tab fieldset[disabled]');
  assert.ok(group && group.querySelector('#prefs-email-body'));
  assert.equal(group.querySelector('#prefs-lang, #prefs-auto-update, .prefs-sc-row'), null);
  window.toggleAutoUpdate(true);
  assert.equal(state.config.autoUpdateDisabled, true);
});

test('the text signature from the profile', async () => {
  const { window, state } = await started('en');
  window.useSignatureTemplate();
  assert.equal(state.config.emailSignatureTpl, ['—', PROFILE.name, 'First and Last name · Role', 'Tel. +41 91 234 56 78 · info@rossi.ch', 'rossi.ch'].join('\n'));
  state.config.phone = '';
  state.config.email = '';
  state.config.website = '';
  window.useSignatureTemplate();
  assert.equal(state.config.emailSignatureTpl, ['—', PROFILE.name, 'First and Last name · Role'].join('\n'));
});

test('the HTML signature escapes every value and links only to https', async () => {
  const { window, state } = await started('en');
  const box = window.document.createElement('div');
  box.innerHTML = window.buildHtmlSignature();
  assert.equal(box.querySelectorAll('b').length, 0, 'the name is text');
  assert.ok(box.textContent.includes(PROFILE.name));
  const link = box.querySelector('a');
  assert.equal(link.getAttribute('href'), 'https://rossi.ch');
  assert.match(box.querySelector('td').getAttribute('style'), /#1f7a3a/);
  for (const site of ['javascript:alert(1)//x', 'rossi.ch" onmouseover="x']) {
    state.config.website = site;
    box.innerHTML = window.buildHtmlSignature();
    const a = box.querySelector('a');
    assert.ok(a.getAttribute('href').startsWith('https://'), a.getAttribute('href'));
    assert.equal(a.getAttribute('onmouseover'), null);
  }
  state.config.brandColor = 'nope';
  assert.ok(window.buildHtmlSignature().includes('#0e0e0c'));
});

test('the tab: sections in order, the terms block when the reminders draw it, no updates in a store build', async () => {
  const { window, $, state } = await started('en');
  const heads = () => [...window.document.querySelectorAll('.prefs-tab .cfg-section-title')].map((h) => h.textContent);
  assert.deepEqual(heads(), ['Language', 'Payment and reminder terms', window.t('prefs.section_email'), 'Keyboard shortcuts',
    window.t('prefs.section_updates')]);
  assert.equal($('#check-updates-btn').disabled, true, 'outside the desktop host');
  assert.ok($('.prefs-tab').textContent.includes('Auto-updates only run in the desktop app.'));
  assert.ok($('.prefs-update-last').textContent.includes(window.t('update.never_checked')));
  assert.ok($('#update-diagnostics'));
  assert.equal($('.prefs-sc-row[data-shortcut="newInvoice"] kbd').textContent, 'Ctrl + N');
  state._scCapture = 'save';
  window.render();
  assert.ok($('.prefs-sc-row[data-shortcut="save"]').textContent.includes('Press keys…'));

  window.renderReminderTermsSection = () => '<section class="cfg-section card"><h2 class="cfg-section-title">Terms</h2></section>';
  window.__TARNEL_STORE_BUILD__ = true;
  window.render();
  assert.deepEqual(heads(), ['Language', 'Terms', window.t('prefs.section_email'), 'Keyboard shortcuts']);
});

test('the update switch is stored, sets the updater flag at once and says which way it went', async () => {
  const { window, state, $, toast } = await started('en');
  window.toggleAutoUpdate(true);
  assert.equal(state.config.autoUpdateDisabled, true);
  assert.equal(window.__TARNEL_UPDATER_DISABLED__, true);
  assert.equal(toast(), 'Automatic updates disabled');
  window.render();
  assert.equal($('#prefs-auto-update').checked, true);
  window.toggleAutoUpdate(false);
  assert.equal(window.__TARNEL_UPDATER_DISABLED__, false);
  assert.equal(toast(), 'Automatic updates enabled');
  // The last check as the updater reports it.
  window.Tarnel.Updater = { lastCheckedAt: () => Date.UTC(2025, 2, 1, 9, 30) };
  window.render();
  assert.ok(!$('.prefs-update-last').textContent.includes(window.t('update.never_checked')));
  assert.match($('.prefs-update-last').textContent, /2025/);
});
