// The company profile form of the settings page: identity, contact, bank
// accounts, VAT regime, numbering and the window-envelope preset in the
// left column, the visual identity of the documents in the right one. The
// form stores nothing while the user types; it helps live (IBAN and UID
// masks, bank detection, banners) and onSubmitConfig checks everything
// again at save.
//
// Transient marks live in the form only: `data-auto` on a bank field that
// holds a value filled from the bank directory, `_tnIbanLast` on an IBAN
// input (the value its mask produced last).

import { INVOICE_VAT_RATES } from '../base/primitives.js';
import { attr, escapeHtml } from '../core/helpers.js';
import { lucide } from '../shell/brand.js';
import { countrySelectHtml } from '../shell/countries.js';
import { t } from '../shell/i18n.js';
import { zipFieldHtml } from '../shell/postal-codes.js';
import { detectBank, formatIBAN, ibanFormatOnly, isQRIBAN, validIBAN } from '../qrbill/references.js';
import { phoneFieldHtml } from './phone.js';
import { companyConfigLocked, roNoticeHtml } from '../shell/config-lock.js';
import { markConfigDirty } from './config-dirty.js';
import { _cfgCompactIban, _cfgText } from './config-values.js';
import { renderBrandPanel } from './brand-panel.js';
import { _cfgSectionHead } from './section-head.js';

const CFG_CURRENCIES = Object.freeze(['CHF', 'EUR']);
// The envelope presets in the order of the select, when the preset module
// does not give its own list.
const CFG_POSTAL_LAYOUTS = Object.freeze(['none', 'c65-right', 'c65-left', 'c5-right', 'c5-left']);
const _CFG_POSTAL_LABELS = Object.freeze({
  none: 'postal.layout_none',
  'c65-right': 'postal.layout_c65_right',
  'c65-left': 'postal.layout_c65_left',
  'c5-right': 'postal.layout_c5_right',
  'c5-left': 'postal.layout_c5_left',
});

// Sample accounts of the IBAN explainer: an ordinary IBAN and a QR-IBAN,
// both with valid check digits.
const _CFG_SAMPLE_IBAN = 'CH9300762011623852957';
const _CFG_SAMPLE_QR_IBAN = 'CH4431999123000889012';

// A saved value, or the given fallback when the profile holds none.
export function _cfgOr(v, fallback) {
  return v === undefined || v === null || v === '' ? fallback : v;
}

// The envelope preset module, or null while it is not loaded.
export function _cfgPostalModule() {
  const pl = window.Tarnel && window.Tarnel.PostalLayout;
  return pl || null;
}

// ---- markup

function _cfgLabel(forId, key, required) {
  return `<label class="lbl" for="${attr(forId)}">${escapeHtml(t(key))}${required ? ' *' : ''}</label>`;
}

function _cfgHelp(key) {
  return `<p class="cfg-help">${escapeHtml(t(key))}</p>`;
}

// An input element. `o`: id, name, value, type, validate, placeholder,
// tutorial (anchor name), cls, and `attrs` for further attributes whose
// values are escaped here.
function _cfgInput(o) {
  let out = `<input type="${attr(o.type || 'text')}" id="${attr(o.id)}" name="${attr(o.name)}" value="${attr(_cfgText(o.value))}"`;
  if (o.cls) out += ` class="${attr(o.cls)}"`;
  if (o.validate) out += ` data-validate="${attr(o.validate)}"`;
  if (o.placeholder) out += ` placeholder="${attr(o.placeholder)}"`;
  if (o.tutorial) out += ` data-tutorial-field="${attr(o.tutorial)}"`;
  for (const [k, v] of Object.entries(o.attrs || {})) out += ` ${k}="${attr(v)}"`;
  return out + (o.raw ? ' ' + o.raw : '') + '>';
}

function _cfgSelect(id, name, options, selected, raw) {
  const opts = options
    .map(([value, label]) => `<option value="${attr(value)}"${String(value) === String(selected) ? ' selected' : ''}>` + `${escapeHtml(label)}</option>`)
    .join('');
  return `<select id="${attr(id)}" name="${attr(name)}"${raw ? ' ' + raw : ''}>${opts}</select>`;
}

