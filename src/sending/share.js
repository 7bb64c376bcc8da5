// Sending a document from its screen: the message for WhatsApp after a
// confirmation, and the mail with the document's texts, or the client's
// editor when the client has no address to write to.

import { state } from '../core/state.js';
import { openExternal } from '../core/host-bridge.js';
import { invoiceClient } from '../core/invoice-client.js';
import { t } from '../shell/i18n.js';
import { askConfirm } from '../shell/modals.js';
import { _detLiveClient } from '../invoices/invoice-detail.js';
import { documentMailto, documentMessage, emailInvoice, emailInvoiceNoAddress, whatsappUrl } from './email.js';

function sendWhatsapp(url) {
  askConfirm({
    title: t('wa.confirm_title'),
    message: t('wa.attach_reminder'),
    confirmLabel: t('wa.confirm_continue'),
    cancelLabel: t('common.cancel'),
    danger: false,
    onConfirm: () => openExternal(url),
  });
}

// The hand-offs build their addresses here, from the records, so that no
// user text ever sits in handler code.
export function shareInvoiceWhatsapp(id) {
  const inv = (state.invoices || []).find((i) => i && i.id === id);
  if (!inv) return;
  const snapshot = invoiceClient(inv);
  const live = _detLiveClient(inv, snapshot);
  sendWhatsapp(whatsappUrl(live && live.phone, documentMessage(inv, snapshot, state.config)));
}

export function shareInvoiceEmail(id) {
  const inv = (state.invoices || []).find((i) => i && i.id === id);
  if (!inv) return;
  const snapshot = invoiceClient(inv);
  const live = _detLiveClient(inv, snapshot);
  const href = live ? documentMailto(inv, { ...snapshot, email: live.email }, state.config) : '';
  if (!href) {
    emailInvoiceNoAddress(inv.clientId);
    return;
  }
  emailInvoice(href);
}
