// Restoring all data from a full-data backup or a complete .dozov file, with
// one undo record for the one undo routine, and deleting all data.
//
// A restore changes nothing until the file has been opened, read and
// normalised: any error puts every collection back as it was. This device's
// own sync state is never taken from the file. A protected backup restored
// into an unprotected installation stays protected: protection is switched
// on with the password the user has just typed for it, before anything of
// the data reaches the disk.

import { featuresDropTransient } from '../core/features.js';
import { _clearLastImportBackup, _saveLastImportBackup, _undoNewRecord } from '../core/import-undo.js';
import { VAULT_DATA_FIELDS, _STATE_COLLECTIONS, emptyVaultInto } from '../base/vault-schema.js';
import { state } from '../core/state.js';
import { normalizeData } from '../core/vault-load.js';
import { saveState } from '../core/vault-save.js';
import { _vaultKey, storage, vaultStorage } from '../core/vault-storage.js';
import { changeLang, i18nLangCodes, t } from '../shell/i18n.js';
import { askConfirm, confirmDialog, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { cryptoMod } from '../core/crypto-mod.js';
import { turnProtectionOn } from '../protection/password.js';
import { _backupCopy, _backupIsObject, removeDiskBackups } from '../backup/backup-file.js';
import { dozovDamage, dozovDamageText } from '../clients/import-readers.js';

const RESTORE_MAX_BYTES = 20 * 1024 * 1024;
const _RESTORE_FIELDS = VAULT_DATA_FIELDS;
// Private-key members that a .dozov configuration may carry: the signing key
// moves to another computer only through the client import.
const _RESTORE_CONFIG_OMIT = Object.freeze(['bizPrivKey', 'bizPrivKeyJwk', 'bizPrivKeyEnc']);

function _restoreClearInput(input) {
  try {
    if (input) input.value = '';
  } catch (_) {
    // A field that cannot be cleared is chosen again all the same.
  }
}

function _restoreReadText(file) {
  if (typeof file.text === 'function') return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('the file could not be read'));
    reader.readAsText(file, 'utf-8');
  });
}

// The password of an encrypted backup, asked in the in-app modal with a
// masked field; null when cancelled or left empty.
function _restoreAskPassword() {
  return new Promise((resolve) => {
    askConfirm({
      title: t('backup.restore'),
      message: t('backup.import_pw_prompt'),
      confirmLabel: t('common.continue'),
      input: { type: 'password' },
      onConfirm: (value) => resolve(typeof value === 'string' && value !== '' ? value : null),
      onCancel: () => resolve(null),
    });
  });
}

// An encrypted backup opened: { plaintext, password } with the password
// typed for it (null when the keys in memory opened it), or null after a
// message.
async function _restoreOpen(text) {
  try {
    return { plaintext: await cryptoMod.openCurrent(text), password: null };
  } catch (_) {
    // Not under the keys in memory: an older password's backup, or one
    // brought into an unprotected installation.
  }
  const password = await _restoreAskPassword();
  if (password === null) {
    toast(t('backup.import_cancelled'), 'err');
    return null;
  }
  try {
    return { plaintext: (await cryptoMod.open(text, password)).plaintext, password };
  } catch (_) {
    toast(t('backup.import_pw_wrong'), 'err');
    return null;
  }
}

// The collections a .dozov file brings, or null for a clients-only file.
function _restoreFromDozov(payload) {
  if (!Array.isArray(payload.invoices) && !_backupIsObject(payload.config)) return null;
  const list = (v) => (Array.isArray(v) ? v : []);
  const data = {
    config: _backupIsObject(payload.config) ? payload.config : null,
    clients: list(payload.clients),
    invoices: list(payload.invoices),
    services: list(payload.services),
  };
  const acc = payload.accounting;
  if (_backupIsObject(acc)) {
    data.accounts = list(acc.accounts);
    data.journal = list(acc.journal);
    data.openings = acc.openings || null;
    data.budget = _backupIsObject(acc.budget) ? acc.budget : {};
    data.journalMeta = _backupIsObject(acc.journalMeta) ? acc.journalMeta : null;
  }
  return data;
}

function _restoreIsBackup(data) {
  if (!_backupIsObject(data)) return false;
  if (_backupIsObject(data.config)) return true;
  return _STATE_COLLECTIONS.some((k) => Array.isArray(data[k]));
}

// Puts the file's data into the state. `protect` is true when the data is
// to be protected once applied, though the installation is not yet.
function _restoreApply(data, protect) {
  if (_backupIsObject(data.config)) {
    const cfg = _backupCopy(data.config);
    for (const key of _RESTORE_CONFIG_OMIT) delete cfg[key];
    if (!state.isEncrypted && !protect) delete cfg._syncSeal;
    // The file's recovery key does not open the protection switched on
    // here, which makes a recovery key of its own.
    if (protect) delete cfg.recoveryKeyAt;
    // The sync state belongs to this installation, never to the file.
    const ownSync = _backupIsObject(state.config) ? state.config.sync : undefined;
    delete cfg.sync;
    if (ownSync !== undefined) cfg.sync = ownSync;
    state.config = cfg;
  }
  // The services below: an empty list in the file keeps the ones here.
  for (const key of _STATE_COLLECTIONS) {
    if (key !== 'services' && Array.isArray(data[key])) state[key] = data[key];
  }
  if (Object.prototype.hasOwnProperty.call(data, 'openings')) {
    const op = data.openings;
    state.openings = op && (typeof op !== 'object' || Object.keys(op).length > 0) ? op : null;
  }
  if (_backupIsObject(data.budget)) state.budget = data.budget;
  if (_backupIsObject(data.journalMeta)) state.journalMeta = data.journalMeta;
  if (Array.isArray(data.services) && data.services.length > 0) {
    state.services = data.services;
  } else if (Array.isArray(data.services) && Array.isArray(state.services)) {
    console.log('[import] backup has empty services[] — keeping ' + state.services.length + ' existing services');
  } else if (!Array.isArray(state.services)) {
    state.services = [];
  }
}

