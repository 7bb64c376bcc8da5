// The phone widget of the company profile and the client form: a select of
// dial codes, the local digits grouped the way the country writes them, and
// a hidden field, named after the configuration key, that carries the value
// that is stored ("+41 79 123 45 67"; empty while no local digit is typed).
//
// Markup from phoneFieldHtml:
//   <div data-phone-field>
//     <select id="<id>-dial">          dial codes (no name: not stored itself)
//     <input id="<id>" type="tel">     the local digits, carries the validators
//     <input type="hidden" name="<key>" id="<id>-value">

import { attr, escapeHtml } from '../core/helpers.js';
import { t } from '../shell/i18n.js';

// Dial codes in the order of the select: the country code and the digits
// after "+".
export const PHONE_DIALS = Object.freeze(
  [
    ['CH', '41'],
    ['DE', '49'],
    ['IT', '39'],
    ['FR', '33'],
    ['AT', '43'],
    ['BE', '32'],
    ['BG', '359'],
    ['CY', '357'],
    ['CZ', '420'],
    ['DK', '45'],
    ['EE', '372'],
    ['ES', '34'],
    ['FI', '358'],
    ['GB', '44'],
    ['GR', '30'],
    ['HR', '385'],
    ['HU', '36'],
    ['IE', '353'],
    ['IS', '354'],
    ['LI', '423'],
    ['LT', '370'],
    ['LU', '352'],
    ['LV', '371'],
    ['MT', '356'],
    ['NL', '31'],
    ['NO', '47'],
    ['PL', '48'],
    ['PT', '351'],
    ['RO', '40'],
    ['SE', '46'],
    ['SI', '386'],
    ['SK', '421'],
  ].map(([country, dial]) => Object.freeze({ country, dial })),
);

// Digit groups of the local part by dial code; every other code 3-3-4.
// German numbers have no groups of their own: their area codes have two to
// five digits, so a number keeps the grouping its user wrote.
const PHONE_MASKS = Object.freeze({
  41: Object.freeze([2, 3, 2, 2]),
  423: Object.freeze([3, 2, 2, 2]),
  39: Object.freeze([3, 3, 4]),
  33: Object.freeze([1, 2, 2, 2, 2]),
  44: Object.freeze([4, 3, 3]),
});
const _PHONE_DEFAULT_MASK = Object.freeze([3, 3, 4]);
// The dial codes whose numbers keep the grouping they were written with.
const PHONE_FREE_DIALS = Object.freeze(['49']);
// The placeholder of those: an area code and a number.
const _PHONE_FREE_PLACEHOLDER = 'XXXX XXXXXXX';
// The most local digits of any number: 15 digits in all, less the shortest
// dial code.
const PHONE_MAX_LOCAL_DIGITS = 13;

// Listed codes, longest first, so that a prefix search finds 423 before 42.
const _PHONE_CODES_LONGEST_FIRST = Object.freeze(PHONE_DIALS.map((d) => d.dial).sort((a, b) => b.length - a.length));

function phoneMask(dial) {
  return Object.prototype.hasOwnProperty.call(PHONE_MASKS, String(dial)) ? PHONE_MASKS[dial] : _PHONE_DEFAULT_MASK;
}

function _phoneIsFree(dial) {
  return PHONE_FREE_DIALS.includes(String(dial));
}

// Whether local digits fit the country's form: no more digits than its
// groups hold (no more than any number has, for a country without groups).
function phoneFits(digits, dial) {
  const n = String(digits || '').replace(/\D/g, '').length;
  if (_phoneIsFree(dial)) return n <= PHONE_MAX_LOCAL_DIGITS;
  return n <= phoneMask(dial).reduce((a, b) => a + b, 0);
}

// The local digits grouped by the country's mask. Digits beyond the mask
// stay, after the last group, and a country without groups gets the digits
// as they are: a digit is never dropped.
export function phoneGroupLocal(digits, dial) {
  let rest = String(digits || '').replace(/\D/g, '');
  if (_phoneIsFree(dial)) return rest;
  const groups = [];
  for (const n of phoneMask(dial)) {
    if (rest === '') break;
    groups.push(rest.slice(0, n));
    rest = rest.slice(n);
  }
  if (rest !== '') groups[groups.length - 1] += rest;
  return groups.join(' ');
}

// The local part as it is shown and stored: grouped by the country's mask
// when the digits fit it; otherwise the text as written, its blanks
// collapsed.
function phoneLocalText(text, dial) {
  const written = String(text || '')
    .trim()
    .replace(/\s+/g, ' ');
  const digits = written.replace(/\D/g, '');
  if (_phoneIsFree(dial) || !phoneFits(digits, dial)) return written;
  return phoneGroupLocal(digits, dial);
}

