// The first-run screen: shown while there is no company configuration. One
// click creates the configuration from the defaults; the company details
// are filled in later in the profile.

import { attr, escapeHtml } from '../core/helpers.js';
import { DEFAULT_CONFIG, state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { I18N } from 'generated:i18n-tables';
import { tarnelLogo } from '../shell/brand.js';
import { i18nLangCodes, t } from '../shell/i18n.js';
import { registerShellScreen, render } from '../shell/render.js';

export function renderSetup() {
  const langs = i18nLangCodes()
    .map((code) => `<option value="${attr(code)}"${code === state.lang ? ' selected' : ''}>` + `${escapeHtml(I18N[code]['lang.name'])}</option>`)
    .join('');
  return `<div class="setup-screen">
<main class="setup-card card fade-up" aria-labelledby="setup-title">
<div class="setup-logo">${tarnelLogo(64, 'navy')}</div>
<div class="setup-eyebrow">${escapeHtml(t('setup.label'))}</div>
<h1 class="setup-title font-serif" id="setup-title">${escapeHtml(t('setup.welcome'))}<em>.</em></h1>
<p class="setup-text">${escapeHtml(t('setup.welcome_text_short'))}</p>
<div class="setup-lang"><label class="lbl" for="setup-lang">${escapeHtml(t('setup.lang_label'))}</label>
<select id="setup-lang" onchange="changeLang(this.value)">${langs}</select></div>
<button type="button" class="btn btn-ink setup-start" id="setup-start" onclick="completeSetup()">${escapeHtml(t('setup.start_btn'))}</button>
</main>
</div>`;
}

// The first-run screen needs no wiring; the render loop calls this after
// every render.
export function bindSetup() {}

// Creates the configuration from the defaults and opens the invoices. The
// signing key is made at the first profile save, not here.
export function completeSetup() {
  if (state.config) return;
  state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
  state.view = 'invoices';
  saveState();
  render();
}

registerShellScreen('setup', { render: () => renderSetup(), after: () => bindSetup() });
