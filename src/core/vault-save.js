// Saving: every change of data ends in saveState(), which turns the calls into
// strictly ordered, atomic writes of the whole vault, encrypted when
// protection is on, and makes every failure visible until a save succeeds.
// Another window's change is reloaded in place; when that is impossible this
// window stops saving and asks the user to reload.

import { createWindowSlicer } from '../base/primitives.js';
import { featuresDirty } from './features.js';
import { escapeHtml } from './helpers.js';
import { _pageRender, _pageT, _pageToast } from './page-calls.js';
import { vaultRecordOf } from '../base/vault-schema.js';
import { state } from './state.js';
import { _adoptVaultData, normalizeData } from './vault-load.js';
import { _saveEnqueue, _saveQueued } from './save-queue.js';
import { _vaultIsEnvelope, _vaultKey, storage, vaultStorage } from './vault-storage.js';
import { cryptoMod } from './crypto-mod.js';
import { jsonTextInSlices } from './slices.js';

// Waits between another window's change and the reload, and between checks
// while the user is still editing.
const _SAVE_EXTERNAL_DELAY_MS = 400;
const _SAVE_EDITING_RECHECK_MS = 2500;

let _saveExternalTimer = null;
// What the last completed save wrote to the file: the text, the revision
// it was written under, and the protection it was written with.
let _saveLast = null;

export function _serializeVault() {
  return JSON.stringify(vaultRecordOf(state));
}

// The same text in slices that give the window its turns; the lists are
// taken as they are when it starts.
function _serializeVaultInSlices(slice) {
  return jsonTextInSlices(vaultRecordOf(state), slice);
}

function _saveMarkFailed() {
  const was = state._saveFailed === true;
  state._saveFailed = true;
  // The banner shows at once, not only at the user's next action.
  if (!was) _pageRender();
}

// What went wrong with a write, from the host's error text: the system's
// error number where it gives one, else its words.
function _saveFailureKind(error) {
  const text = String(error || '');
  const code = /\(os error (\d+)\)/.exec(text);
  const n = code ? Number(code[1]) : NaN;
  if (n === 28 || n === 122 || /no space left|quota exceeded/i.test(text)) return 'no_space';
  if (n === 30 || /read-only file system/i.test(text)) return 'read_only';
  if (n === 13 || n === 1 || /permission denied|operation not permitted/i.test(text)) return 'no_permission';
  if (n === 21 || n === 20 || /not a regular file|symbolic link|is a directory/i.test(text)) return 'not_a_file';
  return 'other';
}

// The full path of vault.json, for the messages that name it, once known.
let _saveVaultPath = 'vault.json';
async function _saveLearnVaultPath() {
  try {
    const dir = await window.__SHELL__.path.appDataDir();
    if (typeof dir === 'string' && dir) _saveVaultPath = dir.replace(/\/+$/, '') + '/vault.json';
  } catch (_) {
    // The messages name the file without its folder.
  }
}

// The message of a failed file write: what happened, naming the file. In a
// plain browser (no error text from a host) local storage refused.
function _saveFailureText(error) {
  if (error === null || error === undefined) return _pageT('save_quota_failed');
  const kind = _saveFailureKind(error);
  const key = 'save.failed_' + kind;
  return _pageT(key).replace('{file}', _saveVaultPath).replace('{error}', String(error));
}

// Shows that the data did not reach the disk: the message and the banner,
// which keeps the reason.
function _saveReportFailure(error) {
  const text = _saveFailureText(error);
  state._saveFailReason = text;
  _pageToast(text, 'err');
  _saveMarkFailed();
}

// At the start: a data folder that takes no file is reported at once, not
// at the first save. In order with the saves.
export async function _saveCheckDataFolder() {
  if (!vaultStorage.available() || state._corruptDataDetected) return;
  await _saveLearnVaultPath();
  let error = null;
  try {
    error = await vaultStorage.checkWritable();
  } catch (e) {
    error = String((e && e.message) || e);
  }
  if (error) {
    console.warn('[vault] the data folder cannot be written', error);
    _saveReportFailure(error);
  }
}

function _saveAfterWrite(ok) {
  if (!ok) {
    _saveReportFailure(vaultStorage.available() ? vaultStorage._lastError || '' : null);
    return false;
  }
  state._saveFailReason = null;
  if (typeof state.lang === 'string' && state.lang) storage.set(_vaultKey('lang'), state.lang);
  if (state._saveFailed) {
    state._saveFailed = false;
    _pageRender();
  }
  try {
    const sync = window.Tarnel && window.Tarnel.Sync;
    if (sync) Promise.resolve(sync.scheduleSync('save')).catch(() => {});
  } catch (_) {
    // The sync catches up at its next pass.
  }
  return true;
}

