// The unsaved-changes mark of the company profile form: whether the form
// holds a value the saved configuration does not (counted the way the save
// would store it), the save bar and the dot that show it.

import { state } from '../core/state.js';
import { getCountryValue } from '../shell/countries.js';
import { TUTORIAL_STEPS } from '../onboarding/cards.js';
import { updateTutorialCompanyLive } from '../onboarding/tutorial.js';
import { _cfgCompactIban, _cfgCounter, _cfgPaymentDays, _cfgText, _configFormValues } from './config-values.js';

// Form values that stand for a field the saved configuration does not hold
// (absent, null or empty): showing the default there is not an edit. The
// form shows these values for such a field, so a profile saved before the
// field existed is not taken for an edited one.
const CONFIG_FORM_DEFAULTS = Object.freeze({
  country: 'CH',
  currency: 'CHF',
  vatMethod: 'effective',
  saldoRate: 0,
  nextNumber: 1,
  paymentDays: 30,
  creditPrefix: 'NC',
  nextCreditNumber: 1,
  brandColor: '#0e0e0c',
  postalLayout: 'none',
  postalOffsetX: 0,
  postalOffsetY: 0,
  docLogoSize: 22,
  docNameSize: 24,
  docSealSize: 20,
  docNameFont: 'serif-italic',
  notesPosition: 'bottom',
});

// The form's values turned the way the save turns them, so that what the
// save would store the same counts as no change.
function _configComparable(form, values, saved) {
  const v = Object.assign({}, values);
  const has = (k) => Object.prototype.hasOwnProperty.call(v, k);
  if (has('country')) v.country = getCountryValue(form, 'country');
  for (const k of ['iban', 'qrIban', 'bankBic']) {
    if (has(k)) v[k] = _cfgCompactIban(v[k]);
  }
  if (has('vatRate')) v.vatRate = Number(v.vatRate);
  if (has('paymentDays')) v.paymentDays = _cfgPaymentDays(v.paymentDays, saved.paymentDays);
  for (const k of ['nextNumber', 'nextCreditNumber']) {
    if (has(k)) v[k] = _cfgCounter(v[k]);
  }
  if (has('saldoRate')) {
    const n = Number(v.saldoRate);
    v.saldoRate = Number.isFinite(n) ? n : 0;
  }
  for (const [k, def] of Object.entries(CONFIG_FORM_DEFAULTS)) {
    if (!has(k)) continue;
    const missing = saved[k] === undefined || saved[k] === null || saved[k] === '';
    if (missing && _cfgText(v[k]) === String(def)) v[k] = saved[k];
  }
  return v;
}

// True when the form holds a value the saved configuration does not.
function _configFormDiffers(form, saved) {
  const v = _configComparable(form, _configFormValues(form), saved);
  return Object.keys(v).some((k) => _cfgText(v[k]) !== _cfgText(saved[k]));
}

// Slides the save bar in or out and shows the unsaved mark.
export function _cfgShowDirty(dirty) {
  const bar = document.getElementById('cfg-save-bar');
  if (bar) {
    bar.style.transform = dirty ? 'translateY(0)' : 'translateY(110%)';
    bar.classList.toggle('cfg-save-bar-on', dirty);
  }
  const dot = document.getElementById('cfg-dirty-dot');
  if (dot) dot.hidden = !dirty;
}

// Recomputes the dirty flag from the form and slides the save bar in or out.
export function markConfigDirty() {
  const form = document.getElementById('cfg-form');
  if (!form) return;
  const saved = state.config || {};
  const dirty = _configFormDiffers(form, saved);
  state._configDirty = dirty;
  _cfgShowDirty(dirty);
  try {
    const tour = state._tutorial;
    const step = tour && tour.active ? TUTORIAL_STEPS[tour.step] : null;
    if (step && step.id === 'company') updateTutorialCompanyLive(_configFormValues(form));
  } catch (e) {
    console.warn('[tutorial] live checklist failed', e);
  }
}
