// Password management: turning protection on, changing and removing the
// password, the recovery key (made, shown once, copied, printed), the new
// password forced after a recovery unlock, the strength meter, and the
// protection section of the Security tab.
//
// Every check of a secret is cryptographic; the only text comparison is the
// current-password field of the change and remove forms against the
// password in memory.

import { attr, copyText, escapeHtml, fmtDate } from '../core/helpers.js';
import { _UNDO_FILE, _UNDO_LS_KEY, _clearLastImportBackup, _saveLastImportBackup } from '../core/import-undo.js';
import { _hostFs, _pageRender, _pageT, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { storage } from '../core/vault-storage.js';
import { lucide } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { askConfirm } from '../shell/modals.js';
import { PBKDF2_ITER_V2, cryptoMod, generateRecoveryKey, normalizeRecoveryKey } from '../core/crypto-mod.js';
import { reencryptDiskBackups } from '../backup/backup-file.js';
import { LOCK_MINUTES_DEFAULT, _lockMinutesOf, resetInactivityTimer } from './lock.js';

const PASSWORD_MIN_LENGTH = 8;
// The minute choices of the inactivity lock.
const LOCK_MINUTE_CHOICES = [5, 10, 15, 30, 60];

// ---- the strength meter

// One point each: at least 8 characters, at least 12, lower and upper case,
// a digit, a character outside A-Z, a-z and 0-9.
export function _pwStrengthPoints(pw) {
  const s = typeof pw === 'string' ? pw : '';
  let points = 0;
  if (s.length >= 8) points++;
  if (s.length >= 12) points++;
  if (/[a-z]/.test(s) && /[A-Z]/.test(s)) points++;
  if (/[0-9]/.test(s)) points++;
  if (/[^A-Za-z0-9]/.test(s)) points++;
  return points;
}

// Width in percent, colour and label key of the meter for a password.
function _pwStrength(pw) {
  const points = _pwStrengthPoints(pw);
  const width = Math.min(100, 20 * points);
  if (points <= 2) return { points, width, color: '#b91c1c', label: 'sec.pw_weak' };
  if (points === 3) return { points, width, color: '#b97a05', label: 'sec.pw_ok' };
  return { points, width, color: '#2f6e3a', label: 'sec.pw_strong' };
}

function _pwMeterHtml(inputId) {
  return (
    `<div class="pw-meter" data-meter-for="${attr(inputId)}" aria-live="polite">` +
    '<div class="pw-meter-track"><div class="pw-meter-bar" style="width:0%"></div></div>' +
    '<span class="pw-meter-label"></span></div>'
  );
}

// Repaints the meter that belongs to a new-password field.
export function updatePwMeter(input) {
  if (!input || !input.id) return;
  const meter = document.querySelector(`[data-meter-for="${input.id}"]`);
  if (!meter) return;
  const bar = meter.querySelector('.pw-meter-bar');
  const label = meter.querySelector('.pw-meter-label');
  const value = String(input.value || '');
  if (!value) {
    if (bar) bar.style.width = '0%';
    if (label) label.textContent = '';
    return;
  }
  const s = _pwStrength(value);
  if (bar) {
    bar.style.width = s.width + '%';
    bar.style.background = s.color;
  }
  if (label) {
    label.textContent = t(s.label);
    label.style.color = s.color;
  }
}

// ---- keys and wraps

// The iteration count of new wraps. Every wrap of an envelope is opened with
// its one count (kdf.iter): while the envelope keeps wraps made under
// another count (the recovery key, devices), new ones use that count too,
// or the kept wraps would no longer open.
function _wrapIterations() {
  const w = state._wraps;
  const kept = w && typeof w === 'object' && (w.rk || (w.dev && Object.keys(w.dev).length));
  const iter = state._kdfIter;
  if (kept && Number.isInteger(iter) && iter !== PBKDF2_ITER_V2) return iter;
  return PBKDF2_ITER_V2;
}

// Rewrites the import-undo snapshot in the vault's current form: encrypted
// while protected, so that it is never left in clear beside the vault.
async function _protectRewriteUndo() {
  try {
    if (state._lastImportBackup) {
      await _saveLastImportBackup(state._lastImportBackup);
    } else if (state.isEncrypted) {
      await _clearLastImportBackup();
    }
  } catch (e) {
    console.warn('[protection] rewriting the undo snapshot failed', e);
  }
}

// Removes the stored copies of the undo snapshot (its file and its
// local-storage copy) and keeps the one in memory.
async function _protectDropUndoCopies() {
  const fs = _hostFs();
  if (fs && typeof fs.remove === 'function') {
    try {
      if (await fs.exists(_UNDO_FILE, { baseDir: fs.BaseDirectory.AppData })) {
        await fs.remove(_UNDO_FILE, { baseDir: fs.BaseDirectory.AppData });
      }
    } catch (e) {
      console.warn('[protection] removing the plain undo snapshot failed', e);
    }
  }
  storage.remove(_UNDO_LS_KEY);
}

// Wraps the data key under a new password (a data key is made when there is
// none) and writes the vault encrypted. The recovery and device wraps stay.
// Resolves with the save's result.
export async function setPassword(newPassword) {
  if (typeof newPassword !== 'string' || newPassword === '') throw new Error('the password is empty');
  const wasPlain = !state.isEncrypted;
  if (!state._dek) state._dek = cryptoMod.generateDek();
  const iter = _wrapIterations();
  const pw = await cryptoMod.wrapDek(state._dek, newPassword, iter);
  const wraps = { ...(state._wraps && typeof state._wraps === 'object' ? state._wraps : {}) };
  wraps.pw = pw;
  wraps.pwAt = Date.now();
  state._wraps = wraps;
  state._kdfIter = iter;
  state.password = newPassword;
  state.isEncrypted = true;
  let ok;
  if (wasPlain) {
    // The undo snapshot always matches the vault beside it: a plain one is
    // never left beside the encrypted vault, nor an encrypted one beside the
    // plain vault (a kill between the two writes). Its plain copies go
    // first, the vault is written, then the snapshot again, encrypted; a
    // kill in between loses only the snapshot (the page keeps it in memory).
    await _protectDropUndoCopies();
    ok = await saveState();
    if (ok !== false) await _protectRewriteUndo();
  } else {
    // The data key stays: the snapshot is rewritten first, as the vault is.
    await _protectRewriteUndo();
    ok = await saveState();
  }
  // Disk backups written in clear before protection was on are encrypted too.
  if (ok !== false) await reencryptDiskBackups();
  if (ok !== false && wasPlain) await _protectReplaceWebStorage();
  return ok !== false;
}

// Replaces the web view's local storage by a copy of what it holds now, the
// vault's mirror an envelope already: the host removes the storage's files,
// the journal that still holds pages of the plain mirror among them, and
// the keys are written back. In a plain browser there is no such host.
async function _protectReplaceWebStorage() {
  const shell = window.__SHELL__;
  const win = shell && shell.window;
  if (!win || typeof win.clearLocalStorage !== 'function') return;
  let ls;
  try {
    ls = window.localStorage;
  } catch (_) {
    return;
  }
  const kept = [];
  try {
    for (let i = 0; i < ls.length; i++) {
      const key = ls.key(i);
      if (key !== null) kept.push([key, ls.getItem(key)]);
    }
    ls.clear();
  } catch (e) {
    console.warn('[protection] reading the local storage failed', e);
  }
  try {
    await win.clearLocalStorage();
  } catch (e) {
    console.warn('[protection] clearing the local storage failed', e);
  }
  for (const [key, value] of kept) {
    if (value !== null && !storage.set(key, value)) console.warn('[protection] a local-storage key was not written back:', key);
  }
}

// Writes the vault in clear: the keys go, and with them the shared signing
// key pair, so that no private key stands in a plain vault. Resolves with
// the save's result.
async function removePassword() {
  try {
    cryptoMod.clearKeys();
  } catch (_) {
    // Cleared below in any case.
  }
  state.password = null;
  state._dek = null;
  state._wraps = null;
  state._kdfIter = null;
  state.isEncrypted = false;
  if (state.config) {
    state.config.recoveryKeyAt = null;
    delete state.config._syncSeal;
  }
  const ok = await saveState();
  try {
    if (state._lastImportBackup) {
      await _saveLastImportBackup(state._lastImportBackup);
    }
  } catch (e) {
    console.warn('[protection] rewriting the undo snapshot failed', e);
  }
  return ok !== false;
}

// Makes a new recovery key, wraps the data key under it and writes the vault;
// then the key is shown once. When the write fails, the previous recovery
// wrap stays in force and nothing is shown.
export async function _generateAndShowRecoveryKey() {
  if (!state._dek) throw new Error('no data key in memory');
  const key = generateRecoveryKey();
  const iter = _wrapIterations();
  const rk = await cryptoMod.wrapDek(state._dek, normalizeRecoveryKey(key), iter);
  const previousWraps = state._wraps;
  const previousAt = state.config ? state.config.recoveryKeyAt : undefined;
  const wraps = { ...(previousWraps && typeof previousWraps === 'object' ? previousWraps : {}) };
  wraps.rk = rk;
  wraps.rkAt = Date.now();
  state._wraps = wraps;
  state._kdfIter = iter;
  if (state.config) state.config.recoveryKeyAt = new Date().toISOString();
  const ok = await saveState();
  if (ok === false) {
    state._wraps = previousWraps;
    if (state.config && previousAt === undefined) delete state.config.recoveryKeyAt;
    else if (state.config) state.config.recoveryKeyAt = previousAt;
    throw new Error('the vault could not be written');
  }
  state._showRecoveryKey = key;
  return key;
}

// Turns protection on with `password`, as the Security tab does: the vault
// written encrypted, a recovery key made and shown once, the inactivity
// lock started. Resolves false when the encrypted vault could not be
// written.
export async function turnProtectionOn(password) {
  const ok = await setPassword(password);
  if (ok) {
    try {
      await _generateAndShowRecoveryKey();
    } catch (e) {
      console.error('[protection] the recovery key could not be made', e);
    }
  }
  resetInactivityTimer();
  return ok;
}

// ---- the recovery-key dialog

export function renderRecoveryKeyModal() {
  const key = state._showRecoveryKey;
  if (!key || state.locked) return '';
  return `<div class="prot-layer modal-bg" role="dialog" aria-modal="true" aria-labelledby="rk-modal-title">
<div class="prot-card" data-modal-content>
<div class="prot-eyebrow">${escapeHtml(t('sec.enc_eyebrow'))}</div>
<h2 id="rk-modal-title" class="prot-title font-serif">${escapeHtml(t('rk.modal_title'))}</h2>
<p class="prot-text">${escapeHtml(t('rk.modal_body'))}</p>
<div class="rk-key font-mono" id="rk-key">${escapeHtml(key)}</div>
<div class="rk-tools">
<button type="button" class="btn btn-ghost" onclick="copyRecoveryKey()">${lucide('copy', 14)}<span>${escapeHtml(t('rk.copy'))}</span></button>
<button type="button" class="btn btn-ghost" onclick="printRecoveryKey()">${lucide('printer', 14)}<span>${escapeHtml(t('rk.print'))}</span></button>
</div>
<div class="prot-notice prot-notice-amber">${lucide('alertTriangle', 14)}<span>${escapeHtml(t('rk.warn_once'))}</span></div>
<div class="prot-actions"><button type="button" class="btn btn-ink" onclick="dismissRecoveryKeyModal()" autofocus>${escapeHtml(t('rk.saved_btn'))}</button></div>
</div></div>`;
}

export async function copyRecoveryKey() {
  const key = state._showRecoveryKey;
  if (!key) return false;
  try {
    if (!(await copyText(key))) throw new Error('the clipboard refused the text');
    _pageToast(_pageT('rk.copied'), 'ok');
    return true;
  } catch (e) {
    console.error('[protection] copying the recovery key failed', e);
    _pageToast(_pageT('common.save_failed'), 'err');
    return false;
  }
}

// The sheet printed for the recovery key.
function _recoveryPrintDocument(key) {
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Tarnel</title><style>' +
    'body{font-family:Georgia,"Times New Roman",serif;color:#0e0e0c;margin:48px}' +
    '.brand{font-family:"DejaVu Sans Mono",monospace;font-size:11px;letter-spacing:.22em;text-transform:uppercase;color:#4a4a45}' +
    'h1{font-size:24px;font-weight:400;margin:14px 0 24px}' +
    '.key{font-family:"DejaVu Sans Mono",ui-monospace,monospace;font-size:20px;letter-spacing:.06em;padding:16px 18px;border:1px solid #0e0e0c;display:inline-block}' +
    'p{font-family:Arial,Helvetica,sans-serif;font-size:12px;line-height:1.55;color:#4a4a45;max-width:460px;margin-top:24px}' +
    '</style></head><body>' +
    '<div class="brand">Tarnel</div>' +
    `<h1>${escapeHtml(t('rk.modal_title'))}</h1>` +
    `<div class="key">${escapeHtml(key)}</div>` +
    `<p>${escapeHtml(t('rk.print_note'))}</p>` +
    '</body></html>'
  );
}

