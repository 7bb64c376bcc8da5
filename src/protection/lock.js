// The lock: the inactivity lock and the page's activity and shortcut
// listeners, the lock screen with its four steps and its unlock forms, and
// the erase after a forgotten password. Locking itself is in locking.js;
// opening the stored vault again, with the password or the recovery key, in
// unlocking.js.
//
// A read error is never taken for a wrong password and never leads towards
// the erase.

import { attr, escapeHtml } from '../core/helpers.js';
import { _clearLastImportBackup, _loadLastImportBackup } from '../core/import-undo.js';
import { _pageRender, _pageT, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { _vaultKey, storage, vaultStorage } from '../core/vault-storage.js';
import { I18N } from 'generated:i18n-tables';
import { lucide, tarnelWordmark } from '../shell/brand.js';
import { i18nLangCodes, t } from '../shell/i18n.js';
import { _lockClearData, _stopInactivityTimer, lockApp } from './locking.js';
import { unlockWithPassword, unlockWithRecovery } from './unlocking.js';
import { registerShellScreen } from '../shell/render.js';

// Inactivity minutes of a profile that names none (or an unusable value).
export const LOCK_MINUTES_DEFAULT = 15;
const _LOCK_MINUTES_MIN = 1;
const _LOCK_MINUTES_MAX = 120;
// How long a refused field stays marked.
export const _LOCK_INVALID_MS = 600;
const _LOCK_STEPS = [0, 1, 2, 3];
// Events that count as the user being active.
const _ACTIVITY_EVENTS = ['mousemove', 'keydown', 'mousedown', 'scroll', 'touchstart'];

export let _unlockBusy = false;
let _resetBusy = false;

// ---- the inactivity lock

export function _lockMinutesOf(config) {
  const n = Number(config && config.lockMinutes);
  return Number.isFinite(n) && n >= _LOCK_MINUTES_MIN && n <= _LOCK_MINUTES_MAX ? n : LOCK_MINUTES_DEFAULT;
}

// Starts the inactivity lock afresh; with protection off, or while locked,
// no timer runs.
export function resetInactivityTimer() {
  _stopInactivityTimer();
  if (!state.isEncrypted || state.locked) return;
  state._lockTimer = setTimeout(
    () => {
      state._lockTimer = null;
      lockApp();
    },
    _lockMinutesOf(state.config) * 60000,
  );
}

function _onUserActivity() {
  try {
    resetInactivityTimer();
  } catch (_) {
    // Activity tracking must never disturb the event.
  }
}

// Once per page: every sign of activity restarts the inactivity lock.
export function bindActivityListeners() {
  if (state._activityBound) return;
  state._activityBound = true;
  const opts = { capture: true, passive: true };
  for (const type of _ACTIVITY_EVENTS) document.addEventListener(type, _onUserActivity, opts);
}

// What follows every successful unlock.
async function _afterUnlock() {
  state._lockResetStep = 0;
  resetInactivityTimer();
  try {
    await _loadLastImportBackup();
  } catch (_) {
    // The undo record is a convenience.
  }
  try {
    const sync = window.Tarnel && window.Tarnel.Sync;
    if (sync) Promise.resolve(sync.resume()).catch(() => {});
  } catch (_) {
    // The sync catches up at its next pass.
  }
  _pageRender();
  _pageToast(_pageT('lock.unlocked'), 'ok');
}

function _lockFieldBusy(formId, busy) {
  const form = document.getElementById(formId);
  if (!form) return;
  for (const el of form.querySelectorAll('input, button')) el.disabled = busy;
}

// Empties a refused field and marks it for a moment.
export function _lockMarkInvalid(input) {
  if (!input) return;
  input.value = '';
  input.classList.add('field-invalid');
  setTimeout(() => input.classList.remove('field-invalid'), _LOCK_INVALID_MS);
  try {
    input.focus();
  } catch (_) {
    // Focus is a convenience.
  }
}

// One unlock attempt from a lock-screen form: busy while it runs, the data
// shown on success, the read error said here. Resolves with the result the
// caller still has to answer, or null when nothing is left to say.
async function _runUnlock(formId, attempt, what) {
  _unlockBusy = true;
  _lockFieldBusy(formId, true);
  let result;
  try {
    result = await attempt();
  } catch (e) {
    console.error(`[lock] ${what} failed`, e);
    result = false;
  } finally {
    _unlockBusy = false;
  }
  if (result === true) {
    await _afterUnlock();
    return null;
  }
  _lockFieldBusy(formId, false);
  if (result === 'read-error') {
    _pageToast(_pageT('lock.read_error'), 'err');
    return null;
  }
  return result;
}

export async function onUnlockPassword(ev) {
  if (ev) ev.preventDefault();
  const input = document.getElementById('lock-password');
  const password = input ? input.value : '';
  if (!password || _unlockBusy) return;
  const result = await _runUnlock('lock-form', () => unlockWithPassword(password), 'unlock');
  if (result === null) return;
  _lockMarkInvalid(input);
  _pageToast(_pageT('lock.pw_wrong'), 'err');
}

export async function onUnlockRecovery(ev) {
  if (ev) ev.preventDefault();
  const input = document.getElementById('lock-recovery');
  const key = input ? input.value.trim() : '';
  if (!key || _unlockBusy) return;
  const result = await _runUnlock('lock-rk-form', () => unlockWithRecovery(key), 'recovery unlock');
  if (result === null) return;
  if (result === 'no-rk') {
    _pageToast(_pageT('rk.none_for_vault'), 'err');
    return;
  }
  _lockMarkInvalid(input);
  _pageToast(_pageT('rk.wrong'), 'err');
}

// ---- the erase after a forgotten password

export function _lockReloadPage() {
  try {
    window.location.reload();
  } catch (_) {
    // The next start is clean anyway.
  }
}

// Deletes every stored copy of the data and starts the page afresh. When
// the data file survives (another program holds it), the message says so
// and the page still starts afresh once it has been shown: the memory holds
// nothing any more, and the next start finds whatever is left on disk.
export const _LOCK_RESET_MESSAGE_MS = 2400;

export async function resetLockData() {
  if (_resetBusy) return false;
  _resetBusy = true;
  try {
    let gone;
    try {
      gone = await vaultStorage.remove();
    } catch (e) {
      console.error('[lock] removing the vault failed', e);
      gone = false;
    }
    if (!gone) _pageToast(_pageT('danger.reset_file_error'), 'err');
    try {
      await _clearLastImportBackup();
    } catch (_) {
      // Removed by the next import at the latest.
    }
    storage.remove(_vaultKey('corrupt'));
    _lockClearData();
    state.isEncrypted = false;
    state.locked = false;
    state.view = 'invoices';
    if (gone) _lockReloadPage();
    else setTimeout(() => _lockReloadPage(), _LOCK_RESET_MESSAGE_MS);
    return gone;
  } finally {
    _resetBusy = false;
  }
}

// ---- the lock screen

export function setLockResetStep(step) {
  const n = Number(step);
  state._lockResetStep = _LOCK_STEPS.includes(n) ? n : 0;
  _pageRender();
}

function _capsSet(el, on) {
  el.dataset.on = on ? '1' : '0';
  el.style.visibility = on ? 'visible' : 'hidden';
}

// The caps-lock notice under the password field, on key down and key up.
export function capsHintCheck(e) {
  const el = document.getElementById('lock-caps');
  if (!el || !e) return;
  const key = e.key;
  let show = null;
  if (key === 'CapsLock') {
    if (e.type === 'keydown' && !e.repeat) show = el.dataset.on !== '1';
  } else if (typeof key === 'string' && [...key].length === 1 && key.toLowerCase() !== key.toUpperCase()) {
    const lower = key === key.toLowerCase();
    show = (lower && Boolean(e.shiftKey)) || (!lower && !e.shiftKey);
  } else if (typeof e.getModifierState === 'function') {
    show = Boolean(e.getModifierState('CapsLock'));
  }
  if (show !== null) _capsSet(el, show);
}

export function capsHintHide() {
  const el = document.getElementById('lock-caps');
  if (el) _capsSet(el, false);
}

function _lockLangSelect() {
  const codes = i18nLangCodes();
  const options = codes
    .map((code) => `<option value="${attr(code)}"${code === state.lang ? ' selected' : ''}>` + `${escapeHtml(I18N[code]['lang.name'])}</option>`)
    .join('');
  return `<select class="lock-lang" aria-label="${attr(t('lang.app'))}" onchange="changeLang(this.value)">${options}</select>`;
}

function _lockStepPassword() {
  return `<h1 id="lock-dialog-title" class="lock-title font-serif">${escapeHtml(t('lock.pw_title'))}</h1>
<p class="lock-hint">${escapeHtml(t('lock.pw_hint'))}</p>
<form id="lock-form" class="lock-form" onsubmit="onUnlockPassword(event)" autocomplete="off">
<input id="lock-password" class="lock-input lock-masked" type="text" placeholder="••••••••" autocomplete="off" autocapitalize="off" autocorrect="off" spellcheck="false" aria-label="${attr(t('lock.pw_title'))}" onkeydown="capsHintCheck(event)" onkeyup="capsHintCheck(event)" onblur="capsHintHide()">
<div id="lock-caps" class="lock-caps" data-on="0" aria-live="polite" style="visibility:hidden">${lucide('alertTriangle', 12)}<span>${escapeHtml(t('lock.caps_on'))}</span></div>
<button type="submit" class="btn btn-ink lock-submit">${escapeHtml(t('lock.pw_unlock'))} →</button>
</form>
<div class="lock-row">
<button type="button" class="lock-link" onclick="setLockResetStep(3)">${escapeHtml(t('lock.forgot'))}</button>
${_lockLangSelect()}
</div>
<p class="lock-note">${escapeHtml(t('lock.pw_norecovery'))}</p>`;
}

function _lockStepRecovery() {
  return `<h1 id="lock-dialog-title" class="lock-title font-serif">${escapeHtml(t('rk.unlock_title'))}</h1>
<p class="lock-hint">${escapeHtml(t('rk.unlock_hint'))}</p>
<form id="lock-rk-form" class="lock-form" onsubmit="onUnlockRecovery(event)" autocomplete="off">
<input id="lock-recovery" class="lock-input lock-input-rk font-mono" type="text" placeholder="XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-X" autocomplete="off" autocapitalize="characters" autocorrect="off" spellcheck="false" aria-label="${attr(t('rk.unlock_title'))}">
<button type="submit" class="btn btn-ink lock-submit">${escapeHtml(t('rk.unlock_btn'))} →</button>
</form>
<div class="lock-row">
<button type="button" class="lock-link" onclick="setLockResetStep(0)">← ${escapeHtml(t('common.back'))}</button>
<button type="button" class="lock-link lock-link-quiet" onclick="setLockResetStep(1)">${escapeHtml(t('rk.dont_have'))}</button>
</div>`;
}

function _lockStepWarning() {
  return `<div class="lock-box lock-box-warn">
<div id="lock-dialog-title" class="lock-box-label">${lucide('alertTriangle', 13)}<span>${escapeHtml(t('lock.reset_step_label'))}</span></div>
<p class="lock-box-text">${escapeHtml(t('lock.reset_warning_1'))}</p>
</div>
<p class="lock-question">${escapeHtml(t('lock.reset_question_1'))}</p>
<p class="lock-hint">${escapeHtml(t('lock.reset_backup_hint'))}</p>
<div class="lock-actions">
<button type="button" class="btn btn-ghost" onclick="setLockResetStep(0)">${escapeHtml(t('common.cancel'))}</button>
<button type="button" class="btn btn-ink" onclick="setLockResetStep(2)">${escapeHtml(t('lock.reset_continue'))}</button>
</div>`;
}

function _lockStepFinal() {
  return `<div class="lock-box lock-box-danger">
<div id="lock-dialog-title" class="lock-box-label">${lucide('alertTriangle', 13)}<span>${escapeHtml(t('lock.reset_step_final'))}</span></div>
<p class="lock-box-text">${escapeHtml(t('lock.reset_warning_2'))}</p>
</div>
<p class="lock-question">${escapeHtml(t('lock.reset_question_2'))}</p>
<div class="lock-actions">
<button type="button" class="btn btn-ghost" onclick="setLockResetStep(0)">${escapeHtml(t('common.cancel'))}</button>
<button type="button" class="btn btn-danger" onclick="resetLockData()">${escapeHtml(t('lock.reset_confirm_btn'))}</button>
</div>`;
}

// The input of the step shown takes the focus once the markup exists (the
// lock screen is drawn without the after-render pass).
function _lockFocusSoon() {
  setTimeout(() => {
    try {
      const el = document.getElementById('lock-password') || document.getElementById('lock-recovery');
      if (el && document.activeElement !== el && !el.disabled) el.focus();
    } catch (_) {
      // Focus is a convenience.
    }
  }, 0);
}

export function renderLockScreen() {
  const step = _LOCK_STEPS.includes(state._lockResetStep) ? state._lockResetStep : 0;
  let body;
  if (step === 3) body = _lockStepRecovery();
  else if (step === 1) body = _lockStepWarning();
  else if (step === 2) body = _lockStepFinal();
  else body = _lockStepPassword();
  if (step === 0 || step === 3) _lockFocusSoon();
  return `<div class="lock-screen">
<div class="lock-card${step === 1 || step === 2 ? ' lock-card-reset' : ''}" data-lock-step="${step}">
<div class="lock-brand">${tarnelWordmark(40)}</div>
<div class="lock-icon" aria-hidden="true">${lucide('lock', 18)}</div>
${body}
</div>
</div>`;
}

registerShellScreen('lock', { render: () => renderLockScreen() });
