// The printable A4 document of an invoice or credit note: a block 210 mm
// wide (class qrbill-doc) that the detail screen keeps as its hidden print
// copy, that the in-app print paginates and that the print-preview window
// captures into a PDF. The markup is complete when it is returned: the QR
// symbol (#qr-print) and the seal (seal-qr-<id>, seal-code-<id>) are drawn
// into their empty boxes afterwards by whoever shows the document.
//
// Colours inside the document are plain hex values and the document uses
// no style-sheet variables: the PDF capture (html2canvas) reads nothing else.

import { generateScorReference } from '../base/primitives.js';
import { attr, escapeHtml, fmtDateNumeric, fmtMoney, fmtMoneySigned } from '../core/helpers.js';
import { _pdfOverrideLang, t, withDocumentLang } from '../shell/i18n.js';
import { billingIban, formatQRAmount, invoiceIsSettled, invoiceUsesQRBill, qrBillMessage } from '../qrbill/payload.js';
import { generateQRRReference, invoiceRefNumber } from '../money/numbering.js';
import { detectBank, formatIBAN, formatRef, formatScor, isQRIBAN } from '../qrbill/references.js';
import { installmentInterest, paymentPlanCounts, scheduleInterestTotal } from '../money/payment-plan.js';
import { invoiceSettlement, paymentBook, settlementDue } from '../money/settlement.js';
import {
  calcInvoice,
  invoiceFallbackRate,
  invoiceHasCodes,
  invoiceHasLineDiscounts,
  lineCode,
  lineDiscountPct,
  lineNet,
  lineVatRate,
} from '../money/totals.js';
import { _docHeaderFit, _docLogoImg, _docLogoSrc, _docRound1, docAppearance, docNameFont } from './appearance.js';
import { postalLayoutFor, renderPostalAddressBlock } from './postal-block.js';
import { resolvePrintLang } from '../shell/print-lang.js';
import { renderQRBillPart } from './qr-slip.js';
import { roundCentsNoEps } from '../money/cents.js';
import { state } from '../core/state.js';

const _DOC_ACCENT_DEFAULT = '#0e0e0c';

function _docText(v) {
  return v === null || v === undefined ? '' : String(v);
}

// Parts trimmed and joined by a blank, empty ones skipped.
export function _docJoin(...parts) {
  return parts
    .map((p) => _docText(p).trim())
    .filter((p) => p !== '')
    .join(' ');
}

// The accent colour: the profile's brand colour when it is a hex colour
// ("#" and three or six hexadecimal digits), else near-black. The value
// goes into style attributes, so nothing else may pass.
export function _docAccent(cfg) {
  const v = cfg && typeof cfg.brandColor === 'string' ? cfg.brandColor.trim() : '';
  return /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(v) ? v : _DOC_ACCENT_DEFAULT;
}

// The document currency: the invoice's, else the profile's, else CHF.
function _docCurrency(inv, cfg) {
  const own = inv && typeof inv.currency === 'string' ? inv.currency.trim() : '';
  if (own) return own;
  const prof = cfg && typeof cfg.currency === 'string' ? cfg.currency.trim() : '';
  return prof || 'CHF';
}

// A number for markup: finite, rounded to 0.1 (lengths in mm, sizes in pt).
export function _docNum(v) {
  const n = Number(v);
  return Number.isFinite(n) ? String(_docRound1(n)) : '0';
}

// A quantity in the Swiss German number format: up to three decimals,
// trailing zeros dropped, thousands grouped by U+2019 (as fmtMoney does,
// never through Intl, whose grouping mark differs between ICU versions).
export function _docQty(q) {
  const v = Number(q);
  if (!Number.isFinite(v)) return '0';
  const fixed = Math.abs(v)
    .toFixed(3)
    .replace(/\.?0+$/, '');
  if (/e/i.test(fixed)) return String(v);
  const [whole, frac] = fixed.split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, '\u2019');
  const zero = /^[0.]*$/.test(fixed);
  return (v < 0 && !zero ? '-' : '') + grouped + (frac ? '.' + frac : '');
}

// A percentage as printed: the number as it stands ("8.1", "2.5", "10").
function _docPct(v) {
  const n = Number(v);
  return Number.isFinite(n) ? String(n) : '0';
}

// The book of the invoices a document is read against (its credit notes).
function _docBook() {
  return paymentBook(state.invoices, state.config);
}