// `sliced`: the vault's text and its encryption are made in slices, so that
// the save holds the window for no long task (the sync's saves of a large
// vault). The file written is the same.
async function _saveRun({ sliced = false } = {}) {
  // A locked window holds no data: a save would write the emptied state over
  // the encrypted vault. While a lock waits for the saves queued before it,
  // the keys are still in memory and those saves are written with them.
  if (state.locked && !state._dek && !state.password) return true;
  _saveLast = null;
  // The damaged text is in quarantine; the empty state must not replace it.
  if (state._corruptDataDetected) return false;
  if (state._externalChange) {
    console.warn('Refusing save: data changed in another window');
    return false;
  }
  // With sync on, the edits being saved get their clocks now: an edit keeps
  // the time it was made, whenever the next pass comes.
  try {
    const sync = window.Tarnel && window.Tarnel.Sync;
    if (sync && typeof sync.stampEdits === 'function') await sync.stampEdits();
  } catch (e) {
    console.warn('[sync] the edits were not stamped', e);
  }
  const slice = sliced ? createWindowSlicer() : null;
  const text = slice ? await _serializeVaultInSlices(slice) : _serializeVault();
  if (state.isEncrypted) {
    if (!state._dek && !state.password) {
      console.warn('Refusing to save: encrypted vault with no in-memory key');
      return false;
    }
    let envelope;
    try {
      envelope = slice ? await cryptoMod.encryptCurrent(text, slice) : await cryptoMod.encryptCurrent(text);
      // Whatever goes to disk for a protected vault is an envelope.
      if (!_vaultIsEnvelope(envelope)) throw new Error('encryption gave no envelope');
    } catch (e) {
      console.error('Encrypt-on-save failed', e);
      _pageToast(_pageT('save_encrypt_failed'), 'err');
      _saveMarkFailed();
      return false;
    }
    return _saveRemember(text, _saveAfterWrite(await vaultStorage.write(envelope)));
  }
  return _saveRemember(text, _saveAfterWrite(await vaultStorage.write(text)));
}

export function saveState(opts) {
  return _saveEnqueue(() => _saveRun(opts)).then(
    (ok) => ok,
    (e) => {
      console.error('Save failed', e);
      _saveMarkFailed();
      return false;
    },
  );
}

function _saveRemember(text, ok) {
  _saveLast =
    ok && vaultStorage._diskMode ? { text, rev: storage.get(_vaultKey('rev')), encrypted: state.isEncrypted === true, dek: state._dek || null } : null;
  return ok;
}

// Whether the vault file holds the state as it is now: the last save
// completed and wrote this very state with the current protection, no save
// is queued or has failed since, and no other window has written the file.
export function vaultSavedAsIs() {
  const last = _saveLast;
  if (!last || _saveQueued > 0 || state.locked || state._saveFailed || state._externalChange || state._corruptDataDetected) return false;
  if (!vaultStorage._diskMode || storage.get(_vaultKey('rev')) !== last.rev) return false;
  if ((state.isEncrypted === true) !== last.encrypted || (state._dek || null) !== last.dek) return false;
  return _serializeVault() === last.text;
}

// ---- the save-health banner

export function renderSaveHealthBanner() {
  let colour;
  let text;
  let label;
  let action;
  if (state._externalChange) {
    colour = '#7f1d1d';
    text = _pageT('save.external_change');
    label = _pageT('save.reload');
    action = 'reloadDataInPlace()';
  } else if (state._saveFailed) {
    colour = '#92400e';
    text = _pageT('save.failed_banner') + (state._saveFailReason ? ' ' + state._saveFailReason : '');
    label = _pageT('save.retry');
    action = 'retrySave()';
  } else {
    return '';
  }
  return (
    '<div class="no-print" role="alert" data-save-health style="background:' +
    colour +
    ';color:#fff;display:flex;align-items:center;justify-content:space-between;gap:16px;' +
    'padding:10px 20px;font-size:13px;line-height:1.4">' +
    '<span>' +
    escapeHtml(text) +
    '</span>' +
    '<button type="button" class="btn" onclick="' +
    action +
    '" style="flex:none;background:#fff;color:' +
    colour +
    ';border:0;padding:6px 14px;font-weight:600">' +
    escapeHtml(label) +
    '</button>' +
    '</div>'
  );
}

export async function retrySave() {
  const ok = await saveState();
  if (ok) _pageToast(_pageT('save.retry_ok'), 'ok');
  _pageRender();
}

// ---- another window's change

// Reads the stored vault again and adopts it in place. Keys, lock state and
// the current view stay.
async function reloadVaultFromDisk() {
  try {
    const text = await vaultStorage.read();
    if (!text) return false;
    let plain = text;
    if (_vaultIsEnvelope(text)) {
      if (state.locked || (!state._dek && !state.password)) return false;
      const opened = await cryptoMod.openCurrent(text);
      plain = typeof opened === 'string' ? opened : opened && opened.plaintext;
      if (typeof plain !== 'string') throw new Error('decryption gave no text');
    }
    _adoptVaultData(JSON.parse(plain));
    normalizeData();
    return true;
  } catch (e) {
    console.error('[vault] reload failed', e);
    return false;
  }
}

export async function reloadDataInPlace() {
  const ok = await reloadVaultFromDisk();
  state._externalChange = !ok;
  if (ok) _pageToast(_pageT('save.retry_ok'), 'ok');
  _pageRender();
}

function _saveArmExternal(ms) {
  if (_saveExternalTimer !== null) clearTimeout(_saveExternalTimer);
  _saveExternalTimer = setTimeout(_saveExternalFire, ms);
}

async function _saveExternalFire() {
  _saveExternalTimer = null;
  // The user's typing is never replaced under their hands.
  if (featuresDirty()) {
    _saveArmExternal(_SAVE_EDITING_RECHECK_MS);
    return;
  }
  // Changes that never reached the disk live only in this window: a reload
  // would throw them away unseen, and a retry would write over the other
  // window's change. Stop saving and let the user decide.
  if (state._saveFailed) {
    console.warn('[vault] another window changed the vault while this one holds unsaved changes; not reloading');
    state._externalChange = true;
    _pageRender();
    return;
  }
  const ok = await reloadVaultFromDisk();
  state._externalChange = !ok;
  _pageRender();
}

// Several writes in a row (a sync pass writes more than once) give one
// reaction.
export function _onExternalVaultChange() {
  _saveArmExternal(_SAVE_EXTERNAL_DELAY_MS);
}
