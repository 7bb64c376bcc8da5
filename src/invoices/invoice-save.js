// Saving the invoice form: the checks in order, the closed-period question,
// the final number, the frozen issued number and client snapshot. Every
// refusal leaves the draft in the form; nothing is written until the end.

import { fmtMoney, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { askConfirm, confirmDialog, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { _draftCurrency } from './drafts.js';
import { _invDateLocked } from './closed-period.js';
import { assignInvoiceNumber, invoiceNumberDuplicate } from '../money/numbering.js';
import { distributeInstallments, installmentsBalanced, installmentsSum, paymentPlanCounts } from '../money/payment-plan.js';
import { calcInvoice, lineDiscountPct } from '../money/totals.js';
import { invoiceSettlement, paymentBook } from '../money/settlement.js';
import { _accLockConfirm } from '../books/journal.js';
import { findClient } from '../core/invoice-client.js';

// ---- the closed accounting period

// The dates a save touches: the saved document's date and payment date
// and the draft's.
function _invSaveDates(draft, saved) {
  const dates = [];
  if (saved) dates.push(saved.date, saved.paidAt);
  dates.push(draft.date, draft.paidAt);
  return dates.filter((d) => d);
}

// ---- the checks

// Drops the lines that carry neither a description nor a price, then
// normalises the rest. Returns false when no line has a price and a
// quantity above 0.
function _invCleanLines(d) {
  const lines = (Array.isArray(d.items) ? d.items : []).filter((l) => l && (String(l.description || '').trim() !== '' || Number(l.price) > 0));
  d.items = lines;
  for (const l of lines) {
    const qty = Number(l.qty);
    const price = Number(l.price);
    l.qty = Number.isFinite(qty) && l.qty !== '' ? qty : 0;
    l.price = Number.isFinite(price) && l.price !== '' ? price : 0;
    if (l.vatRate !== undefined && l.vatRate !== null && l.vatRate !== '') l.vatRate = Number(l.vatRate);
    // A line discount is stored only when there is one.
    const disc = lineDiscountPct(l);
    if (disc > 0) l.discountPct = disc;
    else delete l.discountPct;
  }
  return lines.some((l) => l.price > 0 && l.qty > 0);
}

// The checks that need no question, in order; the key of the first
// refusal, or null. Lines are cleaned on the way.
function invoiceDraftProblem(d) {
  if (!d) return 'toast.draft_not_found';
  if (!d.clientId) return 'toast.no_client';
  if (!_invCleanLines(d)) return 'toast.no_items';
  if (d.kind !== 'credit_note' && calcInvoice(d, state.config).total < 0) return 'invoice.negative_total';
  return null;
}

// Resolves when the save has run its course (saved, refused or failed).
export async function saveInvoice() {
  try {
    await _saveInvoiceSteps();
  } catch (e) {
    console.error('Invoice save failed', e);
    const msg = e && e.message ? ': ' + e.message : '';
    toast(t('toast.save_failed') + msg, 'err');
  }
}

async function _saveInvoiceSteps() {
  const d = state.draftInvoice;
  const problem = invoiceDraftProblem(d);
  if (problem) {
    toast(t(problem), 'err');
    if (problem === 'toast.no_items') render();
    return;
  }

  // A plan whose instalments do not add up to the total is redistributed
  // only when the user says so.
  const total = calcInvoice(d, state.config).total;
  if (paymentPlanCounts(d) && !installmentsBalanced(d.paymentSchedule.installments, total)) {
    const cur = _draftCurrency(d);
    askConfirm({
      title: t('inst.unbalanced_title'),
      message: t('inst.unbalanced_body', {
        sum: fmtMoney(installmentsSum(d.paymentSchedule.installments), cur),
        total: fmtMoney(total, cur),
      }),
      confirmLabel: t('inst.redistribute_btn'),
      danger: false,
      onConfirm: () => {
        const ps = d.paymentSchedule;
        const first = (ps.installments[0] && ps.installments[0].date) || ps.firstDate || todayISO();
        ps.installments = distributeInstallments(total, ps.installments.length, first, ps.interval || 'monthly');
        saveInvoice();
      },
    });
    return;
  }

  // A total edited below what the invoice already received makes the
  // difference a credit to the client: said before it is saved.
  if (!state._invOverOk && d.kind !== 'credit_note') {
    const book = paymentBook(state.invoices, state.config);
    const after = invoiceSettlement(d, book);
    const before = (state.invoices || []).find((i) => i && i.id === d.id);
    if (after.over > 0 && !(before && invoiceSettlement(before, book).over >= after.over)) {
      const cur = _draftCurrency(d);
      confirmDialog(
        t('invoice.over_warn', { received: fmtMoney(after.received + after.credited, cur), total: fmtMoney(total, cur), over: fmtMoney(after.over, cur) }),
        () => {
          state._invOverOk = true;
          saveInvoice();
        },
        { danger: false },
      );
      return;
    }
  }

  const client = findClient(d.clientId);
  if (client) d.clientSnapshot = JSON.parse(JSON.stringify(client));

  const list = state.invoices || (state.invoices = []);
  const index = list.findIndex((i) => i && i.id === d.id);
  const saved = index >= 0 ? list[index] : null;
  if (!state._invLockOk && _invSaveDates(d, saved).some(_invDateLocked)) {
    _accLockConfirm(() => {
      state._invLockOk = true;
      saveInvoice();
    });
    return;
  }
  state._invLockOk = false;
  state._invOverOk = false;

  if (saved) {
    if (invoiceNumberDuplicate(state, d)) {
      toast(t('invoice.num_duplicate'), 'err');
      return;
    }
    list[index] = d;
  } else {
    assignInvoiceNumber(state, d);
    list.push(d);
  }

  // The document is in the list from here on; only a save that reached
  // the disk leaves the form and says so.
  let written;
  try {
    written = (await saveState()) !== false;
  } catch (e) {
    console.error('Invoice save failed', e);
    written = false;
  }
  // The user may have left the form while the save ran: then nothing is
  // taken from under them.
  const stillOpen = state.draftInvoice === d;
  if (!written) {
    if (stillOpen) {
      // The form stays open on what the user entered, now as the document
      // it became (its final number; saving again replaces it instead of
      // adding another). The draft is its own copy again, so that editing
      // does not change the listed record behind the save's back.
      state.currentInvoiceId = d.id;
      state.draftInvoice = JSON.parse(JSON.stringify(d));
      state._draftDirty = true;
    }
    toast(t('toast.save_failed'), 'err');
    render();
    return;
  }
  if (stillOpen) {
    state.currentInvoiceId = d.id;
    state.view = 'invoice-detail';
    state.draftInvoice = null;
    state._draftDirty = false;
  }
  toast(t('toast.invoice_saved'), 'ok');
  render();
}

export function cancelInvoice() {
  state.draftInvoice = null;
  state._draftDirty = false;
  state.view = 'invoices';
  render();
}