// What a payment of the document is asked for: what is still open once
// something came in, else the total; nothing once settled.
function _docAmountDue(inv, c) {
  return Number(settlementDue(invoiceSettlement(inv, _docBook(), undefined, c))) || 0;
}

// The payment date of a paid document: the first ten characters of paidAt.
function _docPaidDate(inv) {
  const p = inv && typeof inv.paidAt === 'string' ? inv.paidAt.slice(0, 10) : '';
  return fmtDateNumeric(p);
}

// The payment reference of a document for its collecting account: with a
// QR-IBAN the QR reference (printed 2 + 5 x 5), otherwise the creditor
// reference (groups of four), none when the number is too long for one.
// { type: "QRR" | "SCOR" | "NON", text }.
export function _docPaymentReference(iban, refNumber) {
  if (isQRIBAN(iban)) return { type: 'QRR', text: formatRef(generateQRRReference(refNumber)) };
  const scor = generateScorReference(refNumber);
  return scor ? { type: 'SCOR', text: formatScor(scor) } : { type: 'NON', text: '' };
}

// The number of the invoice a credit note refers to: the related
// invoice's current number while it exists, else the stored one.
function _docRelatedNumber(inv) {
  const id = inv ? inv.relatedInvoiceId : null;
  if (id) {
    const list = state && Array.isArray(state.invoices) ? state.invoices : [];
    const rel = list.find((x) => x && x.id === id);
    if (rel && _docText(rel.number) !== '') return _docText(rel.number);
  }
  return _docText(inv && inv.relatedInvoiceNumber).trim();
}

// The VAT rows of the totals table: one per rate of c.byRate in ascending
// numeric order, "<VAT word> <rate>%" and the rate's VAT times sign. cur is
// the document currency (default: the profile's).
export function renderVATBreakdown(c, sign, cur) {
  const byRate = c && c.byRate && typeof c.byRate === 'object' ? c.byRate : {};
  const s = sign === undefined || sign === null ? 1 : Number(sign) || 1;
  return Object.keys(byRate)
    .filter((k) => byRate[k] && typeof byRate[k] === 'object')
    .sort((a, b) => Number(a) - Number(b))
    .map(
      (k) =>
        '<tr class="doc-vat-row">' +
        `<td class="doc-tot-label">${escapeHtml(t('invoice.vat') + ' ' + _docPct(k) + '%')}</td>` +
        `<td class="doc-tot-amount">${escapeHtml(fmtMoneySigned((Number(byRate[k].vat) || 0) * s, cur))}</td>` +
        '</tr>',
    )
    .join('');
}

// ---- header

// The date lines of the header: [label, value] pairs.
function _docDateLines(inv, isCN, withRelated) {
  const lines = [];
  const date = fmtDateNumeric(_docText(inv.date));
  if (date) lines.push([t('invoice.date'), date]);
  if (!isCN) {
    if (invoiceIsSettled(inv, _docBook())) {
      const paid = _docPaidDate(inv);
      if (paid) lines.push([t('invoice.paid_on'), paid]);
    } else {
      const due = fmtDateNumeric(_docText(inv.dueDate));
      if (due) lines.push([t('invoice.due_date'), due]);
    }
  } else if (withRelated) {
    const rel = _docRelatedNumber(inv);
    if (rel) lines.push([t('cn.refers_to'), rel]);
  }
  return lines
    .map(
      ([label, value]) =>
        '<div class="doc-meta-line">' +
        `<span class="doc-meta-label">${escapeHtml(label)}</span> <span class="doc-meta-value">${escapeHtml(value)}</span></div>`,
    )
    .join('');
}

export function _docIssuerParts(cfg) {
  return {
    name: _docText(cfg.name).trim(),
    slogan: _docText(cfg.slogan).trim(),
    street: _docJoin(cfg.street, cfg.number),
    place: _docJoin(cfg.zip, cfg.city),
    email: _docText(cfg.email).trim(),
    phone: _docText(cfg.phone).trim(),
    website: _docText(cfg.website).trim(),
    vat: _docText(cfg.vatNumber).trim(),
  };
}

