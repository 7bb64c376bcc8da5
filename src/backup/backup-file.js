// The full-data backup file: every collection of the vault and a copy of the
// configuration in one JSON object, written by the manual backup and by the
// periodic disk backups, read by the restore. While the vault is protected
// the file holds the encrypted envelope of that text instead, and nothing is
// ever written in clear; the disk backups already in `backups` are encrypted
// when protection is switched on and removed with all the data.

import { _hostFs } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { VAULT_DATA_FIELDS, vaultFieldValue } from '../base/vault-schema.js';
import { _vaultBase, _vaultIsEnvelope, _vaultRandom8, _vaultRenameOpts, _vaultWriteTemp } from '../core/vault-storage.js';
import { cryptoMod } from '../core/crypto-mod.js';

const BACKUP_FORMAT_VERSION = 3;
const BACKUPS_FOLDER = 'backups';
// A disk backup, and the temporary file of one being written.
const _BACKUP_FILE_RE = /\.tbk$/i;
const _BACKUP_TEMP_RE = /^\..*\.tbk\.tmp-[0-9a-z]+$/i;

export function _backupCopy(v) {
  return JSON.parse(JSON.stringify(v));
}

export function _backupIsObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The backup object of the live state, members in the file's order. The
// manual form carries the interface language.
export function buildFullBackup({ manual = false } = {}) {
  let config = null;
  if (_backupIsObject(state.config)) {
    config = _backupCopy(state.config);
    delete config.lockPinHash;
    delete config.bizKey;
    if (!state.isEncrypted) delete config._syncSeal;
  }
  const data = {};
  for (const field of VAULT_DATA_FIELDS) data[field] = vaultFieldValue(field, state[field]);
  data.config = config;
  if (manual) data.lang = state.lang;
  data.exportedAt = new Date().toISOString();
  data.version = BACKUP_FORMAT_VERSION;
  return data;
}

// The text encrypted with the keys in memory; throws when there are none or
// the result is no envelope.
export async function _backupEncrypt(text) {
  const env = await cryptoMod.encryptCurrent(text);
  if (!_vaultIsEnvelope(env)) throw new Error('encryption gave no envelope');
  return env;
}

function _backupHasKey() {
  return !state.locked && (Boolean(state._dek) || Boolean(state.password));
}

// The content of the next disk backup (compact, without the language), or
// null to write nothing: no data yet, or a protected vault whose keys are
// not in memory or whose encryption failed.
export async function diskBackupPayload() {
  if (!state || !_backupIsObject(state.config)) return null;
  const text = JSON.stringify(buildFullBackup());
  if (!state.isEncrypted) return text;
  if (!_backupHasKey()) return null;
  try {
    return await _backupEncrypt(text);
  } catch (e) {
    console.warn('[backup] encrypt failed — skipping (never write plaintext)', e);
    return null;
  }
}

// The names of the disk backups and of the temporary files left by writes.
async function _backupFolderEntries(fs) {
  let entries;
  try {
    entries = await fs.readDir(BACKUPS_FOLDER, _vaultBase(fs));
  } catch (_) {
    // No folder: no backups.
    return { backups: [], temps: [] };
  }
  const names = (Array.isArray(entries) ? entries : []).filter((e) => e && e.isFile && typeof e.name === 'string').map((e) => e.name);
  return {
    backups: names.filter((n) => _BACKUP_FILE_RE.test(n)),
    temps: names.filter((n) => _BACKUP_TEMP_RE.test(n)),
  };
}

async function _backupRemove(fs, name) {
  try {
    await fs.remove(BACKUPS_FOLDER + '/' + name, _vaultBase(fs));
    return true;
  } catch (e) {
    console.warn('[backup] could not remove ' + name, e);
    return false;
  }
}

// Encrypts every disk backup that is still in clear, once the vault is
// protected: each through a temporary file renamed over the old one, so
// that no backup is lost on the way. Leftover temporary files go.
export async function reencryptDiskBackups() {
  const fs = _hostFs();
  if (!fs || !state.isEncrypted || !_backupHasKey()) return;
  const { backups, temps } = await _backupFolderEntries(fs);
  for (const name of temps) await _backupRemove(fs, name);
  for (const name of backups) {
    const path = BACKUPS_FOLDER + '/' + name;
    const temp = BACKUPS_FOLDER + '/.' + name + '.tmp-' + _vaultRandom8();
    try {
      const text = await fs.readTextFile(path, _vaultBase(fs));
      if (_vaultIsEnvelope(text)) continue;
      await _vaultWriteTemp(fs, temp, await _backupEncrypt(text));
      await fs.rename(temp, path, _vaultRenameOpts(fs));
    } catch (e) {
      console.warn('[backup] could not encrypt ' + name, e);
      try {
        await fs.remove(temp, _vaultBase(fs));
      } catch (_) {
        // No temporary file was made.
      }
    }
  }
}

// Removes the temporary files that interrupted disk backups left behind.
// The start calls this once a vault is in hand; a print window leaves them,
// as the main window may be writing a backup (print windows write none).
// In the main window at its start no backup is being written.
export async function removeStrayBackupTemps() {
  try {
    if (String(window.location.hash || '').startsWith('#print-preview/')) return;
  } catch (_) {
    return;
  }
  const fs = _hostFs();
  if (!fs || typeof fs.remove !== 'function') return;
  const { temps } = await _backupFolderEntries(fs);
  for (const name of temps) await _backupRemove(fs, name);
}

// Removes every disk backup (delete all data); true when none is left.
export async function removeDiskBackups() {
  const fs = _hostFs();
  if (!fs) return true;
  const { backups, temps } = await _backupFolderEntries(fs);
  let all = true;
  for (const name of [...temps, ...backups]) all = (await _backupRemove(fs, name)) && all;
  return all;
}
