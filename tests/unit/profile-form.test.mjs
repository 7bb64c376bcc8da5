// The company profile form: the live banners of both account fields, the
// bank fields filled from the directory, the IBAN and UID masks, and the
// save, from what is typed into the form to what is stored, with the saves
// that are refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { loadStartedPage, ROOT } from '../helpers/page.mjs';

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

// An IBAN with valid check digits for a country and its 17-character BBAN.
function ibanOf(country, bban) {
  const digits = (bban + country + '00').replace(/[A-Z]/g, (c) => String(c.charCodeAt(0) - 55));
  let r = 0;
  for (const d of digits) r = (r * 10 + Number(d)) % 97;
  return country + String(98 - r).padStart(2, '0') + bban;
}
// The same account with its check digits off by one.
const spoil = (iban) => iban.slice(0, 2) + String((Number(iban.slice(2, 4)) + 1) % 100).padStart(2, '0') + iban.slice(4);

const BSCT = ibanOf('CH', '00764000001234567'); // Banca dello Stato del Cantone Ticino
const POST = ibanOf('CH', '09000000012345678'); // PostFinance
const UNKNOWN = ibanOf('CH', '00762011623852957'); // an institution the directory does not list
const QR_POST = ibanOf('CH', '30000000012345678'); // PostFinance QR-IBAN
const QR_LI = ibanOf('LI', '30000000001234567');
const LI_PLAIN = ibanOf('LI', '08810000023240130');

// The bank directory module when its table is there, else a stand-in with
// the rows these tests rely on.
const realBanks = (await import(pathToFileURL(join(ROOT, 'src/bank/engine/banks-ch.js')).href)).default;
const realKnows = (() => {
  try {
    const row = realBanks.bankFromIban(BSCT);
    return !!row && row.bic === 'BSCTCH22XXX';
  } catch (_) {
    return false;
  }
})();
const BANK_ROWS = {
  764: ['Banca dello Stato del Cantone Ticino', 'BSCTCH22XXX'],
  9000: ['PostFinance AG', 'POFICHBEXXX'],
  30000: ['PostFinance AG', 'POFICHBEXXX'],
};
const BANKS = realKnows ? realBanks : {
  bankFromIban(iban) {
    const s = String(iban).replace(/\s+/g, '').toUpperCase();
    if (!/^(CH|LI)\d{2}[0-9A-Z]{17}$/.test(s)) return null;
    const iid = Number(s.slice(4, 9));
    const row = BANK_ROWS[iid];
    return row ? { iid, name: row[0], bic: row[1] } : null;
  },
};

