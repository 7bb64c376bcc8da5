// Locking the window: the lock screen shows at once, the transient state
// that may hold decrypted values goes, the print-preview windows close, and
// the keys and the data are cleared once the saves queued before the lock
// have been written with them.

import { featuresDropTransient } from '../core/features.js';
import { _pageRender } from '../core/page-calls.js';
import { emptyVaultInto } from '../base/vault-schema.js';
import { state } from '../core/state.js';
import { cryptoMod } from '../core/crypto-mod.js';
import { _closePrintPreviewWindows } from '../documents/print-preview.js';
import { _lockPending, _setLockPending } from './unlocking.js';
import { _saveEnqueue } from '../core/save-queue.js';

// The longest a lock waits for the saves queued before it.
export const _LOCK_DRAIN_MAX_MS = 15000;

// Counts the locks, so that a late clearing belongs to its own lock only.
let _lockSeq = 0;

// Stops the inactivity lock's timer (at a lock, and before it starts afresh).
export function _stopInactivityTimer() {
  if (state._lockTimer) clearTimeout(state._lockTimer);
  state._lockTimer = null;
}

// Transient state that may hold decrypted values: views, drafts, dialogs,
// wizards and searches, as each feature declares them, and the page's own.
export function _lockDropTransient() {
  featuresDropTransient(state);
  // An open question counts as answered no, so that nothing waits on it.
  const question = state._confirm;
  state._confirm = null;
  if (question && question.onCancel) {
    try {
      question.onCancel();
    } catch (_) {
      /* the lock goes on */
    }
  }
  state._lastImportBackup = null;
  state.view = 'invoices';
  // What is drawn outside the render loop.
  try {
    const root = document.getElementById('modal-root');
    if (root) root.innerHTML = '';
    const toastEl = document.getElementById('toast');
    if (toastEl) {
      toastEl.textContent = '';
      toastEl.style.opacity = '0';
    }
  } catch (_) {
    // Nothing drawn there.
  }
}

// Forgets the keys and the data. Never throws.
export function _lockClearData() {
  try {
    cryptoMod.clearKeys();
  } catch (e) {
    console.error('[lock] clearing the keys failed', e);
  }
  state.password = null;
  state._dek = null;
  state._wraps = null;
  state._kdfIter = null;
  emptyVaultInto(state);
  // A seal or draft that arrived while the saves ran goes too.
  _lockDropTransient();
}

// Locks the window: the lock screen shows at once; the keys and data are
// cleared once the saves queued before the lock have been written with
// them, so no save is lost and none runs without its key. A write that
// hangs does not keep the keys in memory (nor the unlock waiting) beyond
// _LOCK_DRAIN_MAX_MS. Resolves when the memory is clear (false when
// protection is off).
export function lockApp() {
  if (!state.isEncrypted) return Promise.resolve(false);
  if (_lockPending) return _lockPending;
  if (state.locked) return Promise.resolve(true);
  _stopInactivityTimer();
  state.locked = true;
  state._lockResetStep = 0;
  _lockDropTransient();
  // Each print-preview window holds the decrypted vault: they close too.
  try {
    Promise.resolve(_closePrintPreviewWindows()).catch(() => {});
  } catch (e) {
    console.warn('[lock] could not close the print windows', e);
  }
  _pageRender();
  const seq = ++_lockSeq;
  // Only this lock, and only while it lasts: a late run after an unlock or
  // a later lock does nothing.
  const clear = () => {
    if (seq === _lockSeq && state.locked) _lockClearData();
  };
  const queued = _saveEnqueue(clear);
  let timer = null;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => {
      console.warn('[lock] the saves did not finish in time; clearing the keys now');
      resolve();
    }, _LOCK_DRAIN_MAX_MS);
  });
  const pending = Promise.race([queued, limit])
    .catch((e) => {
      console.error('[lock] failed', e);
    })
    .then(() => {
      clearTimeout(timer);
      clear();
      _setLockPending(null);
      return true;
    });
  _setLockPending(pending);
  return pending;
}