// A sample IBAN grouped by four, its institution id (characters 5 to 9)
// highlighted.
function _cfgSampleIbanHtml(iban) {
  let out = '';
  for (let i = 0; i < iban.length; i++) {
    if (i > 0 && i % 4 === 0) out += ' ';
    const ch = escapeHtml(iban[i]);
    out += i >= 4 && i <= 8 ? `<mark class="cfg-iid">${ch}</mark>` : ch;
  }
  return out;
}

function _cfgIbanExplainerHtml() {
  const card = (labelKey, descKey, iban) =>
    `<div class="cfg-explainer-card">` +
    `<div class="cfg-explainer-label">${escapeHtml(t(labelKey))}</div>` +
    `<div class="cfg-explainer-iban font-mono">${_cfgSampleIbanHtml(iban)}</div>` +
    `<p class="cfg-explainer-desc">${escapeHtml(t(descKey))}</p></div>`;
  return (
    `<details class="cfg-explainer"><summary>${lucide('info', 14)}<span>${escapeHtml(t('form.iban_explainer_title'))}</span></summary>` +
    `<div class="cfg-explainer-body"><p>${escapeHtml(t('form.iban_explainer_1'))}</p>` +
    `<div class="cfg-explainer-cards">${card('form.iban_normal_label', 'form.iban_normal_desc', _CFG_SAMPLE_IBAN)}` +
    `${card('form.iban_qr_label', 'form.iban_qr_desc', _CFG_SAMPLE_QR_IBAN)}</div>` +
    `<p>${escapeHtml(t('form.iban_explainer_2'))}</p></div></details>`
  );
}

function _cfgCompanySection(c) {
  return `<section class="cfg-section card">${_cfgSectionHead('form.section_company', 'profile.identity_hint')}
<div class="cfg-row"><div class="cfg-field cfg-span-12">${_cfgLabel('cfg-name', 'form.company_name', true)}${_cfgInput({ id: 'cfg-name', name: 'name', value: c.name, validate: 'required', tutorial: 'name', attrs: { autocomplete: 'organization' } })}</div></div>
<div class="cfg-row"><div class="cfg-field cfg-span-8">${_cfgLabel('cfg-street', 'form.street', true)}${_cfgInput({ id: 'cfg-street', name: 'street', value: c.street, validate: 'required', tutorial: 'street' })}</div>
<div class="cfg-field cfg-span-4">${_cfgLabel('cfg-number', 'form.number')}${_cfgInput({ id: 'cfg-number', name: 'number', value: c.number })}</div></div>
<div class="cfg-row"><div class="cfg-field cfg-span-4">${_cfgLabel('cfg-zip', 'form.zip', true)}${zipFieldHtml(_cfgInput({ id: 'cfg-zip', name: 'zip', value: c.zip, validate: 'required zip_client', tutorial: 'zip', attrs: { 'data-zip-autocomplete': 'cfg-city', autocomplete: 'off', inputmode: 'numeric' } }))}</div>
<div class="cfg-field cfg-span-5">${_cfgLabel('cfg-city', 'form.city', true)}${zipFieldHtml(_cfgInput({ id: 'cfg-city', name: 'city', value: c.city, validate: 'required', tutorial: 'city', attrs: { autocomplete: 'off' } }))}</div>
<div class="cfg-field cfg-span-3">${_cfgLabel('cfg-country-sel', 'form.country')}${countrySelectHtml('country', c.country, 'cfg-country')}</div></div>
${_cfgHelp('form.zip_hint')}
</section>`;
}

function _cfgContactSection(c) {
  return `<section class="cfg-section card">${_cfgSectionHead('form.section_contact', 'profile.contact_hint')}
<div class="cfg-row"><div class="cfg-field cfg-span-12">${_cfgLabel('cfg-email', 'form.email', true)}${_cfgInput({ id: 'cfg-email', name: 'email', value: c.email, validate: 'required email', tutorial: 'email', attrs: { autocomplete: 'email', inputmode: 'email', spellcheck: 'false' } })}</div></div>
<div class="cfg-row"><div class="cfg-field cfg-span-7">${_cfgLabel('cfg-phone', 'form.phone', true)}${phoneFieldHtml('phone', c.phone, 'cfg-phone', 'required phone', { 'data-tutorial-field': 'phone' })}</div></div>
<div class="cfg-row"><div class="cfg-field cfg-span-12">${_cfgLabel('cfg-website', 'brand.website')}${_cfgInput({ id: 'cfg-website', name: 'website', value: c.website, validate: 'url', placeholder: 'https://', attrs: { autocomplete: 'url', spellcheck: 'false' }, raw: 'onblur="_cfgWebsiteBlur(this)"' })}</div></div>
</section>`;
}

