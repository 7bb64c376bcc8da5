// Field checks by name, the messages under failing fields, the form check
// and the live wiring of forms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

// A page with the shell's form code; t() answers "T:<key>" so that tests
// see which message was asked for.
function load() {
  const { window } = loadScripts(
    ['shell/postal-codes.js', 'shell/validators.js'],
    { without: ['shell/i18n.js'], before: (w) => { w.t = (k) => `T:${k}`; } },
  );
  return { window, document: window.document, VALIDATORS: window.eval('VALIDATORS') };
}

// Puts markup into a fresh container outside #app; returns the container.
function mount(document, html) {
  const box = document.createElement('div');
  box.innerHTML = html;
  document.body.appendChild(box);
  return box;
}

const ORDER = ['required', 'email', 'phone', 'iban_ch', 'vat_ch', 'zip_ch', 'zip_generic', 'vat_generic',
  'zip_client', 'vat_client', 'number', 'url'];

test('VALIDATORS holds the twelve rules in their order and cannot be changed', () => {
  const { window, VALIDATORS } = load();
  assert.deepEqual(Object.keys(VALIDATORS), ORDER);
  assert.ok(window.Object.isFrozen(VALIDATORS));
});

test('every rule but required lets an empty or blank field pass; required refuses it', () => {
  const { VALIDATORS } = load();
  for (const empty of ['', '   ', null, undefined]) {
    for (const name of ORDER) {
      const expected = name === 'required' ? 'val.required' : null;
      assert.equal(VALIDATORS[name](empty), expected, `${name}(${JSON.stringify(empty)})`);
    }
  }
  assert.equal(VALIDATORS.required(' x '), null);
});

// [rule, text, expected key or null]; the page has no country select, so
// the client rules go by CH.
const CASES = [
  ['email', 'anna@example.ch', null],
  ['email', '  anna@example.ch  ', null],
  ['email', 'anna@example', 'val.email_invalid'],
  ['email', 'anna@@example.ch', 'val.email_invalid'],
  ['email', 'anna maria@example.ch', 'val.email_invalid'],
  ['email', 'x anna@example.ch', 'val.email_invalid'],
  ['email', 'anna@example.ch x', 'val.email_invalid'],

  ['phone', '+41 79 123 45 67', null],
  ['phone', '079 123 45 67', null],
  ['phone', '0041 79 123 45 67', null],
  ['phone', '+39 (02) 1234-5678', null],
  ['phone', '091/123.45.67', null],
  ['phone', '1234567', null],
  ['phone', '0041 79 123 45 6', 'val.phone_invalid'],
  ['phone', '+41 (0)79 123 45 67', 'val.phone_invalid'],
  ['phone', '++41 79 123 45 67', 'val.phone_invalid'],
  ['phone', '079+123 45 67', 'val.phone_invalid'],
  ['phone', '123456', 'val.phone_invalid'],
  ['phone', '1234567890123456', 'val.phone_invalid'],
  ['phone', '079 123 45 67 int. 3', 'val.phone_invalid'],

  ['iban_ch', 'CH93 0076 2011 6238 5295 7', null],
  ['iban_ch', 'ch9300762011623852957', null],
  ['iban_ch', 'CH56 0483 5012 3456 7800 9', null],
  ['iban_ch', 'LI21 0881 0000 2324 013A A', null],
  ['iban_ch', 'CH93 0076 2011 6238 5295 8', 'val.iban_invalid'],
  ['iban_ch', 'CH93 0076 2011 6238 5295', 'val.iban_invalid'],
  ['iban_ch', 'DE89 3704 0044 0532 0130 00', 'val.iban_invalid'],
  // A letter in the institution id fails by format.
  ['iban_ch', 'CH93 007A 2011 6238 5295 7', 'val.iban_invalid'],

  ['vat_ch', 'CHE-116.281.710 MWST', null],
  ['vat_ch', 'CHE-116.281.710', null],
  ['vat_ch', 'che 116 281 710 tva', null],
  ['vat_ch', 'CHE-116.281.710 IVA', null],
  ['vat_ch', 'CHE-116.281.710 VAT', null],
  ['vat_ch', 'CHE-116.281.711 MWST', 'val.vat_invalid'],
  ['vat_ch', 'CHE-116.281.710 UST', 'val.vat_invalid'],
  ['vat_ch', 'CHE-116.281.71', 'val.vat_invalid'],
  ['vat_ch', 'DE-116.281.710', 'val.vat_invalid'],

  ['zip_ch', '6900', null],
  ['zip_ch', ' 6900 ', null],
  ['zip_ch', '690', 'val.zip_ch_invalid'],
  ['zip_ch', '69000', 'val.zip_ch_invalid'],
  ['zip_ch', '69a0', 'val.zip_ch_invalid'],

  ['zip_generic', '20121', null],
  ['zip_generic', 'SW1A 1AA', null],
  ['zip_generic', 'A-1010', null],
  ['zip_generic', '12', 'val.zip_invalid'],
  ['zip_generic', '12345678901', 'val.zip_invalid'],
  ['zip_generic', '20121_', 'val.zip_invalid'],

  ['vat_generic', 'IT12345678901', null],
  ['vat_generic', 'DE 123.456-789', null],
  ['vat_generic', 'ATU1', null],
  ['vat_generic', 'IT1', 'val.vat_invalid'],
  ['vat_generic', '1T12345678901', 'val.vat_invalid'],
  ['vat_generic', 'IT' + '1'.repeat(17), 'val.vat_invalid'],
  ['vat_generic', 'IT1234/5678', 'val.vat_invalid'],

  ['number', '12', null],
  ['number', '-3.50', null],
  ['number', ' 0.25 ', null],
  ['number', '1,5', 'val.number_invalid'],
  ['number', '.5', 'val.number_invalid'],
  ['number', '5.', 'val.number_invalid'],
  ['number', '+1', 'val.number_invalid'],
  ['number', '1e3', 'val.number_invalid'],

  ['url', 'https://tarnel.ch', null],
  ['url', 'http://a.b/any thing after', null],
  ['url', 'HTTPS://TARNEL.CH', null],
  ['url', 'tarnel.ch', 'val.url_invalid'],
  ['url', 'https://localhost', 'val.url_invalid'],
  ['url', 'https:// tarnel.ch', 'val.url_invalid'],
  ['url', 'ftp://tarnel.ch', 'val.url_invalid'],
  ['url', 'javascript:alert(1)//x.ch', 'val.url_invalid'],
];

