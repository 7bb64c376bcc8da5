// The reminder letter: its texts with the placeholders filled, the printed
// A4 document (the print-preview window and the batch export capture it),
// the reminder screen and the reminders block of the invoice detail.
//
// The user's templates and the client's data are escaped before their line
// breaks become <br>. Colours inside the printed document are plain hex
// values (the PDF capture reads nothing else).

import { round2 } from '../base/primitives.js';
import { attr, escapeHtml, escapeKeepingNumbers, fmtDateNumeric, fmtMoney } from '../core/helpers.js';
import { _pdfOverrideLang, t, withDocumentLang } from '../shell/i18n.js';
import { billingIban, buildQRBillPayload, formatQRAmount, invoiceUsesQRBill, transferIban } from '../qrbill/payload.js';
import { invoiceRefNumber } from '../money/numbering.js';
import { formatIBAN } from '../qrbill/references.js';
import { calcInvoice } from '../money/totals.js';
import { _docLogoImg, _docLogoSrc, _docRound1, docAppearance, docNameFont } from '../documents/appearance.js';
import { postalLayoutFor, renderPostalAddressBlock } from '../documents/postal-block.js';
import { _docIssuerParts, _docJoin, _docNum, _docPaymentReference } from '../documents/print-invoice.js';
import { resolvePrintLang } from '../shell/print-lang.js';
import { _reminderQRInvoice, reminderAmountDue, renderQRBillPart } from '../documents/qr-slip.js';
import { _ppCompany, docFilenameBase } from '../documents/print-preview.js';
import { invoiceClient } from '../core/invoice-client.js';
import { _remCompanyCurrency, _remConfig, _remLevel, reminderDaysOf, reminderLevelLabel, reminderSubject } from './reminder-rules.js';
import { state } from '../core/state.js';

export function _remText(v) {
  return v === null || v === undefined ? '' : String(v);
}

// Escaped text with its line breaks as <br>.
export function _remLines(text) {
  return escapeKeepingNumbers(_remText(text)).replace(/\r\n|\r|\n/g, '<br>');
}

export function _remCurrency(inv) {
  const own = inv && typeof inv.currency === 'string' ? inv.currency.trim() : '';
  return own || _remCompanyCurrency();
}

// The frozen invoice total of a reminder, else the invoice's total now.
export function _remOrigTotal(inv, rem) {
  const v = rem ? Number(rem.origTotal) : NaN;
  if (rem && rem.origTotal !== null && rem.origTotal !== undefined && rem.origTotal !== '' && Number.isFinite(v)) return v;
  return round2(Number(calcInvoice(inv, state.config).total) || 0);
}

export function _remFee(rem) {
  const v = rem ? Number(rem.fee) : NaN;
  return Number.isFinite(v) ? v : 0;
}

// What the invoice had received when the reminder was issued; 0 for
// records from before the amount was kept.
export function _remReceived(rem) {
  const v = rem ? Number(rem.received) : NaN;
  return Number.isFinite(v) && v > 0 ? v : 0;
}

// What was still open on the invoice when the reminder was issued: the
// frozen total less what had come in.
function _remOpen(inv, rem) {
  const total = _remOrigTotal(inv, rem);
  const received = _remReceived(rem);
  return received > 0 ? Math.max(0, round2(total - received)) : total;
}

// The values of the letter's placeholders, in the language in force:
// {amount} is the invoice total, {open} what was still open of it, {total}
// what is open plus the fee. Dates read as everywhere else on the letter
// and on the invoice (day.month.year), so a letter has one date style.
function reminderVars(inv, client, rem) {
  const cur = _remCurrency(inv);
  const amount = _remOrigTotal(inv, rem);
  const open = _remOpen(inv, rem);
  const fee = _remFee(rem);
  return {
    name: client && client.name ? _remText(client.name) : '',
    days: String(reminderDaysOf(rem)),
    invoice: _remText(inv && inv.number),
    amount: fmtMoney(amount, cur),
    open: fmtMoney(open, cur),
    fee: fmtMoney(fee, cur),
    total: fmtMoney(round2(open + fee), cur),
    due: fmtDateNumeric(inv && inv.dueDate),
    newdue: fmtDateNumeric(rem && rem.dueDate),
  };
}

// Every known placeholder replaced literally; unknown braces stay.
function _remFill(text, vars) {
  let out = _remText(text);
  for (const [k, v] of Object.entries(vars)) out = out.split('{' + k + '}').join(v);
  return out;
}

// The standard body of a level; levels 2 and 3 without a fee take the
// text that mentions none.
function _remStandardBody(rem) {
  const level = _remLevel(rem && rem.level);
  if (level === 1) return 'rem.body_l1';
  return 'rem.body_l' + level + (_remFee(rem) > 0 ? '' : '_nofee');
}

