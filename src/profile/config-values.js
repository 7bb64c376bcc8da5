// The company profile form's fields read as text, and the conversions of
// a field that the save and the unsaved-changes mark share, so that both
// read the form alike.

import { clampDays } from '../reminders/reminder-rules.js';

export function _cfgText(v) {
  return v === undefined || v === null ? '' : String(v);
}

export function _cfgCompactIban(v) {
  return _cfgText(v).replace(/\s+/g, '').toUpperCase();
}

// Every named field of the form as text. A radio counts when checked, a
// check box gives its value when checked and empty text otherwise.
export function _configFormValues(form) {
  const values = {};
  for (const el of Array.from(form.elements || [])) {
    const name = el.name;
    if (!name || !/^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName)) continue;
    const type = String(el.type || '').toLowerCase();
    if (['button', 'submit', 'reset', 'file', 'image'].includes(type)) continue;
    if (type === 'radio') {
      if (el.checked) values[name] = String(el.value);
      continue;
    }
    values[name] = type === 'checkbox' ? (el.checked ? String(el.value) : '') : String(el.value);
  }
  return values;
}

// Whole days from 1 to 365, by the reminders' rule.
function _cfgClampDays(value, fallback) {
  return clampDays(value, fallback);
}

// The payment term a save stores: a blank field keeps the saved term.
export function _cfgPaymentDays(text, saved) {
  return _cfgText(text).trim() === '' ? _cfgClampDays(saved, 30) : _cfgClampDays(text, 30);
}

// A counter typed into the form: a number, 1 for 0 and for no number.
export function _cfgCounter(text) {
  const n = Number(text);
  return Number.isFinite(n) && n !== 0 ? n : 1;
}