test('each rule accepts and refuses the texts of its table', () => {
  const { VALIDATORS } = load();
  for (const [rule, text, expected] of CASES) {
    assert.equal(VALIDATORS[rule](text), expected, `${rule}(${JSON.stringify(text)})`);
  }
});

test('vat_ch refuses every number whose check value works out to 10', () => {
  const { VALIDATORS } = load();
  // 1·5 + 1·7 = 12 ≡ 1 (mod 11): the check value is 10, whatever the 9th digit.
  for (let d = 0; d <= 9; d++) {
    assert.equal(VALIDATORS.vat_ch(`CHE-100.010.00${d}`), 'val.vat_invalid', `last digit ${d}`);
  }
  // Sum 0: the check value 11 counts as 0.
  assert.equal(VALIDATORS.vat_ch('CHE-000.000.000'), null);
});

test('the client rules follow the country of the page\'s first country select', () => {
  const { window, document, VALIDATORS } = load();
  const form = mount(document, `<form>${window.countrySelectHtml('country', 'CH', 'cl')}</form>`);
  const select = document.getElementById('cl-sel');
  const other = document.getElementById('cl-other');
  const set = (country, code = '') => { select.value = country; other.value = code; };
  // [country, free code, zip_client('20121'), vat_client('IT12345678901'), zip_client('6900')]
  const cases = [
    ['CH', '', 'val.zip_ch_invalid', 'val.vat_invalid', null],
    ['LI', '', 'val.zip_ch_invalid', 'val.vat_invalid', null],
    ['IT', '', null, null, null],
    ['DE', '', null, null, null],
    // OTHER without a code is a country other than Switzerland here.
    ['OTHER', '', null, null, null],
    ['OTHER', ' at ', null, null, null],
    ['OTHER', 'ch', 'val.zip_ch_invalid', 'val.vat_invalid', null],
  ];
  for (const [country, code, zip, vat, zipCh] of cases) {
    set(country, code);
    const label = `${country}/${JSON.stringify(code)}`;
    assert.equal(VALIDATORS.zip_client('20121'), zip, `zip ${label}`);
    assert.equal(VALIDATORS.vat_client('IT12345678901'), vat, `vat ${label}`);
    assert.equal(VALIDATORS.zip_client('6900'), zipCh, `zip 6900 ${label}`);
  }
  set('CH');
  assert.equal(VALIDATORS.vat_client('CHE-116.281.710 MWST'), null);
  assert.equal(VALIDATORS.vat_client('CHE-116.281.711 MWST'), 'val.vat_invalid');
  // Abroad there is no checksum.
  set('IT');
  assert.equal(VALIDATORS.vat_client('CHE-116.281.711'), null);

  // A second form further down does not count; without any select it is CH.
  set('IT');
  mount(document, `<form>${window.countrySelectHtml('country', 'CH', 'c2')}</form>`);
  assert.equal(VALIDATORS.zip_client('20121'), null);
  document.querySelectorAll('select').forEach((el) => el.remove());
  form.remove();
  assert.equal(VALIDATORS.zip_client('20121'), 'val.zip_ch_invalid');
});