// One "X" per digit of the mask, in its groups.
export function phonePlaceholder(dial) {
  if (_phoneIsFree(dial)) return _PHONE_FREE_PLACEHOLDER;
  return phoneMask(dial)
    .map((n) => 'X'.repeat(n))
    .join(' ');
}

// The stored value of a dial code and a local part (digits, or the text
// as written): "+", the code, a blank and the local part as shown.
export function phoneCompose(dial, local) {
  const text = phoneLocalText(local, dial);
  return text.replace(/\D/g, '') === '' ? '' : '+' + dial + ' ' + text;
}

// The listed code that begins the digits, the longest one; null for none.
function _phoneDialOf(digits) {
  for (const code of _PHONE_CODES_LONGEST_FIRST) {
    if (digits.startsWith(code)) return code;
  }
  return null;
}

// The digits of an international value ("+49 …" or "0049 …") after its
// prefix; null when the value is not written internationally.
function _phoneInternationalDigits(text) {
  if (text.startsWith('+')) return text.replace(/\D/g, '');
  if (text.startsWith('00')) return text.replace(/\D/g, '').slice(2);
  return null;
}

// The text of a value after its international prefix and dial code
// ("+41 (79) 123" gives "(79) 123"), or after the leading 0 of a national
// number; `dial` is the code the value begins with, or null.
function _phoneLocalWritten(text, dial) {
  const s = String(text || '').trim();
  if (dial) {
    let i = s.startsWith('+') ? 1 : s.startsWith('00') ? 2 : 0;
    let seen = 0;
    while (i < s.length && seen < dial.length) {
      if (/\d/.test(s[i])) seen += 1;
      i += 1;
    }
    return s.slice(i).replace(/^[\s\-/.)]+/, '');
  }
  const m = /^(\D*)0(?=\D*[1-9])/.exec(s);
  return m ? m[1] + s.slice(m[0].length) : s;
}

// A stored value split for the widget: { dial, local } with the local part
// as digits. International values take the longest listed code that begins
// them (41 when none does, the digits kept whole); national values are
// Swiss, a leading 0 before a non-zero digit dropped.
export function parsePhoneParts(value) {
  const text = value === null || value === undefined ? '' : String(value).trim();
  const intl = _phoneInternationalDigits(text);
  if (intl !== null) {
    const dial = _phoneDialOf(intl);
    return dial ? { dial, local: intl.slice(dial.length) } : { dial: '41', local: intl };
  }
  const digits = text.replace(/\D/g, '');
  return { dial: '41', local: /^0[1-9]/.test(digits) ? digits.slice(1) : digits };
}

// The widget's markup. `validators` go on the local input (its text is what
// the checks see); `extra` adds attributes to it, as an object of names and
// values.
export function phoneFieldHtml(key, value, id, validators, extra) {
  const stored = value === null || value === undefined ? '' : String(value);
  const parts = parsePhoneParts(stored);
  const intl = _phoneInternationalDigits(stored.trim()) !== null && _phoneDialOf(_phoneInternationalDigits(stored.trim())) !== null;
  const shown = phoneLocalText(_phoneLocalWritten(stored, intl ? parts.dial : null), parts.dial);
  const fits = phoneFits(parts.local, parts.dial);
  const options = PHONE_DIALS.map(
    (d) => `<option value="${attr(d.dial)}"${d.dial === parts.dial ? ' selected' : ''}>` + `${escapeHtml(d.country + ' +' + d.dial)}</option>`,
  ).join('');
  let more = '';
  if (extra && typeof extra === 'object') {
    for (const [name, v] of Object.entries(extra)) {
      if (/^[a-z][a-z0-9-]*$/i.test(name)) more += ` ${name}="${attr(v)}"`;
    }
  }
  const validate = validators ? ` data-validate="${attr(validators)}"` : '';
  return (
    `<div class="phone-field" data-phone-field>` +
    `<select id="${attr(id)}-dial" class="phone-dial" aria-label="${attr(t('form.phone'))}" onchange="phoneDialChanged(this)">${options}</select>` +
    `<input type="tel" id="${attr(id)}" class="phone-local${fits ? '' : ' phone-unfit'}" inputmode="tel" autocomplete="tel-national"` +
    ` placeholder="${attr(phonePlaceholder(parts.dial))}" value="${attr(shown)}"${validate}${more}` +
    ` aria-describedby="${attr(id)}-note" oninput="formatPhoneInput(this)">` +
    `<input type="hidden" name="${attr(key)}" id="${attr(id)}-value" value="${attr(stored)}">` +
    `<p class="phone-note" id="${attr(id)}-note" role="status"${fits ? ' hidden' : ''}>${fits ? '' : escapeHtml(t('form.phone_unfit', { dial: parts.dial }))}</p>` +
    '</div>'
  );
}

