// The Help and About tabs of the settings page, and the manual update
// check behind the button of the Preferences tab.

import { attr, escapeHtml } from '../core/helpers.js';
import { openExternal } from '../core/host-bridge.js';
import { state } from '../core/state.js';
import { APP_VERSION } from '../core/version.js';
import { brumhollowLogo, lucide } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { getShortcut, shortcutLabel } from '../shortcuts/shortcuts.js';
import { TARNEL_LINKS } from './links.js';

// A card of the Help tab: icon tile, title, hint and its button (a link
// button opens its address and carries an arrow).
function _helpCard(icon, title, hint, button) {
  return `<div class="help-card"><span class="help-tile">${lucide(icon, 20)}</span>
<div class="help-card-text"><div class="help-card-title font-serif">${escapeHtml(title)}</div><p class="help-card-hint">${escapeHtml(hint)}</p></div>
${button}</div>`;
}

export function _helpButton(label, onclick, id) {
  return `<button type="button" class="btn btn-ghost help-btn"${id ? ` id="${id}"` : ''} onclick="${onclick}">${escapeHtml(label)}</button>`;
}

function _helpLinkButton(label, link) {
  return `<button type="button" class="btn btn-ghost help-btn" data-help-link="${attr(link)}" onclick="openHelpLink('${link}')">${escapeHtml(label)} ↗</button>`;
}

// Opens one of our addresses by its name in TARNEL_LINKS.
export function openHelpLink(name) {
  if (name === 'support') return openExternal('mailto:' + TARNEL_LINKS.supportEmail);
  if (!Object.hasOwn(TARNEL_LINKS, name) || name === 'supportEmail') return undefined;
  return openExternal(TARNEL_LINKS[name]);
}

function _helpSection(eyebrow, title, hint, body) {
  return `<section class="help-section"><div class="help-eyebrow">${escapeHtml(eyebrow)}</div>
<h2 class="help-title font-serif">${escapeHtml(title)}</h2>${hint ? `<p class="help-hint">${escapeHtml(hint)}</p>` : ''}${body}</section>`;
}

function _helpKey(label) {
  return `<kbd class="help-key">${escapeHtml(label)}</kbd>`;
}

export function renderHelpTab() {
  const start = _helpSection(
    t('help.section_get_started'),
    t('help.section_title'),
    t('help.section_intro'),
    `<div class="help-cards">${_helpCard('package', t('help.tutorial_title'), t('help.tutorial_help'), _helpButton(t('help.tutorial_btn'), 'startTutorial()', 'help-start-tutorial'))}` +
      `${_helpCard('check', t('help.verify_title'), t('help.verify_hint'), _helpButton(t('help.verify_btn'), "setSettingsTab('verify')"))}</div>`,
  );
  const resources = _helpSection(
    t('help.section_resources'),
    t('help.section_resources'),
    t('help.resources_hint'),
    `<div class="help-cards">${_helpCard('helpCircle', t('help.faq_title'), t('help.faq_hint'), _helpLinkButton(t('help.open'), 'faq'))}` +
      `${_helpCard('mail', t('help.contact_title'), t('help.contact_hint'), _helpLinkButton(t('help.contact_btn'), 'support'))}</div>`,
  );
  const rows = [
    ['help.sc_new_invoice', 'newInvoice'],
    ['help.sc_save', 'save'],
    ['help.sc_lock', 'lock'],
    ['help.sc_search', 'search'],
  ]
    .map(([key, action]) => [t(key), shortcutLabel(getShortcut(action))])
    .concat([[t('help.sc_close'), 'Esc']])
    .map(([label, combo]) => `<div class="help-sc-row"><span>${escapeHtml(label)}</span>${_helpKey(combo)}</div>`)
    .join('');
  const shortcuts = _helpSection(
    t('help.shortcuts_title'),
    t('help.shortcuts_title'),
    '',
    `<div class="help-sc">${rows}</div><p class="help-hint">${escapeHtml(t('help.sc_configure_in'))} ` +
      `<button type="button" class="help-inline-link" onclick="setSettingsTab('prefs')">${escapeHtml(t('settings.idx_prefs'))} →</button></p>`,
  );
  return `<div class="help-tab">${start}${resources}${shortcuts}</div>`;
}