// The host opens no windows of a page's own: there the sheet is printed from
// a hidden frame of the window.
function _printInFrame(html) {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.style.position = 'fixed';
  frame.style.width = '0';
  frame.style.height = '0';
  frame.style.border = '0';
  frame.style.right = '0';
  frame.style.bottom = '0';
  document.body.appendChild(frame);
  const doc = frame.contentDocument;
  if (!doc || !frame.contentWindow) {
    frame.remove();
    throw new Error('no frame to print from');
  }
  doc.open();
  doc.write(html);
  doc.close();
  frame.contentWindow.focus();
  frame.contentWindow.print();
  // The frame holds the key: it goes once the print dialog has taken it.
  setTimeout(() => frame.remove(), 1000);
}

export function printRecoveryKey() {
  const key = state._showRecoveryKey;
  if (!key) return false;
  try {
    const html = _recoveryPrintDocument(key);
    const inHost = Boolean(window.__SHELL__ && window.__SHELL__.core);
    const win = inHost ? null : window.open('', '_blank', 'width=600,height=400');
    if (win && win.document) {
      win.document.open();
      win.document.write(html);
      win.document.close();
      win.focus();
      win.onafterprint = () => win.close();
      win.print();
    } else {
      _printInFrame(html);
    }
    return true;
  } catch (e) {
    console.error('[protection] printing the recovery key failed', e);
    _pageToast(_pageT('common.save_failed'), 'err');
    return false;
  }
}

