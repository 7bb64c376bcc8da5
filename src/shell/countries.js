// The country select of the address forms: Switzerland and its neighbours
// by code, and "Other..." with a free code field for any other country.
//
// Markup from countrySelectHtml:
//   <select name=… id="<prefix>-sel" data-country-select="<prefix>">
//   <input id="<prefix>-other">   (the free code, shown only for OTHER)

import { attr, escapeHtml } from '../core/helpers.js';
import { COUNTRY_TABLE } from '../base/country-names.js';
import { t } from './i18n.js';

export const COUNTRIES_BASE = Object.freeze(COUNTRY_TABLE.filter((c) => c.offered).map((c) => c.code));

// The free code field is spaced 6 px below the select while it shows.
const _COUNTRY_OTHER_SHOWN = 'margin-top:6px;display:block';
const _COUNTRY_OTHER_HIDDEN = 'margin-top:6px;display:none';

// A prefix for the ids when the caller gives none: 6 base-36 characters.
function _countryRandomPrefix() {
  return Math.random().toString(36).slice(2, 8).padEnd(6, '0');
}

// Markup of the select and its free code field. A current value outside
// COUNTRIES_BASE selects OTHER and goes into the free code field.
export function countrySelectHtml(name, currentValue, idPrefix) {
  const prefix = idPrefix ? String(idPrefix) : _countryRandomPrefix();
  const raw = currentValue === null || currentValue === undefined ? '' : String(currentValue).trim();
  const value = raw === '' ? 'CH' : raw;
  const known = COUNTRIES_BASE.includes(value);
  // OTHER itself is the option, not a code to show in the field.
  const otherCode = known || value === 'OTHER' ? '' : value;
  const options = COUNTRIES_BASE.map((code) => `<option value="${attr(code)}"${code === value ? ' selected' : ''}>${escapeHtml(code)}</option>`);
  options.push(`<option value="OTHER"${known ? '' : ' selected'}>${escapeHtml(t('form.country_other'))}</option>`);
  return (
    `<select name="${attr(name)}" id="${attr(prefix)}-sel" data-country-select="${attr(prefix)}"` +
    ` onchange="onCountrySelectChange(this.dataset.countrySelect, this.value)">${options.join('')}</select>` +
    `<input type="text" id="${attr(prefix)}-other" maxlength="3" placeholder="ISO" aria-label="${attr(t('form.country') + ' (ISO)')}"` +
    ` value="${attr(otherCode)}" style="${known ? _COUNTRY_OTHER_HIDDEN : _COUNTRY_OTHER_SHOWN}">`
  );
}

// The select's change handler; `id` is the select's prefix.
export function onCountrySelectChange(id, value) {
  const other = document.getElementById(String(id) + '-other');
  if (!other) return;
  if (value === 'OTHER') {
    other.style.cssText = _COUNTRY_OTHER_SHOWN;
    other.focus();
  } else {
    other.style.cssText = _COUNTRY_OTHER_HIDDEN;
    other.value = '';
  }
}

// The free code typed beside a country select: capitals, trimmed, at most 3
// characters; empty text when there is none.
export function _countryOtherCode(select) {
  const prefix = select.getAttribute('data-country-select');
  const field = prefix ? select.ownerDocument.getElementById(prefix + '-other') : null;
  return field ? String(field.value).toUpperCase().trim().slice(0, 3) : '';
}

// The country code a form stands for: its select's value, or the free code
// for OTHER. A missing select and an OTHER without a code count as CH.
export function getCountryValue(form, name = 'country') {
  const select = form ? Array.from(form.querySelectorAll('select')).find((el) => el.name === name) : null;
  if (!select || !select.value) return 'CH';
  if (select.value !== 'OTHER') return select.value;
  return _countryOtherCode(select) || 'CH';
}

export function makeCountryGetter(form, name = 'country') {
  return () => getCountryValue(form, name);
}