function _docNormalHeader(d) {
  const { inv, cfg, ap, accent, title, isCN, sealOn } = d;
  const p = _docIssuerParts(cfg);
  const logo = _docLogoImg(_docLogoSrc(cfg), ap.logo, ap.logoW, 'doc-logo');
  const contact = [p.email, p.phone]
    .filter((x) => x !== '')
    .map(escapeHtml)
    .join(' · ');
  const contactHtml =
    contact || p.website ? `<div class="doc-issuer-contact">${contact}${contact && p.website ? '<br>' : ''}${escapeHtml(p.website)}</div>` : '';
  const address = [p.street, p.place]
    .filter((x) => x !== '')
    .map(escapeHtml)
    .join('<br>');

  const issuer =
    '<div class="doc-issuer">' +
    logo +
    '<div class="doc-issuer-text">' +
    (p.name
      ? `<div class="doc-company-name" style="${attr(docNameFont(cfg))};font-size:${_docNum(ap.name)}pt;color:${accent}">${escapeHtml(p.name)}</div>`
      : '') +
    (p.slogan ? `<div class="doc-slogan">${escapeHtml(p.slogan)}</div>` : '') +
    (address ? `<div class="doc-issuer-address">${address}</div>` : '') +
    contactHtml +
    (p.vat ? `<div class="doc-issuer-vat">${escapeHtml(p.vat)}</div>` : '') +
    '</div></div>';

  const seal = sealOn
    ? '<div class="doc-seal-row">' +
      `<div class="doc-seal-text"><div class="doc-seal-label">${escapeHtml(t('seal.title_short'))}</div>` +
      `<div class="doc-seal-code" id="seal-code-${attr(inv.id)}">—</div></div>` +
      `<div class="doc-seal-qr" id="seal-qr-${attr(inv.id)}" style="width:${_docNum(ap.seal)}mm;height:${_docNum(ap.seal)}mm"></div>` +
      '</div>'
    : '';

  const meta =
    '<div class="doc-meta">' +
    `<div class="doc-title">${escapeHtml(title)}</div>` +
    `<div class="doc-number" style="color:${accent}">${escapeHtml(_docText(inv.number))}</div>` +
    _docDateLines(inv, isCN, true) +
    seal +
    '</div>';

  return `<div class="doc-header">${issuer}${meta}</div>`;
}

function _docCompactHeader(d) {
  const { inv, cfg, ap, accent, title, isCN, fit } = d;
  const p = _docIssuerParts(cfg);
  const sealOn = fit.seal > 0;
  const logo = _docLogoImg(_docLogoSrc(cfg), ap.logoCompact, ap.logoCompactW, 'doc-clogo');
  const address = [p.street, p.place]
    .filter((x) => x !== '')
    .map(escapeHtml)
    .join('<br>');
  const contact = [p.email, p.phone]
    .filter((x) => x !== '')
    .map(escapeHtml)
    .join(' · ');
  const columns = sealOn ? `minmax(0,1fr) ${_docNum(fit.seal)}mm 52mm` : 'minmax(0,1fr) 52mm';

  const issuer =
    `<div class="doc-cissuer" data-issuer-col="${fit.issuerGrows ? 'libre' : 'ceñido'}"` +
    ` style="max-height:${_docNum(fit.issuerMax)}mm">` +
    logo +
    '<div class="doc-cissuer-text" data-issuer-datos="1">' +
    (p.name
      ? `<div class="doc-ccompany-name" data-issuer-name="1" style="${attr(docNameFont(cfg))};font-size:${_docNum(ap.nameCompact)}pt;color:${accent}">${escapeHtml(p.name)}</div>`
      : '') +
    (p.slogan ? `<div class="doc-cslogan">${escapeHtml(p.slogan)}</div>` : '') +
    (address ? `<div class="doc-caddress" data-issuer-address="1">${address}</div>` : '') +
    (contact ? `<div class="doc-ccontact" data-issuer-contact="1">${contact}</div>` : '') +
    (p.vat ? `<div class="doc-cvat" data-issuer-vat="1">${escapeHtml(p.vat)}</div>` : '') +
    '</div></div>';

  const seal = sealOn
    ? '<div class="doc-cseal">' +
      `<div class="doc-seal-qr" id="seal-qr-${attr(inv.id)}" style="width:${_docNum(fit.seal)}mm;height:${_docNum(fit.seal)}mm"></div>` +
      `<div class="doc-cseal-code" id="seal-code-${attr(inv.id)}">-</div>` +
      '</div>'
    : '';

  const meta =
    '<div class="doc-cmeta">' +
    `<div class="doc-ctitle">${escapeHtml(title)}</div>` +
    `<div class="doc-cnumber" style="color:${accent}">${escapeHtml(_docText(inv.number))}</div>` +
    _docDateLines(inv, isCN, false) +
    '</div>';

  return (
    `<div class="doc-header-compact" data-postal-compact-header="1" data-seal="${sealOn ? '1' : '0'}"` +
    ` style="height:${_docNum(fit.headerBand)}mm;grid-template-columns:${columns}">` +
    issuer +
    seal +
    meta +
    '</div>'
  );
}

