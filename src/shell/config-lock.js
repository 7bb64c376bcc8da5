// The read-only rule for the company configuration: on a sync device that
// is not the primary the company settings are edited on the primary only,
// and every handler that changes them refuses here.

import { escapeHtml } from '../core/helpers.js';
import { lucide } from './brand.js';
import { t } from './i18n.js';
import { toast } from './modals.js';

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
  return (
    `<div class="ro-notice no-print" role="note"><span class="ro-notice-icon">${lucide('lock', 15)}</span>` +
    `<div><div class="ro-notice-title">${escapeHtml(t('sync.config_readonly_title'))}</div>` +
    `<div class="ro-notice-text">${escapeHtml(t('sync.config_readonly'))}</div></div></div>`
  );
}
