// Unlocking: the stored vault is read and opened again with the password or
// the recovery key, since a lock removes every decrypted value from memory;
// the unlock thereby proves the password. A read error is never taken for a
// wrong password.

import { _pageT, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { _adoptVaultData, _loadWriteBack, normalizeData } from '../core/vault-load.js';
import { saveState } from '../core/vault-save.js';
import { _vaultIsEnvelope, vaultStorage } from '../core/vault-storage.js';
import { cryptoMod } from '../core/crypto-mod.js';
import { registerPrintUnlock } from '../documents/print-preview.js';

// The clearing of a lock while it waits for the saves queued before it
// (locking.js records it); an unlock waits for it, so the clearing can
// never wipe a fresh unlock.
export let _lockPending = null;

export function _setLockPending(pending) {
  _lockPending = pending;
}

function _lockWipeBytes(bytes) {
  try {
    if (bytes && ArrayBuffer.isView(bytes)) new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength).fill(0);
  } catch (_) {
    // Nothing to wipe.
  }
}

// The state was just read from the stored vault: another window's change
// seen while locked is in it, and this window may save again.
function _unlockDone() {
  state.locked = false;
  state._externalChange = false;
}

// Opens one envelope text with the password and takes it into the state.
// Returns null when it does not open (wrong password or damaged data),
// else whether a version-1 vault was migrated and needs a save.
async function _unlockOpenEnvelope(text, password) {
  return _unlockAdoptOpened((cm) => cm.open(text, password), password);
}

// Adopts the vault of an envelope that `open(cryptoModule)` opens, with the
// keys and the password in memory: { migrate } when the keys must be
// written anew, null when it does not open (its data key is wiped).
async function _unlockAdoptOpened(open, password) {
  let opened = null;
  try {
    opened = await open(cryptoMod);
    _adoptVaultData(JSON.parse(opened.plaintext));
  } catch (_) {
    if (opened) _lockWipeBytes(opened.dek);
    return null;
  }
  normalizeData();
  state.isEncrypted = true;
  const migrate = await cryptoMod.adoptKeys(opened, password);
  state.password = password;
  _unlockDone();
  return { migrate: migrate === true };
}

// When the password wrap of an envelope was made (pwAt), or null when the
// envelope does not tell.
function _unlockPwWrapTime(text) {
  const obj = cryptoMod.parseEnc(text);
  const at = obj && obj.v === 2 && obj.w && typeof obj.w === 'object' ? obj.w.pwAt : undefined;
  return typeof at === 'number' && Number.isFinite(at) ? at : null;
}

// Unlocks with the password: true, false (wrong password or nothing that
// opens) or "read-error" (nothing could be read at all).
export async function unlockWithPassword(password) {
  if (_lockPending) await _lockPending;
  const text = await vaultStorage.read();
  if (!text) return vaultStorage._readError ? 'read-error' : false;

  if (!_vaultIsEnvelope(text)) {
    // Written in clear since the start, for example by a recovery write.
    try {
      _adoptVaultData(JSON.parse(text));
    } catch (_) {
      return false;
    }
    _unlockDone();
    state.isEncrypted = false;
    normalizeData();
    _pageToast(_pageT('settings.data_unencrypted_warn'), 'warn');
    return true;
  }

  const direct = await _unlockOpenEnvelope(text, password);
  if (direct) {
    if (direct.migrate) saveState();
    return true;
  }

  // A wrong password and damaged data look the same: try the other copies.
  // A copy whose password wrap is older than the primary's is a generation
  // from before a password change: the old password must not open it, nor
  // roll the vault back to it.
  const primaryAt = _unlockPwWrapTime(text);
  const candidates = await vaultStorage.readCandidatesOrNone(text);
  for (const c of candidates) {
    if (!_vaultIsEnvelope(c.content)) continue;
    if (primaryAt !== null) {
      const at = _unlockPwWrapTime(c.content);
      if (at === null || at < primaryAt) continue;
    }
    const rescued = await _unlockOpenEnvelope(c.content, password);
    if (!rescued) continue;
    console.warn('[vault] the primary copy does not open; unlocked from ' + c.src);
    vaultStorage.quarantine(text);
    // The copy goes back first: a migration's save must come after it.
    _loadWriteBack(c.content);
    if (rescued.migrate) saveState();
    return true;
  }
  return false;
}

// Unlocks with the recovery key: true, false, "read-error" or "no-rk" (the
// vault has no recovery wrap). The password stays unknown and a new one
// must be set.
export async function unlockWithRecovery(recoveryKey) {
  if (_lockPending) await _lockPending;
  const text = await vaultStorage.read();
  if (!text) return vaultStorage._readError ? 'read-error' : false;
  if (!_vaultIsEnvelope(text)) return false;
  const cm = cryptoMod;
  const obj = cm.parseEnc(text);
  if (!obj || obj.v !== 2 || !obj.w || typeof obj.w !== 'object' || !obj.w.rk) return 'no-rk';
  let opened = null;
  try {
    opened = await cm.openWithRecovery(text, recoveryKey);
    _adoptVaultData(JSON.parse(opened.plaintext));
  } catch (e) {
    if (opened) _lockWipeBytes(opened.dek);
    return e && e.code === 'no_rk' ? 'no-rk' : false;
  }
  normalizeData();
  state.isEncrypted = true;
  await cm.adoptKeys(opened, null);
  state.password = null;
  state._forcePasswordReset = true;
  _unlockDone();
  return true;
}

// A print window opens the vault it read with this window's unlock (each
// call reaches the unlock as it then stands).
registerPrintUnlock({
  adoptOpened: (open, password) => _unlockAdoptOpened(open, password),
  withPassword: (password) => unlockWithPassword(password),
});
