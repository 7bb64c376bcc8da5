// Two safety nets of the persistence layer: the "undo last import" record
// (its shape, and the copy kept on disk for seven days, encrypted whenever
// the vault is), and the screen shown instead of everything else when the
// stored vault exists but cannot be read.

import { browserDownload, escapeHtml } from './helpers.js';
import { _hostFs, _pageConfirm, _pageRender, _pageT, _pageToast } from './page-calls.js';
import { state } from './state.js';
import {
  _VAULT_CORRUPT,
  _VAULT_FILE,
  _vaultBase,
  _vaultExists,
  _vaultIsEnvelope,
  _vaultKey,
  _vaultRenameOpts,
  _vaultWriteWhole,
  storage,
  vaultStorage,
} from './vault-storage.js';
import { cryptoMod } from './crypto-mod.js';

export const _UNDO_FILE = '_last_import_undo.json';
export const _UNDO_LS_KEY = 'tarnel-v2:lastImportUndo';
const _UNDO_TTL_MS = 7 * 24 * 3600 * 1000;
const _UNDO_KIND = 'last-import-undo';
const _CORRUPT_DOWNLOAD_NAME = 'tarnel-dati-danneggiati.json';

// ---- the record
// The one undo of the last import of any kind (state._lastImportBackup):
// a client import, a bank statement ("camt"), a Banana or bexio migration,
// the restore of a backup ("json-backup"). A record holds timestamp,
// fileName and format, and is
//   bank statement  { applied: [{ id, prevStatus, prevPaidAt, prevPaidVia,
//                   prevPaidRef, prevPaidAmount, prevCamtFps }],
//                   appliedCount, snapshot, snapshotInvoices }
//   selective       any of addedClientIds, changedClients, addedInvoiceIds,
//                   addedJournalIds, addedAccountNumbers, addedOpeningKeys
//                   as a list: what the import added or overwrote goes
//   full            snapshot, snapshotInvoices, snapshotServices: the
//                   collections come back whole
// and any record may carry snapshotConfig and snapshotAccounting, which come
// back too.

// The member of a record that holds each part of the data as it was before
// the import.
export const _UNDO_SNAPSHOTS = Object.freeze({
  clients: 'snapshot',
  invoices: 'snapshotInvoices',
  services: 'snapshotServices',
  config: 'snapshotConfig',
  accounting: 'snapshotAccounting',
});
const _UNDO_SELECTIVE_KEYS = Object.freeze([
  'addedClientIds',
  'changedClients',
  'addedInvoiceIds',
  'addedJournalIds',
  'addedAccountNumbers',
  'addedOpeningKeys',
]);
// An invoice's payment fields and the members of a bank statement's entry
// that hold them as they were.
export const _UNDO_PAID_FIELDS = Object.freeze([
  ['paidAt', 'prevPaidAt'],
  ['paidVia', 'prevPaidVia'],
  ['paidRef', 'prevPaidRef'],
  ['paidAmount', 'prevPaidAmount'],
  ['receipts', 'prevReceipts'],
]);

export function _undoCopy(v) {
  return JSON.parse(JSON.stringify(v));
}

// A copy of a part of the data as it is now (see _UNDO_SNAPSHOTS).
function _undoSnapshotOf(part) {
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const list = (v) => _undoCopy(Array.isArray(v) ? v : []);
  const copyOrNull = (v) => (v === null || v === undefined ? null : _undoCopy(v));
  if (part === 'config') return copyOrNull(state.config);
  if (part === 'accounting') {
    return {
      accounts: list(state.accounts),
      journal: list(state.journal),
      openings: copyOrNull(state.openings),
      budget: _undoCopy(isObj(state.budget) ? state.budget : {}),
      journalMeta: copyOrNull(state.journalMeta),
    };
  }
  return list(state[part]);
}

// Puts into a record copies of the parts of the data named, as they are now.
export function _undoTakeSnapshots(rec, parts) {
  for (const part of parts) rec[_UNDO_SNAPSHOTS[part]] = _undoSnapshotOf(part);
  return rec;
}

// A new record of an import of `format` from `fileName`, holding the parts
// of the data named as they are before it.
export function _undoNewRecord(format, fileName, parts = []) {
  return _undoTakeSnapshots({ timestamp: Date.now(), fileName, format }, parts);
}

// A bank statement's entry for an invoice it marks paid: its status and
// payment fields as they are now.
export function _undoPaidEntry(inv) {
  const entry = { id: inv.id, prevStatus: inv.status || 'open' };
  for (const [field, prev] of _UNDO_PAID_FIELDS) entry[prev] = inv[field] === undefined || inv[field] === null ? null : _undoCopy(inv[field]);
  entry.prevCamtFps = Array.isArray(inv.camtFps) ? inv.camtFps.slice() : null;
  return entry;
}

// The record of the last import, or null.
export function _undoRecord() {
  const rec = state._lastImportBackup;
  return rec && typeof rec === 'object' ? rec : null;
}

export function _undoIsSelective(rec) {
  return _UNDO_SELECTIVE_KEYS.some((k) => Array.isArray(rec[k]));
}

