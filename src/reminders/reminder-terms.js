// The payment and reminder terms of the Preferences tab: payment days, the
// days and fee of each level, when the list suggests a reminder, and the
// letter texts with a live preview.
//
// Every field stores on change and updates the block in place. Nothing here
// renders the application again: the change event fires when the field is
// left, and a render then would swallow the click that left it.

import { round2 } from '../base/primitives.js';
import { addDays, attr, escapeHtml, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { _companyConfigGuard } from '../shell/config-lock.js';
import { _remLines, reminderBodyText } from './reminder-letter.js';
import { _remLevel, clampDays, reminderDaysFor, reminderFeeFor, reminderLevelLabel, reminderTplFor } from './reminder-rules.js';

const _REM_TERMS_LEVELS = Object.freeze([1, 2, 3]);

function _remTermsValue(key) {
  return (state.config || {})[key];
}

// The stored value of a numeric setting as its field shows it.
function _remTermsShown(key) {
  if (key === 'paymentDays') return clampDays(_remTermsValue(key), 30);
  if (key === 'reminderAfterDueDays') return clampDays(_remTermsValue(key), 5, 0);
  if (key === 'reminderIntervalDays') return clampDays(_remTermsValue(key), 10, 0);
  const m = /^reminder(Days|Fee)([123])$/.exec(key);
  if (m && m[1] === 'Days') return reminderDaysFor(Number(m[2]));
  if (m) return reminderFeeFor(Number(m[2]));
  return '';
}

// A fee as typed: anything that is no finite number, and anything below
// zero, is 0; otherwise cents.
function _remFeeValue(raw) {
  const n = Number(String(raw).trim().replace(',', '.'));
  if (!Number.isFinite(n) || n < 0) return 0;
  return round2(n);
}

function _remTermsText(key) {
  const v = _remTermsValue(key);
  return typeof v === 'string' ? v : '';
}

// The body of a sample letter of `level` with the settings as they stand;
// '' when it cannot be made.
export function reminderPreviewText(level) {
  try {
    const l = _remLevel(level);
    const cfg = state.config || {};
    const today = todayISO();
    const prefix = typeof cfg.invoicePrefix === 'string' && cfg.invoicePrefix.trim() ? cfg.invoicePrefix.trim() : 'F';
    const first = (state.clients || []).find((c) => c && !c._deleted && c.name);
    const name = first ? first.name : cfg.name || '—';
    const days = reminderDaysFor(l);
    const fee = reminderFeeFor(l);
    const inv = {
      number: prefix + '-' + today.slice(0, 4) + '-0001',
      date: today,
      dueDate: today,
      currency: cfg.currency || 'CHF',
      items: [],
    };
    const rem = {
      level: l,
      days,
      fee,
      origTotal: 1000,
      total: round2(1000 + fee),
      date: today,
      dueDate: addDays(today, days),
      bodyTpl: reminderTplFor(l),
      closingTpl: _remTermsText('reminderClosing').trim(),
    };
    return reminderBodyText(inv, { name }, rem);
  } catch (e) {
    console.error('Reminder preview failed', e);
    return '';
  }
}

function _remTermsNumber(key, opts, label) {
  const id = 'pref-' + key;
  return (
    `<label class="rem-terms-num"><span class="rem-terms-num-label">${escapeHtml(label)}</span>` +
    `<input type="number" id="${attr(id)}" class="font-mono" min="${attr(opts.min)}"${opts.max ? ` max="${attr(opts.max)}"` : ''}` +
    ` step="${attr(opts.step)}" value="${attr(_remTermsShown(key))}" onchange="${opts.handler}"></label>`
  );
}

function _remTermsReset(id, onclick, empty) {
  return (
    `<button type="button" class="btn btn-ghost rem-terms-reset" id="${attr(id)}" onclick="${onclick}"${empty ? ' disabled' : ''}>` +
    `${escapeHtml(t('prefs.rem_reset_text'))}</button>`
  );
}

function _remTermsLevelRow(level) {
  const days = _remTermsNumber(
    'reminderDays' + level,
    { min: 1, max: 365, step: 1, handler: `onChangeReminderDays(this.value, this, ${level})` },
    t('prefs.rem_days_col'),
  );
  const fee = _remTermsNumber(
    'reminderFee' + level,
    { min: 0, step: 0.05, handler: `onChangeReminderFee(this.value, this, ${level})` },
    t('prefs.rem_fee_col'),
  );
  return `<div class="rem-terms-level"><div class="rem-terms-level-name">${escapeHtml(reminderLevelLabel(level))}</div>${days}${fee}</div>`;
}

function _remTermsTextBlock(level) {
  const text = _remTermsText('reminderText' + level);
  return `<div class="rem-terms-text">
<div class="rem-terms-text-head"><label class="lbl" for="pref-reminderText${level}">${escapeHtml(reminderLevelLabel(level))}</label>
${_remTermsReset('pref-reminderText' + level + '-reset', `resetReminderText(${level})`, text.trim() === '')}</div>
<textarea id="pref-reminderText${level}" rows="3" placeholder="${attr(t('prefs.rem_text_std_ph'))}" onchange="onChangeReminderText(this.value, ${level})">${escapeHtml(text)}</textarea>
<details class="rem-terms-preview"><summary>${escapeHtml(t('prefs.rem_preview'))}</summary>
<div class="rem-terms-preview-body" id="pref-reminderPreview${level}">${_remLines(reminderPreviewText(level))}</div></details>
</div>`;
}

export function renderReminderTermsSection() {
  const closing = _remTermsText('reminderClosing');
  return `<section class="cfg-section card" id="sec-terms">
<div class="cfg-section-head"><h2 class="cfg-section-title font-serif">${escapeHtml(t('prefs.section_terms'))}</h2>
<p class="cfg-section-hint">${escapeHtml(t('prefs.terms_hint'))}</p></div>
<div class="rem-terms">
<div class="rem-terms-row">${_remTermsNumber('paymentDays', { min: 1, max: 365, step: 1, handler: 'onChangePaymentDaysPref(this.value, this)' }, t('prefs.payment_days'))}
<p class="cfg-help">${escapeHtml(t('prefs.payment_days_hint'))}</p></div>
<div class="rem-terms-levels">${_REM_TERMS_LEVELS.map(_remTermsLevelRow).join('')}</div>
<div class="rem-terms-group">
<div class="rem-terms-group-title">${escapeHtml(t('prefs.rem_suggest_title'))}</div>
<p class="cfg-help">${escapeHtml(t('prefs.rem_suggest_hint'))}</p>
<div class="rem-terms-pair">${_remTermsNumber('reminderAfterDueDays', { min: 0, max: 365, step: 1, handler: "onChangeReminderSuggest(this.value, this, 'reminderAfterDueDays')" }, t('prefs.rem_after_due'))}
${_remTermsNumber('reminderIntervalDays', { min: 0, max: 365, step: 1, handler: "onChangeReminderSuggest(this.value, this, 'reminderIntervalDays')" }, t('prefs.rem_interval'))}</div>
</div>
<div class="rem-terms-group">
<div class="rem-terms-group-title">${escapeHtml(t('prefs.rem_text_title'))}</div>
<p class="cfg-help">${escapeHtml(t('prefs.rem_text_hint'))}</p>
<p class="cfg-help font-mono">${escapeHtml(t('prefs.rem_text_ph'))}</p>
${_REM_TERMS_LEVELS.map(_remTermsTextBlock).join('')}
<div class="rem-terms-text">
<div class="rem-terms-text-head"><label class="lbl" for="pref-reminderClosing">${escapeHtml(t('prefs.rem_closing'))}</label>
${_remTermsReset('pref-reminderClosing-reset', 'resetReminderClosing()', closing.trim() === '')}</div>
<textarea id="pref-reminderClosing" rows="2" placeholder="${attr(t('rem.body_outro'))}" onchange="onChangeReminderClosing(this.value)">${escapeHtml(closing)}</textarea>
</div>
</div>
</div>
</section>`;
}

// ---- storing

// The previews and reset buttons follow the stored settings.
function _remTermsRefresh() {
  for (const level of _REM_TERMS_LEVELS) {
    const preview = document.getElementById('pref-reminderPreview' + level);
    if (preview) preview.innerHTML = _remLines(reminderPreviewText(level));
    const reset = document.getElementById('pref-reminderText' + level + '-reset');
    if (reset) reset.disabled = _remTermsText('reminderText' + level).trim() === '';
  }
  const closing = document.getElementById('pref-reminderClosing-reset');
  if (closing) closing.disabled = _remTermsText('reminderClosing').trim() === '';
}

function _remTermsSave(toastToo) {
  Promise.resolve(saveState()).catch((e) => console.error('Save of the reminder terms failed', e));
  if (toastToo) toast(t('common.saved'));
  _remTermsRefresh();
}

// One numeric field: empty changes nothing; else the value is stored by
// `store` and the field shows what was stored.
function _remTermsNumeric(key, value, input, store) {
  if (_companyConfigGuard() || !state.config) {
    if (input) input.value = String(_remTermsShown(key));
    return;
  }
  if (String(value === null || value === undefined ? '' : value).trim() === '') {
    if (input) input.value = String(_remTermsShown(key));
    return;
  }
  state.config[key] = store(value);
  if (input) input.value = String(state.config[key]);
  _remTermsSave(true);
}

export function onChangePaymentDaysPref(value, input) {
  _remTermsNumeric('paymentDays', value, input, (v) => clampDays(v, 30));
}

export function onChangeReminderDays(value, input, level) {
  _remTermsNumeric('reminderDays' + _remLevel(level), value, input, (v) => clampDays(v, 10));
}

export function onChangeReminderFee(value, input, level) {
  _remTermsNumeric('reminderFee' + _remLevel(level), value, input, _remFeeValue);
}

export function onChangeReminderSuggest(value, input, key) {
  if (key !== 'reminderAfterDueDays' && key !== 'reminderIntervalDays') return;
  const fallback = key === 'reminderAfterDueDays' ? 5 : 10;
  _remTermsNumeric(key, value, input, (v) => clampDays(v, fallback, 0));
}

function _remTermsStoreText(key, value) {
  if (_companyConfigGuard() || !state.config) return;
  state.config[key] = String(value === null || value === undefined ? '' : value).trim();
  _remTermsSave(true);
}

export function onChangeReminderText(value, level) {
  _remTermsStoreText('reminderText' + _remLevel(level), value);
}

export function onChangeReminderClosing(value) {
  _remTermsStoreText('reminderClosing', value);
}

function _remTermsResetText(key, areaId) {
  if (_companyConfigGuard() || !state.config) return;
  state.config[key] = '';
  const area = document.getElementById(areaId);
  if (area) area.value = '';
  _remTermsSave(false);
}

export function resetReminderText(level) {
  const l = _remLevel(level);
  _remTermsResetText('reminderText' + l, 'pref-reminderText' + l);
}

export function resetReminderClosing() {
  _remTermsResetText('reminderClosing', 'pref-reminderClosing');
}