// Replaces all data by the backup text `text` of the file `fileName`.
// Resolves true when the data was replaced.
async function restoreBackupText(text, fileName) {
  const before = {};
  for (const key of _RESTORE_FIELDS) before[key] = state[key];
  let plain = text;
  // The password that protects the restored data, when the backup was
  // protected and this installation is not.
  let protectWith = null;
  if (cryptoMod.isEncrypted(text)) {
    const opened = await _restoreOpen(text);
    if (opened === null) return false;
    plain = opened.plaintext;
    if (!state.isEncrypted && opened.password) protectWith = opened.password;
  }
  let lang = null;
  let undo;
  try {
    let data;
    try {
      data = JSON.parse(plain);
    } catch (e) {
      // A .dozov file cut off or broken says so, with what could be read.
      const damage = dozovDamage(plain);
      if (damage) {
        toast(dozovDamageText(damage), 'err');
        render();
        return false;
      }
      throw e;
    }
    if (_backupIsObject(data) && data.magic === 'DOZOV' && _backupIsObject(data.payload)) {
      data = _restoreFromDozov(data.payload);
      if (data === null) {
        toast(t('backup.dozov_clients_only'), 'err');
        render();
        return false;
      }
    }
    if (!_restoreIsBackup(data)) throw new Error('no backup data in the file');
    undo = _undoNewRecord('json-backup', fileName, ['clients', 'invoices', 'config', 'services', 'accounting']);
    _restoreApply(data, protectWith !== null);
    if (typeof data.lang === 'string' && i18nLangCodes().includes(data.lang)) lang = data.lang;
    normalizeData();
  } catch (e) {
    for (const key of _RESTORE_FIELDS) state[key] = before[key];
    console.error('Import failed, state restored', e);
    toast(t('settings.invalid_file'), 'err');
    render();
    return false;
  }
  let ok;
  if (protectWith) {
    // Protection first, with the undo record in place so that it is written
    // encrypted as well: nothing of the data reaches the disk in clear.
    state._lastImportBackup = undo;
    ok = await turnProtectionOn(protectWith);
  }
  // The language next: its switch saves, and nothing may reach the disk
  // before the data has passed.
  if (lang && lang !== state.lang) changeLang(lang);
  if (!protectWith) {
    await _saveLastImportBackup(undo);
    ok = await saveState();
  }
  if (ok !== false) toast(t(protectWith ? 'backup.imported_protected' : 'settings.imported'), 'ok');
  render();
  return true;
}

// The restore from the change event of the Backup tab's file input.
export function importData(event) {
  const input = event && event.target;
  const file = input && input.files && input.files[0];
  if (!file) return;
  if (file.size > RESTORE_MAX_BYTES) {
    toast(t('settings.import_too_large'), 'err');
    _restoreClearInput(input);
    return;
  }
  askConfirm({
    title: t('settings.import_confirm_title'),
    // The undo is the client list's button for undoing the last import.
    message: t('settings.import_confirm_body', { btn: t('import.undo_btn') }),
    confirmLabel: t('common.continue'),
    danger: true,
    onConfirm: () => _restoreRun(file, input),
    onCancel: () => _restoreClearInput(input),
  });
}

async function _restoreRun(file, input) {
  let text;
  try {
    text = await _restoreReadText(file);
  } catch (e) {
    console.error('Import failed, state restored', e);
    toast(t('settings.invalid_file'), 'err');
    return false;
  } finally {
    _restoreClearInput(input);
  }
  return restoreBackupText(text, file.name);
}

// ---- delete all data

export function askResetAll() {
  confirmDialog(t('settings.reset_confirm'), () => {
    resetAllData();
  });
}

// Empties every collection and the stored vault. The backup time stamps,
// the language and the protection state in memory stay; the disk backups go
// with the data. Resolves true when nothing of the data is left on disk.
export async function resetAllData() {
  emptyVaultInto(state);
  // Screens, drafts, wizards and dialogs that held the data go with it.
  featuresDropTransient(state);
  state._confirm = null;
  state._configDirty = false;
  state._pendingUpdate = null;
  state._showUpdateModal = false;
  try {
    await _clearLastImportBackup();
  } catch (_) {
    state._lastImportBackup = null;
  }
  storage.remove(_vaultKey('corrupt'));
  let gone;
  try {
    gone = await vaultStorage.remove();
  } catch (e) {
    console.error('[backup] removing the vault failed', e);
    gone = false;
  }
  const backupsGone = await removeDiskBackups();
  state.view = 'invoices';
  if (gone === false) toast(t('danger.reset_file_error'), 'err');
  else if (!backupsGone) toast(t('danger.reset_file_error'), 'err');
  else toast(t('toast.data_cleared'), 'ok');
  render();
  return gone !== false && backupsGone;
}
