// Saving the company profile form. Every check runs before anything is
// stored: a refused save leaves `state.config` and the form as they are. A
// successful one replaces `state.config` in one assignment.

import { DEFAULT_CONFIG, state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { getCountryValue } from '../shell/countries.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { validateForm } from '../shell/validators.js';
import { detectBank, ibanFormatOnly, isQRIBAN, validIBAN } from '../qrbill/references.js';
import { BRAND_COLOR_DEFAULT, isAcceptedLogo, isBrandColor } from '../core/brand-rules.js';
import { ensureKey } from '../seal/keys.js';
import { _cfgOr, _cfgPostalModule, _cfgWithScheme, normalizeVatNumber } from './profile-form.js';
import { _companyConfigGuard } from '../shell/config-lock.js';
import { _cfgCompactIban, _cfgCounter, _cfgPaymentDays, _configFormValues } from './config-values.js';

// The typefaces of the company name on the documents.
const CFG_NAME_FONTS = Object.freeze(['serif-italic', 'serif', 'sans', 'georgia', 'arial', 'times']);

// The document sizes: field, default, smallest and largest value.
const _CFG_DOC_SIZES = Object.freeze([
  ['docLogoSize', 22, 8, 40],
  ['docNameSize', 24, 12, 34],
  ['docSealSize', 20, 18, 34],
]);

function _cfgDocSize(text, fallback, lo, hi) {
  const n = Number(text);
  if (!Number.isFinite(n) || n <= 0) return fallback;
  return Math.min(hi, Math.max(lo, Math.round(n * 10) / 10));
}

function _cfgDeepCopy(v) {
  return v && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : {};
}

// The configuration a save of the form would store, from the form and the
// saved configuration: { config }, or { error } with the key of the toast
// that refuses the save.
function _configFromForm(form, saved) {
  const f = _configFormValues(form);
  const has = (k) => Object.prototype.hasOwnProperty.call(f, k);
  const out = Object.assign({}, f);

  if (has('country')) out.country = getCountryValue(form, 'country');
  if (has('iban')) out.iban = _cfgCompactIban(f.iban);
  if (has('qrIban')) out.qrIban = _cfgCompactIban(f.qrIban);

  if (out.qrIban) {
    if (!validIBAN(out.qrIban)) return { error: 'toast.iban_invalid' };
    if (!isQRIBAN(out.qrIban)) return { error: 'toast.qriban_not_qr' };
  }

  if (has('bankBic')) out.bankBic = f.bankBic.replace(/\s+/g, '').toUpperCase();
  const bank = detectBank(has('iban') ? out.iban : saved.iban) || detectBank(has('qrIban') ? out.qrIban : saved.qrIban);
  if (bank) {
    if (has('bankBic') && out.bankBic === '' && bank.bic) out.bankBic = bank.bic;
    if (has('bankName') && out.bankName.trim() === '' && bank.name) out.bankName = bank.name;
  }

  if (has('vatNumber')) out.vatNumber = normalizeVatNumber(f.vatNumber);
  if (has('phone')) out.phone = f.phone.trim();
  if (has('website')) out.website = _cfgWithScheme(f.website);
  if (has('vatRate')) out.vatRate = Number(f.vatRate);
  if (has('paymentDays')) out.paymentDays = _cfgPaymentDays(f.paymentDays, saved.paymentDays);

  for (const [k, fallback, lo, hi] of _CFG_DOC_SIZES) {
    if (has(k)) out[k] = _cfgDocSize(f[k], fallback, lo, hi);
  }
  // The logo and the colour only as the upload and the picker make them.
  if (has('logo') && !isAcceptedLogo(f.logo)) out.logo = '';
  if (has('brandColor')) out.brandColor = isBrandColor(f.brandColor) ? f.brandColor.toLowerCase() : BRAND_COLOR_DEFAULT;
  if (has('notesPosition')) out.notesPosition = f.notesPosition === 'top' ? 'top' : 'bottom';
  if (has('docNameFont')) out.docNameFont = CFG_NAME_FONTS.includes(f.docNameFont) ? f.docNameFont : 'serif-italic';

  if (has('vatMethod')) {
    const method = f.vatMethod === 'saldo' ? 'saldo' : 'effective';
    let rate = Number(has('saldoRate') ? f.saldoRate : saved.saldoRate);
    if (!Number.isFinite(rate)) rate = 0;
    if (method === 'saldo' && !(rate > 0)) return { error: 'acc.saldo_rate_required' };
    out.vatMethod = method;
    out.saldoRate = method === 'effective' ? 0 : rate;
  } else if (has('saldoRate')) {
    const rate = Number(f.saldoRate);
    out.saldoRate = Number.isFinite(rate) ? rate : 0;
  }

  const layout = has('postalLayout') ? f.postalLayout : saved.postalLayout;
  const ox = Number(has('postalOffsetX') ? f.postalOffsetX : saved.postalOffsetX);
  const oy = Number(has('postalOffsetY') ? f.postalOffsetY : saved.postalOffsetY);
  const pl = _cfgPostalModule();
  let postal = { postalLayout: 'none', postalOffsetX: 0, postalOffsetY: 0 };
  if (pl) {
    try {
      postal = {
        postalLayout: pl.normalizeLayout(layout, DEFAULT_CONFIG.postalLayout),
        postalOffsetX: pl.clampOffset(ox),
        postalOffsetY: pl.clampOffset(oy),
      };
    } catch (e) {
      console.warn('[profile] envelope preset module failed', e);
    }
  }
  Object.assign(out, postal);

  // A counter the user typed counts for this year's series; an untouched
  // one keeps its year, so that the yearly restart of the numbering holds.
  const year = new Date().getFullYear();
  for (const [k, yearKey] of [
    ['nextNumber', 'nextNumberYear'],
    ['nextCreditNumber', 'nextCreditNumberYear'],
  ]) {
    if (!has(k)) continue;
    const n = _cfgCounter(f[k]);
    const before = _cfgOr(saved[k], null) === null ? 1 : Number(saved[k]);
    const savedYear = _cfgOr(saved[yearKey], null);
    out[k] = n;
    out[yearKey] = n !== before || savedYear === null ? year : savedYear;
  }

  const iban = has('iban') ? out.iban : _cfgCompactIban(saved.iban);
  if (iban === '') return { error: 'toast.iban_required' };
  if (!ibanFormatOnly(iban)) return { error: 'toast.iban_format' };
  if (!validIBAN(iban)) return { error: 'toast.iban_invalid' };

  return { config: Object.assign(_cfgDeepCopy(DEFAULT_CONFIG), _cfgDeepCopy(saved), out) };
}

// The profile form's submit handler. Returns the promise of the finished
// save (after the signing key was made or its failure logged).
export function onSubmitConfig(ev) {
  if (ev) ev.preventDefault();
  if (_companyConfigGuard()) return Promise.resolve(false);
  const target = ev && ev.target;
  const form = target && target.id === 'cfg-form' ? target : document.getElementById('cfg-form');
  if (!form) return Promise.resolve(false);

  // A save with the Enter key skips the blur that completes the address.
  const site = form.querySelector('[name="website"]');
  if (site) site.value = _cfgWithScheme(site.value);

  if (!validateForm(form)) {
    toast(t('val.form_invalid'), 'err');
    return Promise.resolve(false);
  }
  const result = _configFromForm(form, state.config || {});
  if (result.error) {
    toast(t(result.error), 'err');
    return Promise.resolve(false);
  }
  state.config = result.config;
  state._configDirty = false;

  // A signing key that cannot be made (no crypto) is logged; the
  // profile is saved all the same.
  let keyed;
  try {
    keyed = Promise.resolve(ensureKey(state.config));
  } catch (e) {
    keyed = Promise.reject(e);
  }
  return keyed
    .catch((e) => console.warn('[seal] signing key not made at the profile save', e))
    .then(() => {
      saveState();
      toast(t('toast.config_saved'), 'ok');
      render();
      return true;
    });
}