export function dismissRecoveryKeyModal() {
  state._showRecoveryKey = null;
  _pageRender();
}

export async function onRegenerateRecoveryKey() {
  const run = async () => {
    try {
      await _generateAndShowRecoveryKey();
    } catch (e) {
      console.error('[protection] the recovery key could not be made', e);
      _pageToast(_pageT('common.save_failed'), 'err');
    }
    _pageRender();
  };
  const has = Boolean(state._wraps && state._wraps.rk);
  if (!has) return run();
  askConfirm({
    title: t('rk.regen_title'),
    message: t('rk.regen_confirm'),
    confirmLabel: t('rk.regen_btn'),
    danger: false,
    onConfirm: run,
  });
  return undefined;
}

// ---- the new password after a recovery unlock

export function renderForcePasswordModal() {
  if (!state._forcePasswordReset || state.locked) return '';
  return `<div class="prot-layer modal-bg" role="dialog" aria-modal="true" aria-labelledby="force-pw-title">
<div class="prot-card" data-modal-content>
<div class="prot-eyebrow">${escapeHtml(t('sec.enc_eyebrow'))}</div>
<h2 id="force-pw-title" class="prot-title font-serif">${escapeHtml(t('rk.newpw_title'))}</h2>
<p class="prot-text">${escapeHtml(t('rk.newpw_body'))}</p>
<form id="force-pw-form" class="prot-form" onsubmit="onForcedPasswordReset(event)" autocomplete="off">
${_pwField('force-pw-new', 'sec.password_new', { meter: true, autofocus: true })}
${_pwField('force-pw-confirm', 'sec.password_confirm')}
<div class="prot-actions"><button type="submit" class="btn btn-ink">${escapeHtml(t('rk.newpw_btn'))}</button></div>
</form>
</div></div>`;
}

