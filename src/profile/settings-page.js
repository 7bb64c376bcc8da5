// The settings page (view `settings`): a sidebar of the tabs the features
// register (core/features.js) in three groups, the page head, the summary
// strip and the body of the open tab, which the tab's own feature draws.
// Also the discarding of unsaved edits to the company profile form and the
// wiring of its unsaved mark (config-dirty.js).

import { featureTabs } from '../core/features.js';
import { attr, escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { APP_VERSION } from '../core/version.js';
import { lucide } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { redrawAnswersUser } from '../shell/morph.js';
import { confirmDialog } from '../shell/modals.js';
import { render, shell } from '../shell/render.js';
import { formatIBAN } from '../qrbill/references.js';
import { backupBanner } from '../backup/backup-tab.js';
import { _docEditorRender } from './brand-panel.js';
import { checkQRIBAN, configFormHtml } from './profile-form.js';
import { companyConfigLocked } from '../shell/config-lock.js';
import { _cfgShowDirty, markConfigDirty } from './config-dirty.js';
import { _cfgCompactIban, _cfgText } from './config-values.js';

// The groups of the sidebar, in order; a tab names the group it sits in.
const SETTINGS_GROUPS = Object.freeze([
  Object.freeze({ id: 'company', label: 'settings.grp_company' }),
  Object.freeze({ id: 'data', label: 'settings.grp_data' }),
  Object.freeze({ id: 'account', label: 'settings.grp_account' }),
]);

// The registered tabs in sidebar order.
function _settingsTabs() {
  return featureTabs('settings')
    .slice()
    .sort((a, b) => a.order - b.order);
}

// The open tab's record; an unknown id opens the first tab.
function _settingsTab() {
  const tabs = _settingsTabs();
  return tabs.find((tab) => tab.id === state.settingsTab) || tabs[0];
}

// The body of the Profile tab: the company profile form.
export function renderProfileTab() {
  return configFormHtml(state.config, companyConfigLocked());
}

// ---- the page

function _settingsGroupsHtml(open) {
  const all = _settingsTabs();
  return SETTINGS_GROUPS.map((group, i) => {
    const tabs = all
      .filter((tab) => tab.group === group.id)
      .map((tab) => {
        const on = tab.id === open.id;
        return (
          `<button type="button" role="tab" id="settings-tab-${tab.id}" class="settings-tab${on ? ' settings-tab-active' : ''}"` +
          ` aria-selected="${on ? 'true' : 'false'}" aria-controls="settings-panel" tabindex="${on ? '0' : '-1'}"` +
          ` data-tutorial="settings-tab-${tab.id}" onclick="setSettingsTab('${tab.id}')">` +
          `${lucide(tab.icon, 16)}<span>${escapeHtml(t(tab.label))}</span></button>`
        );
      })
      .join('');
    return (
      `<div class="settings-group${i > 0 ? ' settings-group-later' : ''}" role="presentation">` +
      `<div class="settings-group-label" role="presentation">${escapeHtml(t(group.label))}</div>${tabs}</div>`
    );
  }).join('');
}

export function renderSettings() {
  const tab = _settingsTab();
  const banner = backupBanner() || '';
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

function _settingsSummaryCell(label, value, sub, right) {
  return (
    `<div class="settings-summary-cell${right ? ' settings-summary-right' : ''}">` +
    `<div class="settings-summary-label">${escapeHtml(label)}</div>` +
    `<div class="settings-summary-value">${value}</div>` +
    (sub ? `<div class="settings-summary-sub">${sub}</div>` : '') +
    '</div>'
  );
}

// The strip above the body: only the Profile and About tabs have one.
function renderSettingsSummary(tab) {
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
    confirmDialog(
      t('settings.unsaved_warn'),
      () => {
        state._configDirty = false;
        setSettingsTab(id);
      },
      { title: t('settings.unsaved_title'), confirmLabel: t('settings.unsaved_continue'), danger: false },
    );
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

// Throws the form's edits away after asking. Asked outside the render loop,
// so that a cancelled question keeps the edits on screen.
export function cancelConfigChanges() {
  if (!state._configDirty) return;
  confirmDialog(
    t('settings.discard_confirm'),
    () => {
      state._configDirty = false;
      render();
    },
    { title: t('settings.discard_title'), confirmLabel: t('settings.discard') },
  );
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
    _docEditorRender();
  } catch (e) {
    console.error('Document header editor failed', e);
  }
}
