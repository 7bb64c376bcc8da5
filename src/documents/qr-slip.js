// The Swiss QR-bill payment part on paper (Swiss Implementation Guidelines
// for the QR-bill, version 2.3, and their style guide): 210 x 105 mm at the
// foot of the last page, the receipt (62 mm) on the left, the payment
// section (148 mm) on the right with the 46 x 46 mm QR symbol, separated
// from the document by a dashed line with the scissors and the hint to
// separate it. The invoice and the reminder letter share this layout; what
// a reminder letter's part asks to be paid is at the end.
//
// Every heading is looked up with tQR, so it follows the document language
// while a document renders; the fold hint above the part with t. The QR
// symbol itself is drawn later into the empty box (renderQRWithSwissCross).

import { round2 } from '../base/primitives.js';
import { attr, escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { t, tQR } from '../shell/i18n.js';
import { formatIBAN } from '../qrbill/references.js';
import { calcInvoice } from '../money/totals.js';
import { invoiceSettlement, paymentBook, settlementDue } from '../money/settlement.js';

// Corner marks around an empty field where the payer writes the amount.
function _qrSlipCornerField(cls) {
  return (
    `<div class="qr-corner-field ${cls}"><span class="qr-cm qr-cm-tl"></span><span class="qr-cm qr-cm-tr"></span>` +
    '<span class="qr-cm qr-cm-bl"></span><span class="qr-cm qr-cm-br"></span></div>'
  );
}

// Lines of an address as escaped markup joined by <br>, empty lines left out.
function _qrSlipLines(lines) {
  return lines
    .filter((l) => l !== '')
    .map((l) => escapeHtml(l))
    .join('<br>');
}

function _qrSlipJoin(...parts) {
  return parts
    .map((p) => (p === null || p === undefined ? '' : String(p).trim()))
    .filter((p) => p !== '')
    .join(' ');
}

// The creditor or debtor lines: name, street and house number, postcode
// and city.
function _qrSlipAddress(who) {
  const w = who && typeof who === 'object' ? who : {};
  return [_qrSlipJoin(w.name), _qrSlipJoin(w.street, w.number), _qrSlipJoin(w.zip, w.city)];
}

// One heading with its value in the receipt ("r") or the payment section
// ("p"); valueHtml is markup already escaped.
function _qrSlipField(side, heading, valueHtml) {
  return `<div class="qr-${side}-head">${escapeHtml(heading)}</div><div class="qr-${side}-val">${valueHtml}</div>`;
}

// The markup of the payment part block (class qrbill-slip-block) with the
// empty spacer that page fitting sizes, and the keep block holding the fold
// hint and the part itself. Options:
//   iban          the collecting account (printed in groups of four)
//   creditor      { name, street, number, zip, city }
//   reference     the payment reference as printed, or "" for none
//   additionalInfo the unstructured message, or ""
//   debtor        { name, street, number, zip, city } or null (blank frames)
//   currency      "CHF" or "EUR"
//   amount        the amount as printed ("1949.75"), or "" for the empty
//                 corner-marked fields the payer fills in
//   qrId          the id of the 46 x 46 mm box for the symbol ("qr-print")
export function renderQRBillPart(o) {
  const opt = o && typeof o === 'object' ? o : {};
  const account = [formatIBAN(opt.iban || '')].concat(_qrSlipAddress(opt.creditor));
  const accountHtml = _qrSlipLines(account);
  const reference = opt.reference ? String(opt.reference) : '';
  const debtor = opt.debtor && typeof opt.debtor === 'object' && _qrSlipJoin(opt.debtor.name) !== '' ? opt.debtor : null;
  const debtorHtml = debtor ? _qrSlipLines(_qrSlipAddress(debtor)) : '';
  const currency = escapeHtml(opt.currency || 'CHF');
  const amount = opt.amount === null || opt.amount === undefined ? '' : String(opt.amount);
  const qrId = opt.qrId || 'qr-print';

  const receipt =
    '<div class="receipt">' +
    `<div class="qr-title">${escapeHtml(tQR('qr.receipt'))}</div>` +
    '<div class="qr-r-info">' +
    _qrSlipField('r', tQR('qr.account_payable_to'), accountHtml) +
    (reference ? _qrSlipField('r', tQR('qr.reference'), escapeHtml(reference)) : '') +
    (debtor
      ? _qrSlipField('r', tQR('qr.payable_by'), debtorHtml)
      : `<div class="qr-r-head">${escapeHtml(tQR('qr.payable_by_blank'))}</div><div class="qr-blank-frame qr-r-blank"></div>`) +
    '</div>' +
    '<div class="qr-amount-row qr-r-amount">' +
    `<div class="qr-cur">${_qrSlipField('r', tQR('qr.currency'), currency)}</div>` +
    '<div class="qr-amt">' +
    (amount !== ''
      ? _qrSlipField('r', tQR('qr.amount'), escapeHtml(amount))
      : `<div class="qr-r-head">${escapeHtml(tQR('qr.amount'))}</div>${_qrSlipCornerField('qr-r-field')}`) +
    '</div></div>' +
    `<div class="qr-acceptance">${escapeHtml(tQR('qr.acceptance_point'))}</div>` +
    '</div>';

  const payment =
    '<div class="payment">' +
    '<div class="qr-p-left">' +
    '<div class="qr-p-top">' +
    `<div class="qr-title">${escapeHtml(tQR('qr.payment_section'))}</div>` +
    `<div id="${attr(qrId)}" class="qr-print-box"></div>` +
    '</div>' +
    '<div class="qr-amount-row qr-p-amount">' +
    `<div class="qr-cur">${_qrSlipField('p', tQR('qr.currency'), currency)}</div>` +
    '<div class="qr-amt">' +
    (amount !== ''
      ? _qrSlipField('p', tQR('qr.amount'), escapeHtml(amount))
      : `<div class="qr-p-head">${escapeHtml(tQR('qr.amount'))}</div>${_qrSlipCornerField('qr-p-field')}`) +
    '</div></div>' +
    '</div>' +
    '<div class="qr-p-right">' +
    _qrSlipField('p', tQR('qr.account_payable_to'), accountHtml) +
    (reference ? _qrSlipField('p', tQR('qr.reference'), escapeHtml(reference)) : '') +
    (opt.additionalInfo ? _qrSlipField('p', tQR('qr.additional_info'), escapeHtml(opt.additionalInfo)) : '') +
    (debtor
      ? _qrSlipField('p', tQR('qr.payable_by'), debtorHtml)
      : `<div class="qr-p-head">${escapeHtml(tQR('qr.payable_by_blank'))}</div><div class="qr-blank-frame qr-p-blank"></div>`) +
    '</div>' +
    '</div>';

  return (
    '<div class="qrbill-slip-block">' +
    '<div class="qr-slip-spacer"></div>' +
    '<div class="qr-slip-keep">' +
    `<div class="qr-fold-hint">${escapeHtml(t('qr.fold_here'))}</div>` +
    '<div class="qrbill-slip">' +
    '<span class="qr-scissors qr-scissors-h" aria-hidden="true">\u2702</span>' +
    '<span class="qr-scissors qr-scissors-v" aria-hidden="true">\u2702</span>' +
    receipt +
    payment +
    '</div></div></div>'
  );
}

// ---- what the reminder letter's part asks to be paid

// What a reminder asks to be paid: its stored total, else what is still
// due on the invoice plus the reminder's fee. The letter, its QR-bill and
// the invoice's reminder history all show this amount.
export function reminderAmountDue(inv, rem) {
  const stored = Number(rem.total);
  if (rem.total !== null && rem.total !== undefined && rem.total !== '' && Number.isFinite(stored)) return stored;
  const s = invoiceSettlement(inv, paymentBook(state.invoices, state.config), undefined, calcInvoice(inv, state.config));
  return round2((Number(s.settled ? 0 : settlementDue(s)) || 0) + (Number(rem.fee) || 0));
}

// The reminder letter's QR-bill asks for the amount due of the reminder:
// a copy of the invoice with that one line, prices including VAT at rate
// 0, no plan, no invoice discount, no migrated totals and nothing received
// (each would change the amount of the payment instruction; what was
// received is already deducted from the amount due).
export function _reminderQRInvoice(inv, rem) {
  const due = reminderAmountDue(inv, rem);
  const copy = JSON.parse(JSON.stringify(inv));
  copy.items = [{ description: t('rem.subject_pre') + ' ' + (inv.number || ''), qty: 1, price: due, vatRate: 0 }];
  copy.vatIncluded = true;
  copy.vatRate = 0;
  copy.paymentSchedule = null;
  copy.discountPct = 0;
  delete copy.importedTotals;
  delete copy.importedNetByRate;
  delete copy.paidAmount;
  delete copy.receipts;
  copy.status = 'open';
  return copy;
}
