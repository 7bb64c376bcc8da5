// The QR-bill of a reminder letter on the reminder's screen (what it asks to
// be paid is with the payment part, documents/qr-slip.js).

import { state } from '../core/state.js';
import { buildQRBillPayload, invoiceUsesQRBill } from '../qrbill/payload.js';
import { renderQRWithSwissCross } from '../qrbill/qr-symbol.js';
import { invoiceClient } from '../core/invoice-client.js';
import { _reminderQRInvoice } from '../documents/qr-slip.js';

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