// The bank of the saved accounts: the IBAN's, else the QR-IBAN's.
function _cfgSavedBank(c) {
  return detectBank(c.iban) || detectBank(c.qrIban);
}

function _cfgBankSection(c) {
  const bank = _cfgSavedBank(c);
  const nameAuto = bank && bank.name !== '' && _cfgText(c.bankName) === bank.name;
  const bicAuto = bank && bank.bic !== '' && _cfgText(c.bankBic) === bank.bic;
  const iban = formatIBAN(c.iban);
  const qr = formatIBAN(c.qrIban);
  return `<section class="cfg-section card">${_cfgSectionHead('profile.bank_title', 'profile.bank_hint')}
${_cfgIbanExplainerHtml()}
<div class="cfg-row"><div class="cfg-field cfg-span-12">${_cfgLabel('iban-input', 'form.iban', true)}<div class="cfg-input-own-msg">${_cfgInput({ id: 'iban-input', name: 'iban', value: iban, cls: 'font-mono cfg-iban', validate: 'required iban_ch', tutorial: 'iban', placeholder: 'CH00 0000 0000 0000 0000 0', attrs: { autocomplete: 'off', spellcheck: 'false' }, raw: 'oninput="formatIbanInput(this, event); checkQRIBAN(this.value)"' })}</div>
<div id="iban-info" class="cfg-banner-slot" aria-live="polite"></div>${_cfgHelp('form.iban_help')}</div></div>
<div class="cfg-row"><div class="cfg-field cfg-span-7">${_cfgLabel('cfg-bank-name', 'brand.bank_name')}${_cfgInput({ id: 'cfg-bank-name', name: 'bankName', value: c.bankName, placeholder: t('brand.bank_name_ph'), raw: (nameAuto ? 'data-auto="1" ' : '') + 'oninput="_cfgBankTyped(this)"' })}</div>
<div class="cfg-field cfg-span-5">${_cfgLabel('cfg-bank-bic', 'brand.bank_bic')}${_cfgInput({ id: 'cfg-bank-bic', name: 'bankBic', value: c.bankBic, cls: 'font-mono cfg-upper', attrs: { autocomplete: 'off', spellcheck: 'false' }, raw: (bicAuto ? 'data-auto="1" ' : '') + 'oninput="_cfgBankTyped(this)"' })}</div></div>
${_cfgHelp('brand.bank_auto_hint')}
<div class="cfg-row cfg-row-sep"><div class="cfg-field cfg-span-12">${_cfgLabel('qriban-input', 'form.qr_iban')}${_cfgInput({ id: 'qriban-input', name: 'qrIban', value: qr, cls: 'font-mono cfg-iban', placeholder: 'CH00 3000 0000 0000 0000 0', attrs: { autocomplete: 'off', spellcheck: 'false' }, raw: 'oninput="formatIbanInput(this, event); checkQRIbanField(this.value)"' })}
<div id="qriban-info" class="cfg-banner-slot" aria-live="polite"></div>${_cfgHelp('form.qr_iban_help2')}</div></div>
</section>`;
}