test('validateField runs the listed rules in order, skipping unknown names', () => {
  const { document, window } = load();
  const box = mount(document, '<input id="f">');
  const field = box.querySelector('#f');
  const check = (list, value) => {
    field.setAttribute('data-validate', list);
    field.value = value;
    return window.validateField(field);
  };
  assert.equal(check('nosuch required email', ''), 'val.required');
  assert.equal(check('  email   required ', ''), 'val.required');
  assert.equal(check('required email', 'anna'), 'val.email_invalid');
  assert.equal(check('email phone', 'anna'), 'val.email_invalid');
  assert.equal(check('phone email', 'anna'), 'val.phone_invalid');
  assert.equal(check('required email', 'anna@example.ch'), null);
  // Names of the object machinery are not rules.
  assert.equal(check('constructor toString __proto__ hasOwnProperty', 'x'), null);
  field.removeAttribute('data-validate');
  assert.equal(window.validateField(field), null);
});

test('showFieldError floats a message below the field, clearFieldError takes it all away', () => {
  const { document, window } = load();
  const box = mount(document, '<div class="cell"><label>Mail</label><input id="f"></div>');
  const cell = box.querySelector('.cell');
  const field = box.querySelector('#f');

  window.showFieldError(field, 'val.email_invalid');
  assert.ok(field.classList.contains('field-invalid'));
  assert.equal(field.getAttribute('aria-invalid'), 'true');
  assert.ok(cell.classList.contains('field-cell-rel'));
  const msgs = cell.querySelectorAll('.field-msg');
  assert.equal(msgs.length, 1);
  assert.equal(msgs[0].className, 'field-msg field-msg-float');
  assert.equal(msgs[0].textContent, 'T:val.email_invalid');

  // A second error reuses the message.
  window.showFieldError(field, 'val.required');
  assert.equal(cell.querySelectorAll('.field-msg').length, 1);
  assert.equal(cell.querySelector('.field-msg').textContent, 'T:val.required');

  window.clearFieldError(field);
  assert.equal(field.classList.contains('field-invalid'), false);
  assert.equal(field.hasAttribute('aria-invalid'), false);
  assert.equal(cell.querySelectorAll('.field-msg').length, 0);
  assert.equal(cell.classList.contains('field-cell-rel'), false);
});

test('showFieldError writes into a message the markup provides, as text', () => {
  const { document, window } = load();
  window.t = () => '<img src=x onerror="window.hit=1">';
  const box = mount(document, '<div class="cell"><input id="f"><div class="field-msg"></div></div>');
  window.showFieldError(box.querySelector('#f'), 'val.required');
  const msgs = box.querySelectorAll('.field-msg');
  assert.equal(msgs.length, 1);
  assert.equal(msgs[0].classList.contains('field-msg-float'), false);
  assert.equal(box.querySelector('.cell').classList.contains('field-cell-rel'), false);
  assert.equal(msgs[0].textContent, '<img src=x onerror="window.hit=1">');
  assert.equal(box.querySelector('img'), null);
});

// A client-like form: two failing fields, one passing field with an old
// message, one field without checks.
const FORM = `<form>
  <div><input name="name" data-validate="required"></div>
  <div><input name="email" data-validate="email" value="nope"></div>
  <div><input name="zip" data-validate="zip_client" value="6900"></div>
  <div><input name="notes"></div>
</form>`;