function installModules(w) {
  w.eval(readFileSync(join(ROOT, 'src/documents/engine/postal-layout.js'), 'utf8'));
  w.Tarnel = w.Tarnel || {};
  w.Tarnel.Banks = BANKS;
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

const PROFILE = {
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  email: 'info@rossi.ch', phone: '+41 91 234 56 78', iban: BSCT, qrIban: '', bankName: '', bankBic: '',
  nextNumber: 7, nextNumberYear: 2020, paymentDays: 45, reminderFee2: 45, tutorialCompleted: true,
};

async function started(config = {}) {
  const { window, logs } = await loadStartedPage({ vault: { config: { name: 'boot' } }, lang: 'it', before: installModules });
  const state = window.state;
  const defaults = JSON.parse(JSON.stringify(window.eval('DEFAULT_CONFIG')));
  const $ = (s) => window.document.querySelector(s);
  const page = {
    window, logs, state, $, t: (k) => window.t(k),
    // Puts a fresh copy of the profile on screen.
    show(cfg = config) {
      state.config = { ...defaults, ...PROFILE, ...JSON.parse(JSON.stringify(cfg)) };
      delete state.config.nextCreditNumberYear;
      state.view = 'settings';
      state.settingsTab = 'profile';
      // A redraw keeps what was typed into a form that stays on screen.
      $('#app').replaceChildren();
      window.render();
    },
    toast: () => [$('#toast').textContent, $('#toast').className],
    submit: () => window.onSubmitConfig({ target: $('#cfg-form'), preventDefault() {} }),
  };
  page.show();
  return page;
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

function type(window, el, value, inputType = 'insertText') {
  el.value = value;
  fire(window, el, 'input', new window.InputEvent('input', { bubbles: true, inputType }));
}

function choose(window, el, value) {
  el.value = value;
  fire(window, el, 'change', new window.Event('change', { bubbles: true }));
}

const banner = ($, id) => {
  const el = $(`#${id} .cfg-banner`);
  return el ? [el.className.replace('cfg-banner cfg-banner-', ''), el.textContent] : null;
};

test('the IBAN banner: nothing until the account is complete, then red, amber with the move button, or green', async () => {
  const { window, $, t } = await started();
  const iban = $('#iban-input');
  const cases = [
    ['', null],
    ['CH93 0076 2011', null],
    ['DE89370400440532013000', null],
    [spoil(BSCT), ['red', `${t('form.iban_checksum_bad_title')} ${t('form.iban_checksum_bad_text')}`]],
    [QR_POST, ['amber', `${t('form.iban_is_qr_title')} ${t('form.iban_is_qr_text')}${t('form.iban_move_btn')}`]],
    [BSCT.toLowerCase(), ['green', `${t('form.iban_normal_ok_title')} Banca dello Stato del Cantone Ticino. ${t('form.iban_normal_ok_text')}`]],
    [UNKNOWN, ['green', `${t('form.iban_normal_ok_title')} ${t('form.iban_normal_ok_text')}`]],
  ];
  for (const [value, expected] of cases) {
    type(window, iban, value);
    assert.deepEqual(banner($, 'iban-info'), expected, value);
  }

  // The move button takes the QR-IBAN to its own field.
  type(window, iban, QR_POST);
  assert.equal($('#iban-info button').getAttribute('onclick'), 'moveIbanToQrField()');
  window.moveIbanToQrField();
  assert.equal($('#qriban-input').value, window.formatIBAN(QR_POST));
  assert.equal(iban.value, '');
  assert.equal($('#iban-info').innerHTML, '');
  assert.equal(window.document.activeElement, iban);
  assert.equal(window.state._configDirty, true);
});

test('the QR-IBAN banner: a QR-IBAN of CH or LI is green, any other account amber or red', async () => {
  const { window, $, t } = await started();
  const qr = $('#qriban-input');
  const cases = [
    ['CH44 3199', null],
    [spoil(QR_POST), ['red', `${t('form.iban_checksum_bad_title')} ${t('form.iban_checksum_bad_text')}`]],
    [BSCT, ['amber', t('toast.qriban_not_qr')]],
    [LI_PLAIN, ['amber', t('toast.qriban_not_qr')]],
    [QR_POST, ['green', '✓ QR-IBAN. PostFinance AG']],
    [QR_LI, ['green', '✓ QR-IBAN. PostFinance AG']],
  ];
  for (const [value, expected] of cases) {
    type(window, qr, value);
    assert.deepEqual(banner($, 'qriban-info'), expected, value);
  }
});

test('bank name and BIC come from the directory, and a value typed by hand is never overwritten', async () => {
  const { window, $, state } = await started();
  const name = $('#cfg-bank-name');
  const bic = $('#cfg-bank-bic');
  type(window, $('#iban-input'), BSCT);
  assert.deepEqual([name.value, bic.value], ['Banca dello Stato del Cantone Ticino', 'BSCTCH22XXX']);
  assert.equal(state._configDirty, true, 'filling the fields counts as an edit');

  // Automatic values follow the account; a typed name stays.
  type(window, name, 'Banca Stato');
  type(window, $('#iban-input'), POST);
  assert.deepEqual([name.value, bic.value], ['Banca Stato', 'POFICHBEXXX']);
  // An account the directory does not know keeps the typed name and takes
  // away the BIC of the bank before.
  type(window, $('#iban-input'), UNKNOWN);
  assert.deepEqual([name.value, bic.value], ['Banca Stato', '']);

  // The QR-IBAN field fills from the ordinary IBAN's bank when it is known.
  type(window, $('#iban-input'), BSCT);
  type(window, $('#qriban-input'), QR_POST);
  assert.equal(bic.value, 'BSCTCH22XXX');
  type(window, $('#iban-input'), UNKNOWN);
  type(window, $('#qriban-input'), QR_POST);
  assert.equal(bic.value, 'POFICHBEXXX', 'else from its own bank');

  // Drawn from a saved profile: a saved value equal to the directory's is
  // still automatic, any other is the user's.
  const page = await started({ bankName: 'Banca dello Stato del Cantone Ticino', bankBic: 'MYOWNBIC' });
  page.show();
  type(page.window, page.$('#iban-input'), POST);
  assert.deepEqual([page.$('#cfg-bank-name').value, page.$('#cfg-bank-bic').value], ['PostFinance AG', 'MYOWNBIC']);
});

test('a wrong check digit: the IBAN message under the IBAN field, the filled bank gone; another bank fills in', async () => {
  const { window, $, t, state } = await started({ iban: '' });
  const iban = $('#iban-input');
  const name = $('#cfg-bank-name');
  const bic = $('#cfg-bank-bic');
  const blur = () => fire(window, iban, 'blur', new window.FocusEvent('blur'));
  // The message of the IBAN field: its text and whether it stands right
  // under the field, above the banner (not floating over the bank's label).
  const message = () => {
    const msgs = [...$('#cfg-form').querySelectorAll('.field-msg')];
    return msgs.map((m) => [m.textContent, m.previousElementSibling === iban && m.parentElement.nextElementSibling === $('#iban-info')]);
  };
  const bank = () => [name.value, bic.value];

  type(window, iban, BSCT);
  assert.deepEqual(bank(), ['Banca dello Stato del Cantone Ticino', 'BSCTCH22XXX']);
  state._configDirty = false;
  type(window, iban, spoil(BSCT));
  blur();
  assert.deepEqual(message(), [[t('val.iban_invalid'), true]]);
  assert.deepEqual(bank(), ['', ''], 'the bank of the valid account goes with it');
  assert.equal(state._configDirty, true);
  type(window, iban, POST);
  assert.deepEqual(message(), [], 'a valid account clears the message');
  assert.deepEqual(bank(), ['PostFinance AG', 'POFICHBEXXX']);

  // Emptied and left: required. Typing a wrong account then shows the
  // account's message, not the one of the empty field.
  type(window, iban, '');
  blur();
  assert.deepEqual(message(), [[t('val.required'), true]]);
  assert.deepEqual(bank(), ['', '']);
  type(window, iban, spoil(POST));
  assert.deepEqual(message(), [[t('val.iban_invalid'), true]]);

  // A bank name typed by hand stays through all of it; the BIC follows.
  type(window, name, 'Banca di Casa');
  type(window, iban, POST);
  type(window, iban, spoil(POST));
  assert.deepEqual(bank(), ['Banca di Casa', '']);
  type(window, iban, BSCT);
  assert.deepEqual(bank(), ['Banca di Casa', 'BSCTCH22XXX']);
  type(window, iban, UNKNOWN);
  assert.deepEqual(bank(), ['Banca di Casa', '']);
});

test('the IBAN mask groups by four, keeps the caret, and a deleted blank takes its character along', async () => {
  const { window, $ } = await started({ iban: '' });
  const el = $('#iban-input');
  el.focus();
  const edit = (value, caret, inputType) => {
    el.value = value;
    el.setSelectionRange(caret, caret);
    fire(window, el, 'input', new window.InputEvent('input', { bubbles: true, inputType }));
    return [el.value, el.selectionStart];
  };
  assert.deepEqual(edit('ch9300762011', 12, 'insertText'), ['CH93 0076 2011', 14]);
  assert.deepEqual(edit('CH93 00X76 2011', 8, 'insertText'), ['CH93 00X7 6201 1', 8], 'typed in the middle');
  assert.deepEqual(edit('CH93 0076 2011', 14, 'insertText'), ['CH93 0076 2011', 14]);
  // Backspace right after a blank of the mask: the blank alone would come
  // straight back, so the digit before it goes.
  assert.deepEqual(edit('CH930076 2011', 4, 'deleteContentBackward'), ['CH90 0762 011', 3]);
  assert.deepEqual(edit('CH90 0762 01', 12, 'deleteContentBackward'), ['CH90 0762 01', 12], 'an ordinary backspace');
});

test('the UID mask while typing and the canonical UID at save', async () => {
  const { window, $ } = await started();
  const el = $('#cfg-vat-number');
  const masks = [
    ['che116281710', 'CHE-116.281.710'],
    ['CHE-116.281.710mwst', 'CHE-116.281.710 MWST'],
    ['che12', 'CHE-12'],
    ['CHE-1162', 'CHE-116.2'],
    ['che 116 281', 'CHE-116.281'],
    ['IT12345678901', 'IT12345678901'],
    ['che', 'che'],
  ];
  for (const [typed, shown] of masks) {
    type(window, el, typed);
    assert.equal(el.value, shown, typed);
  }
  const canonical = [
    ['che 116 281 710 mwst', 'CHE-116.281.710 MWST'],
    ['CHE116281710', 'CHE-116.281.710'],
    ['CHE-116.281.710 tva', 'CHE-116.281.710 TVA'],
    ['CHE-116.281.710 XYZ', 'CHE-116.281.710 XYZ'],
    ['CHE-116.281.71', 'CHE-116.281.71'],
    ['  IT12345678901 ', 'IT12345678901'],
  ];
  for (const [value, out] of canonical) assert.equal(window.normalizeVatNumber(value), out, value);
});

test('the web address gets the secure scheme on blur; the row of the flat rate and the envelope adjustment follow their selects', async () => {
  const { window, $, state } = await started({ website: '' });
  const site = $('#cfg-website');
  for (const [typed, shown] of [[' rossi.ch ', 'https://rossi.ch'], ['http://rossi.ch', 'http://rossi.ch'], ['HTTPS://x.ch', 'HTTPS://x.ch'], ['', '']]) {
    site.value = typed;
    fire(window, site, 'blur', new window.FocusEvent('blur'));
    assert.equal(site.value, typed.trim() === '' ? typed : shown, typed);
  }
  site.value = 'rossi.ch';
  fire(window, site, 'blur', new window.FocusEvent('blur'));
  assert.equal(state._configDirty, true);

  choose(window, $('#cfg-vat-method'), 'saldo');
  assert.equal($('#cfg-saldo-row').hidden, false);
  choose(window, $('#cfg-vat-method'), 'effective');
  assert.equal($('#cfg-saldo-row').hidden, true);

  choose(window, $('#cfg-postal-layout'), 'c5-left');
  assert.equal($('#cfg-postal-adjust').hidden, false);
  $('#cfg-postal-x').value = '2.5';
  window.resetPostalOffsets();
  assert.deepEqual([$('#cfg-postal-x').value, $('#cfg-postal-y').value], ['0', '0']);
  choose(window, $('#cfg-postal-layout'), 'none');
  assert.equal($('#cfg-postal-adjust').hidden, true);
});

test('save normalisation: what is typed into the form and what the profile stores', async () => {
  const page = await started();
  const { window, $, state } = page;
  const year = new Date().getFullYear();
  // A stand-in of the visual-identity panel with its fields.
  window.renderBrandPanel = () => '<section><input name="docLogoSize" id="t-logo"><input name="docNameSize" id="t-name">'
    + '<input name="docSealSize" id="t-seal"><input name="notesPosition" id="t-notes"><input name="docNameFont" id="t-font"></section>';
  const panel = { '#t-logo': '22', '#t-name': '24', '#t-seal': '20', '#t-notes': 'bottom', '#t-font': 'serif-italic' };
  const cases = [
    ['UID with mwst', { '#cfg-vat-number': 'che116281710mwst' }, { vatNumber: 'CHE-116.281.710 MWST' }],
    ['foreign VAT number', { '#cfg-country-sel': 'IT', '#cfg-vat-number': ' IT12345678901 ' }, { vatNumber: 'IT12345678901', country: 'IT' }],
    ['payment days blank', { '#cfg-payment-days': '' }, { paymentDays: 45 }],
    ['payment days 0', { '#cfg-payment-days': '0' }, { paymentDays: 1 }],
    ['payment days 400', { '#cfg-payment-days': '400' }, { paymentDays: 365 }],
    ['payment days 12.6', { '#cfg-payment-days': '12.6' }, { paymentDays: 13 }],
    ['website without a scheme', { '#cfg-website': 'www.rossi.ch' }, { website: 'https://www.rossi.ch' }],
    ['website with the plain scheme', { '#cfg-website': 'http://rossi.ch' }, { website: 'http://rossi.ch' }],
    ['counters untouched', {}, { nextNumber: 7, nextNumberYear: 2020, nextCreditNumber: 1, nextCreditNumberYear: year }],
    ['counter written differently', { '#cfg-next-number': '7.0' }, { nextNumber: 7, nextNumberYear: 2020 }],
    ['counter typed', { '#cfg-next-number': '12' }, { nextNumber: 12, nextNumberYear: year }],
    ['counter 0', { '#cfg-next-number': '0', '#cfg-next-credit': '' }, { nextNumber: 1, nextNumberYear: year, nextCreditNumber: 1 }],
    ['accounts in lower case with blanks', { '#iban-input': BSCT.toLowerCase().replace(/(.{4})/g, '$1 '), '#qriban-input': ` ${QR_POST.toLowerCase()} ` },
      { iban: BSCT, qrIban: QR_POST }],
    ['LI QR-IBAN', { '#qriban-input': QR_LI }, { qrIban: QR_LI }],
    ['QR-IBAN typed into the IBAN field', { '#iban-input': QR_POST, '#qriban-input': '' }, { iban: QR_POST, qrIban: '' }],
    ['bank filled when left empty', { '#cfg-bank-name': ' ', '#cfg-bank-bic': '' }, { bankName: 'Banca dello Stato del Cantone Ticino', bankBic: 'BSCTCH22XXX' }],
    ['bank typed by hand', { '#cfg-bank-name': 'Mia Banca', '#cfg-bank-bic': 'mybk ch 22' }, { bankName: 'Mia Banca', bankBic: 'MYBKCH22' }],
    ['other country', { '#cfg-country-sel': 'OTHER', '#cfg-country-other': ' at ', '#cfg-zip': 'A-1010' }, { country: 'AT', zip: 'A-1010' }],
    ['other country left empty', { '#cfg-country-sel': 'OTHER', '#cfg-country-other': '' }, { country: 'CH' }],
    ['flat rate', { '#cfg-vat-method': 'saldo', '#cfg-saldo-rate': '6.2' }, { vatMethod: 'saldo', saldoRate: 6.2 }],
    ['effective method drops the rate', { '#cfg-vat-method': 'effective', '#cfg-saldo-rate': '6.2' }, { vatMethod: 'effective', saldoRate: 0 }],
    ['VAT rate', { '#cfg-vat-rate': '2.6' }, { vatRate: 2.6 }],
    ['envelope', { '#cfg-postal-layout': 'c5-left', '#cfg-postal-x': '1.26', '#cfg-postal-y': '-9' },
      { postalLayout: 'c5-left', postalOffsetX: 1.5, postalOffsetY: -5 }],
    ['document sizes', { '#t-logo': '0', '#t-name': '50', '#t-seal': '19.96' }, { docLogoSize: 22, docNameSize: 34, docSealSize: 20 }],
    ['document sizes inside their range', { '#t-logo': '12.34', '#t-name': 'x', '#t-seal': '' }, { docLogoSize: 12.3, docNameSize: 24, docSealSize: 20 }],
    ['notes and typeface', { '#t-notes': 'top', '#t-font': 'comic' }, { notesPosition: 'top', docNameFont: 'serif-italic' }],
    ['notes anywhere else', { '#t-notes': 'middle', '#t-font': 'georgia' }, { notesPosition: 'bottom', docNameFont: 'georgia' }],
  ];
  for (const [what, edits, expected] of cases) {
    page.show();
    for (const [sel, value] of Object.entries({ ...panel, ...edits })) $(sel).value = value;
    assert.equal(await page.submit(), true, `${what}: saved (${page.toast()[0]})`);
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(state.config[k], v, `${what}: ${k}`);
    // What the form does not carry keeps its saved value.
    assert.equal(state.config.reminderFee2, 45, what);
    assert.equal(state.config.tutorialCompleted, true, what);
    assert.equal(state.config.sync.groupId, 'default', what);
  }

  // The phone widget composes what is stored.
  page.show();
  type(window, $('#cfg-phone'), '0791234567');
  await page.submit();
  assert.equal(state.config.phone, '+41 79 123 45 67');
  assert.deepEqual(page.toast(), [window.t('toast.config_saved'), 'toast-ink']);
  assert.equal(state._configDirty, false);
  await tick(20);
  assert.equal(JSON.parse(window.localStorage.getItem('tarnel-v2')).config.phone, '+41 79 123 45 67', 'saved to the vault');
});

test('a refused save stores nothing, says why and keeps what was typed', async () => {
  const page = await started();
  const { window, $, state, t } = page;
  const cases = [
    ['a normal IBAN in the QR-IBAN field', { '#qriban-input': POST }, 'toast.qriban_not_qr'],
    ['an LI account that is no QR-IBAN', { '#qriban-input': LI_PLAIN }, 'toast.qriban_not_qr'],
    ['a bad check digit in the QR-IBAN field', { '#qriban-input': spoil(QR_POST) }, 'toast.iban_invalid'],
    ['a foreign account in the QR-IBAN field', { '#qriban-input': 'DE89370400440532013000' }, 'toast.iban_invalid'],
    ['a bad check digit in the IBAN field', { '#iban-input': spoil(BSCT) }, 'val.form_invalid'],
    ['no IBAN', { '#iban-input': '' }, 'val.form_invalid'],
    ['no company name', { '#cfg-name': '  ' }, 'val.form_invalid'],
    ['a Swiss postal code of five digits', { '#cfg-zip': '69000' }, 'val.form_invalid'],
    ['a web address without a dot', { '#cfg-website': 'rossi' }, 'val.form_invalid'],
    ['flat rate without a rate', { '#cfg-vat-method': 'saldo', '#cfg-saldo-rate': '' }, 'acc.saldo_rate_required'],
    ['flat rate of 0', { '#cfg-vat-method': 'saldo', '#cfg-saldo-rate': '0' }, 'acc.saldo_rate_required'],
  ];
  let seals = 0;
  window.ensureKey = () => { seals++; };
  for (const [what, edits, key] of cases) {
    page.show();
    const before = JSON.stringify(state.config);
    const stored = window.localStorage.getItem('tarnel-v2');
    for (const [sel, value] of Object.entries(edits)) $(sel).value = value;
    assert.equal(await page.submit(), false, what);
    assert.equal(JSON.stringify(state.config), before, `${what}: nothing changed`);
    assert.deepEqual(page.toast(), [t(key), 'toast-err'], what);
    for (const [sel, value] of Object.entries(edits)) {
      const shown = sel === '#cfg-website' && value ? 'https://' + value : value;
      assert.equal($(sel).value, shown, `${what}: ${sel} kept`);
    }
    await tick(5);
    assert.equal(window.localStorage.getItem('tarnel-v2'), stored, `${what}: nothing written`);
  }
  assert.equal(seals, 0);
  // A failing field is marked and takes the focus.
  page.show();
  $('#iban-input').value = spoil(BSCT);
  await page.submit();
  assert.ok($('#iban-input').classList.contains('field-invalid'));
  assert.equal(window.document.activeElement, $('#iban-input'));
});

test('every save makes sure of the signing key first; a failing signing key only logs', async () => {
  const page = await started();
  const { window, state, logs } = page;
  const seen = [];
  // The signing key's set-up stands in for each behaviour.
  const variants = [
    ['resolves', { ensureKey: async (cfg) => { seen.push(cfg === state.config); cfg.bizPubKey = 'k'; } }, true],
    ['rejects', { ensureKey: async () => { throw new Error('no crypto'); } }, false],
    ['throws', { ensureKey: () => { throw new Error('broken'); } }, false],
  ];
  for (const [what, seal, keyed] of variants) {
    page.show({ name: what });
    window.ensureKey = seal.ensureKey;
    logs.length = 0;
    assert.equal(await page.submit(), true, what);
    assert.equal(state.config.name, what);
    assert.equal(state.config.bizPubKey === 'k', keyed, what);
    assert.equal(page.toast()[0], window.t('toast.config_saved'), what);
    assert.equal(logs.some((l) => l.level === 'warn'), !keyed, `${what}: logged`);
    await tick(20);
    assert.equal(JSON.parse(window.localStorage.getItem('tarnel-v2')).config.name, what, `${what}: stored`);
  }
  assert.deepEqual(seen, [true], 'called with the new profile');
});