function _cfgVatSection(c) {
  const savedRate = Number(c.vatRate);
  // The VAT select offers the rates a document may carry.
  const rates = INVOICE_VAT_RATES.map((r) => [String(r), r + '%']);
  const rate = INVOICE_VAT_RATES.find((r) => r === savedRate);
  const method = c.vatMethod === 'saldo' ? 'saldo' : 'effective';
  const saldo = Number(c.saldoRate) > 0 ? c.saldoRate : '';
  return `<section class="cfg-section card">${_cfgSectionHead('form.section_vat_regime', 'profile.vat_hint')}
<div class="cfg-row"><div class="cfg-field cfg-span-12">${_cfgLabel('cfg-vat-number', 'form.vat_number')}${_cfgInput({ id: 'cfg-vat-number', name: 'vatNumber', value: c.vatNumber, cls: 'font-mono', validate: 'vat_client', placeholder: t('form.vat_number_ph'), attrs: { autocomplete: 'off', spellcheck: 'false' }, raw: 'oninput="formatVatInput(this)"' })}</div></div>
<div class="cfg-row"><div class="cfg-field cfg-span-6">${_cfgLabel('cfg-vat-rate', 'form.vat_rate')}${_cfgSelect('cfg-vat-rate', 'vatRate', rates, rate === undefined ? '' : String(rate))}</div>
<div class="cfg-field cfg-span-6">${_cfgLabel('cfg-currency', 'form.currency')}${_cfgSelect(
    'cfg-currency',
    'currency',
    CFG_CURRENCIES.map((x) => [x, x]),
    c.currency,
  )}</div></div>
<div class="cfg-row"><div class="cfg-field cfg-span-12">${_cfgLabel('cfg-vat-method', 'form.vat_method')}${_cfgSelect(
    'cfg-vat-method',
    'vatMethod',
    [
      ['effective', t('form.vat_method_effective')],
      ['saldo', t('form.vat_method_saldo')],
    ],
    method,
    'onchange="toggleSaldoRateRow()"',
  )}
${_cfgHelp('form.vat_method_help')}</div></div>
<div class="cfg-row" id="cfg-saldo-row"${method === 'saldo' ? '' : ' hidden'}><div class="cfg-field cfg-span-6">${_cfgLabel('cfg-saldo-rate', 'form.saldo_rate')}${_cfgInput({ id: 'cfg-saldo-rate', name: 'saldoRate', type: 'number', value: saldo, attrs: { step: '0.1', min: '0', max: '10', inputmode: 'decimal' } })}</div>
<div class="cfg-field cfg-span-6 cfg-field-note">${_cfgHelp('form.saldo_rate_help')}</div></div>
</section>`;
}

function _cfgNumberingSection(c) {
  return `<section class="cfg-section card">${_cfgSectionHead('profile.numbering_title', 'profile.numbering_hint')}
<h3 class="cfg-subhead">${escapeHtml(t('profile.numbering_invoices'))}</h3>
<div class="cfg-row"><div class="cfg-field cfg-span-4">${_cfgLabel('cfg-invoice-prefix', 'form.invoice_prefix')}${_cfgInput({ id: 'cfg-invoice-prefix', name: 'invoicePrefix', value: c.invoicePrefix, cls: 'font-mono' })}</div>
<div class="cfg-field cfg-span-4">${_cfgLabel('cfg-next-number', 'form.next_number')}${_cfgInput({ id: 'cfg-next-number', name: 'nextNumber', type: 'number', value: _cfgOr(c.nextNumber, 1), cls: 'font-mono', attrs: { min: '1', step: '1' } })}</div>
<div class="cfg-field cfg-span-4">${_cfgLabel('cfg-payment-days', 'form.payment_days')}${_cfgInput({ id: 'cfg-payment-days', name: 'paymentDays', type: 'number', value: _cfgOr(c.paymentDays, 30), cls: 'font-mono', attrs: { min: '0', step: '1' } })}</div></div>
<h3 class="cfg-subhead">${escapeHtml(t('profile.numbering_credit'))}</h3>
<div class="cfg-row"><div class="cfg-field cfg-span-4">${_cfgLabel('cfg-credit-prefix', 'form.credit_prefix')}${_cfgInput({ id: 'cfg-credit-prefix', name: 'creditPrefix', value: _cfgOr(c.creditPrefix, 'NC'), cls: 'font-mono' })}</div>
<div class="cfg-field cfg-span-4">${_cfgLabel('cfg-next-credit', 'form.next_credit_number')}${_cfgInput({ id: 'cfg-next-credit', name: 'nextCreditNumber', type: 'number', value: _cfgOr(c.nextCreditNumber, 1), cls: 'font-mono', attrs: { min: '1', step: '1' } })}</div></div>
</section>`;
}

