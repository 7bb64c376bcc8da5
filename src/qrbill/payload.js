// The Swiss QR-bill payload, SPC version 0200 (Swiss Implementation
// Guidelines for the QR-bill, version 2.3): which documents carry a
// QR-bill, with which account and reference, the one builder of the
// 31-line payload, and the page's two doors to the validator module.
//
// The builder never fails on missing data: an absent field becomes an
// empty line and the validator names what is missing. Values are cut to
// the standard's lengths and otherwise written as they stand; they are not
// trimmed, padded or cleaned, so a value the standard refuses (a country
// code that is not two letters, a line break) reaches the validator and the
// user is warned before printing.

import { generateScorReference } from '../base/primitives.js';
import { t } from '../shell/i18n.js';
import { isQRIBAN } from './references.js';
import { generateQRRReference, invoiceRefNumber } from '../money/numbering.js';
import { calcInvoice } from '../money/totals.js';
import { invoiceSettlement, paymentBook, settlementDue } from '../money/settlement.js';
import { resolvePrintLang } from '../shell/print-lang.js';
import { I18N } from 'generated:i18n-tables';

// Text of a field: null and undefined are empty, anything else as text.
function _qrText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The value cut to at most n characters (code points, so a surrogate pair
// is never split).
function _qrCut(value, n) {
  const text = _qrText(value);
  if (text.length <= n) return text;
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join('');
}

// The amount element: exactly two decimals, a point, no grouping, rounded
// to the cent on the exact value of the double with an exact half cent
// going up (toward positive infinity). A value that is not a finite number
// is written as text as it stands, so that the validator refuses the line
// rather than the payer being left to choose the amount.
export function formatQRAmount(value) {
  const v = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(v)) return String(v);
  // |v| = m / 2^k exactly, with m an integer: doubling a double is exact.
  let m = Math.abs(v);
  let k = 0;
  while (!Number.isInteger(m)) {
    m *= 2;
    k += 1;
  }
  const num = BigInt(m) * 100n;
  const den = 1n << BigInt(k);
  let cents = num / den;
  const twiceRest = (num - cents * den) * 2n;
  if (twiceRest > den || (twiceRest === den && v > 0)) cents += 1n;
  const digits = cents.toString().padStart(3, '0');
  return (v < 0 && cents > 0n ? '-' : '') + digits.slice(0, -2) + '.' + digits.slice(-2);
}

// The account that collects a document. A document that wants a QR-bill
// (or no document) takes the QR-IBAN, else the IBAN; one without QR-bill
// the IBAN, else the QR-IBAN. Empty text without a profile or an account.
export function billingIban(cfg, inv) {
  if (!cfg || typeof cfg !== 'object') return '';
  const qr = cfg.qrIban ? String(cfg.qrIban) : '';
  const plain = cfg.iban ? String(cfg.iban) : '';
  const wantsQR = !inv || inv.includeQR !== false;
  return wantsQR ? qr || plain : plain || qr;
}

// True for an invoice that owes nothing: marked paid or, read against the
// book of the invoices when one is given, covered by what came in and the
// credit notes set against it. A credit note (born paid) is never "settled".
export function invoiceIsSettled(inv, book) {
  if (!inv || inv.kind === 'credit_note') return false;
  if (inv.status === 'paid') return true;
  if (!book) return false;
  try {
    return invoiceSettlement(inv, book).settled;
  } catch (_) {
    return false;
  }
}

// Whether a document carries a QR-bill: not with a negative total, not
// without a record, not for a credit note, not once paid, not without a
// profile and a collecting account, not when the document opts out.
// `book` (paymentBook of the invoices) lets the credit notes count.
export function invoiceUsesQRBill(inv, cfg, book) {
  let total = 0;
  try {
    total = Number(calcInvoice(inv, cfg).total);
  } catch (_) {
    // Totals that cannot be computed do not count as negative.
    total = 0;
  }
  if (total < 0) return false;
  if (!inv || inv.kind === 'credit_note') return false;
  if (invoiceIsSettled(inv, book)) return false;
  if (!cfg || !billingIban(cfg, inv)) return false;
  if (inv.includeQR === false) return false;
  return true;
}

// The account a document's payment data names. With a QR-bill it is the
// account that collects the document. A plain transfer carries no QR
// reference, and a QR-IBAN takes no payment without one: it names the
// ordinary IBAN, and with only a QR-IBAN configured no account at all
// (empty text). The detail screen's payment card and the reminder letter's
// transfer block follow this rule.
export function transferIban(cfg, inv) {
  if (invoiceUsesQRBill(inv, cfg)) return billingIban(cfg, inv);
  const profile = cfg && typeof cfg === 'object' ? cfg : {};
  for (const v of [profile.iban, profile.qrIban]) {
    const account = v ? String(v) : '';
    if (account.trim() !== '' && !isQRIBAN(account)) return account;
  }
  return '';
}

// True when the document's payment plan is in force and has instalments:
// the payer then enters each instalment's amount.
function _qrPlanCounts(inv) {
  const plan = inv && inv.paymentSchedule;
  return !!plan && plan.enabled === true && Array.isArray(plan.installments) && plan.installments.length > 0;
}

// The word for "invoice" in the document's language.
function _qrInvoiceWord(inv, client) {
  const lang = resolvePrintLang(inv, client);
  const table = I18N ? I18N[lang] : null;
  const word = table && typeof table === 'object' ? table['invoice.singular'] : null;
  return typeof word === 'string' && word !== '' ? word : 'Fattura';
}

// The unstructured message of a document's payload (line 30): the word for
// "invoice" in the document's language and the reference number, cut to
// 140 characters. The printed payment part shows this same text.
export function qrBillMessage(inv, client) {
  return _qrCut(_qrInvoiceWord(inv, client) + ' ' + invoiceRefNumber(inv), 140);
}