test('validateForm shows every failure and brings the first failing field into view', () => {
  const { document, window } = load();
  const form = mount(document, FORM).querySelector('form');
  const [name, email, zip] = form.querySelectorAll('input');
  window.showFieldError(zip, 'val.zip_ch_invalid');
  const scrolled = [];
  window.HTMLElement.prototype.scrollIntoView = function (opts) { scrolled.push([this.name, opts]); };

  assert.equal(window.validateForm(form), false);
  assert.deepEqual(
    [...form.querySelectorAll('.field-msg')].map((m) => m.textContent),
    ['T:val.required', 'T:val.email_invalid'],
  );
  assert.ok(name.classList.contains('field-invalid') && email.classList.contains('field-invalid'));
  assert.equal(zip.classList.contains('field-invalid'), false);
  assert.equal(document.activeElement, name);
  assert.deepEqual(JSON.parse(JSON.stringify(scrolled)), [['name', { behavior: 'smooth', block: 'center' }]]);

  name.value = 'Rossi SA';
  email.value = 'info@rossi.ch';
  name.blur();
  scrolled.length = 0;
  assert.equal(window.validateForm(form), true);
  assert.equal(form.querySelectorAll('.field-msg, .field-invalid').length, 0);
  assert.deepEqual(scrolled, []);
  assert.equal(document.activeElement, document.body);
});