function _cfgPostalSection(c) {
  const pl = _cfgPostalModule();
  const ids = pl && Array.isArray(pl.LAYOUT_IDS) && pl.LAYOUT_IDS.length ? pl.LAYOUT_IDS : CFG_POSTAL_LAYOUTS;
  let current = 'none';
  let x = 0;
  let y = 0;
  if (pl) {
    try {
      current = pl.normalizeLayout(c.postalLayout);
      x = pl.clampOffset(c.postalOffsetX);
      y = pl.clampOffset(c.postalOffsetY);
    } catch (_) {
      current = 'none';
    }
  }
  const options = ids.map((id) => [id, Object.prototype.hasOwnProperty.call(_CFG_POSTAL_LABELS, id) ? t(_CFG_POSTAL_LABELS[id]) : String(id)]);
  const offset = (id, name, key, value) =>
    `<div class="cfg-field cfg-span-6">${_cfgLabel(id, key)}` +
    _cfgInput({ id, name, type: 'number', value, cls: 'font-mono', attrs: { min: '-5', max: '5', step: '0.5', inputmode: 'decimal' } }) +
    '</div>';
  return `<section class="cfg-section card">${_cfgSectionHead('postal.section', 'postal.section_hint')}
<div class="cfg-row"><div class="cfg-field cfg-span-12">${_cfgLabel('cfg-postal-layout', 'postal.layout_label')}${_cfgSelect('cfg-postal-layout', 'postalLayout', options, current, 'onchange="togglePostalLayoutFields()"')}
${_cfgHelp('postal.layout_help')}</div></div>
<details class="cfg-disclosure" id="cfg-postal-adjust"${current === 'none' ? ' hidden' : ''}><summary>${escapeHtml(t('postal.adjust_title'))}</summary>
<div class="cfg-disclosure-body"><div class="cfg-row">${offset('cfg-postal-x', 'postalOffsetX', 'postal.adjust_x', x)}${offset('cfg-postal-y', 'postalOffsetY', 'postal.adjust_y', y)}</div>
${_cfgHelp('postal.adjust_help')}
<button type="button" class="btn btn-ghost cfg-small-btn" onclick="resetPostalOffsets()">${lucide('rotateCcw', 13)}<span>${escapeHtml(t('postal.reset'))}</span></button></div></details>
</section>`;
}

// The visual-identity panel.
function _cfgBrandPanelHtml(c) {
  return renderBrandPanel(c);
}

function _cfgSaveBarHtml() {
  return `<div id="cfg-save-bar" class="cfg-save-bar no-print" style="transform:translateY(110%)" role="region" aria-label="${attr(t('settings.unsaved_indicator'))}">
<div class="cfg-save-bar-inner">
<div class="cfg-save-state"><span id="cfg-dirty-dot" class="cfg-dirty-dot" hidden></span><span>${escapeHtml(t('settings.unsaved_indicator'))}</span></div>
<div class="cfg-save-actions"><button type="button" class="btn btn-ghost" onclick="cancelConfigChanges()">${escapeHtml(t('settings.discard'))}</button>
<button type="submit" class="btn btn-ink" id="cfg-save-btn">${escapeHtml(t('common.save'))}</button></div>
</div></div>`;
}

// The profile form for a configuration. On a device where the company
// configuration is read-only every field sits in one disabled group under
// the notice, and there is no save bar.
export function configFormHtml(cfg, locked) {
  const c = cfg && typeof cfg === 'object' ? cfg : {};
  const ro = locked === undefined ? companyConfigLocked() : !!locked;
  return `<form id="cfg-form" class="cfg-form" data-tutorial="settings-form" novalidate autocomplete="off" onsubmit="onSubmitConfig(event)">
${ro ? roNoticeHtml() : ''}
<fieldset class="cfg-fieldset${ro ? ' config-locked' : ''}"${ro ? ' disabled' : ''}>
<div class="cfg-columns">
<div class="cfg-main">${_cfgCompanySection(c)}${_cfgContactSection(c)}${_cfgBankSection(c)}${_cfgVatSection(c)}${_cfgNumberingSection(c)}${_cfgPostalSection(c)}</div>
<div class="cfg-side">${_cfgBrandPanelHtml(c)}</div>
</div>
</fieldset>
${ro ? '' : _cfgSaveBarHtml()}
</form>`;
}

// ---- live help while typing

function _cfgGroup4(compact) {
  return compact === '' ? '' : compact.match(/.{1,4}/g).join(' ');
}