export function reminderBodyText(inv, client, rem) {
  const std = _remStandardBody(rem);
  const tpl = rem && typeof rem.bodyTpl === 'string' && rem.bodyTpl !== '' ? rem.bodyTpl : t(std);
  return _remFill(tpl, reminderVars(inv, client, rem || {}));
}

export function reminderClosingText(inv, client, rem) {
  const tpl = rem && typeof rem.closingTpl === 'string' && rem.closingTpl !== '' ? rem.closingTpl : t('rem.body_outro');
  return _remFill(tpl, reminderVars(inv, client, rem || {}));
}

// ---- the printed letter

export function _remIssuerLine(cfg) {
  return [_docJoin(cfg.street, cfg.number), _docJoin(cfg.zip, cfg.city)].filter((x) => x !== '').join(' · ');
}

function _remDateLines(rem, size) {
  return [
    [t('invoice.date'), fmtDateNumeric(rem.date)],
    [t('rem.new_due'), fmtDateNumeric(rem.dueDate)],
  ]
    .map(([label, value]) => `<div style="font-size:${size}pt">${escapeHtml(label)}: ${escapeHtml(value)}</div>`)
    .join('');
}

function _remNormalHeader(cfg, client, rem, ap, accent) {
  const p = _docIssuerParts(cfg);
  const logo = _docLogoImg(_docLogoSrc(cfg), ap.remLogo, ap.remLogoW, 'doc-logo');
  const contact = [p.email, p.phone]
    .filter((x) => x !== '')
    .map(escapeHtml)
    .join(' · ');
  const left =
    '<div style="min-width:0">' +
    (logo ? `<div style="margin-bottom:4mm">${logo}</div>` : '') +
    (p.name ? `<div style="${attr(docNameFont(cfg))};font-size:${_docNum(ap.remName)}pt;color:${accent};line-height:1.1">${escapeHtml(p.name)}</div>` : '') +
    (p.slogan ? `<div style="font-size:7pt;text-transform:uppercase;color:#888888;letter-spacing:0.08em">${escapeHtml(p.slogan)}</div>` : '') +
    '<div style="font-size:9pt;margin-top:1mm;line-height:1.4">' +
    [escapeHtml(p.street), escapeHtml(p.place), contact, escapeHtml(p.website)].filter((x) => x !== '').join('<br>') +
    '</div>' +
    (p.vat ? `<div style="font-size:8pt;margin-top:2mm">${escapeHtml(p.vat)}</div>` : '') +
    '</div>';
  const right =
    '<div style="text-align:right">' +
    `<div style="font-size:7pt;text-transform:uppercase;color:${accent};font-weight:600;letter-spacing:0.08em">${escapeHtml(reminderLevelLabel(rem.level))}</div>` +
    `<div style="font-family:'Instrument Serif',serif;font-size:18pt;line-height:1.2">${escapeHtml(reminderSubject(rem.level))}</div>` +
    _remDateLines(rem, 9) +
    '</div>';
  const c = client && typeof client === 'object' ? client : null;
  const billTo = c
    ? '<div class="rem-billto" style="margin-top:12mm">' +
      `<div style="font-size:7pt;text-transform:uppercase;color:#888888">${escapeHtml(t('invoice.bill_to'))}</div>` +
      (c.name ? `<div style="font-family:'Instrument Serif',serif;font-size:14pt">${escapeHtml(c.name)}</div>` : '') +
      `<div style="font-size:9pt">${[_docJoin(c.street, c.number), _docJoin(c.zip, c.city, _remText(c.country).toUpperCase())]
        .filter((x) => x !== '')
        .map(escapeHtml)
        .join('<br>')}</div>` +
      '</div>'
    : '';
  return `<div class="rem-header" style="display:flex;justify-content:space-between;gap:8mm">${left}${right}</div>${billTo}`;
}

