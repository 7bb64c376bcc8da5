// The texts handed to the user's mail program and to WhatsApp for one
// document. Templates name their values in braces; every spelling of a
// family stands for the same value, so a template written in one language
// keeps working after the interface changes to another. Placeholders are
// case-sensitive; those of no family stay as typed.

import { fmtDate, fmtDateNumeric, fmtMoney } from '../core/helpers.js';
import { openExternal } from '../core/host-bridge.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { calcInvoice } from '../money/totals.js';
import { invoiceSettlement, paymentBook, settlementDue } from '../money/settlement.js';
import { state } from '../core/state.js';
import { findClient } from '../core/invoice-client.js';
import { editClient } from '../clients/client-form.js';

export const EMAIL_TPL_ALIASES = Object.freeze({
  numero: Object.freeze(['numero', 'number', 'nummer', 'numéro']),
  cliente: Object.freeze(['cliente', 'client', 'kunde']),
  importo: Object.freeze(['importo', 'amount', 'betrag', 'montant', 'importe']),
  scadenza: Object.freeze(['scadenza', 'due', 'fällig', 'échéance', 'vencimiento']),
  azienda: Object.freeze(['azienda', 'company', 'firma', 'entreprise', 'empresa']),
});

// The amount a message names, without sign: for an invoice what is still
// open once something came in (what the client is asked to pay), else its
// total, also once settled; for a credit note its total.
function _messageAmount(inv, profile) {
  try {
    const totals = calcInvoice(inv, profile);
    const total = Math.abs(Number(totals.total) || 0);
    if (!inv || inv.kind === 'credit_note') return total;
    const s = invoiceSettlement(inv, paymentBook(state.invoices, state.config), undefined, totals);
    return s.settled ? total : Math.abs(Number(settlementDue(s)) || 0);
  } catch (_) {
    return 0;
  }
}

// The document's currency: its own, else the profile's.
function _messageCurrency(inv, profile) {
  return (inv && inv.currency) || profile.currency;
}

function _emailValues(inv, client, cfg) {
  const profile = cfg || {};
  return {
    numero: inv && inv.number ? String(inv.number) : '',
    cliente: client && client.name ? String(client.name) : '',
    importo: fmtMoney(_messageAmount(inv, profile), _messageCurrency(inv, profile)),
    scadenza: inv && inv.dueDate ? fmtDateNumeric(inv.dueDate) : '',
    azienda: profile.name ? String(profile.name) : '',
  };
}

export function interpolateEmailTpl(tpl, inv, client, cfg) {
  const values = _emailValues(inv, client, cfg);
  let text = tpl === null || tpl === undefined ? '' : String(tpl);
  for (const [family, spellings] of Object.entries(EMAIL_TPL_ALIASES)) {
    for (const spelling of spellings) text = text.split('{' + spelling + '}').join(values[family]);
  }
  return text;
}

function _emailCustom(v) {
  return typeof v === 'string' && v.trim() !== '' ? v : '';
}

export function emailTplFor(inv, client, cfg) {
  const profile = cfg || {};
  const subject = interpolateEmailTpl(_emailCustom(profile.emailSubjectTpl) || t('email.subject_tpl'), inv, client, profile);
  let body = interpolateEmailTpl(_emailCustom(profile.emailBodyTpl) || t('email.body_tpl'), inv, client, profile);
  const signature = _emailCustom(profile.emailSignatureTpl);
  if (signature) body += '\n\n' + interpolateEmailTpl(signature, inv, client, profile);
  return { subject, body };
}

// A mail link cannot carry the PDF: say so, then hand the link over. When
// no mail program takes it, the user is told instead of being left with
// the reminder alone. Resolves the opener's result.
export async function emailInvoice(href) {
  toast(t('email.attach_hint'), 'info');
  let opened;
  try {
    opened = await openExternal(href);
  } catch (e) {
    console.warn('[email] the mail link could not be opened', e);
    opened = false;
  }
  if (opened === false) toast(t('email.open_failed'), 'err');
  return opened;
}

// No address to write to: the client's editor opens, to add one.
export function emailInvoiceNoAddress(clientId) {
  toast(t('email.no_address'), 'err');
  if (findClient(clientId)) editClient(clientId);
}

// ---- the message for WhatsApp and for credit notes by mail

export function documentMessage(inv, client, cfg) {
  const profile = cfg || {};
  const cur = _messageCurrency(inv, profile);
  const total = _messageAmount(inv, profile);
  let text = t('wa.greeting') + ' ' + (client && client.name ? client.name : '') + ',\n\n';
  if (inv.kind === 'credit_note') {
    text += t('wa.cn_body', { n: inv.number || '', d: fmtDate(inv.date), a: fmtMoney(total, cur) }) + '\n\n';
  } else {
    text +=
      t('wa.body1', { n: inv.number || '', d: fmtDate(inv.date), a: fmtMoney(total, cur) }) +
      '\n' +
      t('wa.body2', { due: fmtDate(inv.dueDate) }) +
      '\n\n' +
      t('wa.body3') +
      '\n\n';
  }
  return text + t('wa.closing') + ',\n' + (profile.name || '');
}

// The click-to-chat service; the phone number's digits are the path.
const WHATSAPP_CHAT_BASE = 'https://wa.me/';

export function whatsappUrl(phone, message) {
  const digits = String(phone || '').replace(/\D/g, '');
  return WHATSAPP_CHAT_BASE + digits + '?text=' + encodeURIComponent(message);
}

// The mail link of a document, or '' when the client has no address.
export function documentMailto(inv, client, cfg) {
  const email = client && client.email ? String(client.email).trim() : '';
  if (!email) return '';
  let subject;
  let body;
  if (inv.kind === 'credit_note') {
    subject = t('cn.section') + ' ' + (inv.number || '');
    body = documentMessage(inv, client, cfg);
  } else {
    ({ subject, body } = emailTplFor(inv, client, cfg));
  }
  return 'mailto:' + encodeURIComponent(email) + '?subject=' + encodeURIComponent(subject) + '&body=' + encodeURIComponent(body);
}
