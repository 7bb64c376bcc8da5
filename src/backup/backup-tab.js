// The manual backup, the backup reminder banner and the Backup tab of the
// settings page. The time of the last manual backup is kept in local storage
// and in the configuration (so that it travels with backups); disk backups
// do not count. "Later" on the banner snoozes it under a key of its own, so
// that no backup is ever reported that was not made.

import { attr, downloadBlob, escapeHtml, escapeKeepingNumbers, fmtDate, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { storage } from '../core/vault-storage.js';
import { lucide } from '../shell/brand.js';
import { pluralCount, t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { _backupEncrypt, buildFullBackup } from './backup-file.js';

const BACKUP_AT_KEY = 'tarnel-v2:backup_at';
const BACKUP_SNOOZE_KEY = 'tarnel-v2:backup_snooze';
const _BACKUP_DAY_MS = 86400000;
const _BACKUP_DEFAULT_DAYS = 7;

function lastBackupAt() {
  const v = storage.get(BACKUP_AT_KEY);
  if (v === null || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

// Whole days since the last manual backup; Infinity when there was none.
function daysSinceBackup() {
  const at = lastBackupAt();
  if (at === null) return Infinity;
  return Math.floor((Date.now() - at) / _BACKUP_DAY_MS);
}

// Stamps a finished manual backup and redraws, so that the banner goes and
// the Backup tab shows the new time at once.
function markBackupNow() {
  const now = Date.now();
  storage.set(BACKUP_AT_KEY, String(now));
  if (state.config) {
    state.config.lastBackupTs = now;
    saveState();
  }
  render();
}

// The reminder threshold in days: 7 when unset, zero or not a number.
function _backupReminderDays() {
  const v = state.config ? state.config.backupReminderDays : undefined;
  return typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : _BACKUP_DEFAULT_DAYS;
}

// ---- the manual backup

function _backupHostSaver() {
  const shell = window.__SHELL__;
  const ok = shell && shell.dialog && typeof shell.dialog.save === 'function' && shell.fs && typeof shell.fs.writeTextFile === 'function';
  return ok ? shell : null;
}

function _backupSaveFailed(e) {
  toast(t('backup.save_failed') + ': ' + (e && e.message ? e.message : String(e)), 'err');
}

export async function exportData() {
  let text = JSON.stringify(buildFullBackup({ manual: true }), null, 2);
  if (state.isEncrypted) {
    try {
      text = await _backupEncrypt(text);
    } catch (e) {
      console.warn('[backup] encrypt failed', e);
      toast(t('save_encrypt_failed'), 'err');
      return;
    }
  }
  const name = 'tarnel-backup-' + todayISO() + '.json';
  const shell = _backupHostSaver();
  if (shell) {
    let path;
    try {
      path = await shell.dialog.save({
        title: t('backup.save_title'),
        defaultPath: name,
        filters: [{ name: 'Tarnel Backup (JSON)', extensions: ['json'] }],
      });
    } catch (e) {
      console.warn('[backup] dialog.save threw', e);
      _backupSaveFailed(e);
      return;
    }
    if (!path) return;
    try {
      // The backup holds the books: the user's alone, wherever it is saved.
      // A text of the vault's size goes by the host's direct way where it
      // has one, not escaped through the bridge.
      const write = typeof shell.fs.writeLargeTextFile === 'function' ? shell.fs.writeLargeTextFile : shell.fs.writeTextFile;
      await write.call(shell.fs, path, text, { ownerOnly: true });
    } catch (e) {
      _backupSaveFailed(e);
      return;
    }
    markBackupNow();
    toast(t('backup.saved_ok'), 'ok');
    return;
  }
  try {
    await downloadBlob(new Blob([text], { type: 'application/json' }), name);
    markBackupNow();
    toast(t('backup.saved_ok'), 'ok');
  } catch (e) {
    _backupSaveFailed(e);
  }
}

// ---- the reminder banner

function _backupSnoozed() {
  const at = Number(storage.get(BACKUP_SNOOZE_KEY));
  if (!Number.isFinite(at) || at <= 0) return false;
  const since = Date.now() - at;
  return since >= 0 && since < _BACKUP_DAY_MS;
}

export function backupBanner() {
  if (!state.config) return '';
  const days = daysSinceBackup();
  if (days < _backupReminderDays() || _backupSnoozed()) return '';
  if (!Array.isArray(state.invoices) || state.invoices.length === 0) return '';
  const text = days === Infinity ? t('backup.warn_text_never') : pluralCount(days, 'backup.warn_text');
  return `<div class="backup-banner no-print" role="status">
<span class="backup-banner-icon">${lucide('alertTriangle', 16)}</span>
<span class="backup-banner-text"><strong>${escapeHtml(t('backup.warn_title'))}.</strong> ${escapeHtml(text)}</span>
<span class="backup-banner-actions"><button type="button" class="btn btn-ink backup-banner-btn" id="backup-banner-export" onclick="exportDataFromBanner()">${escapeHtml(t('backup.export_now'))}</button>
<button type="button" class="btn btn-ghost backup-banner-btn" id="backup-banner-dismiss" onclick="dismissBackupBanner()">${escapeHtml(t('backup.dismiss'))}</button></span>
</div>`;
}

export function exportDataFromBanner() {
  exportData().then(
    () => render(),
    () => render(),
  );
  render();
}

// Hides the banner for one day; the time of the last backup stays as it is.
export function dismissBackupBanner() {
  storage.set(BACKUP_SNOOZE_KEY, String(Date.now()));
  render();
}

// ---- the Backup tab

function _backupStatus() {
  const d = daysSinceBackup();
  const r = _backupReminderDays();
  if (d === Infinity) return { color: 'var(--red)', text: '⚠ ' + t('backup.never'), tone: 'never' };
  const ago = t('backup.last') + ': ' + pluralCount(d, 'backup.days_ago');
  if (d > r) return { color: '#d97706', text: '⚠ ' + ago, tone: 'late' };
  if (d > 0) return { color: 'var(--ink-mute)', text: '○ ' + ago, tone: 'recent' };
  return { color: '#1f7a3a', text: '✓ ' + t('backup.today'), tone: 'today' };
}

// The date of the last manual backup, as the UTC calendar date of its time.
function _backupLastSavedText() {
  const ts =
    state.config && Number.isFinite(Number(state.config.lastBackupTs)) && Number(state.config.lastBackupTs) > 0
      ? Number(state.config.lastBackupTs)
      : lastBackupAt();
  if (ts === null || !Number.isFinite(ts)) return '—';
  return fmtDate(new Date(ts).toISOString().slice(0, 10));
}

function _backupCount(list) {
  return Array.isArray(list) ? list.length : 0;
}

export function renderBackupTab() {
  const s = _backupStatus();
  const r = _backupReminderDays();
  const row = (label, value) => `<div class="backup-count"><span>${escapeHtml(label)}</span><strong>${escapeKeepingNumbers(String(value))}</strong></div>`;
  return `<div class="backup-tab">
<div class="backup-top">
<section class="cfg-section card backup-status" data-tone="${s.tone}">
<div class="settings-eyebrow">${escapeHtml(t('backup.status'))}</div>
<div class="backup-status-line"><span class="backup-dot" style="background:${s.color}"></span><span class="backup-status-text">${escapeHtml(s.text)}</span></div>
<p class="cfg-help">${escapeHtml(t('backup.help'))}</p>
</section>
<section class="cfg-section card backup-side">
<div class="settings-eyebrow">${escapeHtml(t('backup.protected_data'))}</div>
${row(t('nav.clients'), _backupCount(state.clients))}${row(t('nav.invoices'), _backupCount(state.invoices))}${row(t('nav.services'), _backupCount(state.services))}
${row(t('backup.last_saved'), _backupLastSavedText())}
</section>
</div>
<section class="cfg-section card">
<div class="settings-eyebrow">${escapeHtml(t('backup.actions_label'))}</div>
<div class="cfg-section-head"><h2 class="cfg-section-title font-serif">${escapeHtml(t('backup.actions_title'))}</h2>
<p class="cfg-section-hint">${escapeHtml(t('backup.actions_hint'))}</p></div>
<div class="backup-actions"><button type="button" class="btn btn-ink" id="backup-now" onclick="exportData()">${lucide('download', 16)} ${escapeHtml(t('backup.now'))}</button>
<button type="button" class="btn btn-ghost" id="backup-restore" onclick="document.getElementById('backup-restore-input').click()">${lucide('upload', 16)} ${escapeHtml(t('backup.restore'))}</button>
<input type="file" id="backup-restore-input" accept=".json,.dozov,application/json" hidden onchange="importData(event)"></div>
</section>
<section class="cfg-section card">
<div class="settings-eyebrow">${escapeHtml(t('backup.settings_label'))}</div>
<div class="cfg-section-head"><h2 class="cfg-section-title font-serif">${escapeHtml(t('backup.reminder_title'))}</h2>
<p class="cfg-section-hint">${escapeHtml(t('backup.reminder_hint'))}</p></div>
<div class="backup-reminder"><input type="number" id="backup-reminder-days" min="1" max="60" value="${attr(String(r))}" onchange="setBackupReminderDays(this.value)" aria-label="${attr(t('backup.reminder_title'))}">
<span>${escapeHtml(t('backup.reminder_unit'))}</span></div>
</section>
<section class="cfg-section card backup-danger">
<div class="settings-eyebrow backup-danger-label">${escapeHtml(t('danger.label'))}</div>
<div class="cfg-section-head"><h2 class="cfg-section-title font-serif">${lucide('alertTriangle', 18)} ${escapeHtml(t('danger.reset_title'))}</h2>
<p class="cfg-section-hint">${escapeHtml(t('danger.reset_help'))}</p></div>
<button type="button" class="btn btn-danger" id="backup-reset-all" onclick="askResetAll()">${escapeHtml(t('danger.reset_btn'))}</button>
</section>
</div>`;
}

export function setBackupReminderDays(value) {
  if (!state.config) return;
  state.config.backupReminderDays = Number(value);
  saveState();
  render();
}