function _docBillTo(client, accent) {
  if (!client || typeof client !== 'object') return '';
  const name = _docText(client.name).trim();
  const street = _docJoin(client.street, client.number);
  const place = _docJoin(client.zip, client.city);
  const country = _docText(client.country).trim().toUpperCase();
  const placeLine = place && country ? place + ' · ' + country : place || country;
  const lines = [street, placeLine]
    .filter((x) => x !== '')
    .map(escapeHtml)
    .join('<br>');
  return (
    `<div class="doc-billto" style="border-left-color:${accent}">` +
    `<div class="doc-label">${escapeHtml(t('invoice.bill_to'))}</div>` +
    (name ? `<div class="doc-billto-name">${escapeHtml(name)}</div>` : '') +
    (lines ? `<div class="doc-billto-address">${lines}</div>` : '') +
    '</div>'
  );
}

// ---- body blocks

function _docNotesTop(notes, accent) {
  return `<div class="doc-notes doc-notes-top" data-gap-flex="6" style="margin-top:6mm;border-left-color:${accent}">` + escapeHtml(notes) + '</div>';
}

function _docNotesBottom(notes) {
  return `<div class="doc-notes doc-notes-bottom" data-gap-flex="14" style="margin-top:14mm">${escapeHtml(notes)}</div>`;
}

function _docItemsTable(inv, cfg, cur, accent) {
  const items = Array.isArray(inv.items) ? inv.items : [];
  const hasCodes = invoiceHasCodes(inv);
  const hasDisc = invoiceHasLineDiscounts(inv);
  // The rate the totals engine computed each line at: a document keeps the
  // rate it was issued with after the profile's default changes.
  const fallback = invoiceFallbackRate(inv, cfg);

  const cols = [];
  if (hasCodes) cols.push(['code', '24mm', t('invoice.code_col')]);
  cols.push(['desc', '', t('invoice.description')]);
  cols.push(['qty', '14mm', t('invoice.quantity')]);
  cols.push(['price', '26mm', t('invoice.price')]);
  if (hasDisc) cols.push(['disc', '18mm', t('invoice.line_disc_col')]);
  cols.push(['vat', '14mm', t('invoice.vat') + ' %']);
  cols.push(['total', '28mm', t('invoice.line_total')]);

  const colgroup = '<colgroup>' + cols.map(([, w]) => (w ? `<col style="width:${w}">` : '<col>')).join('') + '</colgroup>';
  const head =
    '<thead><tr>' +
    cols.map(([k, , label]) => `<th class="doc-col-${k}" style="border-bottom-color:${accent}">${escapeHtml(label)}</th>`).join('') +
    '</tr></thead>';

  const rows = items
    .map((line) => {
      const l = line && typeof line === 'object' ? line : {};
      const pct = lineDiscountPct(l);
      const cells = [];
      if (hasCodes) cells.push(['code', escapeHtml(lineCode(l))]);
      cells.push(['desc', escapeHtml(_docText(l.description))]);
      cells.push(['qty', escapeHtml(_docQty(l.qty))]);
      cells.push(['price', escapeHtml(fmtMoney(l.price, cur))]);
      if (hasDisc) cells.push(['disc', pct > 0 ? escapeHtml('\u2212' + _docPct(pct) + '%') : '']);
      cells.push(['vat', escapeHtml(_docPct(lineVatRate(l, fallback)) + '%')]);
      cells.push(['total', escapeHtml(fmtMoney(lineNet(l), cur))]);
      return '<tr>' + cells.map(([k, html]) => `<td class="doc-col-${k}">${html}</td>`).join('') + '</tr>';
    })
    .join('');

  return (
    '<div class="doc-items" data-gap-flex="8" style="margin-top:8mm">' + `<table class="doc-items-table">${colgroup}${head}<tbody>${rows}</tbody></table></div>`
  );
}