function _aboutSiteCard(name, hint, link) {
  const bare = TARNEL_LINKS[link].replace(/^[a-z]+:\/\//i, '');
  return (
    `<div class="about-site"><div class="help-card-title font-serif">${escapeHtml(name)}</div><p class="help-card-hint">${escapeHtml(hint)}</p>` +
    `<button type="button" class="btn btn-ghost about-site-btn" data-help-link="${attr(link)}" onclick="openHelpLink('${link}')"><span>${escapeHtml(t('about.visit'))}</span><span class="about-site-url">${escapeHtml(bare)} ↗</span></button></div>`
  );
}

export function renderAboutTab() {
  const version = window.__TARNEL_VERSION__ || APP_VERSION;
  return `<div class="about-tab">
<div class="about-maker"><div class="about-mark">${brumhollowLogo(72, 'navy')}</div>
<div class="about-name font-serif">Brumhollow</div>
<div class="about-product">${escapeHtml(t('about.product'))}</div>
<p class="about-tagline">${escapeHtml(t('about.tagline'))}</p>
<div class="about-version">${escapeHtml(t('about.version'))} <span id="about-version" class="font-mono">${escapeHtml(version)}</span></div></div>
<div class="about-sites">${_aboutSiteCard('Tarnel', t('about.tarnel_hint'), 'product')}${_aboutSiteCard('Brumhollow', t('about.brumhollow_hint'), 'maker')}</div>
</div>`;
}

// ---- the manual update check

function _updateButtonBusy(busy) {
  const btn = document.getElementById('check-updates-btn');
  if (!btn) return;
  btn.disabled = busy;
  btn.style.opacity = busy ? '0.6' : '';
  btn.style.cursor = busy ? 'wait' : '';
}

// Asks whether to install the offered version; a closed question without
// its confirm button (cancel, Escape, another question in its place) is a
// no, noticed by looking every 100 ms.
function _askInstallUpdate(offer) {
  return new Promise((resolve) => {
    let confirmed = false;
    askConfirm({
      title: t('update.confirm_title'),
      message: t('update.confirm_message', { version: String((offer && offer.version) || '') }),
      confirmLabel: t('update.confirm_install'),
      cancelLabel: t('update.confirm_later'),
      onConfirm: () => {
        confirmed = true;
        resolve(true);
      },
    });
    const question = state._confirm;
    const timer = setInterval(() => {
      if (confirmed) {
        clearInterval(timer);
      } else if (state._confirm !== question) {
        clearInterval(timer);
        resolve(false);
      }
    }, 100);
  });
}

// The diagnosis of a failed check: the reason in the program's language,
// and under the technical details the reason as the host gave it and the
// state of the bridge.
function _updateDiagnosticsHtml(result, updater) {
  const raw = String(result.error || '');
  const reason = typeof updater.updateReasonText === 'function' ? updater.updateReasonText(raw, t) : raw;
  let report = null;
  if (typeof updater.diagnoseShell === 'function') {
    try {
      report = JSON.stringify(updater.diagnoseShell(), null, 2);
    } catch (e) {
      report = String(e && e.message ? e.message : e);
    }
  }
  const details =
    report !== null || reason !== raw
      ? `<details class="update-diag-details"><summary>${escapeHtml(t('update.diag_details'))}</summary>` +
        (reason !== raw ? `<div class="update-diag-raw">${escapeHtml(raw)}</div>` : '') +
        (report !== null ? `<pre>${escapeHtml(report)}</pre>` : '') +
        '</details>'
      : '';
  return (
    `<div class="update-diag"><div class="update-diag-title">${escapeHtml(t('update.diag_title'))}</div>` +
    `<div class="update-diag-error">${escapeHtml(reason)}</div>${details}</div>`
  );
}

export async function onClickCheckUpdates() {
  const updater = window.Tarnel && window.Tarnel.Updater;
  if (!updater) {
    toast(t('update.check_failed'), 'err');
    return undefined;
  }
  _updateButtonBusy(true);
  let result = null;
  try {
    result = await updater.checkForUpdates({
      silent: false,
      toast: (msg, kind) => toast(msg, kind),
      t: (key, vars) => t(key, vars),
      askConfirm: _askInstallUpdate,
    });
  } catch (e) {
    console.warn('[updater] manual check failed', e);
  } finally {
    _updateButtonBusy(false);
    render();
  }
  const box = document.getElementById('update-diagnostics');
  if (result && box) box.innerHTML = result.status === 'error' ? _updateDiagnosticsHtml(result, updater) : '';
  return result;
}