export function _fieldValue(id) {
  const el = document.getElementById(id);
  return el ? String(el.value) : '';
}

// The rules every new password meets; the message key of the first broken
// one, or null.
export function _newPasswordProblem(pw, confirm) {
  if (pw.length < PASSWORD_MIN_LENGTH) return 'sec.password_min';
  if (pw !== confirm) return 'sec.password_match';
  return null;
}

let _protectBusy = false;

// Runs one protection change at a time, with its form's controls disabled.
async function _protectRun(formId, job) {
  if (_protectBusy) return;
  _protectBusy = true;
  const form = document.getElementById(formId);
  const controls = form ? Array.from(form.querySelectorAll('input, button, select')) : [];
  for (const el of controls) el.disabled = true;
  try {
    await job();
  } catch (e) {
    console.error('[protection] failed', e);
    _pageToast(_pageT('common.save_failed'), 'err');
  } finally {
    _protectBusy = false;
    for (const el of controls) el.disabled = false;
  }
}

export async function onForcedPasswordReset(ev) {
  if (ev) ev.preventDefault();
  const pw = _fieldValue('force-pw-new');
  const problem = _newPasswordProblem(pw, _fieldValue('force-pw-confirm'));
  if (problem) {
    _pageToast(_pageT(problem), 'err');
    return;
  }
  await _protectRun('force-pw-form', async () => {
    if (!(await setPassword(pw))) {
      // The modal stays: the vault on disk has no wrap of the new password.
      _pageToast(_pageT('common.save_failed'), 'err');
      return;
    }
    state._forcePasswordReset = false;
    _pageRender();
    _pageToast(_pageT('sec.password_changed'), 'ok');
  });
}

