// The invoice list, the start screen: every issued invoice and credit note,
// newest first, with the summary figures, the status filters, the text
// search and a selection for the batch actions (mark paid, reminders,
// export one PDF per document into a folder).
//
// The rows come from the list's model (invoice-list-model.js), their
// markup from invoice-list-rows.js, and the drawing of the table and of a
// search keystroke from invoice-list-paint.js. This file is the screen
// itself, the selection and the batch actions; the selection is kept to
// what the user can see, so that a batch never acts on hidden rows.

import { focusAtEnd, todayISO, uid2 } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState, vaultSavedAsIs } from '../core/vault-save.js';
import { storage } from '../core/vault-storage.js';
import { pluralCount, t } from '../shell/i18n.js';
import { confirmDialog, toast } from '../shell/modals.js';
import { render, shell } from '../shell/render.js';
import { localDateTimeISO } from '../money/local-time.js';
import { markPaidByHand, paymentBook } from '../money/settlement.js';
import { PRINT_BATCH_LABEL, _registerPrintPreviewLabel } from '../documents/print-preview.js';
import { _accLockConfirm, accPeriodLocked } from '../books/journal.js';
import { backupBanner } from '../backup/backup-tab.js';
import { renderWelcomeOnboarding } from '../onboarding/tutorial.js';
import { _INVL_FILTERS, _invlIsCredit, _invlListModel, _invlPayableSelected, _invlSettled } from './invoice-list-model.js';
import { _invlFiltersHtml, _invlHeadHtml, _invlSearchHtml, _invlStatsHtml, invoiceSelectionBarHtml } from './invoice-list-rows.js';
import { _invlDrawn, _invlRepaintSearch, _invlTableHtml } from './invoice-list-paint.js';

// The batch export hands its job to the export window through local storage.
const _INVL_BATCH_JOB_KEY = 'tarnel_batch_export';
const _INVL_BATCH_URL = 'index.html#print-preview/batch';
const _INVL_BATCH_REOPEN_MS = 150;

// ---- the screen

export function renderInvoicesView() {
  const model = _invlListModel();
  const cfg = state.config || {};
  const noData = (state.invoices || []).length === 0 && (state.clients || []).length === 0;
  const onboarding = noData && !cfg.welcomeDismissed ? renderWelcomeOnboarding() || '' : '';
  const body =
    (backupBanner() || '') +
    onboarding +
    '<div class="inv-page">' +
    _invlHeadHtml(model) +
    _invlStatsHtml(model) +
    '<div class="inv-tools">' +
    _invlSearchHtml(model) +
    _invlFiltersHtml(model) +
    '</div>' +
    `<div id="inv-selection-bar">${invoiceSelectionBarHtml()}</div>` +
    `<div id="inv-list">${_invlTableHtml(model)}</div>` +
    '</div>';
  return shell(body);
}

export function setFilter(f) {
  state.invoiceFilter = _INVL_FILTERS.includes(f) ? f : 'all';
  state._invPage = 1;
  render();
}

export function _invlShowMore() {
  state._invPage = Math.max(1, Math.floor(Number(state._invPage)) || 1) + 1;
  render();
}

export function onInvoiceSearch(val) {
  state.invoiceSearch = val === null || val === undefined ? '' : String(val);
  if (_invlRepaintSearch()) return;
  const box = document.getElementById('inv-search');
  const hadFocus = !!box && document.activeElement === box;
  render();
  if (hadFocus) focusAtEnd('inv-search');
}

export function clearInvoiceSearch() {
  state.invoiceSearch = '';
  if (!_invlRepaintSearch()) render();
  focusAtEnd('inv-search');
}

// ---- selection

// Ticks or unticks one row. With the row and the bar on screen only they
// are repainted: drawing a long list again for every click is too slow.
export function toggleInvoiceSelection(id) {
  const key = String(id);
  const list = Array.isArray(state.selectedIds) ? state.selectedIds.map(String) : [];
  const at = list.indexOf(key);
  if (at >= 0) list.splice(at, 1);
  else list.push(key);
  state.selectedIds = list;
  const row = document.getElementById('inv-row-' + key);
  const bar = document.getElementById('inv-selection-bar');
  if (!row || !bar) {
    render();
    return;
  }
  const on = at < 0;
  // Changed in place: no longer the markup it was drawn from.
  if (_invlDrawn) _invlDrawn.rows.delete(row.id);
  row.classList.toggle('inv-row-selected', on);
  const tick = row.querySelector('.inv-tick');
  if (tick) {
    tick.classList.toggle('inv-tick-on', on);
    tick.setAttribute('aria-checked', on ? 'true' : 'false');
  }
  bar.innerHTML = invoiceSelectionBarHtml();
}

