// The settings page (view `settings`): a sidebar of the tabs the features
// register (core/features.js) in three groups, the page head, the summary
// strip and the body of the open tab, which the tab's own feature draws.
// Also the unsaved-changes tracking of the company profile form and the
// read-only rule for the company configuration on a sync device that is
// not the primary.

import { featureApi, featureTabs } from '../core/features.js';
import { attr, escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { APP_VERSION } from '../core/version.js';
import { lucide } from '../shell/brand.js';
import { getCountryValue } from '../shell/countries.js';
import { t } from '../shell/i18n.js';
import { redrawAnswersUser } from '../shell/morph.js';
import { confirmDialog, toast } from '../shell/modals.js';
import { render, shell } from '../shell/render.js';
import { formatIBAN } from '../qrbill/references.js';
import { _cfgCompactIban, _cfgText, checkQRIBAN, configFormHtml } from './profile-form.js';
import { _cfgCounter, _cfgPaymentDays, _configFormValues } from './profile-save.js';

// The groups of the sidebar, in order; a tab names the group it sits in.
export const SETTINGS_GROUPS = Object.freeze([
  Object.freeze({ id: 'company', label: 'settings.grp_company' }),
  Object.freeze({ id: 'data', label: 'settings.grp_data' }),
  Object.freeze({ id: 'account', label: 'settings.grp_account' }),
]);

// Form values that stand for a field the saved configuration does not hold
// (absent, null or empty): showing the default there is not an edit. The
// form shows these values for such a field, so a profile saved before the
// field existed is not taken for an edited one.
export const CONFIG_FORM_DEFAULTS = Object.freeze({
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

// The registered tabs in sidebar order.
export function _settingsTabs() {
  return featureTabs('settings').slice().sort((a, b) => a.order - b.order);
}

// The open tab's record; an unknown id opens the first tab.
export function _settingsTab() {
  const tabs = _settingsTabs();
  return tabs.find((tab) => tab.id === state.settingsTab) || tabs[0];
}

// The body of the Profile tab: the company profile form.
export function renderProfileTab() {
  return configFormHtml(state.config, companyConfigLocked());
}

// ---- read-only company configuration

// True when this device takes part in the sync without being its primary:
// the company configuration is then edited on the primary only. An absent
// or failing sync module leaves the configuration editable.
export function companyConfigLocked() {
  try {
    const sync = window.Tarnel && window.Tarnel.Sync;
    if (!sync || typeof sync.isEnabled !== 'function' || typeof sync.isPrimary !== 'function') return false;
    const enabled = sync.isEnabled();
    if (!enabled || typeof enabled.then === 'function') return false;
    const primary = sync.isPrimary();
    if (primary && typeof primary.then === 'function') return false;
    return !primary;
  } catch (_) {
    return false;
  }
}

// Every handler that changes company settings starts with this and stops
// on true.
export function _companyConfigGuard() {
  if (!companyConfigLocked()) return false;
  toast(t('sync.config_readonly'), 'err');
  return true;
}

export function roNoticeHtml() {
  return `<div class="ro-notice no-print" role="note"><span class="ro-notice-icon">${lucide('lock', 15)}</span>`
    + `<div><div class="ro-notice-title">${escapeHtml(t('sync.config_readonly_title'))}</div>`
    + `<div class="ro-notice-text">${escapeHtml(t('sync.config_readonly'))}</div></div></div>`;
}

// ---- the page

export function _settingsGroupsHtml(open) {
  const all = _settingsTabs();
  return SETTINGS_GROUPS.map((group, i) => {
    const tabs = all.filter((tab) => tab.group === group.id).map((tab) => {
      const on = tab.id === open.id;
      return `<button type="button" role="tab" id="settings-tab-${tab.id}" class="settings-tab${on ? ' settings-tab-active' : ''}"`
        + ` aria-selected="${on ? 'true' : 'false'}" aria-controls="settings-panel" tabindex="${on ? '0' : '-1'}"`
        + ` data-tutorial="settings-tab-${tab.id}" onclick="setSettingsTab('${tab.id}')">`
        + `${lucide(tab.icon, 16)}<span>${escapeHtml(t(tab.label))}</span></button>`;
    }).join('');
    return `<div class="settings-group${i > 0 ? ' settings-group-later' : ''}" role="presentation">`
      + `<div class="settings-group-label" role="presentation">${escapeHtml(t(group.label))}</div>${tabs}</div>`;
  }).join('');
}

export function renderSettings() {
  const tab = _settingsTab();
  const banner = featureApi('backup').backupBanner() || '';
  const body = tab.render() || '';
  return shell(`${banner}<div class="settings-page">
<div class="settings-head">
<div class="settings-eyebrow">${escapeHtml(t('settings.title'))}</div>
<h1 class="settings-heading font-serif">${escapeHtml(t(tab.label))}</h1>
<p class="settings-lede">${escapeHtml(t(tab.hint))}</p>
</div>
<div class="settings-layout">
<nav class="settings-sidebar no-print" role="tablist" aria-orientation="vertical" aria-label="${attr(t('settings.title'))}" onkeydown="_settingsTabKey(event)">${_settingsGroupsHtml(tab)}</nav>
<section class="settings-content" role="tabpanel" id="settings-panel" aria-labelledby="settings-tab-${tab.id}">
${renderSettingsSummary(tab.id)}<div class="settings-body">${body}</div>
</section>
</div>
</div>`);
}

export function _settingsSummaryCell(label, value, sub, right) {
  return `<div class="settings-summary-cell${right ? ' settings-summary-right' : ''}">`
    + `<div class="settings-summary-label">${escapeHtml(label)}</div>`
    + `<div class="settings-summary-value">${value}</div>`
    + (sub ? `<div class="settings-summary-sub">${sub}</div>` : '')
    + '</div>';
}

// The strip above the body: only the Profile and About tabs have one.
export function renderSettingsSummary(tab) {
  if (tab === 'profile') {
    const c = state.config || {};
    const name = _cfgText(c.name).trim();
    const place = [_cfgText(c.zip).trim(), _cfgText(c.city).trim()].filter(Boolean).join(' ');
    const iban = _cfgCompactIban(c.iban);
    const left = _settingsSummaryCell(t('form.company_name'), escapeHtml(name || '—'), place ? escapeHtml(place) : '');
    const right = iban ? _settingsSummaryCell('IBAN', `<span class="font-mono">${escapeHtml(formatIBAN(iban))}</span>`, '', true) : '';
    return `<div class="settings-summary card">${left}${right}</div>`;
  }
  if (tab === 'about') {
    const version = window.__TARNEL_VERSION__ || APP_VERSION;
    const left = _settingsSummaryCell('Tarnel', escapeHtml(version), `<span class="settings-summary-maker">${escapeHtml('by Brumhollow')}</span>`);
    const right = _settingsSummaryCell('Build', escapeHtml(String(new Date().getFullYear())), '', true);
    return `<div class="settings-summary card">${left}${right}</div>`;
  }
  return '';
}

// Switches tab; leaving a profile with unsaved edits asks first. The
// question stays outside the render loop: a render would rebuild the form
// from the saved profile and lose the edits it asks about.
export function setSettingsTab(tab) {
  const id = String(tab);
  if (state._configDirty && _settingsTab().id === 'profile' && id !== 'profile') {
    confirmDialog(t('settings.unsaved_warn'), () => {
      state._configDirty = false;
      setSettingsTab(id);
    }, { title: t('settings.unsaved_title'), confirmLabel: t('settings.unsaved_continue'), danger: false });
    return;
  }
  state.settingsTab = id;
  render();
}

// Arrow keys, Home and End move the focus along the tab list (only the
// open tab is reached with the Tab key); Enter or Space opens a tab.
export function _settingsTabKey(ev) {
  const keys = ['ArrowDown', 'ArrowUp', 'ArrowRight', 'ArrowLeft', 'Home', 'End'];
  if (!keys.includes(ev.key)) return;
  const tabs = Array.from(ev.currentTarget.querySelectorAll('[role="tab"]'));
  const at = tabs.indexOf(document.activeElement);
  if (at < 0) return;
  ev.preventDefault();
  let next = at;
  if (ev.key === 'Home') next = 0;
  else if (ev.key === 'End') next = tabs.length - 1;
  else if (ev.key === 'ArrowDown' || ev.key === 'ArrowRight') next = (at + 1) % tabs.length;
  else next = (at - 1 + tabs.length) % tabs.length;
  tabs[next].focus();
}

// ---- unsaved changes of the profile form

// The form's values turned the way the save turns them, so that what the
// save would store the same counts as no change.
export function _configComparable(form, values, saved) {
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
export function _configFormDiffers(form, saved) {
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
    const tutorial = featureApi('tutorial');
    const step = tour && tour.active ? tutorial.TUTORIAL_STEPS[tour.step] : null;
    if (step && step.id === 'company') tutorial.updateTutorialCompanyLive(_configFormValues(form));
  } catch (e) {
    console.warn('[tutorial] live checklist failed', e);
  }
}

// Throws the form's edits away after asking. Asked outside the render loop,
// so that a cancelled question keeps the edits on screen.
export function cancelConfigChanges() {
  if (!state._configDirty) return;
  confirmDialog(t('settings.discard_confirm'), () => {
    state._configDirty = false;
    render();
  }, { title: t('settings.discard_title'), confirmLabel: t('settings.discard') });
}

// After the settings screen is drawn: the QR-IBAN check, the dirty marker
// of the form, and the document header editor.
export function _afterRenderSettings() {
  const iban = document.getElementById('iban-input');
  if (iban) checkQRIBAN(iban.value);
  const form = document.getElementById('cfg-form');
  const drawn = Boolean(form && !form._tnDirtyWired);
  if (drawn) {
    form._tnDirtyWired = true;
    form.addEventListener('input', markConfigDirty);
    form.addEventListener('change', markConfigDirty);
  }
  // A form just drawn from the saved profile, or drawn again for the user's
  // own action, is the new baseline; any other redraw keeps the form's
  // edits, and with them the flag.
  if (drawn || redrawAnswersUser()) state._configDirty = false;
  _cfgShowDirty(state._configDirty === true);
  try {
    featureApi('brand')._docEditorRender();
  } catch (e) {
    console.error('Document header editor failed', e);
  }
}
