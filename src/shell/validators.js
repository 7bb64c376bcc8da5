// Field checks by name. A field lists the checks that apply to it in its
// data-validate attribute ("required email"); each check takes the field's
// text and returns null or the key of its message (val.*). The checks never
// change the field.
//
// Every check but `required` lets an empty field pass: emptiness is refused
// only where `required` is listed too.

import { isCalendarDate, lettersToDigits, mod97 } from '../base/primitives.js';
import { attr } from '../core/helpers.js';
import { _countryOtherCode, makeCountryGetter } from './countries.js';
import { clearFieldError, showFieldError } from './field-errors.js';
import { attachZipAutocomplete } from './postal-codes.js';
import { state } from '../core/state.js';

// The field's text; no value reads as empty text.
function _valText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// An optional check: empty (or blank) text passes, anything else is tested.
function _valOptional(test, key) {
  return (value) => {
    const text = _valText(value).trim();
    if (text === '') return null;
    return test(text) ? null : key;
  };
}

function _valPhone(text) {
  if (!/^\+?[\d\s\-\/().]*$/.test(text)) return false;
  const digits = text.replace(/\D/g, '');
  if (digits.length < 7 || digits.length > 15) return false;
  // Switzerland's code, written 0041 or +41, takes exactly 9 national digits.
  if (digits.startsWith('0041') && digits.length - 4 !== 9) return false;
  if (text.startsWith('+') && digits.startsWith('41') && digits.length - 2 !== 9) return false;
  return true;
}

// Swiss and Liechtenstein IBAN: country, 2 check digits, 5-digit institution
// id, 12-character account; ISO 7064 MOD 97-10 over the rearranged text.
function _valIbanCh(text) {
  const iban = text.replace(/\s+/g, '').toUpperCase();
  if (!/^(CH|LI)\d{7}[A-Z0-9]{12}$/.test(iban)) return false;
  return mod97(lettersToDigits(iban.slice(4) + iban.slice(0, 4))) === 1;
}

// Swiss business identifier (UID) CHE-123.456.789 with an optional VAT
// suffix; eCH-0097 check digit, modulus 11.
const _VAL_UID_WEIGHTS = [5, 4, 3, 2, 7, 6, 5, 4];

function _valVatCh(text) {
  const m = /^CHE(\d{9})(MWST|IVA|TVA|VAT)?$/.exec(text.replace(/[\s.-]/g, '').toUpperCase());
  if (!m) return false;
  const digits = m[1];
  let sum = 0;
  for (let i = 0; i < 8; i++) sum += _VAL_UID_WEIGHTS[i] * Number(digits[i]);
  let check = 11 - (sum % 11);
  if (check === 11) check = 0;
  // A check value of 10 is never issued.
  if (check === 10) return false;
  return check === Number(digits[8]);
}

// The country the client checks go by: the page's first country select (one
// address form is visible at a time). Its value; for OTHER the free code,
// or OTHER itself while the code is empty; CH without a select or value.
function _valFormCountry() {
  const select = document.querySelector('select[name="country"]');
  if (!select || !select.value) return 'CH';
  if (select.value !== 'OTHER') return select.value;
  return _countryOtherCode(select) || 'OTHER';
}

function _valIsSwiss() {
  const country = _valFormCountry();
  return country === 'CH' || country === 'LI';
}

const _valZipCh = _valOptional((s) => /^\d{4}$/.test(s), 'val.zip_ch_invalid');
const _valZipGeneric = _valOptional((s) => /^[A-Za-z0-9\s-]{3,10}$/.test(s), 'val.zip_invalid');
const _valVatChRule = _valOptional(_valVatCh, 'val.vat_invalid');
const _valVatGeneric = _valOptional((s) => /^[A-Za-z]{2}[A-Za-z0-9\s.-]{2,16}$/.test(s), 'val.vat_invalid');

export const VALIDATORS = Object.freeze({
  required: (value) => (_valText(value).trim() === '' ? 'val.required' : null),
  email: _valOptional((s) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(s), 'val.email_invalid'),
  phone: _valOptional(_valPhone, 'val.phone_invalid'),
  iban_ch: _valOptional(_valIbanCh, 'val.iban_invalid'),
  vat_ch: _valVatChRule,
  zip_ch: _valZipCh,
  zip_generic: _valZipGeneric,
  vat_generic: _valVatGeneric,
  zip_client: (value) => (_valIsSwiss() ? _valZipCh(value) : _valZipGeneric(value)),
  vat_client: (value) => (_valIsSwiss() ? _valVatChRule(value) : _valVatGeneric(value)),
  number: _valOptional((s) => /^-?\d+(\.\d+)?$/.test(s), 'val.number_invalid'),
  // Only the beginning is examined. The scheme is case-blind, as in URLs.
  url: _valOptional((s) => /^https?:\/\/\S+\.\S+/i.test(s), 'val.url_invalid'),
});

// ---- date fields
//
// A date field is a text field that reads and writes the date as the
// interface language writes it (16.12.2026, 16/12/2026), whatever the
// system's locale: the web view's own date field follows the locale of the
// process. What the screens store stays "YYYY-MM-DD".

// The separator of day, month and year in each language; a dot elsewhere.
const _VAL_DATE_SEPARATORS = Object.freeze({ es: '/', en: '/' });

function _valDateSeparator() {
  const lang = state ? state.lang : null;
  return Object.prototype.hasOwnProperty.call(_VAL_DATE_SEPARATORS, lang) ? _VAL_DATE_SEPARATORS[lang] : '.';
}

