// The print actions of the detail and reminder screens: check the QR-bill,
// then make the PDF in a print-preview window, or, where the host offers no
// windows, print the page's hidden print copy with the system print.

import { state } from '../core/state.js';
import { paymentBook } from '../money/settlement.js';
import { t } from '../shell/i18n.js';
import { askConfirm } from '../shell/modals.js';
import { buildQRBillPayload, qrCheckErrorTexts, validateQRBillPayloadAsync } from '../qrbill/payload.js';
import { fitQRSlip } from './page-fit.js';
import { docFilenameBase, openPrintPreviewWindow } from './print-preview.js';
import { _reminderQRInvoice } from './qr-slip.js';
import { invoiceClient } from '../core/invoice-client.js';

// The in-page print restores the window title after printing, or after
// this long at the latest.
const PRINT_TITLE_RESTORE_MS = 300000;

// Asks before printing a payment part whose payload fails validation.
// Resolves true to go on.
async function _printQRGate(payload, logTag) {
  let res;
  try {
    res = await validateQRBillPayloadAsync(payload);
  } catch (e) {
    console.warn('[' + logTag + '] QR validation skipped', e);
    return true;
  }
  if (!res || res.ok !== false) return true;
  const errors = qrCheckErrorTexts(res);
  return new Promise((resolve) => {
    let watch = null;
    const settle = (ok) => {
      if (watch) clearInterval(watch);
      watch = null;
      resolve(ok);
    };
    askConfirm({
      title: t('qr.invalid_title'),
      message: t('qr.invalid_warn', { err: errors.slice(0, 2).join(' · ') }),
      confirmLabel: t('common.continue'),
      danger: true,
      onConfirm: () => settle(true),
    });
    // The modal has no cancel callback: once it is closed (or replaced)
    // without confirming, the print is cancelled.
    const modal = state._confirm;
    watch = setInterval(() => {
      if (state._confirm !== modal) settle(false);
    }, 200);
  });
}

function _printHasAccount(cfg) {
  return !!(cfg && (cfg.qrIban || cfg.iban));
}

// The in-page print: the system print dialog proposes the window title as
// the file name, so it reads the file base until the print is over.
function _printInPage(filenameBase) {
  const previous = document.title;
  document.title = filenameBase;
  let timer = null;
  const restore = () => {
    window.removeEventListener('afterprint', restore);
    if (timer) clearTimeout(timer);
    timer = null;
    if (document.title === filenameBase) document.title = previous;
  };
  window.addEventListener('afterprint', restore);
  timer = setTimeout(restore, PRINT_TITLE_RESTORE_MS);
  try {
    fitQRSlip();
  } catch (e) {
    console.error('[fitQRSlip]', e);
  }
  window.print();
}

// Prints or exports one invoice or credit note (by default the one of the
// detail screen).
export async function printInvoice(invId) {
  const id = invId === undefined || invId === null || invId === '' ? state.currentInvoiceId : invId;
  const inv = (state.invoices || []).find((i) => i && i.id === id);
  if (!inv) {
    window.print();
    return;
  }
  const cfg = state.config;
  if (inv.kind !== 'credit_note' && inv.includeQR !== false && _printHasAccount(cfg)) {
    let payload = null;
    try {
      payload = buildQRBillPayload(inv, cfg, invoiceClient(inv), paymentBook(state.invoices, cfg));
    } catch (e) {
      console.warn('[printInvoice] QR validation skipped', e);
    }
    if (payload !== null && !(await _printQRGate(payload, 'printInvoice'))) return;
  }
  const base = docFilenameBase(inv);
  if ((await openPrintPreviewWindow('invoice/' + encodeURIComponent(inv.id), base)) !== false) return;
  _printInPage(base);
}

// Prints or exports one reminder letter.
export async function printReminder(invId, remId) {
  const inv = (state.invoices || []).find((i) => i && i.id === invId);
  if (!inv) return;
  const rem = (Array.isArray(inv.reminders) ? inv.reminders : []).find((r) => r && r.id === remId);
  const cfg = state.config;
  if (rem && inv.includeQR !== false && _printHasAccount(cfg)) {
    let payload = null;
    try {
      payload = buildQRBillPayload(_reminderQRInvoice(inv, rem), cfg, invoiceClient(inv));
    } catch (e) {
      console.warn('[printReminder] QR validation skipped', e);
    }
    if (payload !== null && !(await _printQRGate(payload, 'printReminder'))) return;
  }
  const hash = 'reminder/' + encodeURIComponent(inv.id) + '/' + encodeURIComponent(remId);
  if ((await openPrintPreviewWindow(hash, t('rem.title') + ' ' + (inv.number || ''))) !== false) return;
  window.print();
}
