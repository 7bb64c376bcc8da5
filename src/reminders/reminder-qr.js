// The QR-bill of a reminder letter, on the screen and on paper.

import { round2 } from '../base/primitives.js';
import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import { buildQRBillPayload, invoiceUsesQRBill } from '../qrbill/payload.js';
import { renderQRWithSwissCross } from '../qrbill/qr-symbol.js';
import { calcInvoice } from '../money/totals.js';
import { invoiceSettlement, paymentBook, settlementDue } from '../money/settlement.js';
import { invoiceClient } from '../core/invoice-client.js';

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

// Draws the QR-bill of the reminder on view (state.currentReminderId of
// state.currentInvoiceId) once the reminder screen is in the document: the
// `after` step of that view.
export function _afterRenderReminderQR() {
  const inv = (state.invoices || []).find((i) => i && i.id === state.currentInvoiceId);
  const rem = inv && Array.isArray(inv.reminders) ? inv.reminders.find((r) => r && r.id === state.currentReminderId) : null;
  if (!inv || !rem || !invoiceUsesQRBill(inv, state.config)) return;
  const payload = buildQRBillPayload(_reminderQRInvoice(inv, rem), state.config, invoiceClient(inv));
  const screen = document.getElementById('qr-rem-screen');
  const print = document.getElementById('qr-rem-print');
  if (screen) renderQRWithSwissCross(payload, screen, 240);
  if (print) renderQRWithSwissCross(payload, print, 174);
}