// "2026-12-16" as the language writes it: "16.12.2026"; '' for an empty or
// unreadable value.
export function dateFieldText(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(iso === null || iso === undefined ? '' : iso).trim());
  if (!m || !isCalendarDate(m[0])) return '';
  const sep = _valDateSeparator();
  return m[3] + sep + m[2] + sep + m[1];
}

// The text of a date field as "YYYY-MM-DD"; '' for an empty field and null
// for text that is not (yet) a calendar date. Day, month and a four-digit
// year separated by a dot, a slash or a hyphen, in every language (all
// five write the day first); a typed or pasted "2026-12-16" too.
export function parseDateField(text) {
  const s = String(text === null || text === undefined ? '' : text).trim();
  if (s === '') return '';
  let iso = null;
  const iso8601 = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(s);
  const dayFirst = /^(\d{1,2})\s*[./-]\s*(\d{1,2})\s*[./-]\s*(\d{4})$/.exec(s);
  if (iso8601) iso = iso8601[1] + '-' + iso8601[2].padStart(2, '0') + '-' + iso8601[3].padStart(2, '0');
  else if (dayFirst) iso = dayFirst[3] + '-' + dayFirst[2].padStart(2, '0') + '-' + dayFirst[1].padStart(2, '0');
  return iso !== null && isCalendarDate(iso) ? iso : null;
}

// The markup of a date field. `onDate` is the call that takes the stored
// form as `v`; it runs for each complete date typed and for an emptied
// field, never for half a date. `attrs` holds further attributes.
export function dateFieldHtml({ id = '', value = '', onDate, required = false, attrs = '' }) {
  const handler = `dateFieldInput(this, (v) => { ${onDate}; })`;
  return (
    `<input${id ? ` id="${attr(id)}"` : ''} type="text" class="date-field tabular" inputmode="numeric" autocomplete="off" spellcheck="false"` +
    `${required ? ' data-validate="required" required' : ''} value="${attr(dateFieldText(value))}"` +
    ` oninput="${attr(handler)}" onblur="dateFieldBlur(this)"${attrs ? ' ' + attrs : ''}>`
  );
}

// A keystroke in a date field: a complete date or an emptied field goes to
// the screen's call; a mark of an earlier wrong date goes once it is right.
export function dateFieldInput(input, onDate) {
  const iso = parseDateField(input.value);
  if (iso === null) return;
  if (input.classList.contains('field-invalid')) clearFieldError(input);
  onDate(iso);
}

// Leaving a date field: a date is written as the language writes it; text
// that is no date is marked, and the value stored before stays.
export function dateFieldBlur(input) {
  const iso = parseDateField(input.value);
  if (iso) input.value = dateFieldText(iso);
  const key = iso === null ? 'acc.err_date_invalid' : validateField(input);
  if (key) showFieldError(input, key);
  else clearFieldError(input);
}

// Shows a date in a field without drawing the screen (the focus stays).
export function setDateField(input, iso) {
  if (input) input.value = dateFieldText(iso);
}

// The first failing check of the field, in the order of its data-validate
// list, as a message key; null when all pass. Unknown names are skipped.
export function validateField(input) {
  const names = (input.getAttribute('data-validate') || '').split(/\s+/).filter(Boolean);
  for (const name of names) {
    if (!Object.prototype.hasOwnProperty.call(VALIDATORS, name)) continue;
    const key = VALIDATORS[name](input.value);
    if (key) return key;
  }
  return null;
}

// ---- messages under the fields

// Checks every declared field of the form, shows or clears each message and
// brings the first failing field into view. True when all pass.
export function validateForm(form) {
  let first = null;
  for (const field of form.querySelectorAll('[data-validate]')) {
    const key = validateField(field);
    if (key) {
      showFieldError(field, key);
      if (!first) first = field;
    } else {
      clearFieldError(field);
    }
  }
  if (!first) return true;
  first.focus({ preventScroll: true });
  if (typeof first.scrollIntoView === 'function') first.scrollIntoView({ behavior: 'smooth', block: 'center' });
  return false;
}

// Fields already wired.
const _valWiredFields = new WeakSet();

// Checks a field when it loses focus; while it is marked invalid, each input
// checks it again: the message goes as soon as the value passes, and else
// names what is wrong now (an emptied field that gets a wrong value no
// longer says it is empty). An unmarked field never gets a message while the
// user types.
export function bindLiveValidation(form) {
  for (const field of form.querySelectorAll('[data-validate]')) {
    if (_valWiredFields.has(field)) continue;
    _valWiredFields.add(field);
    field.addEventListener('blur', () => {
      const key = validateField(field);
      if (key) showFieldError(field, key);
      else clearFieldError(field);
    });
    field.addEventListener('input', () => {
      if (!field.classList.contains('field-invalid')) return;
      const key = validateField(field);
      if (key) showFieldError(field, key);
      else clearFieldError(field);
    });
  }
}

// Wires every field on the screen once (called after each render; a form
// that stays may gain fields): the live checks, and the postal-code list on
// each field whose data-zip-autocomplete names its locality field.
export function bindFormEnhancements() {
  for (const form of document.querySelectorAll('form')) {
    bindLiveValidation(form);
    for (const zip of form.querySelectorAll('[data-zip-autocomplete]')) {
      const city = document.getElementById(zip.getAttribute('data-zip-autocomplete')) || null;
      attachZipAutocomplete(zip, city, makeCountryGetter(form, 'country'));
    }
  }
}