// ---- the protection section of the Security tab

function _syncEnabled() {
  try {
    const sync = window.Tarnel && window.Tarnel.Sync;
    if (sync) return Boolean(sync.isEnabled());
  } catch (_) {
    // Fall back to the stored switch.
  }
  return Boolean(state.config && state.config.sync && state.config.sync.enabled === true);
}

export function setEncSetupMode(mode) {
  state._encSetup = ['create', 'change', 'remove'].includes(mode) ? mode : null;
  _pageRender();
}

export async function onSetPassword(ev) {
  if (ev) ev.preventDefault();
  const pw = _fieldValue('sec-pw-new');
  const problem = _newPasswordProblem(pw, _fieldValue('sec-pw-confirm'));
  if (problem) {
    _pageToast(_pageT(problem), 'err');
    return;
  }
  let minutes = parseInt(_fieldValue('sec-lock-minutes'), 10);
  if (!Number.isFinite(minutes)) minutes = LOCK_MINUTES_DEFAULT;
  await _protectRun('sec-enc-form', async () => {
    if (state.config && minutes >= 1 && minutes <= 120) state.config.lockMinutes = minutes;
    const ok = await turnProtectionOn(pw);
    state._encSetup = null;
    _pageRender();
    _pageToast(_pageT(ok ? 'sec.password_set' : 'common.save_failed'), ok ? 'ok' : 'err');
  });
}

export async function onChangePassword(ev) {
  if (ev) ev.preventDefault();
  if (_fieldValue('sec-pw-current') !== state.password || !state.password) {
    _pageToast(_pageT('sec.password_wrong'), 'err');
    return;
  }
  const pw = _fieldValue('sec-pw-new');
  const problem = _newPasswordProblem(pw, _fieldValue('sec-pw-confirm'));
  if (problem) {
    _pageToast(_pageT(problem), 'err');
    return;
  }
  await _protectRun('sec-enc-form', async () => {
    const ok = await setPassword(pw);
    state._encSetup = null;
    _pageRender();
    _pageToast(_pageT(ok ? 'sec.password_changed' : 'common.save_failed'), ok ? 'ok' : 'err');
  });
}

