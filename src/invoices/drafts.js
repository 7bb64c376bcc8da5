// The drafts of the invoice form. All editing happens on state.draftInvoice,
// a deep copy that is never persisted; nothing reaches state.invoices until
// saveInvoice has checked it. This file makes the drafts (new invoice, new
// credit note, edit, copy, template use), holds the template action and the
// small helpers of the draft that the form, its plan block, the line picker
// and the save share.

import { _recordTombstone, addDays, todayISO, uid2 } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { draftChanged, rememberOpened } from '../shell/unsaved.js';
import { nextInvoiceNumber } from '../money/numbering.js';
import { invoiceFallbackRate } from '../money/totals.js';

function _invDeepCopy(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

// The profile's payment term in days: 30 when unset or 0.
export function _invPaymentDays() {
  const days = Math.trunc(Number(state.config && state.config.paymentDays));
  return Number.isFinite(days) && days !== 0 ? days : 30;
}

// The profile's rate for new documents and lines: its vatRate, else
// DEFAULT_VAT_RATE.
export function _invProfileRate() {
  return invoiceFallbackRate(null, state.config);
}

export function _draftCurrency(d) {
  return (d && d.currency) || (state.config && state.config.currency) || 'CHF';
}

export function _markDraftDirty() {
  state._draftDirty = true;
}

// The invoice form holds edits that are not saved: its draft was changed
// and differs from what the form opened, while the form is on screen or the
// client editor opened from it (which goes back to it) is.
export function invoiceDraftUnsaved() {
  const d = state.draftInvoice;
  if (!d || state._draftDirty !== true) return false;
  const shown = state.view === 'invoice-form' || (state.view === 'client-form' && state.returnToInvoiceForm === true);
  return shown && draftChanged(d);
}

// Migrated totals stop counting once the lines change.
export function _dropImportedTotals(d) {
  delete d.importedTotals;
  delete d.importedNetByRate;
}

export function _invEmptyLine(rate) {
  return { description: '', qty: 1, price: 0, vatRate: rate };
}

function _invFirstClientId() {
  const first = (state.clients || []).find((c) => c && c.id);
  return first ? first.id : '';
}

export function _invFindDoc(id) {
  return (state.invoices || []).find((i) => i && i.id === id) || null;
}

// A fresh invoice (or credit note, kind "credit_note") as the form starts
// it, not yet in any list and not drawn.
export function _newInvoiceDraft(kind) {
  const k = kind === 'credit_note' ? 'credit_note' : 'invoice';
  const today = todayISO();
  const rate = _invProfileRate();
  return {
    id: uid2(),
    kind: k,
    number: nextInvoiceNumber(state, k),
    _numberProvisional: true,
    relatedInvoiceId: null,
    date: today,
    dueDate: k === 'credit_note' ? '' : addDays(today, _invPaymentDays()),
    clientId: _invFirstClientId(),
    items: [_invEmptyLine(rate)],
    notes: '',
    vatRate: rate,
    vatIncluded: false,
    status: k === 'credit_note' ? 'paid' : 'open',
    createdAt: new Date().toISOString(),
  };
}

// Puts a draft into the form and draws it.
function _openDraft(draft, currentId) {
  rememberOpened(draft);
  state.draftInvoice = draft;
  state.currentInvoiceId = currentId || null;
  state._draftDirty = false;
  state._invLockOk = false;
  state.view = 'invoice-form';
  render();
}

export function newInvoice(kind) {
  _openDraft(_newInvoiceDraft(kind === 'credit_note' ? 'credit_note' : 'invoice'), null);
}

// The credit notes that refer to an invoice, by id or by its number.
export function creditNotesOf(inv) {
  if (!inv) return [];
  const number = inv.number ? String(inv.number) : '';
  return (state.invoices || []).filter(
    (d) =>
      d &&
      d.kind === 'credit_note' &&
      !d.isTemplate &&
      (d.relatedInvoiceId === inv.id || (number !== '' && d.relatedInvoiceNumber && String(d.relatedInvoiceNumber) === number)),
  );
}

export function newCreditNote(fromInvoiceId) {
  const inv = fromInvoiceId ? _invFindDoc(fromInvoiceId) : null;
  if (inv && !state._cnDupConfirmed) {
    const existing = creditNotesOf(inv)[0];
    if (existing) {
      askConfirm({
        title: t('cn.dup_title'),
        message: t('cn.dup_body', { nc: existing.number || '', inv: inv.number || '' }),
        confirmLabel: t('cn.dup_continue'),
        danger: true,
        onConfirm: () => {
          state._cnDupConfirmed = true;
          try {
            newCreditNote(fromInvoiceId);
          } finally {
            state._cnDupConfirmed = false;
          }
        },
      });
      return;
    }
  }
  state._cnDupConfirmed = false;
  const draft = _newInvoiceDraft('credit_note');
  draft.relatedInvoiceId = inv ? inv.id : null;
  draft.relatedInvoiceNumber = inv ? String(inv.number || '') : '';
  if (inv) {
    if (inv.clientId) draft.clientId = inv.clientId;
    const lines = (Array.isArray(inv.items) ? inv.items : []).map((l) => _invDeepCopy(l));
    draft.items = lines.length ? lines : [_invEmptyLine(_invProfileRate())];
    if (inv.discountPct !== undefined && inv.discountPct !== null && inv.discountPct !== '') draft.discountPct = inv.discountPct;
    if (inv.importedTotals) draft.importedTotals = _invDeepCopy(inv.importedTotals);
    if (inv.importedNetByRate) draft.importedNetByRate = _invDeepCopy(inv.importedNetByRate);
    if (inv.currency) draft.currency = inv.currency;
    draft.notes = t('cn.refers_to') + ' ' + (inv.number || '');
    draft.vatRate = inv.vatRate !== undefined ? inv.vatRate : _invProfileRate();
    draft.vatIncluded = !!inv.vatIncluded;
  }
  _openDraft(draft, null);
}

export function editInvoice(id) {
  const doc = _invFindDoc(id);
  if (!doc) return;
  _openDraft(_invDeepCopy(doc), doc.id);
}

// A copy of a document with a new id that carries neither its issued
// number nor its payment data; a plan starts with every instalment open.
function _copyDocument(doc) {
  const copy = _invDeepCopy(doc);
  copy.id = uid2();
  copy.createdAt = new Date().toISOString();
  for (const k of ['_issuedNumber', 'paidAt', 'paidVia', 'paidRef', 'paidAmount', 'receipts', 'camtFps', '_sync']) delete copy[k];
  const ps = copy.paymentSchedule;
  if (ps && Array.isArray(ps.installments)) {
    for (const inst of ps.installments) {
      if (!inst) continue;
      inst.paid = false;
      delete inst.paidAt;
    }
  }
  return copy;
}

export function duplicateInvoice(id) {
  const doc = _invFindDoc(id);
  if (!doc) return;
  const copy = _copyDocument(doc);
  const kind = doc.kind === 'credit_note' ? 'credit_note' : 'invoice';
  const today = todayISO();
  copy.kind = kind;
  copy.number = nextInvoiceNumber(state, kind);
  copy._numberProvisional = true;
  copy.date = today;
  copy.dueDate = addDays(today, _invPaymentDays());
  copy.status = kind === 'credit_note' ? 'paid' : 'open';
  copy.relatedInvoiceId = null;
  copy.relatedInvoiceNumber = '';
  copy.reminders = [];
  copy.isTemplate = false;
  _openDraft(copy, null);
  toast(t('toast.invoice_duplicated'), 'ok');
}

export function useTemplate(id) {
  const doc = _invFindDoc(id);
  if (!doc || !doc.isTemplate) return;
  const copy = _copyDocument(doc);
  const today = todayISO();
  copy.isTemplate = false;
  copy.kind = 'invoice';
  copy.number = nextInvoiceNumber(state, 'invoice');
  copy._numberProvisional = true;
  copy.date = today;
  copy.dueDate = addDays(today, _invPaymentDays());
  copy.status = 'open';
  copy.reminders = [];
  _openDraft(copy, null);
  toast(t('toast.from_template'), 'ok');
}

export function toggleTemplate(id) {
  const doc = _invFindDoc(id);
  if (!doc) return;
  if (!doc.isTemplate) {
    const copy = _copyDocument(doc);
    copy.isTemplate = true;
    copy.number = '';
    copy.status = 'open';
    copy.reminders = [];
    copy.paymentSchedule = null;
    delete copy._numberProvisional;
    state.invoices.push(copy);
    saveState();
    toast(t('toast.template_saved'), 'ok');
  } else {
    if (!doc.number) {
      _recordTombstone(doc.id, 'invoices');
      state.invoices = state.invoices.filter((d) => d !== doc);
      if (state.currentInvoiceId === doc.id) {
        state.currentInvoiceId = null;
        state.view = 'invoices';
      }
    } else {
      doc.isTemplate = false;
    }
    saveState();
    toast(t('toast.template_removed'), 'ok');
  }
  render();
}

// Whether the document is sealed: unless it says no.
export function invoiceUsesSeal(inv) {
  return !inv || inv.includeSeal !== false;
}