function _docTotals(inv, c, cur, accent, isCN, totalLabel) {
  const sign = isCN ? -1 : Number(c.sign) === -1 ? -1 : 1;
  const rows = [];
  const discPct = Number(c.discountPct) || 0;
  if (discPct !== 0) {
    rows.push(
      '<tr class="doc-disc-row">' +
        `<td class="doc-tot-label">${escapeHtml(t('invoice.discount') + ' ' + _docPct(discPct) + '%')}</td>` +
        `<td class="doc-tot-amount">${escapeHtml('\u2212' + fmtMoney(Math.abs(Number(c.discountAmount) || 0), cur))}</td></tr>`,
    );
  }
  rows.push(
    '<tr class="doc-sub-row">' +
      `<td class="doc-tot-label">${escapeHtml(t('invoice.subtotal'))}</td>` +
      `<td class="doc-tot-amount">${escapeHtml(fmtMoneySigned((Number(c.sub) || 0) * sign, cur))}</td></tr>`,
  );
  rows.push(renderVATBreakdown(c, sign, cur));
  const total = Number(c.total) || 0;
  const minus = isCN || total < 0 ? '\u2212' : '';
  rows.push(
    '<tr class="doc-total-row">' +
      `<td class="doc-tot-label" style="border-top-color:${accent}">${escapeHtml(totalLabel)}</td>` +
      `<td class="doc-tot-amount" style="border-top-color:${accent};color:${accent}">${escapeHtml(minus + fmtMoney(Math.abs(total), cur))}</td></tr>`,
  );
  return (
    '<div class="doc-totals keep-together" data-gap-flex="6" style="margin-top:6mm">' +
    `<table class="doc-totals-table"><tbody>${rows.join('')}</tbody></table></div>`
  );
}

function _docPaymentPlan(inv, cur) {
  const ps = inv.paymentSchedule;
  const list = ps.installments;
  const rate = Number(ps.interestRate);
  const withInterest = rate > 0;

  let principal = 0;
  const rows = list.map((inst, i) => {
    const x = inst && typeof inst === 'object' ? inst : {};
    const amount = Number(x.amount) || 0;
    principal += amount;
    const label = _docText(x.label).trim() || t('inst.label_rate_n', { n: i + 1 });
    let amountHtml = escapeHtml(fmtMoney(amount, cur));
    if (withInterest) {
      const interest = installmentInterest(inv, x, rate);
      amountHtml =
        escapeHtml(fmtMoney(roundCentsNoEps(amount + interest), cur)) +
        `<div class="doc-plan-split"><span>${escapeHtml(fmtMoney(amount, cur))}</span> + <span>${escapeHtml(fmtMoney(interest, cur))}</span></div>`;
    }
    return (
      '<tr>' +
      `<td class="doc-plan-n">${i + 1}</td>` +
      `<td class="doc-plan-date">${escapeHtml(fmtDateNumeric(_docText(x.date)))}</td>` +
      `<td class="doc-plan-label">${escapeHtml(label)}</td>` +
      `<td class="doc-plan-amount">${amountHtml}</td>` +
      '</tr>'
    );
  });

  let interestRow = '';
  let hint = '';
  if (withInterest) {
    const totalInterest = scheduleInterestTotal(inv, ps);
    interestRow =
      '<tr class="doc-plan-interest">' +
      `<td></td><td></td><td class="doc-plan-label">${escapeHtml(t('inst.interest_line', { rate: _docPct(rate), amount: fmtMoney(totalInterest, cur) }))}</td>` +
      `<td class="doc-plan-amount">${escapeHtml(fmtMoney(roundCentsNoEps(principal + totalInterest), cur))}</td></tr>`;
    hint = `<div class="doc-plan-hint">${escapeHtml(t('inst.interest_hint'))}</div>`;
  }

  return (
    '<div class="doc-plan">' +
    `<div class="doc-label">${escapeHtml(t('inst.pdf_title'))}</div>` +
    `<div class="doc-plan-intro">${escapeHtml(t('inst.pdf_intro'))}</div>` +
    '<table class="doc-plan-table"><colgroup><col style="width:14mm"><col style="width:30mm"><col><col style="width:28mm"></colgroup>' +
    '<thead><tr>' +
    `<th class="doc-plan-n">${escapeHtml(t('inst.table_n'))}</th>` +
    `<th class="doc-plan-date">${escapeHtml(t('inst.table_date'))}</th>` +
    `<th class="doc-plan-label">${escapeHtml(t('inst.table_label'))}</th>` +
    `<th class="doc-plan-amount">${escapeHtml(t('inst.table_amount'))}</th>` +
    `</tr></thead><tbody>${rows.join('')}${interestRow}</tbody></table>` +
    hint +
    '</div>'
  );
}