export async function onRemovePassword(ev) {
  if (ev) ev.preventDefault();
  if (_fieldValue('sec-pw-current') !== state.password || !state.password) {
    _pageToast(_pageT('sec.password_wrong'), 'err');
    return;
  }
  if (_syncEnabled()) {
    _pageToast(_pageT('sec.remove_blocked_sync'), 'err');
    return;
  }
  await _protectRun('sec-enc-form', async () => {
    const ok = await removePassword();
    state._encSetup = null;
    resetInactivityTimer();
    _pageRender();
    _pageToast(_pageT(ok ? 'sec.password_removed' : 'common.save_failed'), ok ? 'ok' : 'err');
  });
}

export async function onChangeLockMinutes(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n < 1 || n > 120 || !state.config) return;
  state.config.lockMinutes = n;
  await saveState();
  resetInactivityTimer();
  _pageToast(_pageT('lock.minutes_updated'), 'ok');
}

export function _pwField(id, labelKey, { meter = false, autofocus = false, autocomplete = 'new-password' } = {}) {
  return `<div class="prot-field">
<label class="lbl" for="${attr(id)}">${escapeHtml(t(labelKey))}</label>
<input id="${attr(id)}" type="password" autocomplete="${attr(autocomplete)}" autocapitalize="off" spellcheck="false"${meter ? ' oninput="updatePwMeter(this)"' : ''}${autofocus ? ' autofocus' : ''}>
${meter ? _pwMeterHtml(id) : ''}
</div>`;
}

function _lockMinutesSelect(id, current, onchange) {
  const choices = LOCK_MINUTE_CHOICES.includes(current) ? LOCK_MINUTE_CHOICES : [...LOCK_MINUTE_CHOICES, current].sort((a, b) => a - b);
  const options = choices.map((m) => `<option value="${m}"${m === current ? ' selected' : ''}>${m} min</option>`).join('');
  return `<div class="prot-field prot-field-minutes">
<label class="lbl" for="${attr(id)}">${escapeHtml(t('lock.inactivity_minutes'))}</label>
<select id="${attr(id)}"${onchange ? ` onchange="${onchange}"` : ''}>${options}</select>
</div>`;
}

function _secWarn(key) {
  return `<div class="prot-notice prot-notice-red">${lucide('alertTriangle', 14)}<span>${escapeHtml(t(key))}</span></div>`;
}

function _secFormButtons(confirmKey, danger) {
  return `<div class="prot-actions">
<button type="button" class="btn btn-ghost" onclick="setEncSetupMode(null)">${escapeHtml(t('sec.enc_cancel'))}</button>
<button type="submit" class="btn ${danger ? 'btn-danger' : 'btn-ink'}">${escapeHtml(t(confirmKey))}</button>
</div>`;
}

function _secOffBody(mode) {
  if (mode !== 'create') {
    return `${_secWarn('sec.enc_warn')}
<div class="prot-actions prot-actions-start"><button type="button" class="btn btn-ink" onclick="setEncSetupMode('create')">${lucide('lock', 14)}<span>${escapeHtml(t('sec.enc_enable_btn'))}</span></button></div>`;
  }
  return `<form id="sec-enc-form" class="prot-form" onsubmit="onSetPassword(event)" autocomplete="off">
<div class="prot-grid">
${_pwField('sec-pw-new', 'sec.enc_pwd', { meter: true, autofocus: true })}
${_pwField('sec-pw-confirm', 'sec.enc_pwd_confirm', { meter: true })}
</div>
${_lockMinutesSelect('sec-lock-minutes', LOCK_MINUTES_DEFAULT, '')}
${_secWarn('sec.enc_warn')}
${_secFormButtons('sec.enc_confirm', false)}
</form>`;
}