function _remCompactHeader(cfg, rem, ap, accent, layout) {
  const p = _docIssuerParts(cfg);
  const top = Number(layout.pageY) || 0;
  const band = top !== 0 ? Math.min(ap.remBand, Math.max(18, _docRound1(top - 18))) : ap.remBand;
  const logo = _docLogoImg(_docLogoSrc(cfg), ap.remLogoCompact, ap.remLogoCompactW, 'doc-clogo');
  const left =
    '<div style="min-width:0;overflow:hidden">' +
    (logo ? `<div style="margin-bottom:1mm">${logo}</div>` : '') +
    (p.name
      ? `<div data-issuer-name="1" style="${attr(docNameFont(cfg))};font-size:${_docNum(ap.remNameCompact)}pt;line-height:1.1;color:${accent};overflow:hidden">${escapeHtml(p.name)}</div>`
      : '') +
    `<div data-issuer-address="1" style="font-size:7.5pt;flex-shrink:0">${escapeHtml(_remIssuerLine(cfg))}</div>` +
    '</div>';
  const right =
    '<div>' +
    `<div style="font-size:6.5pt;text-transform:uppercase;color:${accent};font-weight:600">${escapeHtml(reminderLevelLabel(rem.level))}</div>` +
    `<div style="font-family:'Instrument Serif',serif;font-size:13pt">${escapeHtml(reminderSubject(rem.level))}</div>` +
    _remDateLines(rem, 7.5) +
    '</div>';
  const spacer = Math.max(0, _docRound1((Number(layout.contentStartY) || 0) - (26 + band)));
  return (
    `<div data-postal-compact-header="reminder" style="height:${_docNum(band)}mm;display:grid;grid-template-columns:minmax(0,1fr) 52mm;column-gap:8mm;overflow:hidden">${left}${right}</div>` +
    `<div data-postal-flow-spacer="1" style="height:${_docNum(spacer)}mm"></div>`
  );
}

function _remAmountsTable(inv, rem, totalDue, cur, accent) {
  const row = (label, value, extra) =>
    `<tr><td style="padding:1.5mm 0;border-bottom:1px solid #dddddd">${label}</td>` +
    `<td style="padding:1.5mm 0;border-bottom:1px solid #dddddd;text-align:right${extra || ''}">${value}</td></tr>`;
  const fee = _remFee(rem);
  const received = _remReceived(rem);
  return (
    '<table class="rem-amounts" style="width:100%;margin-top:6mm;font-size:9pt;border-collapse:collapse"><tbody>' +
    row(
      escapeHtml(t('rem.original_invoice')),
      `${escapeHtml(_remText(inv.number))}<span style="margin-left:2.5mm;color:#888888">${escapeHtml(fmtDateNumeric(inv.date))}</span>`,
    ) +
    row(escapeHtml(t('rem.original_amount')), escapeHtml(fmtMoney(_remOrigTotal(inv, rem), cur))) +
    (received > 0 ? row(escapeHtml(t('rem.received_amount')), escapeHtml('\u2212' + fmtMoney(received, cur))) : '') +
    (fee > 0 ? row(escapeHtml(t('rem.fee_amount')), escapeHtml(fmtMoney(fee, cur))) : '') +
    `<tr class="rem-total-row"><td style="padding:2mm 0;border-top:1.5px solid #000000;font-weight:700;font-size:11pt">${escapeHtml(t('rem.total_due'))}</td>` +
    `<td style="padding:2mm 0;border-top:1.5px solid #000000;font-weight:700;font-size:11pt;text-align:right;color:${accent}">${escapeHtml(fmtMoney(totalDue, cur))}</td></tr>` +
    '</tbody></table>'
  );
}

export function _remLegalBox() {
  return (
    '<div class="rem-legal" style="margin-top:6mm;padding:4mm;border:1pt solid #a8221a;background:#fdeeed">' +
    `<div style="font-size:7pt;text-transform:uppercase;color:#a8221a;font-weight:600">${escapeHtml(t('rem.legal_notice_title'))}</div>` +
    `<div style="font-size:8.5pt;color:#5a201a;margin-top:1mm">${_remLines(t('rem.legal_notice_body'))}</div></div>`
  );
}

// The transfer block names only an account that takes a plain transfer
// (never a QR-IBAN, which refuses a payment without its QR reference);
// without one there is no block.
function _remBankBlock(cfg, inv, rem, totalDue, cur) {
  const iban = transferIban(cfg, inv);
  if (!iban) return '';
  return (
    '<div class="rem-bank" style="margin-top:12mm;padding:8mm 20mm 0;border-top:0.5pt dashed #999999;font-size:9pt;break-inside:avoid">' +
    `<div style="font-weight:600;margin-bottom:3mm">${escapeHtml(t('invoice.payment_bank'))}</div>` +
    '<div style="display:flex;gap:10mm">' +
    `<div style="flex:1"><div style="font-size:7pt;color:#888888">${escapeHtml(t('invoice.account_beneficiary'))}</div>` +
    `<div style="font-family:'Geist Mono',monospace;font-size:10pt">${escapeHtml(formatIBAN(iban))}</div>` +
    `<div>${escapeHtml(_remText(cfg.name))}</div><div>${escapeHtml([_docJoin(cfg.street, cfg.number), _docJoin(cfg.zip, cfg.city)].filter((x) => x).join(', '))}</div></div>` +
    `<div><div style="font-size:7pt;color:#888888">${escapeHtml(t('invoice.amount'))}</div>` +
    `<div style="font-family:'Instrument Serif',serif;font-size:16pt">${escapeHtml(cur + ' ' + formatQRAmount(totalDue))}</div>` +
    `<div style="font-size:7pt;color:#888888">${escapeHtml(t('rem.new_due'))}</div><div>${escapeHtml(fmtDateNumeric(rem.dueDate))}</div></div>` +
    '</div>' +
    `<div style="font-size:7pt;margin-top:3mm">${escapeHtml(t('invoice.additional_info') + ': ' + t('invoice.singular') + ' ' + _remText(inv.number) + ' + ' + t('rem.title'))}</div>` +
    '</div>'
  );
}

