// The update banner and the update modal: what the page shows once a check
// has found a newer version (state._pendingUpdate), and the installation
// they start through the updater module.

import { registerFeature } from '../core/features.js';
import { escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { goto, render } from '../shell/render.js';

function _updaterModule() {
  return (window.Tarnel && window.Tarnel.Updater) || null;
}

function _pendingUpdateVersion() {
  const p = state._pendingUpdate;
  return p && p.version ? String(p.version) : '';
}

function renderUpdateBanner() {
  const version = _pendingUpdateVersion();
  if (!version) return '';
  return `<div class="update-banner no-print" role="status" style="background:#fef3c7;border-bottom:1px solid #d97706;color:#92400e;display:flex;align-items:center;gap:12px;padding:8px 16px;font-size:13px">
${lucide('alertTriangle', 16)}<strong style="flex:1">${escapeHtml(t('update.banner_text', { version }))}</strong>
<button type="button" id="update-banner-install" onclick="installPendingUpdate()" style="background:#d97706;color:#fff;border:0;border-radius:6px;padding:4px 12px;font-weight:600;cursor:pointer">${escapeHtml(t('update.banner_install'))}</button>
<button type="button" id="update-banner-dismiss" onclick="dismissPendingUpdate()" style="background:transparent;color:#92400e;border:1px solid #d97706;border-radius:6px;padding:4px 12px;cursor:pointer">${escapeHtml(t('update.banner_dismiss'))}</button>
</div>`;
}

export async function installPendingUpdate() {
  const pending = state._pendingUpdate;
  const updater = _updaterModule();
  if (!pending || !pending.update || !updater || typeof updater.installUpdate !== 'function') return undefined;
  try {
    return await updater.installUpdate(pending.update, { toast: (m, k) => toast(m, k), t: (k, v) => t(k, v) });
  } catch (e) {
    toast(t('update.install_failed') + ': ' + (e && e.message ? e.message : String(e)), 'err');
    return undefined;
  }
}

export function dismissPendingUpdate() {
  state._pendingUpdate = null;
  state._showUpdateModal = false;
  render();
}

export function closeUpdateModal() {
  state._showUpdateModal = false;
  render();
}

export function gotoUpdatePref() {
  state._showUpdateModal = false;
  state.settingsTab = 'prefs';
  goto('settings');
}

function renderUpdateModal() {
  const version = _pendingUpdateVersion();
  if (!state._showUpdateModal || !version) return '';
  const running = window.__TARNEL_VERSION__ ? String(window.__TARNEL_VERSION__) : '';
  const fromTo = running
    ? `<p class="update-modal-from-to" style="margin:0 0 12px;font-size:13px;color:#57534e">${escapeHtml(t('update.modal_from_to', { a: running, b: version }))}</p>`
    : '';
  // A click on the backdrop does nothing: the user answers with a button.
  return `<div class="update-modal-bg no-print" style="position:fixed;inset:0;z-index:9999;display:flex;align-items:center;justify-content:center;background:rgba(28,25,23,.45);backdrop-filter:blur(4px);-webkit-backdrop-filter:blur(4px)">
<div class="update-modal card" role="dialog" aria-modal="true" aria-labelledby="update-modal-title" style="background:#fff;border-radius:14px;max-width:420px;width:calc(100% - 32px);padding:24px;box-shadow:0 20px 50px rgba(0,0,0,.25)">
<div class="update-modal-eyebrow" style="display:flex;align-items:center;gap:6px;color:#d97706;font-size:12px;font-weight:700;text-transform:uppercase;letter-spacing:.06em">${lucide('alertTriangle', 14)}<span>${escapeHtml(t('update.found'))}</span></div>
<h2 id="update-modal-title" class="font-serif" style="margin:8px 0 4px;font-size:22px">${escapeHtml(t('update.modal_title'))}</h2>
<p class="update-modal-subtitle" style="margin:0 0 8px;font-weight:600">${escapeHtml(t('update.modal_subtitle', { v: version }))}</p>
${fromTo}<p class="update-modal-body" style="margin:0 0 18px;font-size:13px;color:#44403c">${escapeHtml(t('update.modal_body'))}</p>
<div style="display:flex;flex-direction:column;gap:8px">
<button type="button" id="update-modal-install" class="btn btn-ink" onclick="installPendingUpdate()">↓ ${escapeHtml(t('update.modal_install'))}</button>
<button type="button" id="update-modal-later" class="btn btn-ghost" onclick="closeUpdateModal()">${escapeHtml(t('update.modal_later'))}</button>
<button type="button" id="update-modal-disable" onclick="gotoUpdatePref()" style="background:none;border:0;text-decoration:underline;font-size:12px;color:#78716c;cursor:pointer">${escapeHtml(t('update.modal_disable'))}</button>
</div></div></div>`;
}

registerFeature({
  id: 'updates',
  banners: renderUpdateBanner,
  overlays: renderUpdateModal,
});