test('live checks: a message on leaving the field, cleared while correcting, never while typing', () => {
  const { document, window } = load();
  const form = mount(document, FORM).querySelector('form');
  const email = form.querySelector('[name=email]');
  window.bindLiveValidation(form);
  window.bindLiveValidation(form);
  const type = (value) => {
    email.value = value;
    email.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  const message = () => [...email.parentElement.querySelectorAll('.field-msg')].map((m) => m.textContent);

  // Typing into an unmarked field shows nothing, even a bad value.
  type('anna@');
  assert.deepEqual(message(), []);
  email.dispatchEvent(new window.Event('blur'));
  assert.deepEqual(message(), ['T:val.email_invalid']);
  // Still wrong: the message stays; right: it goes at once.
  type('anna@example');
  assert.deepEqual(message(), ['T:val.email_invalid']);
  type('anna@example.ch');
  assert.deepEqual(message(), []);
  assert.equal(email.classList.contains('field-invalid'), false);
  // Typing a bad value again shows nothing until the field is left.
  type('anna@');
  assert.deepEqual(message(), []);
  email.dispatchEvent(new window.Event('blur'));
  email.dispatchEvent(new window.Event('blur'));
  assert.deepEqual(message(), ['T:val.email_invalid']);
  // A good value on leaving clears the message.
  email.value = '';
  email.dispatchEvent(new window.Event('blur'));
  assert.deepEqual(message(), []);

  // A marked field that is still wrong, but otherwise, says what is wrong now.
  email.setAttribute('data-validate', 'required email');
  email.dispatchEvent(new window.Event('blur'));
  assert.deepEqual(message(), ['T:val.required']);
  type('anna@');
  assert.deepEqual(message(), ['T:val.email_invalid']);
  type('');
  assert.deepEqual(message(), ['T:val.required']);
});

const ADDRESS_FORM = (window, country) => `<form id="addr">
  ${window.countrySelectHtml('country', country, 'ad')}
  <div><input id="ad-zip" data-validate="zip_client" data-zip-autocomplete="ad-city"></div>
  <div><input id="ad-city"></div>
</form>`;

test('bindFormEnhancements wires each form once and the postal-code list with its country', () => {
  const { document, window } = load();
  const app = document.getElementById('app');
  app.innerHTML = ADDRESS_FORM(window, 'CH');
  window.bindFormEnhancements();
  window.bindFormEnhancements();
  assert.equal(app.querySelectorAll('.autocomplete-dropdown').length, 1);
  // The locality field got its own wrapper too, and only one.
  assert.equal(document.getElementById('ad-city').parentElement.parentElement.tagName, 'DIV');
  assert.equal(document.getElementById('ad-city').parentElement.style.position, 'relative');
  assert.equal(document.getElementById('ad-zip').parentElement.parentElement.style.position, '');

  const zip = document.getElementById('ad-zip');
  const type = (value) => {
    zip.value = value;
    zip.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  type('650');
  assert.equal(app.querySelectorAll('.autocomplete-item').length, 3);
  zip.dispatchEvent(new window.Event('blur'));
  assert.equal(zip.parentElement.parentElement.querySelector('.field-msg').textContent, 'T:val.zip_ch_invalid');

  // The country is read at each keystroke from this form's select.
  document.getElementById('ad-sel').value = 'IT';
  type('6500');
  assert.equal(app.querySelector('.autocomplete-dropdown').hidden, true);

  // The next render makes a new form: it is wired in turn, with its own country.
  app.innerHTML = ADDRESS_FORM(window, 'DE');
  window.bindFormEnhancements();
  const zip2 = document.getElementById('ad-zip');
  zip2.value = '6500';
  zip2.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(app.querySelectorAll('.autocomplete-dropdown').length, 1);
  assert.equal(app.querySelector('.autocomplete-dropdown').hidden, true);
  document.getElementById('ad-sel').value = 'CH';
  zip2.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(app.querySelectorAll('.autocomplete-item').length, 1);
});

// ---- date fields

test('a date field writes the date as each language does and reads what is typed back to the stored form', () => {
  const { window } = load();
  const state = window.eval('state');
  const written = { it: '16.12.2026', de: '16.12.2026', fr: '16.12.2026', es: '16/12/2026', en: '16/12/2026' };
  for (const [lang, text] of Object.entries(written)) {
    state.lang = lang;
    assert.equal(window.dateFieldText('2026-12-16'), text, lang);
    assert.equal(window.parseDateField(text), '2026-12-16', lang);
  }
  for (const empty of ['', null, undefined, 'x', '2026-02-30']) assert.equal(window.dateFieldText(empty), '', String(empty));
  const read = [
    ['1.3.2026', '2026-03-01'], ['01/03/2026', '2026-03-01'], [' 1 . 3 . 2026 ', '2026-03-01'], ['1-3-2026', '2026-03-01'],
    ['2026-03-01', '2026-03-01'], ['29.02.2028', '2028-02-29'], ['', ''], ['  ', ''],
    // Half a date, a date off the calendar, a two-digit year, month first.
    ['1.3.', null], ['1.3.20', null], ['29.02.2026', null], ['31.04.2026', null], ['1.3.26', null], ['12/31/2026', null], ['heute', null],
  ];
  for (const [text, iso] of read) assert.equal(window.parseDateField(text), iso, JSON.stringify(text));
});

test('a date field hands on complete dates only, marks a wrong one when left and writes a right one in the language\'s form', () => {
  const { window, document } = load();
  const state = window.eval('state');
  state.lang = 'de';
  const box = mount(document, `<div>${window.dateFieldHtml({ id: 'd1', value: '2026-12-16', required: true, onDate: "saveIt('a', v)" })}</div>`);
  const field = box.querySelector('#d1');
  assert.equal(field.type, 'text');
  assert.equal(field.value, '16.12.2026');
  assert.equal(field.getAttribute('oninput'), "dateFieldInput(this, (v) => { saveIt('a', v); })");
  assert.equal(field.getAttribute('onblur'), 'dateFieldBlur(this)');
  // What the field's handlers run, called as they call it.
  const got = [];
  const type = (text) => { field.value = text; window.dateFieldInput(field, (v) => got.push(v)); };
  const leave = () => window.dateFieldBlur(field);
  for (const text of ['1', '1.', '1.3', '1.3.202', '1.3.2026']) type(text);
  assert.deepEqual(got, ['2026-03-01'], 'one call, for the complete date');
  leave();
  assert.equal(field.value, '01.03.2026');
  type('31.02.2026');
  leave();
  assert.equal(field.classList.contains('field-invalid'), true);
  assert.equal(box.querySelector('.field-msg').textContent, 'T:acc.err_date_invalid');
  assert.deepEqual(got, ['2026-03-01'], 'the wrong date is not handed on');
  type('28.02.2026');
  assert.equal(field.classList.contains('field-invalid'), false, 'the mark goes once the date is right');
  assert.deepEqual(got.slice(-1), ['2026-02-28']);
  type('');
  assert.deepEqual(got.slice(-1), [''], 'an emptied field is handed on');
  leave();
  assert.equal(box.querySelector('.field-msg').textContent, 'T:val.required');
  window.setDateField(field, '2027-01-05');
  assert.equal(field.value, '05.01.2027');
});