function _secRecoveryBlock() {
  const at = state.config && typeof state.config.recoveryKeyAt === 'string' ? state.config.recoveryKeyAt : '';
  const status = at
    ? `<div class="prot-status prot-status-on">${lucide('check', 13)}<span>${escapeHtml(t('rk.status_on', { d: fmtDate(at.slice(0, 10)) }))}</span></div>`
    : `<div class="prot-status prot-status-bad">${lucide('alertTriangle', 13)}<span>${escapeHtml(t('rk.status_off'))}</span></div>`;
  const has = Boolean(state._wraps && state._wraps.rk);
  return `<div class="prot-rk">
<div class="prot-rk-head">${lucide('key', 15)}<span class="lbl prot-rk-label">${escapeHtml(t('rk.section_label'))}</span></div>
${status}
<p class="prot-help">${escapeHtml(t('rk.section_help'))}</p>
<div class="prot-actions prot-actions-start"><button type="button" class="btn btn-ghost" onclick="onRegenerateRecoveryKey()">${escapeHtml(t(has ? 'rk.regen_btn' : 'rk.gen_btn'))}</button></div>
</div>`;
}

function _secOnBody(mode) {
  if (mode === 'change') {
    return `<form id="sec-enc-form" class="prot-form" onsubmit="onChangePassword(event)" autocomplete="off">
${_pwField('sec-pw-current', 'sec.enc_current', { autofocus: true, autocomplete: 'current-password' })}
<div class="prot-grid">
${_pwField('sec-pw-new', 'sec.enc_pwd', { meter: true })}
${_pwField('sec-pw-confirm', 'sec.enc_pwd_confirm')}
</div>
${_secFormButtons('sec.enc_confirm', false)}
</form>`;
  }
  if (mode === 'remove') {
    return `<form id="sec-enc-form" class="prot-form" onsubmit="onRemovePassword(event)" autocomplete="off">
${_secWarn('sec.enc_remove_warn')}
${_pwField('sec-pw-current', 'sec.enc_current', { autofocus: true, autocomplete: 'current-password' })}
${_secFormButtons('sec.enc_remove_btn', true)}
</form>`;
  }
  const minutes = _lockMinutesOf(state.config);
  return `<div class="prot-row">
${_lockMinutesSelect('sec-lock-minutes', minutes, 'onChangeLockMinutes(this.value)')}
<button type="button" class="btn btn-ghost prot-lock-now" onclick="lockApp()">${lucide('lock', 14)}<span>${escapeHtml(t('lock.lock_now'))}</span></button>
</div>
<div class="prot-actions prot-actions-start">
<button type="button" class="btn btn-ghost" onclick="setEncSetupMode('change')">${escapeHtml(t('sec.enc_change_btn'))}</button>
<button type="button" class="btn btn-ghost prot-btn-danger" onclick="setEncSetupMode('remove')">${escapeHtml(t('sec.enc_remove_btn'))}</button>
</div>
${_secRecoveryBlock()}`;
}

// The protection section of the Security tab (src/app/security-tab.js).
export function renderProtectionSection() {
  const on = Boolean(state.isEncrypted);
  const mode = state._encSetup;
  const status = on
    ? `<div class="prot-status prot-status-on">${lucide('check', 14)}<span>${escapeHtml(t('sec.enc_status_on'))}</span></div>`
    : `<div class="prot-status prot-status-off">${lucide('shield', 14)}<span>${escapeHtml(t('sec.enc_status_off'))}</span></div>`;
  const body = on ? _secOnBody(mode === 'change' || mode === 'remove' ? mode : null) : _secOffBody(mode === 'create' ? mode : null);
  const section = `<section class="settings-section prot-section" id="sec-protection">
<div class="settings-section-head">
<div class="settings-section-eyebrow">${escapeHtml(t('sec.enc_eyebrow'))}</div>
<h2 class="settings-section-title">${escapeHtml(t('sec.enc_title'))}</h2>
<p class="settings-section-hint">${escapeHtml(t('sec.enc_help'))}</p>
</div>
<div class="card prot-panel">
${status}
${body}
</div>
</section>`;
  return section;
}