// The QRBillPayload of a document for a profile and a client (callers pass
// invoiceClient(inv)): 31 lines joined by LF, no LF after the last. The
// amount is what is still due: the total less what the document has
// received and the credit notes set against it (read against `book`, the
// paymentBook of the invoices; without one the document stands alone), so
// that a code never asks for money already paid; none once nothing is owed.
export function buildQRBillPayload(invoice, config, client, book) {
  const inv = invoice && typeof invoice === 'object' ? invoice : {};
  const cfg = config && typeof config === 'object' ? config : {};
  const account = billingIban(config, invoice).replace(/\s+/g, '').toUpperCase();

  let total;
  let settled = false;
  try {
    const totals = calcInvoice(invoice, cfg);
    if (inv.kind === 'credit_note') total = Number(totals.total);
    else {
      const s = invoiceSettlement(invoice, book || paymentBook([invoice], cfg), undefined, totals);
      settled = s.settled;
      total = settlementDue(s);
    }
  } catch (_) {
    total = NaN;
  }

  const debtor = client && typeof client === 'object' && _qrText(client.name) !== '' ? client : null;

  const refNumber = invoiceRefNumber(inv);
  let refType = 'NON';
  let reference = '';
  if (isQRIBAN(account)) {
    refType = 'QRR';
    reference = generateQRRReference(refNumber);
  } else {
    const scor = generateScorReference(refNumber);
    if (scor !== null) {
      refType = 'SCOR';
      reference = scor;
    }
  }

  const lines = [
    'SPC', // QR type
    '0200', // version
    '1', // coding type: UTF-8
    account, // IBAN (account)
    'S', // creditor: address type, structured
    _qrCut(cfg.name, 70), // creditor: name
    _qrCut(cfg.street, 70), // creditor: street or address line 1
    _qrCut(cfg.number, 16), // creditor: building number or address line 2
    _qrCut(cfg.zip, 16), // creditor: postal code
    _qrCut(cfg.city, 35), // creditor: town
    // creditor: country, never cut; a code that is not two letters (a
    // typed "AUT") is left for the validator to refuse.
    _qrText(cfg.country) || 'CH',
    '',
    '',
    '',
    '',
    '',
    '',
    '', // ultimate creditor: seven elements, reserved
    _qrPlanCounts(inv) || settled ? '' : formatQRAmount(total), // amount
    _qrText(inv.currency) || _qrText(cfg.currency) || 'CHF', // currency
    debtor ? 'S' : '', // ultimate debtor: address type
    debtor ? _qrCut(debtor.name, 70) : '', // ultimate debtor: name
    debtor ? _qrCut(debtor.street, 70) : '', // ultimate debtor: street or address line 1
    debtor ? _qrCut(debtor.number, 16) : '', // ultimate debtor: building number or address line 2
    debtor ? _qrCut(debtor.zip, 16) : '', // ultimate debtor: postal code
    debtor ? _qrCut(debtor.city, 35) : '', // ultimate debtor: town
    debtor ? _qrText(debtor.country) || 'CH' : '', // ultimate debtor: country, never cut (as line 11)
    refType, // payment reference: type
    reference, // payment reference
    qrBillMessage(invoice, client), // additional information: unstructured message
    'EPD', // trailer
  ];
  return lines.join('\n');
}

// The validator module, or null while the bootstrap has not loaded it.
function _qrValidatorModule() {
  return (window.Tarnel && window.Tarnel.QRBillValidator) || null;
}

// Checks a payload at once: the module's QRBillCheckResult, or a deferred
// failure while the module is not loaded. Never waits; for places where a
// late answer is harmless.
export function validateQRBillPayload(payload) {
  const mod = _qrValidatorModule();
  if (mod) return mod.validateQRBillPayload(payload);
  return {
    ok: false,
    errors: [{ field: '_module', message: 'QR-Bill validator not loaded' }],
    _deferred: true,
  };
}

// One error of a QRBillCheckResult as the user reads it: the module's
// errors are texts; the wrappers' own error (the validator module missing
// or late) is an object, shown in the interface language.
function qrCheckErrorText(err) {
  if (err && typeof err === 'object') {
    if (err.field === '_module') return t('qr.validator_missing');
    if (typeof err.message === 'string' && err.message !== '') return err.message;
  }
  return String(err);
}

// The errors of a QRBillCheckResult as texts for the user.
export function qrCheckErrorTexts(res) {
  return res && Array.isArray(res.errors) ? res.errors.map(qrCheckErrorText) : [];
}

// How long the asynchronous check waits for the modules, in ms.
const QR_VALIDATOR_WAIT_MS = 1500;

// Checks a payload with a definite answer: the module's result, waiting
// once for tarnel:modules-ready (at most QR_VALIDATOR_WAIT_MS) when the
// module is not loaded yet. The module is looked for first: the event may
// have fired long ago.
export async function validateQRBillPayloadAsync(payload) {
  const loaded = _qrValidatorModule();
  if (loaded) return loaded.validateQRBillPayload(payload);
  const notLoaded = {
    ok: false,
    errors: [{ field: '_module', message: 'QR-Bill validator not loaded — please retry' }],
  };
  const ready = await new Promise((resolve) => {
    let timer = null;
    const onReady = () => {
      clearTimeout(timer);
      resolve(true);
    };
    timer = setTimeout(() => {
      document.removeEventListener('tarnel:modules-ready', onReady);
      resolve(false);
    }, QR_VALIDATOR_WAIT_MS);
    document.addEventListener('tarnel:modules-ready', onReady, { once: true });
  });
  const mod = ready ? _qrValidatorModule() : null;
  return mod ? mod.validateQRBillPayload(payload) : notLoaded;
}