function _docPaidBox(inv, accent) {
  const date = _docPaidDate(inv);
  const body = date ? t('invoice.settled_body', { date }) : t('invoice.settled_body_nodate');
  return (
    '<div class="doc-paid keep-together">' +
    `<div class="doc-accent-bar" style="background:${accent}"></div>` +
    `<div class="doc-block-title">${escapeHtml(t('invoice.settled_title'))}</div>` +
    `<div class="doc-paid-box">${escapeHtml(body)}</div>` +
    '</div>'
  );
}

function _docBankBlock(d) {
  const { inv, cfg, c, cur, accent, plan, iban, refNumber } = d;
  const bank = detectBank(iban);
  const bankName = _docText(cfg.bankName).trim() || (bank && bank.name) || '—';
  const bic = _docText(cfg.bankBic).trim() || (bank && bank.bic) || '';
  const ref = _docPaymentReference(iban, refNumber);
  const refText = ref.text || refNumber;
  const beneficiary = [_docText(cfg.name).trim(), _docJoin(cfg.street, cfg.number), _docJoin(cfg.zip, cfg.city)]
    .filter((x) => x !== '')
    .map(escapeHtml)
    .join('<br>');
  // The transfer asks for what is still due: a part payment is deducted,
  // while the totals above keep the document's gross.
  const total = _docAmountDue(inv, c);
  const due = plan ? t('invoice.pay_per_plan') : fmtDateNumeric(_docText(inv.dueDate));

  return (
    '<div class="doc-bank keep-together">' +
    `<div class="doc-accent-bar" style="background:${accent}"></div>` +
    `<div class="doc-block-title">${escapeHtml(t('invoice.payment_bank'))}</div>` +
    '<div class="doc-bank-box">' +
    '<div class="doc-bank-row1">' +
    `<div class="doc-bank-cell"><div class="doc-label">${escapeHtml(t('invoice.account_beneficiary'))}</div><div class="doc-bank-text">${beneficiary}</div></div>` +
    `<div class="doc-bank-cell"><div class="doc-label">${escapeHtml(t('invoice.bank_label'))}</div><div class="doc-bank-text">${escapeHtml(bankName)}</div>` +
    (bic
      ? `<div class="doc-label doc-bank-bic-label">${escapeHtml(t('invoice.bic_label'))}</div><div class="doc-bank-text doc-mono">${escapeHtml(bic)}</div>`
      : '') +
    '</div>' +
    `<div class="doc-bank-cell doc-bank-amount-cell"><div class="doc-label">${escapeHtml(t('invoice.amount'))}</div>` +
    `<div class="doc-bank-amount" style="color:${accent}">${escapeHtml((total < 0 ? '\u2212' : '') + fmtMoney(Math.abs(total), cur))}</div>` +
    (due ? `<div class="doc-label doc-bank-due-label">${escapeHtml(t('invoice.due_date'))}</div><div class="doc-bank-text">${escapeHtml(due)}</div>` : '') +
    '</div>' +
    '</div>' +
    '<div class="doc-bank-row2">' +
    `<div class="doc-bank-cell"><div class="doc-label">IBAN</div><div class="doc-bank-iban">${escapeHtml(iban ? formatIBAN(iban) : '—')}</div></div>` +
    `<div class="doc-bank-cell"><div class="doc-label">${escapeHtml(t('invoice.pay_reference'))}</div>` +
    `<div class="doc-bank-ref" data-ref-type="${ref.type}">${escapeHtml(refText)}</div>` +
    (ref.text && refNumber ? `<div class="doc-bank-refnum">${escapeHtml(refNumber)}</div>` : '') +
    '</div>' +
    '</div>' +
    '</div>' +
    `<div class="doc-bank-note">${escapeHtml(t('invoice.pay_note', { numero: refText }))}</div>` +
    '</div>'
  );
}