function _phoneParts(el) {
  const wrap = el && el.closest ? el.closest('[data-phone-field]') : null;
  if (!wrap) return null;
  return {
    select: wrap.querySelector('select'),
    local: wrap.querySelector('input[type="tel"]'),
    hidden: wrap.querySelector('input[type="hidden"]'),
    note: wrap.querySelector('.phone-note'),
  };
}

// Marks a local part that does not fit its country's form, or takes the
// mark away.
function _phoneMark(p, digits, dial) {
  const fits = phoneFits(digits, dial);
  if (p.local) p.local.classList.toggle('phone-unfit', !fits);
  if (!p.note) return;
  p.note.hidden = fits;
  p.note.textContent = fits ? '' : t('form.phone_unfit', { dial });
}

// Where the caret goes in a grouped text: after its n-th digit.
function _phoneCaretAfterDigits(text, n) {
  if (n <= 0) return 0;
  let seen = 0;
  for (let i = 0; i < text.length; i++) {
    if (/\d/.test(text[i])) seen += 1;
    if (seen === n) return i + 1;
  }
  return text.length;
}

// The local input's handler. A value pasted or typed with "+" or "00"
// switches the select to its dial code once a listed code is complete and
// keeps the rest; until then (or for a code that is not listed) the text
// stays as typed. Otherwise one leading 0 before a non-zero digit goes.
// A local part that fits the country's groups is regrouped; one that does
// not (a digit too many, a country without groups) stays as written, marked
// when it does not fit. The hidden field is rewritten.
export function formatPhoneInput(input) {
  const p = _phoneParts(input);
  if (!p || !p.select || !p.hidden) return;
  const raw = String(input.value);
  const caret = typeof input.selectionStart === 'number' ? input.selectionStart : raw.length;
  const atEnd = caret >= raw.length;
  const trimmed = raw.trim();
  let digits;
  let written;
  // Digits of the raw text that are not part of the local number.
  let dropped = 0;
  const intl = _phoneInternationalDigits(trimmed);
  if (intl !== null) {
    const dial = _phoneDialOf(intl);
    if (!dial) {
      p.hidden.value = trimmed;
      _phoneMark(p, '', p.select.value);
      return;
    }
    p.select.value = dial;
    digits = intl.slice(dial.length);
    written = _phoneLocalWritten(trimmed, dial);
    dropped = raw.replace(/\D/g, '').length - digits.length;
  } else {
    digits = raw.replace(/\D/g, '');
    written = raw;
    if (/^0[1-9]/.test(digits)) {
      digits = digits.slice(1);
      written = _phoneLocalWritten(raw, null);
      dropped = 1;
    }
  }
  const dial = p.select.value;
  const free = _phoneIsFree(dial) || !phoneFits(digits, dial);
  input.placeholder = phonePlaceholder(dial);
  if (free) {
    // As written: only a prefix or a leading 0 taken away changes the text.
    if (dropped > 0 && input.value !== written) {
      input.value = written;
      _phoneSetCaret(input, atEnd ? written.length : _phoneCaretAfterDigits(written, raw.slice(0, caret).replace(/\D/g, '').length - dropped));
    }
  } else {
    const grouped = phoneGroupLocal(digits, dial);
    if (input.value !== grouped) {
      input.value = grouped;
      const before = Math.max(0, raw.slice(0, caret).replace(/\D/g, '').length - dropped);
      _phoneSetCaret(input, atEnd ? grouped.length : _phoneCaretAfterDigits(grouped, before));
    }
  }
  _phoneMark(p, digits, dial);
  p.hidden.value = phoneCompose(dial, free ? input.value : digits);
}

function _phoneSetCaret(input, pos) {
  try {
    input.setSelectionRange(pos, pos);
  } catch (_) {
    // A field that is not focused has no caret to place.
  }
}

// The dial select's handler: the local part regrouped for the new code, or
// kept as written when it does not fit the new code's groups.
export function phoneDialChanged(select) {
  const p = _phoneParts(select);
  if (!p || !p.local || !p.hidden) return;
  const dial = select.value;
  const digits = p.local.value.replace(/\D/g, '');
  p.local.value = phoneLocalText(p.local.value, dial);
  p.local.placeholder = phonePlaceholder(dial);
  _phoneMark(p, digits, dial);
  p.hidden.value = phoneCompose(dial, p.local.value);
}