export function _undoIsCamt(rec) {
  return rec.format === 'camt' && Array.isArray(rec.applied);
}

// What the undo does to clients and invoices: the numbers of records it
// removes (those a selective import added) and of those it restores
// (overwritten clients, invoices a bank statement marked paid, the
// collections of a full record), each as [clients, invoices].
export function _undoEffects(rec) {
  const len = (v) => (Array.isArray(v) ? v.length : 0);
  if (rec.format === 'camt') {
    return { removed: [0, 0], restored: [0, Array.isArray(rec.applied) ? rec.applied.length : Number(rec.appliedCount) || 0] };
  }
  if (_undoIsSelective(rec)) {
    return { removed: [len(rec.addedClientIds), len(rec.addedInvoiceIds)], restored: [len(rec.changedClients), 0] };
  }
  return { removed: [0, 0], restored: [len(rec[_UNDO_SNAPSHOTS.clients]), len(rec[_UNDO_SNAPSHOTS.invoices])] };
}

// ---- the copy on disk

function _undoHasKey() {
  return Boolean(state._dek) || Boolean(state.password);
}

function _undoCrypto(op) {
  try {
    return Boolean(cryptoMod[op]);
  } catch (_) {
    // No crypto module in this window.
    return false;
  }
}

export async function _saveLastImportBackup(snapshot) {
  try {
    // The undo works in this page whatever happens below.
    state._lastImportBackup = snapshot;
    let text = JSON.stringify({ kind: _UNDO_KIND, ts: Date.now(), data: snapshot });
    if (state.isEncrypted) {
      // Never a plain snapshot beside an encrypted vault.
      if (state.locked || !_undoHasKey()) return;
      try {
        if (!_undoCrypto('encryptCurrent')) throw new Error('the crypto module is not available');
        text = await cryptoMod.encryptCurrent(text);
        if (!_vaultIsEnvelope(text)) throw new Error('encryption gave no envelope');
      } catch (e) {
        console.warn('[undo] encrypt failed, not persisting', e);
        return;
      }
    }
    const fs = _hostFs();
    if (fs) {
      try {
        // Through a temporary file renamed over the old one: a kill on the
        // way leaves the earlier record whole, never an empty file.
        await _vaultWriteWhole(fs, _UNDO_FILE, text);
        // The file is the copy that counts; an older local-storage copy must
        // not outlive it (it may be in clear from before protection was on).
        storage.remove(_UNDO_LS_KEY);
        return;
      } catch (e) {
        console.warn('[undo] could not write ' + _UNDO_FILE, e);
        // The older record on disk would be read before the copy below.
        try {
          if (typeof fs.remove === 'function') await fs.remove(_UNDO_FILE, _vaultBase(fs));
        } catch (_) {
          // There was none.
        }
      }
    }
    storage.set(_UNDO_LS_KEY, text);
  } catch (e) {
    console.warn('[undo] save failed', e);
  }
}

export async function _clearLastImportBackup() {
  try {
    state._lastImportBackup = null;
    const fs = _hostFs();
    if (fs && typeof fs.remove === 'function') {
      try {
        await fs.remove(_UNDO_FILE, _vaultBase(fs));
      } catch (_) {
        // No file to remove.
      }
    }
    storage.remove(_UNDO_LS_KEY);
  } catch (e) {
    console.warn('[undo] clear failed', e);
  }
}

// The stored record's text: the file's, else the local-storage copy's;
// null when there is none. An existing file that cannot be read or is empty
// gives "" (a record is there but holds nothing usable).
async function _undoStoredText() {
  const fs = _hostFs();
  if (fs && typeof fs.readTextFile === 'function') {
    let text = null;
    try {
      text = await fs.readTextFile(_UNDO_FILE, _vaultBase(fs));
    } catch (_) {
      let there = false;
      try {
        there = typeof fs.exists === 'function' && Boolean(await fs.exists(_UNDO_FILE, _vaultBase(fs)));
      } catch (_) {
        // Taken as no file.
      }
      if (there) return '';
    }
    if (typeof text === 'string') return text;
  }
  const kept = storage.get(_UNDO_LS_KEY);
  return typeof kept === 'string' ? kept : null;
}

// A stored record that cannot be read (empty, cut short, an envelope that
// does not open) is left where it is and the user is told: the last import
// may not be undoable, which is not the same as nothing to undo.
function _undoReportUnreadable(why) {
  console.warn('[undo] the stored record cannot be read: ' + why);
  _pageToast(_pageT('import.undo_unreadable'), 'err');
}