// The payment part prints what its code holds: the amount still due (the
// payload's amount) and the payload's message.
function _docQRPart(d) {
  const { inv, cfg, client, c, cur, plan, iban, refNumber } = d;
  const ref = _docPaymentReference(iban, refNumber);
  return renderQRBillPart({
    iban,
    creditor: cfg,
    reference: ref.text,
    additionalInfo: qrBillMessage(inv, client),
    debtor: client,
    currency: cur,
    amount: plan ? '' : formatQRAmount(_docAmountDue(inv, c)),
    qrId: 'qr-print',
  });
}

// ---- the document

function _docRenderInvoice(inv, client, c, cfg) {
  const isCN = inv.kind === 'credit_note';
  const accent = _docAccent(cfg);
  const ap = docAppearance(cfg);
  const layout = postalLayoutFor(cfg);
  const postal = layout.id !== 'none';
  const sealOn = inv.includeSeal !== false;
  const fit = _docHeaderFit(ap, layout, sealOn);
  const cur = _docCurrency(inv, cfg);
  const iban = billingIban(cfg, inv);
  const refNumber = invoiceRefNumber(inv);
  const usesQR = invoiceUsesQRBill(inv, cfg, _docBook());
  const plan = paymentPlanCounts(inv);
  const title = isCN ? t('cn.section') : t('invoice.singular');
  let totalLabel = t('invoice.total_due');
  if (isCN) totalLabel = t('cn.total_credit');
  else if (invoiceIsSettled(inv, _docBook())) totalLabel = t('invoice.total_paid');

  const d = { inv, cfg, client, c, ap, accent, title, isCN, sealOn, fit, cur, iban, refNumber, plan };
  const notes = _docText(inv.notes);
  const hasNotes = notes.trim() !== '';
  const notesTop = cfg.notesPosition === 'top';
  const legal = _docText(cfg.legalFooter);

  const parts = [];
  if (postal) {
    parts.push(_docCompactHeader(d));
    const spacer = Math.max(0, _docRound1((Number(layout.contentStartY) || 0) - (24 + fit.headerBand)));
    parts.push(`<div class="doc-flow-spacer" data-postal-flow-spacer="1" style="height:${_docNum(spacer)}mm"></div>`);
  } else {
    parts.push(_docNormalHeader(d));
    parts.push(_docBillTo(client, accent));
  }
  if (hasNotes && notesTop) parts.push(_docNotesTop(notes, accent));
  parts.push(_docItemsTable(inv, cfg, cur, accent));
  parts.push(_docTotals(inv, c, cur, accent, isCN, totalLabel));
  if (plan) parts.push(_docPaymentPlan(inv, cur));
  if (hasNotes && !notesTop) parts.push(_docNotesBottom(notes));
  if (legal.trim() !== '') {
    parts.push(`<div class="doc-legal" data-gap-flex="10" style="margin-top:10mm">${escapeHtml(legal)}</div>`);
  }
  if (!usesQR && !isCN) parts.push(invoiceIsSettled(inv, _docBook()) ? _docPaidBox(inv, accent) : _docBankBlock(d));

  const lang = _pdfOverrideLang || 'it';
  return (
    `<div class="qrbill-doc" lang="${attr(lang)}" data-pdf-document-number="${attr(_docText(inv.number))}">` +
    (postal ? renderPostalAddressBlock(client, cfg, lang) : '') +
    `<div class="doc-body">${parts.join('')}</div>` +
    (usesQR ? _docQRPart(d) : '') +
    '</div>'
  );
}

// The document markup of an invoice or credit note. c is its InvoiceTotals
// (calcInvoice), client the client snapshot or record (null allowed), cfg
// the company profile. Every text comes out in the document language: the
// language override is set for the whole rendering and put back
// afterwards, also when rendering fails.
export function renderPrintInvoice(inv, client, c, cfg) {
  return withDocumentLang(resolvePrintLang(inv, client), () => {
    const doc = inv && typeof inv === 'object' ? inv : {};
    const profile = cfg && typeof cfg === 'object' ? cfg : state && state.config ? state.config : {};
    const totals = c && typeof c === 'object' ? c : calcInvoice(doc, state.config);
    const who = client && typeof client === 'object' ? client : null;
    return _docRenderInvoice(doc, who, totals, profile);
  });
}