function _renderPrintReminderNow(inv, client, rem, totalDue, payload, accent, intro) {
  const cfg = _remConfig();
  const ap = docAppearance(cfg);
  const layout = postalLayoutFor(cfg);
  const postal = layout.id !== 'none';
  const cur = _remCurrency(inv);
  const colour = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(_remText(accent).trim()) ? accent.trim() : '#0e0e0c';
  const lang = _pdfOverrideLang || 'it';
  const parts = [];
  if (postal) parts.push(_remCompactHeader(cfg, rem, ap, colour, layout));
  else parts.push(_remNormalHeader(cfg, client, rem, ap, colour));
  parts.push(`<div class="rem-body" style="margin-top:10mm;font-size:10pt;line-height:1.5;text-align:justify">${_remLines(intro)}</div>`);
  parts.push(_remAmountsTable(inv, rem, totalDue, cur, colour));
  parts.push(
    `<div class="rem-closing" style="margin-top:8mm;font-size:9pt;font-style:italic;color:#555555">${_remLines(reminderClosingText(inv, client, rem))}</div>`,
  );
  if (Number(rem.level) === 3) parts.push(_remLegalBox());
  const legal = _remText(cfg.legalFooter);
  if (legal.trim() !== '') {
    parts.push(`<div class="rem-legal-footer" style="margin:6mm 20mm 0;font-size:7pt;color:#888888">${_remLines(legal)}</div>`);
  }
  const usesQR = invoiceUsesQRBill(inv, cfg);
  if (!usesQR) parts.push(_remBankBlock(cfg, inv, rem, totalDue, cur));
  let qr = '';
  if (usesQR) {
    const iban = billingIban(cfg, inv);
    const ref = _docPaymentReference(iban, invoiceRefNumber(inv));
    // The part prints the message its code carries (line 30 of the payload).
    const code = typeof payload === 'string' && payload !== '' ? payload : buildQRBillPayload(_reminderQRInvoice(inv, rem), cfg, client);
    qr = renderQRBillPart({
      iban,
      creditor: cfg,
      reference: ref.text,
      additionalInfo: code.split('\n')[29] || '',
      debtor: client,
      currency: cur,
      amount: formatQRAmount(totalDue),
      qrId: 'qr-rem-print',
    });
  }
  return (
    `<div class="qrbill-doc" lang="${attr(lang)}" data-pdf-document-number="${attr(_remText(inv.number))}">` +
    (postal ? renderPostalAddressBlock(client, cfg, lang) : '') +
    `<div class="doc-body">${parts.join('')}</div>${qr}</div>`
  );
}

// The printable letter in the document language, which is set for the whole
// rendering and put back afterwards, also on failure.
export function renderPrintReminder(inv, client, rem, totalDue, payload, accent, intro) {
  return withDocumentLang(resolvePrintLang(inv, client), () => {
    const text = intro === undefined || intro === null ? reminderBodyText(inv, client, rem) : intro;
    return _renderPrintReminderNow(inv, client, rem, totalDue, payload, accent, text);
  });
}

// The document markup, file base and window title of a reminder's print
// route.
export function reminderPrintDocument(route) {
  const cfg = state.config || {};
  const company = _ppCompany();
  const inv = (state.invoices || []).find((i) => i && i.id === route.invoiceId);
  if (!inv) return { error: 'print.err_invoice_not_found' };
  const rem = (Array.isArray(inv.reminders) ? inv.reminders : []).find((r) => r && r.id === route.reminderId);
  if (!rem) return { error: 'print.err_reminder_not_found' };
  const client = invoiceClient(inv);
  const payload = buildQRBillPayload(_reminderQRInvoice(inv, rem), cfg, client);
  const intro = withDocumentLang(resolvePrintLang(inv, client), () => reminderBodyText(inv, client, rem));
  const html = renderPrintReminder(inv, client, rem, reminderAmountDue(inv, rem), payload, cfg.brandColor || '#0e0e0c', intro);
  return {
    inv,
    client,
    rem,
    html,
    base: docFilenameBase(inv, rem),
    title: (company ? company + ' — ' : '') + t('rem.title') + ' ' + (inv.number || ''),
  };
}