// The IBAN mask of both account fields: blocks of four in capitals, the
// caret kept after the same number of significant characters. Deleting a
// blank of the mask backwards deletes the character before it too.
export function formatIbanInput(el, ev) {
  if (!el) return;
  const raw = String(el.value);
  const caret = typeof el.selectionStart === 'number' ? el.selectionStart : raw.length;
  let n = raw.slice(0, caret).replace(/\s/g, '').length;
  let compact = raw.replace(/\s/g, '').toUpperCase();
  let grouped = _cfgGroup4(compact);
  const last = el._tnIbanLast !== undefined ? el._tnIbanLast : el.defaultValue;
  if (ev && ev.inputType === 'deleteContentBackward' && grouped === last && n > 0) {
    compact = compact.slice(0, n - 1) + compact.slice(n);
    n -= 1;
    grouped = _cfgGroup4(compact);
  }
  el._tnIbanLast = grouped;
  if (el.value !== grouped) el.value = grouped;
  const pos = n === 0 ? 0 : Math.min(grouped.length, n + Math.floor((n - 1) / 4));
  try {
    el.setSelectionRange(pos, pos);
  } catch (_) {
    // No caret on a field without focus.
  }
}

function _cfgBannerHtml(kind, title, text, extra) {
  const titleHtml = title ? `<strong>${escapeHtml(title)}</strong> ` : '';
  return `<div class="cfg-banner cfg-banner-${kind}">${titleHtml}<span>${escapeHtml(text)}</span>${extra || ''}</div>`;
}

function _cfgSetBanner(id, html) {
  const el = document.getElementById(id);
  if (el) el.innerHTML = html;
}

// The bank the accounts typed so far name: the ordinary IBAN's when it is
// valid and the directory knows its bank, else the QR-IBAN's (the invoices
// print the ordinary account's BIC); null when neither names one.
//   ibanValue, qrValue: the accounts to go by; a value not given is read
//   from its field.
function _cfgLiveBank(ibanValue, qrValue) {
  const value = (given, id) => {
    if (given !== undefined) return _cfgCompactIban(given);
    const el = document.getElementById(id);
    return el ? _cfgCompactIban(el.value) : '';
  };
  const iban = value(ibanValue, 'iban-input');
  const qr = value(qrValue, 'qriban-input');
  const own = validIBAN(iban) && !isQRIBAN(iban) ? detectBank(iban) : null;
  return own || (validIBAN(qr) && isQRIBAN(qr) ? detectBank(qr) : null);
}

// Keeps the bank fields with the bank of the accounts: a field that is
// empty or still holds an automatic value takes the bank's name or BIC; an
// automatic value goes when the accounts name no bank, or one without that
// value, so that no bank of an earlier account stays. A value the user
// typed stays.
function _cfgAutoFillBank(bank) {
  let changed = false;
  for (const [id, value] of [
    ['cfg-bank-name', bank ? bank.name : ''],
    ['cfg-bank-bic', bank ? bank.bic : ''],
  ]) {
    const el = document.getElementById(id);
    if (!el) continue;
    const auto = el.hasAttribute('data-auto');
    if (value === '') {
      if (!auto) continue;
      if (el.value !== '') {
        el.value = '';
        changed = true;
      }
      el.removeAttribute('data-auto');
      continue;
    }
    if (el.value.trim() !== '' && !auto) continue;
    if (el.value !== value) {
      el.value = value;
      changed = true;
    }
    el.setAttribute('data-auto', '1');
  }
  if (changed) markConfigDirty();
}

// Typing in a bank field makes its value the user's own.
export function _cfgBankTyped(el) {
  if (el) el.removeAttribute('data-auto');
}

// The banner under the IBAN field, and the bank fields kept with the bank
// of the accounts.
export function checkQRIBAN(value) {
  _cfgSetBanner('iban-info', _cfgIbanBannerHtml(_cfgCompactIban(value)));
  _cfgAutoFillBank(_cfgLiveBank(value, undefined));
}

function _cfgIbanBannerHtml(iban) {
  if (iban.length < 21 || !ibanFormatOnly(iban)) return '';
  if (!validIBAN(iban)) return _cfgBannerHtml('red', t('form.iban_checksum_bad_title'), t('form.iban_checksum_bad_text'));
  if (isQRIBAN(iban)) {
    const move = `<button type="button" class="btn btn-ghost cfg-banner-btn" onclick="moveIbanToQrField()">${escapeHtml(t('form.iban_move_btn'))}</button>`;
    return _cfgBannerHtml('amber', t('form.iban_is_qr_title'), t('form.iban_is_qr_text'), move);
  }
  const bank = detectBank(iban);
  const text = (bank && bank.name ? bank.name + '. ' : '') + t('form.iban_normal_ok_text');
  return _cfgBannerHtml('green', t('form.iban_normal_ok_title'), text);
}