// Selects every row the filter and search let through, on every page.
export function selectAllInvoices() {
  state.selectedIds = _invlListModel().rows.map((inv) => String(inv.id));
  render();
}

export function clearInvoiceSelection() {
  state.selectedIds = [];
  render();
}

// ---- batch actions

// Marks the selected open invoices paid today, after one confirmation (the
// closed-period warning when today lies in the closed period). Never marks
// anything open.
export function markSelectedPaid() {
  const chosen = _invlPayableSelected();
  if (chosen.length === 0) {
    toast(t('batch.paid_none'));
    return;
  }
  const ids = new Set(chosen.map((inv) => String(inv.id)));
  const run = () => {
    // Taken again: the vault may have been reloaded while the dialog was open.
    const now = (Array.isArray(state.invoices) ? state.invoices : []).filter(
      (inv) => inv && ids.has(String(inv.id)) && !_invlIsCredit(inv) && !inv.isTemplate && !_invlSettled(inv),
    );
    if (now.length === 0) {
      toast(t('batch.paid_none'));
      return;
    }
    // One local date-time for all: its first ten characters are today here.
    // What is still open on each becomes a receipt of today.
    const paidAt = localDateTimeISO();
    for (const inv of now) markPaidByHand(inv, paidAt, uid2(), paymentBook(state.invoices, state.config));
    Promise.resolve(saveState()).catch((e) => console.error('Save after marking paid failed', e));
    toast(pluralCount(now.length, 'toast.invoices_paid'));
    state.selectedIds = [];
    render();
  };
  if (accPeriodLocked(todayISO())) {
    _accLockConfirm(run);
    return;
  }
  confirmDialog(pluralCount(chosen.length, 'batch.paid_confirm'), run, { danger: false });
}

function _invlBatchHost() {
  const shell = window.__SHELL__;
  if (!shell) return null;
  const ok =
    shell.dialog &&
    typeof shell.dialog.open === 'function' &&
    shell.fs &&
    typeof shell.fs.writeFile === 'function' &&
    shell.window &&
    typeof shell.window.create === 'function';
  return ok ? shell : null;
}

function _invlSleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Hands the selection to the batch export window: asks for the folder,
// stores the job, saves, and opens the window, which reads the saved vault
// itself and writes one PDF per document.
export async function exportSelectedInvoices() {
  const ids = (Array.isArray(state.selectedIds) ? state.selectedIds : []).map(String);
  if (ids.length === 0) {
    toast(t('batch.no_selection'));
    return;
  }
  const host = _invlBatchHost();
  if (!host) {
    toast(t('batch.not_desktop'));
    return;
  }
  let dir;
  try {
    dir = await host.dialog.open({ title: t('batch.choose_folder'), directory: true });
  } catch (e) {
    console.error('[batch] folder dialog failed', e);
    return;
  }
  if (Array.isArray(dir)) dir = dir[0];
  if (typeof dir !== 'string' || dir === '') return; // cancelled
  if (!storage.set(_INVL_BATCH_JOB_KEY, JSON.stringify({ ids, dir }))) {
    console.error('[batch] the export job could not be stored');
    return;
  }
  // The export window reads the vault from disk: when the save failed it
  // would export older data, so the hand-off stops as printing does. A
  // vault file that already holds the state as it is is not written again.
  let saved;
  try {
    saved = vaultSavedAsIs() || (await saveState()) !== false;
  } catch (e) {
    console.error('[batch] the vault could not be saved', e);
    saved = false;
  }
  if (!saved) {
    storage.remove(_INVL_BATCH_JOB_KEY);
    toast(t('print.err_save_first'), 'err');
    return;
  }
  try {
    const windows = host.window;
    if (typeof windows.getByLabel === 'function') {
      const open = await windows.getByLabel(PRINT_BATCH_LABEL);
      if (open) {
        await (typeof open.destroy === 'function' ? open.destroy() : open.close());
        await _invlSleep(_INVL_BATCH_REOPEN_MS);
      }
    }
    // Recorded first: the window may ask for the vault key before create answers.
    _registerPrintPreviewLabel(PRINT_BATCH_LABEL);
    await windows.create(PRINT_BATCH_LABEL, {
      url: _INVL_BATCH_URL,
      title: t('batch.title'),
      width: 480,
      height: 320,
      decorations: true,
      resizable: false,
      center: true,
    });
    state.selectedIds = [];
    render();
  } catch (e) {
    console.error('[batch] the export window could not be opened', e);
    toast(t('batch.not_desktop'), 'err');
  }
}