export async function _loadLastImportBackup() {
  try {
    if (state._lastImportBackup) return;
    let text = await _undoStoredText();
    if (text === null) return;
    if (text === '') {
      _undoReportUnreadable('the record is empty');
      return;
    }

    if (_vaultIsEnvelope(text)) {
      // At start with a protected vault; the unlock calls this again.
      if (state.locked || !_undoHasKey()) return;
      try {
        if (!_undoCrypto('openCurrent')) throw new Error('the crypto module is not available');
        const opened = await cryptoMod.openCurrent(text);
        text = typeof opened === 'string' ? opened : opened && opened.plaintext;
        if (typeof text !== 'string') throw new Error('decryption gave no text');
      } catch (e) {
        console.warn('[undo] decrypt failed', e);
        _undoReportUnreadable('its envelope does not open');
        return;
      }
    }

    let env;
    try {
      env = JSON.parse(text);
    } catch (_) {
      _undoReportUnreadable('the record is no JSON');
      return;
    }
    const fresh =
      env && typeof env === 'object' && env.kind === _UNDO_KIND && typeof env.ts === 'number' && Number.isFinite(env.ts) && Date.now() - env.ts < _UNDO_TTL_MS;
    if (fresh) {
      state._lastImportBackup = env.data === undefined ? null : env.data;
    } else {
      await _clearLastImportBackup();
    }
  } catch (e) {
    console.warn('[undo] load failed', e);
  }
}

// ---- damaged-data screen

export function renderCorruptNotice() {
  return (
    '<div class="min-h-screen flex items-center justify-center p-6" style="background:var(--bg,#f6f4ef)">' +
    '<div class="card" role="alert" style="max-width:560px;width:100%;padding:32px;background:var(--bg-elev,#fbf9f4);' +
    'border:1px solid var(--line,#d9d6cd)">' +
    '<div class="font-mono" style="font-size:10px;letter-spacing:0.22em;text-transform:uppercase;color:var(--ink-mute,#6f6f6a)">' +
    escapeHtml('Tarnel') +
    '</div>' +
    '<h1 class="font-serif" style="font-size:28px;line-height:1.2;margin:12px 0 12px">' +
    escapeHtml(_pageT('recovery.title')) +
    '</h1>' +
    '<p style="font-size:14px;line-height:1.6;color:var(--ink-soft,#4a4a45);margin:0 0 24px">' +
    escapeHtml(_pageT('recovery.body')) +
    '</p>' +
    '<div style="display:flex;gap:8px;flex-wrap:wrap">' +
    '<button type="button" class="btn" onclick="corruptDownload()" style="background:var(--ink,#0e0e0c);' +
    'color:var(--bg,#f6f4ef);padding:10px 16px">' +
    escapeHtml(_pageT('recovery.download')) +
    '</button>' +
    '<button type="button" class="btn" onclick="corruptContinue()" style="border:1px solid var(--line,#d9d6cd);' +
    'padding:10px 16px">' +
    escapeHtml(_pageT('recovery.continue')) +
    '</button>' +
    '</div></div></div>'
  );
}

// The damaged text to offer: the local-storage copy, else the quarantined
// file, else the last vault text read.
async function _corruptText() {
  const kept = storage.get(_vaultKey('corrupt'));
  if (kept) return kept;
  const fs = _hostFs();
  if (fs && typeof fs.readTextFile === 'function') {
    try {
      if (await _vaultExists(fs, _VAULT_CORRUPT)) {
        const text = await fs.readTextFile(_VAULT_CORRUPT, _vaultBase(fs));
        if (text) return text;
      }
    } catch (e) {
      console.error('[vault] could not read ' + _VAULT_CORRUPT, e);
    }
  }
  return vaultStorage._cache || null;
}

export async function corruptDownload() {
  try {
    const text = await _corruptText();
    if (!text) {
      _pageToast(_pageT('lock.blob_empty'), 'err');
      return;
    }
    browserDownload(new Blob([text], { type: 'application/json' }), _CORRUPT_DOWNLOAD_NAME);
  } catch (e) {
    console.error('[vault] damaged-data download failed', e);
  }
}

// Moves the unreadable vault.json out of the way of the next save, keeping
// its bytes without reading them. An older quarantined file is never
// replaced: the new one then gets a name of its own. Raises when the file
// cannot be set aside.
async function _corruptSetAside() {
  const fs = _hostFs();
  if (!fs) return;
  if (!(await _vaultExists(fs, _VAULT_FILE))) return;
  if (typeof fs.rename !== 'function') throw new Error('the file service cannot rename files');
  let target = _VAULT_CORRUPT;
  if (await _vaultExists(fs, target)) target = 'vault.corrupt-' + Date.now() + '.json';
  await fs.rename(_VAULT_FILE, target, _vaultRenameOpts(fs));
  vaultStorage._primaryEmpty = false;
}

// Asked outside the render loop: while the flag is set, a render draws the
// damaged-data screen alone, and a question held in the state would never
// show.
export function corruptContinue() {
  _pageConfirm(_pageT('recovery.continue_warn'), _corruptContinueConfirmed, {
    title: _pageT('common.confirm'),
    confirmLabel: _pageT('recovery.continue'),
    danger: false,
  });
}

async function _corruptContinueConfirmed() {
  try {
    await _corruptSetAside();
  } catch (e) {
    // Starting empty now would let the first saves overwrite the damaged
    // file: the screen stays.
    console.error('[vault] could not set the damaged vault aside', e);
    _pageToast(
      _pageT(
        'recovery.continue_failed',
        'The damaged data file could not be set aside, so the app cannot start empty. Close other programs that may hold it and try again.',
      ),
      'err',
    );
    _pageRender();
    return;
  }
  state._corruptDataDetected = false;
  _pageRender();
}
