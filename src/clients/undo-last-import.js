// The one undo of the last import of any kind: the question above the
// client list, and the revert of the record (its shape is described in
// core/import-undo.js). Records deleted since the import are skipped.

import { _recordTombstone, escapeHtml } from '../core/helpers.js';
import {
  _UNDO_PAID_FIELDS,
  _UNDO_SNAPSHOTS,
  _clearLastImportBackup,
  _undoCopy,
  _undoEffects,
  _undoIsCamt,
  _undoIsSelective,
  _undoRecord,
} from '../core/import-undo.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { lucide } from '../shell/brand.js';
import { pluralCount, t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { goto, render } from '../shell/render.js';

// The numbers of clients and invoices that the undo touches.
export function getUndoCounts(rec) {
  const { removed, restored } = _undoEffects(rec || _undoRecord() || {});
  return { clients: removed[0] + restored[0], invoices: removed[1] + restored[1] };
}

export function askUndoLastImport() {
  if (!_undoRecord()) return;
  state._undoConfirming = true;
  if (state.view !== 'clients') goto('clients');
  else render();
}

export function cancelUndoLastImport() {
  state._undoConfirming = false;
  render();
}

// Removes the records whose ids are listed, each with its tombstone first.
function _undoRemoveIds(coll, ids) {
  const gone = new Set(ids.map(String));
  const list = Array.isArray(state[coll]) ? state[coll] : [];
  for (const r of list) if (r && gone.has(String(r.id))) _recordTombstone(r.id, coll);
  state[coll] = list.filter((r) => !(r && gone.has(String(r.id))));
}

// Replaces a collection by an earlier copy of it; the records that leave it
// get their tombstones, so that the sync does not bring them back.
function _undoReplace(coll, list) {
  const keep = new Set(list.filter((r) => r && typeof r === 'object').map((r) => String(r.id)));
  for (const r of Array.isArray(state[coll]) ? state[coll] : []) {
    if (r && typeof r === 'object' && !keep.has(String(r.id))) _recordTombstone(r.id, coll);
  }
  state[coll] = _undoCopy(list);
}

function _undoCamt(rec) {
  const invoices = Array.isArray(state.invoices) ? state.invoices : [];
  for (const entry of rec.applied) {
    if (!entry || typeof entry !== 'object') continue;
    const inv = invoices.find((x) => x && x.id === entry.id);
    if (!inv) continue;
    inv.status = entry.prevStatus || 'open';
    for (const [field, prev] of _UNDO_PAID_FIELDS) {
      if (entry[prev] === null || entry[prev] === undefined) delete inv[field];
      else inv[field] = _undoCopy(entry[prev]);
    }
    if (entry.prevCamtFps === null || entry.prevCamtFps === undefined) delete inv.camtFps;
    else inv.camtFps = Array.isArray(entry.prevCamtFps) ? entry.prevCamtFps.slice() : entry.prevCamtFps;
  }
}

function _undoSelective(rec) {
  if (Array.isArray(rec.addedClientIds)) _undoRemoveIds('clients', rec.addedClientIds);
  if (Array.isArray(rec.changedClients)) {
    const clients = Array.isArray(state.clients) ? state.clients : [];
    for (const old of rec.changedClients) {
      const at = old && typeof old === 'object' ? clients.findIndex((c) => c && c.id === old.id) : -1;
      if (at >= 0) clients[at] = _undoCopy(old);
    }
  }
  if (Array.isArray(rec.addedInvoiceIds)) _undoRemoveIds('invoices', rec.addedInvoiceIds);
  if (Array.isArray(rec.addedJournalIds) && rec.addedJournalIds.length) _undoRemoveIds('journal', rec.addedJournalIds);
  if (Array.isArray(rec.addedAccountNumbers) && rec.addedAccountNumbers.length) {
    const numbers = new Set(rec.addedAccountNumbers.map(String));
    for (const n of numbers) _recordTombstone('acct-' + n, 'accounts');
    state.accounts = (Array.isArray(state.accounts) ? state.accounts : []).filter((a) => !(a && numbers.has(String(a.number))));
  }
  const op = state.openings;
  if (Array.isArray(rec.addedOpeningKeys) && rec.addedOpeningKeys.length && op && typeof op === 'object' && op.balances && typeof op.balances === 'object') {
    for (const key of rec.addedOpeningKeys) delete op.balances[key];
    // No orphan opening date may hide the entries before it.
    if (Object.keys(op.balances).length === 0) state.openings = null;
  }
}

function _undoFull(rec) {
  for (const coll of ['clients', 'invoices', 'services']) {
    const list = rec[_UNDO_SNAPSHOTS[coll]];
    if (Array.isArray(list)) _undoReplace(coll, list);
  }
}

function _undoConfigAndBooks(rec) {
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const config = rec[_UNDO_SNAPSHOTS.config];
  if (isObj(config)) {
    // This device's own sync state stays what it is now.
    const sync = state.config && state.config.sync;
    state.config = _undoCopy(config);
    if (sync) state.config.sync = sync;
  }
  const acc = rec[_UNDO_SNAPSHOTS.accounting];
  if (!isObj(acc)) return;
  if (Array.isArray(acc.accounts)) _undoReplace('accounts', acc.accounts);
  if (Array.isArray(acc.journal)) _undoReplace('journal', acc.journal);
  const op = acc.openings;
  const hasBalances = isObj(op) && isObj(op.balances) && Object.keys(op.balances).length > 0;
  state.openings = hasBalances ? _undoCopy(op) : null;
  if (isObj(acc.budget)) state.budget = _undoCopy(acc.budget);
  if (isObj(acc.journalMeta)) state.journalMeta = _undoCopy(acc.journalMeta);
}

// Reverts the last import's record, then drops it.
export async function confirmUndoLastImport() {
  const rec = _undoRecord();
  if (!rec) {
    state._undoConfirming = false;
    render();
    return;
  }
  const camt = _undoIsCamt(rec);
  if (camt) _undoCamt(rec);
  else if (_undoIsSelective(rec)) _undoSelective(rec);
  else _undoFull(rec);
  _undoConfigAndBooks(rec);
  state._undoConfirming = false;
  // The screen shows the undone data at once; the record's file goes after
  // the save, so a crash in between leaves an undo that can run again, and
  // the user may already be elsewhere when the file is gone.
  state._lastImportBackup = null;
  saveState();
  toast(t('import.undo_done'), 'ok');
  goto(rec.format === 'camt' ? 'invoices' : 'clients');
  await _clearLastImportBackup();
}

// The amber question above the client list.
export function renderUndoConfirmBanner() {
  if (!state._undoConfirming || !_undoRecord()) return '';
  const { removed, restored } = _undoEffects(_undoRecord());
  const summary = ([clients, invoices]) => pluralCount(clients, 'plural.client') + (invoices > 0 ? ' · ' + pluralCount(invoices, 'plural.invoice') : '');
  const lines = [];
  if (removed[0] + removed[1] > 0) lines.push(t('import.undo_will_remove') + ': ' + summary(removed));
  if (restored[0] + restored[1] > 0) lines.push(t('import.undo_will_restore') + ': ' + summary(restored));
  if (!lines.length) lines.push(t('import.undo_will_remove') + ': ' + summary(removed));
  return `<div class="xfer-undo-banner no-print" role="alertdialog" aria-labelledby="undo-title">
<div class="xfer-undo-inner">${lucide('rotateCcw', 18)}<div class="xfer-undo-text">
<div id="undo-title" class="xfer-undo-title">${escapeHtml(t('import.undo_confirm_title'))}</div>
<div class="xfer-help">${escapeHtml(t('import.undo_confirm_help'))}</div>
${lines.map((line) => `<div class="xfer-undo-summary">${escapeHtml(line)}</div>`).join('')}</div>
<div class="xfer-undo-actions"><button type="button" class="btn btn-ghost" onclick="cancelUndoLastImport()">${escapeHtml(t('common.cancel'))}</button>
<button type="button" class="btn btn-ink" id="undo-confirm" onclick="confirmUndoLastImport()">${escapeHtml(t('import.undo_confirm_btn'))}</button></div>
</div></div>`;
}

window.undoLastImport = askUndoLastImport;