// The banner under the QR-IBAN field, and the bank fields kept with the
// bank of the accounts.
export function checkQRIbanField(value) {
  _cfgSetBanner('qriban-info', _cfgQrIbanBannerHtml(_cfgCompactIban(value)));
  _cfgAutoFillBank(_cfgLiveBank(undefined, value));
}

function _cfgQrIbanBannerHtml(qr) {
  if (qr.length < 21 || !ibanFormatOnly(qr)) return '';
  if (!validIBAN(qr)) return _cfgBannerHtml('red', t('form.iban_checksum_bad_title'), t('form.iban_checksum_bad_text'));
  if (!isQRIBAN(qr)) return _cfgBannerHtml('amber', '', t('toast.qriban_not_qr'));
  const own = detectBank(qr);
  return _cfgBannerHtml('green', '✓ QR-IBAN.', own && own.name ? own.name : '');
}

// Moves a QR-IBAN typed into the IBAN field to the QR-IBAN field.
export function moveIbanToQrField() {
  const ibanEl = document.getElementById('iban-input');
  const qrEl = document.getElementById('qriban-input');
  if (!ibanEl || !qrEl) return;
  qrEl.value = _cfgGroup4(_cfgCompactIban(ibanEl.value));
  qrEl._tnIbanLast = qrEl.value;
  ibanEl.value = '';
  ibanEl._tnIbanLast = '';
  _cfgSetBanner('iban-info', '');
  ibanEl.focus();
  markConfigDirty();
}

// The UID mask: "CHE-123.456.789 MWST" while typing. Anything that does not
// begin with CHE and a digit (a foreign VAT number) stays as typed.
export function formatVatInput(el) {
  if (!el) return;
  const raw = String(el.value)
    .replace(/[\s.-]/g, '')
    .toUpperCase();
  const m = /^CHE(\d{1,9})(.*)$/.exec(raw);
  if (!m) return;
  const num = m[1];
  const suffix = m[2].replace(/[^A-Z]/g, '');
  let out = 'CHE-' + num.slice(0, 3);
  if (num.length > 3) out += '.' + num.slice(3, 6);
  if (num.length > 6) out += '.' + num.slice(6, 9);
  if (suffix) out += ' ' + suffix;
  if (el.value !== out) {
    el.value = out;
    try {
      el.setSelectionRange(out.length, out.length);
    } catch (_) {
      // No caret on a field without focus.
    }
  }
}

// The UID in its canonical form "CHE-123.456.789" with an optional VAT
// suffix after a blank; any other value as typed, trimmed.
export function normalizeVatNumber(value) {
  const text = _cfgText(value);
  const m = /^CHE(\d{3})(\d{3})(\d{3})(MWST|IVA|TVA|VAT)?$/.exec(text.replace(/[\s.-]/g, '').toUpperCase());
  if (!m) return text.trim();
  return 'CHE-' + m[1] + '.' + m[2] + '.' + m[3] + (m[4] ? ' ' + m[4] : '');
}

// A web address without a scheme gets the secure one in front.
export function _cfgWithScheme(value) {
  const v = _cfgText(value).trim();
  if (v === '' || /^https?:\/\//i.test(v)) return v;
  return 'https://' + v;
}

export function _cfgWebsiteBlur(el) {
  if (!el) return;
  const done = _cfgWithScheme(el.value);
  if (done !== el.value.trim()) {
    el.value = done;
    markConfigDirty();
  }
}

export function toggleSaldoRateRow() {
  const method = document.getElementById('cfg-vat-method');
  const row = document.getElementById('cfg-saldo-row');
  if (method && row) row.hidden = method.value !== 'saldo';
  markConfigDirty();
}

export function togglePostalLayoutFields() {
  const layout = document.getElementById('cfg-postal-layout');
  const adjust = document.getElementById('cfg-postal-adjust');
  if (layout && adjust) adjust.hidden = layout.value === 'none';
  markConfigDirty();
}

export function resetPostalOffsets() {
  for (const id of ['cfg-postal-x', 'cfg-postal-y']) {
    const el = document.getElementById(id);
    if (el) el.value = '0';
  }
  markConfigDirty();
}
