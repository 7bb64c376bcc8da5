// The Preferences tab of the settings page: the interface language, the
// payment and reminder terms, the e-mail templates with the text and HTML
// signatures, the keyboard shortcuts and the automatic update check. Unlike
// the profile form, every control here is stored on its own change.

import { attr, copyText, escapeHtml } from '../core/helpers.js';
import { DEFAULT_CONFIG, state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { I18N } from 'generated:i18n-tables';
import { lucide } from '../shell/brand.js';
import { i18nLangCodes, t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { BRAND_COLOR_DEFAULT, isAcceptedLogo, isBrandColor } from '../core/brand-rules.js';
import { _companyConfigGuard, companyConfigLocked, roNoticeHtml } from '../shell/config-lock.js';
import { getShortcut, shortcutLabel } from '../shortcuts/shortcuts.js';
import { renderReminderTermsSection } from '../reminders/reminder-terms.js';
import { onClickCheckUpdates } from '../help/help.js';

// The shortcut rows in the order shown, with their labels.
const PREFS_SHORTCUT_ROWS = Object.freeze([
  ['newInvoice', 'help.sc_new_invoice'],
  ['save', 'help.sc_save'],
  ['lock', 'help.sc_lock'],
  ['search', 'help.sc_search'],
]);

const _PREFS_TEMPLATE_KEYS = Object.freeze(['emailSubjectTpl', 'emailBodyTpl', 'emailSignatureTpl']);

function _prefsText(v) {
  return v === undefined || v === null ? '' : String(v);
}

function _prefsHead(titleKey, hintKey) {
  return (
    `<div class="cfg-section-head"><h2 class="cfg-section-title font-serif">${escapeHtml(t(titleKey))}</h2>` +
    (hintKey ? `<p class="cfg-section-hint">${escapeHtml(t(hintKey))}</p>` : '') +
    '</div>'
  );
}

// The web address without its scheme, for showing.
function _prefsBareWebsite(v) {
  return _prefsText(v)
    .trim()
    .replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
    .replace(/\/$/, '');
}

// ---- sections

function _prefsLangSection() {
  const options = i18nLangCodes()
    .map((code) => `<option value="${attr(code)}"${code === state.lang ? ' selected' : ''}>` + `${escapeHtml(I18N[code]['lang.name'])}</option>`)
    .join('');
  return `<section class="cfg-section card">${_prefsHead('settings.section_lang', 'settings.lang_help')}
<select id="prefs-lang" aria-label="${attr(t('settings.section_lang'))}" onchange="changeLang(this.value)">${options}</select>
<p class="cfg-help">${escapeHtml(t('prefs.invoice_defaults_hint_moved'))} <a href="#" class="prefs-link" onclick="event.preventDefault(); setSettingsTab('profile')">${escapeHtml(t('settings.idx_profile'))} →</a></p>
</section>`;
}

// The payment and reminder terms belong to the reminders, which draw them.
function _prefsTermsSection() {
  return renderReminderTermsSection() || '';
}

function _prefsEmailSection(c) {
  const subject = _prefsText(c.emailSubjectTpl) || t('email.subject_tpl');
  const body = _prefsText(c.emailBodyTpl) || t('email.body_tpl');
  const saved = _PREFS_TEMPLATE_KEYS.some((k) => _prefsText(c[k]) !== '');
  const reset = saved
    ? `<button type="button" class="btn btn-ghost cfg-small-btn" onclick="resetEmailTpl()">${lucide('rotateCcw', 13)}<span>${escapeHtml(t('prefs.email_reset'))}</span></button>`
    : '';
  return `<section class="cfg-section card">${_prefsHead('prefs.section_email', 'prefs.email_hint')}
<div class="cfg-field"><label class="lbl" for="prefs-email-subject">${escapeHtml(t('prefs.email_subject'))}</label>
<input type="text" id="prefs-email-subject" value="${attr(subject)}" onchange="onChangeEmailTpl('emailSubjectTpl', this.value)"></div>
<div class="cfg-field"><label class="lbl" for="prefs-email-body">${escapeHtml(t('prefs.email_body'))}</label>
<textarea id="prefs-email-body" rows="6" onchange="onChangeEmailTpl('emailBodyTpl', this.value)">${escapeHtml(body)}</textarea></div>
<div class="cfg-field"><div class="prefs-label-row"><label class="lbl" for="prefs-email-signature">${escapeHtml(t('prefs.email_signature'))}</label>
<button type="button" class="btn btn-ghost cfg-small-btn" onclick="useSignatureTemplate()">${escapeHtml(t('prefs.sig_use_template'))}</button></div>
<textarea id="prefs-email-signature" rows="4" placeholder="${attr(_prefsText(c.name))}" onchange="onChangeEmailTpl('emailSignatureTpl', this.value)">${escapeHtml(_prefsText(c.emailSignatureTpl))}</textarea>
<p class="cfg-help">${escapeHtml(t('prefs.email_signature_hint'))}</p></div>
<div class="cfg-field"><div class="lbl">${escapeHtml(t('prefs.sig_html_title'))}</div>
<div id="prefs-sig-html" class="prefs-sig-box">${buildHtmlSignature()}</div>
<button type="button" class="btn btn-ghost cfg-small-btn" onclick="copyHtmlSignature()">${lucide('copy', 13)}<span>${escapeHtml(t('prefs.sig_copy'))}</span></button>
<p class="cfg-help">${escapeHtml(t('prefs.sig_html_hint'))}</p></div>
${reset}
</section>`;
}

function _prefsShortcutsSection(c) {
  const capturing = state._scCapture;
  const rows = PREFS_SHORTCUT_ROWS.map(([name, label]) => {
    const control =
      capturing === name
        ? `<span class="prefs-sc-press">${escapeHtml(t('help.sc_press'))}</span>` +
          `<button type="button" class="btn btn-ghost cfg-small-btn" onclick="cancelShortcutCapture()">${escapeHtml(t('common.cancel'))}</button>`
        : `<kbd class="prefs-kbd">${escapeHtml(shortcutLabel(getShortcut(name)))}</kbd>` +
          `<button type="button" class="btn btn-ghost cfg-small-btn" onclick="startShortcutCapture('${name}')">${escapeHtml(t('help.sc_change'))}</button>`;
    return `<div class="prefs-sc-row" data-shortcut="${name}"><span class="prefs-sc-label">${escapeHtml(t(label))}</span><span class="prefs-sc-control">${control}</span></div>`;
  }).join('');
  const custom = c.shortcuts && typeof c.shortcuts === 'object' && Object.keys(c.shortcuts).length > 0;
  const reset = custom
    ? `<button type="button" class="btn btn-ghost cfg-small-btn" onclick="resetShortcuts()">${lucide('rotateCcw', 13)}<span>${escapeHtml(t('help.sc_reset'))}</span></button>`
    : '';
  return `<section class="cfg-section card">${_prefsHead('help.shortcuts_title', 'help.sc_hint')}
<div class="prefs-sc-rows">${rows}</div>${reset}
</section>`;
}

// The updater module, or null while it is not loaded.
function _prefsUpdater() {
  return (window.Tarnel && window.Tarnel.Updater) || null;
}

function _prefsInHost() {
  return Boolean(window.__SHELL__ && window.__SHELL__.core);
}

// The time of the last update check as the interface language writes it,
// or '' when there was none.
function _prefsLastChecked() {
  const updater = _prefsUpdater();
  if (!updater || typeof updater.lastCheckedAt !== 'function') return '';
  let when;
  try {
    when = updater.lastCheckedAt();
  } catch (_) {
    return '';
  }
  const d = when instanceof Date ? when : new Date(when);
  if (when === null || when === undefined || when === '' || Number.isNaN(d.getTime())) return '';
  try {
    return new Intl.DateTimeFormat(state.lang || 'it', { dateStyle: 'medium', timeStyle: 'short' }).format(d);
  } catch (_) {
    return d.toISOString();
  }
}

function _prefsUpdatesSection(c) {
  if (window.__TARNEL_STORE_BUILD__ === true) return '';
  const host = _prefsInHost();
  const last = _prefsLastChecked();
  return `<section class="cfg-section card">${_prefsHead('prefs.section_updates', 'prefs.updates_hint')}
<div class="prefs-update-row"><button type="button" id="check-updates-btn" class="btn btn-ghost cfg-small-btn${host ? '' : ' prefs-off'}" onclick="_prefsCheckUpdates()"${host ? '' : ' disabled'}>${lucide('download', 13)}<span>${escapeHtml(t('update.check_btn'))}</span></button>
<span class="prefs-update-last">${escapeHtml(t('update.last_checked'))}: ${escapeHtml(last || t('update.never_checked'))}</span></div>
${host ? '' : `<p class="cfg-help">${escapeHtml(t('update.not_in_shell'))}</p>`}
<label class="prefs-check"><input type="checkbox" id="prefs-auto-update"${c.autoUpdateDisabled === true ? ' checked' : ''} onchange="toggleAutoUpdate(this.checked)"><span>${escapeHtml(t('prefs.disable_auto_update'))}</span></label>
<div id="update-diagnostics"></div>
</section>`;
}

// The manual update check belongs to the Help feature.
export function _prefsCheckUpdates() {
  return onClickCheckUpdates();
}

export function renderPrefsTab() {
  const c = state.config || {};
  const ro = companyConfigLocked();
  const locked = `${_prefsTermsSection()}${_prefsEmailSection(c)}`;
  const group = ro ? `${roNoticeHtml()}<fieldset class="cfg-fieldset config-locked" disabled>${locked}</fieldset>` : locked;
  return `<div class="prefs-tab">${_prefsLangSection()}${group}${_prefsShortcutsSection(c)}${_prefsUpdatesSection(c)}</div>`;
}

// ---- handlers

// Stores one template; blanks alone store the standard text again.
export function onChangeEmailTpl(key, value) {
  if (_companyConfigGuard() || !state.config) return;
  if (!_PREFS_TEMPLATE_KEYS.includes(key)) return;
  const text = _prefsText(value);
  state.config[key] = text.trim() === '' ? '' : text;
  saveState();
  toast(t('common.saved'), 'ok');
}

export function resetEmailTpl() {
  if (_companyConfigGuard() || !state.config) return;
  for (const k of _PREFS_TEMPLATE_KEYS) state.config[k] = '';
  saveState();
  render();
  toast(t('common.saved'), 'ok');
}

// Fills the text signature from the profile.
export function useSignatureTemplate() {
  if (_companyConfigGuard() || !state.config) return;
  const c = state.config;
  const phone = _prefsText(c.phone).trim();
  const contact = [phone ? 'Tel. ' + phone : '', _prefsText(c.email).trim()].filter(Boolean).join(' · ');
  const lines = ['—', _prefsText(c.name).trim(), t('prefs.sig_name_role_ph'), contact, _prefsBareWebsite(c.website)];
  state.config.emailSignatureTpl = lines.filter((l) => l !== '').join('\n');
  saveState();
  render();
  toast(t('common.saved'), 'ok');
}

// The HTML signature from the saved profile; every value escaped, the logo
// only when it is one the profile may hold, the link only to the secure
// web scheme.
export function buildHtmlSignature() {
  const c = state.config || {};
  const color = isBrandColor(c.brandColor) ? c.brandColor : BRAND_COLOR_DEFAULT;
  const name = _prefsText(c.name).trim();
  const logo = isAcceptedLogo(c.logo) ? c.logo : '';
  const slogan = _prefsText(c.slogan).trim();
  const address = [
    [c.street, c.number]
      .map((v) => _prefsText(v).trim())
      .filter(Boolean)
      .join(' '),
    [c.zip, c.city]
      .map((v) => _prefsText(v).trim())
      .filter(Boolean)
      .join(' '),
  ]
    .filter(Boolean)
    .join(' · ');
  const phone = _prefsText(c.phone).trim();
  const contact = [phone ? 'Tel. ' + phone : '', _prefsText(c.email).trim()].filter(Boolean).map(escapeHtml).join('&nbsp;·&nbsp;');
  const site = _prefsBareWebsite(c.website);
  let cells = '';
  if (logo) {
    cells += `<td style="padding:0 14px 0 0;vertical-align:top"><img src="${attr(logo)}" alt="${attr(name)}" width="72" style="width:72px;height:auto;display:block"></td>`;
  }
  let inner = `<div style="font-size:15px;font-weight:bold;color:${color}">${escapeHtml(name)}</div>`;
  if (slogan) inner += `<div style="font-size:12px;color:#666666">${escapeHtml(slogan)}</div>`;
  if (address) inner += `<div style="margin-top:6px;color:#444444">${escapeHtml(address)}</div>`;
  if (contact) inner += `<div style="color:#444444">${contact}</div>`;
  if (site) inner += `<div><a href="${attr('https://' + site)}" style="color:${color};text-decoration:none">${escapeHtml(site)}</a></div>`;
  cells += `<td style="border-left:3px solid ${color};padding:0 0 0 14px;vertical-align:top">${inner}</td>`;
  return (
    '<table cellpadding="0" cellspacing="0" border="0" style="border-collapse:collapse;font-family:Arial,Helvetica,sans-serif;' +
    `font-size:13px;color:#222222;line-height:1.45"><tr>${cells}</tr></table>`
  );
}

// Copies the HTML signature: as HTML with the text signature beside it
// where the clipboard takes rich items, else the markup as plain text.
export async function copyHtmlSignature() {
  const html = buildHtmlSignature();
  const c = state.config || {};
  const plain = _prefsText(c.emailSignatureTpl).trim() || _prefsText(c.name);
  let ok = false;
  try {
    const clip = navigator.clipboard;
    if (clip && typeof clip.write === 'function' && typeof window.ClipboardItem === 'function') {
      await clip.write([
        new window.ClipboardItem({
          'text/html': new Blob([html], { type: 'text/html' }),
          'text/plain': new Blob([plain], { type: 'text/plain' }),
        }),
      ]);
      ok = true;
    } else {
      ok = await copyText(html);
    }
  } catch (e) {
    console.warn('[prefs] the signature was not copied', e);
    ok = false;
  }
  if (ok) toast(t('prefs.sig_copied'), 'ok');
  else toast(t('prefs.sig_copy_failed'), 'err');
  return ok;
}

// Switches the automatic update check. Stored with the company
// configuration, so it travels to the other devices; it stays editable on
// every device.
export function toggleAutoUpdate(disabled) {
  const off = disabled === true;
  if (!state.config) state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
  state.config.autoUpdateDisabled = off;
  saveState();
  window.__TARNEL_UPDATER_DISABLED__ = off;
  toast(t(off ? 'prefs.update_off_toast' : 'prefs.update_on_toast'), 'ok');
}
