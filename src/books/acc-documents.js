// The printable accounting documents: the shared chrome (header, section
// titles, footer and the inline styles of the tables), the balance sheet and
// the income statement, and the hand-off that opens a document in a
// print-preview window or, without one, prints it from a hidden frame.
//
// The chrome only lays out: every amount comes unchanged from the engine,
// and every text or value placed into a document is escaped, since the
// documents render in windows that hold the host bridge.

import { _coreAmountDigits, _coreAmountValue, attr, escapeHtml, fmtMoneySigned } from '../core/helpers.js';
import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { _accCalc } from './journal.js';
import { openPrintPreviewWindow } from '../documents/print-preview.js';
import { accEngine } from './accounts.js';

export const _ACC_DOC_MONO = "font-family:'Geist Mono',ui-monospace,SFMono-Regular,Menlo,Consolas,monospace";

// Inline styles, so that the markup prints the same in every window.
export const ACC_DOC = Object.freeze({
  th:
    _ACC_DOC_MONO +
    ';font-size:6.5pt;font-weight:normal;text-transform:uppercase;letter-spacing:0.12em;color:#777;' +
    'padding:2mm 2.5mm;border-bottom:1.5px solid #0e0e0c',
  grp: _ACC_DOC_MONO + ';font-size:6.5pt;text-transform:uppercase;letter-spacing:0.14em;color:#888;padding:4mm 2.5mm 1.5mm',
  td: 'font-size:9.5pt;padding:1.6mm 2.5mm;border-bottom:1px solid #f0eee8',
  num: _ACC_DOC_MONO + ';font-size:8.5pt;font-variant-numeric:tabular-nums;text-align:right',
  sub: 'font-size:9.5pt;font-weight:600;padding:1.8mm 2.5mm;border-top:1px solid #9b988f',
  tot: 'font-size:10pt;font-weight:700;padding:2.2mm 2.5mm;border-top:1px solid #0e0e0c;border-bottom:3px double #0e0e0c',
  mono: _ACC_DOC_MONO,
});

// The red note of a document (an unbalanced year, a document left out).
export const ACC_DOC_NOTE = 'border-left:3px solid #b3261e;background:#fdf3f2;padding:2.5mm 3.5mm;color:#b3261e;font-size:8.5pt;margin:3mm 0';

// How long the hidden print frame waits before it opens the print dialog.
const ACC_PRINT_DELAY_MS = 250;

function _accDocAccent() {
  const c = state.config && state.config.brandColor;
  return typeof c === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(c) ? c : '#0e0e0c';
}

// An amount of a document: two decimals grouped by U+2019, a minus sign
// (U+2212) when negative; the column header names the currency.
export function _accDocAmount(v) {
  const x = _coreAmountValue(v);
  const a = _coreAmountDigits(x);
  return (x < 0 && !a.zero ? '\u2212' : '') + a.text;
}

function _accBooksCurrency() {
  const c = state.config && state.config.currency;
  return typeof c === 'string' && c !== '' ? c : 'CHF';
}

function _accCompanyName() {
  const n = state.config && typeof state.config.name === 'string' ? state.config.name.trim() : '';
  return n;
}

export function _accDocHeader(title, period) {
  const cfg = state.config || {};
  const e = escapeHtml;
  const text = (v) => (typeof v === 'string' ? v.trim() : v === undefined || v === null ? '' : String(v));
  const street = [text(cfg.street), text(cfg.number)].filter(Boolean).join(' ');
  const place = [text(cfg.zip), text(cfg.city)].filter(Boolean).join(' ');
  const address = [street, place].filter(Boolean).join(' · ');
  const vat = text(cfg.vatNumber);
  return (
    '<div style="margin-bottom:7mm">' +
    `<div style="display:flex;align-items:center;gap:3mm"><span style="display:inline-block;width:9mm;height:1mm;background:${_accDocAccent()}"></span>` +
    `<span style="${_ACC_DOC_MONO};font-size:7.5pt;text-transform:uppercase;letter-spacing:0.2em;color:#555">${e(t('nav.accounting'))}</span></div>` +
    '<div style="display:flex;justify-content:space-between;align-items:flex-end;gap:8mm;margin-top:5mm">' +
    `<div><div data-doc-title style="font-size:19pt;font-weight:bold;line-height:1.1">${e(title)}</div>` +
    (period ? `<div style="${_ACC_DOC_MONO};font-size:8.5pt;color:#777;margin-top:1.5mm">${e(period)}</div>` : '') +
    '</div>' +
    '<div style="text-align:right;font-size:8.5pt;color:#777;line-height:1.5">' +
    `<div data-doc-company style="font-size:10.5pt;font-weight:600;color:#1a1a1a">${e(_accCompanyName())}</div>` +
    (address ? `<div>${e(address)}</div>` : '') +
    (vat ? `<div>${e(vat)}</div>` : '') +
    '</div></div>' +
    '<div style="border-top:2px solid #0e0e0c;margin-top:4mm"></div></div>'
  );
}

export function _accDocSection(title) {
  return (
    '<div style="display:flex;align-items:center;gap:2.5mm;margin:8mm 0 2.5mm">' +
    `<span style="display:inline-block;width:4mm;height:0.8mm;background:${_accDocAccent()}"></span>` +
    `<span style="font-size:12.5pt;font-weight:bold">${escapeHtml(title)}</span></div>`
  );
}

export function _accDocFooter(note) {
  const now = new Date();
  const date = String(now.getDate()).padStart(2, '0') + '.' + String(now.getMonth() + 1).padStart(2, '0') + '.' + now.getFullYear();
  return (
    '<div class="keep-together" style="margin-top:10mm;border-top:1px solid #e3e0d8;padding-top:3mm;display:flex;justify-content:space-between;gap:6mm">' +
    `<div style="font-size:7.5pt;color:#999;line-height:1.5">${escapeHtml(note || '')}</div>` +
    `<div style="${_ACC_DOC_MONO};font-size:7pt;color:#999;white-space:nowrap">${escapeHtml(t('acc.generated_with') + ' ' + date)}</div></div>`
  );
}

function _accDocRoot(inner) {
  return `<div style="font-family:Georgia,serif;color:#0e0e0c;max-width:700px;margin:0 auto">${inner}</div>`;
}

// ---- the balance sheet

function _accDocBsSide(sideKey, current, previous, year) {
  const S = ACC_DOC;
  const e = escapeHtml;
  const cur = _accBooksCurrency();
  let rows = '';
  current.groups.forEach((g, gi) => {
    if (g.items.length === 0) return;
    const pg = previous.groups[gi] || { items: [], total: 0 };
    const label = t(`acc.bs_group_${g.key}`);
    rows += `<tr><td colspan="3" style="${S.grp}">${e(label)}</td></tr>`;
    for (const it of g.items) {
      const prior = (pg.items.find((p) => p.key === it.key) || { amount: 0 }).amount;
      rows +=
        `<tr><td style="${S.td}">${e(t(`acc.bs_item_${it.key}`))}</td><td style="${S.td};${S.num}">${e(_accDocAmount(it.amount))}</td>` +
        `<td style="${S.td};${S.num};color:#888">${e(_accDocAmount(prior))}</td></tr>`;
    }
    rows +=
      `<tr data-doc-subtotal="${attr(g.key)}"><td style="${S.sub}">${e(t('acc.bs_total') + ' ' + label)}</td>` +
      `<td style="${S.sub};${S.num};font-size:9pt">${e(_accDocAmount(g.total))}</td>` +
      `<td style="${S.sub};${S.num};font-size:9pt;color:#888">${e(_accDocAmount(pg.total))}</td></tr>`;
  });
  const side = t(`acc.bs_${sideKey}`);
  rows +=
    `<tr><td style="${S.tot}">${e(t('acc.bs_total') + ' ' + side.toLowerCase())}</td>` +
    `<td style="${S.tot};${S.num};font-size:9.5pt">${e(_accDocAmount(current.total))}</td>` +
    `<td style="${S.tot};${S.num};font-size:9.5pt">${e(_accDocAmount(previous.total))}</td></tr>`;
  return (
    `<div class="keep-together" style="margin-top:2mm">${_accDocSection(side)}` +
    `<table style="width:100%;border-collapse:collapse"><thead><tr><th style="${S.th}"></th>` +
    `<th style="${S.th};text-align:right">${e('31.12.' + year + ' ' + cur)}</th>` +
    `<th style="${S.th};text-align:right">${e('31.12.' + (year - 1) + ' ' + cur)}</th></tr></thead><tbody>${rows}</tbody></table></div>`
  );
}

export function buildBilancioDocumentHTML(year) {
  const eng = accEngine();
  const bs = eng.buildBilancio(state, _accCalc(), year);
  const y = bs.year;
  let notes = '';
  if (!bs.current.balanced) {
    notes += `<div data-doc-note="current" style="${ACC_DOC_NOTE}">${escapeHtml(t('acc.bs_unbalanced', { diff: fmtMoneySigned(bs.current.diff) }))}</div>`;
  }
  if (!bs.previous.balanced) {
    notes += `<div data-doc-note="previous" style="${ACC_DOC_NOTE}">${escapeHtml(t('acc.bs_unbalanced_prev', { year: y - 1, diff: fmtMoneySigned(bs.previous.diff) }))}</div>`;
  }
  return _accDocRoot(
    _accDocHeader(t('acc.tab_bilancio'), '31.12.' + y) +
      _accDocBsSide('attivo', bs.current.attivo, bs.previous.attivo, y) +
      _accDocBsSide('passivo', bs.current.passivo, bs.previous.passivo, y) +
      notes +
      _accDocFooter(t('acc.bs_legal_note')),
  );
}

// ---- the income statement

export function buildCEDocumentHTML(year) {
  const eng = accEngine();
  const ce = eng.buildContoEconomico(state, _accCalc(), year);
  const y = ce.year;
  const S = ACC_DOC;
  const e = escapeHtml;
  const cur = _accBooksCurrency();
  const signed = (v, sign) => (sign < 0 ? '\u2212\u200a' : '') + _accDocAmount(v);
  let rows = '';
  for (const l of ce.current.lines) {
    const prior = (ce.previous.lines.find((p) => p.key === l.key) || { amount: 0 }).amount;
    rows +=
      `<tr><td style="${S.td}">${e(t(`acc.ce_${l.key}`))}</td><td style="${S.td};${S.num}">${e(signed(l.amount, l.sign))}</td>` +
      `<td style="${S.td};${S.num};color:#888">${e(signed(prior, l.sign))}</td></tr>`;
  }
  rows +=
    `<tr><td style="${S.tot}">${e(t(ce.current.result >= 0 ? 'acc.ce_utile' : 'acc.ce_perdita'))}</td>` +
    `<td style="${S.tot};${S.num}">${e(_accDocAmount(ce.current.result))}</td><td style="${S.tot};${S.num}">${e(_accDocAmount(ce.previous.result))}</td></tr>`;
  return _accDocRoot(
    _accDocHeader(t('acc.tab_ce'), String(y)) +
      `<table style="width:100%;border-collapse:collapse;margin-top:2mm"><thead><tr><th style="${S.th}"></th>` +
      `<th style="${S.th};text-align:right">${e(y + ' ' + cur)}</th><th style="${S.th};text-align:right">${e(y - 1 + ' ' + cur)}</th></tr></thead>` +
      `<tbody>${rows}</tbody></table>` +
      _accDocFooter(t('acc.ce_legal_note')),
  );
}

// ---- the print hand-off

// Prints `html` from a hidden frame (id print-iframe, replacing an earlier
// one) titled `title`: the print dialog opens `delay` ms later, and the
// frame goes `removeAfter` ms after that when given. A print that throws is
// logged, and toasted when `failToast` is set.
export function _accPrintInFrame(title, html, { delay = ACC_PRINT_DELAY_MS, removeAfter = 0, page = '', body = '', failToast = false } = {}) {
  const old = document.getElementById('print-iframe');
  if (old) old.remove();
  const frame = document.createElement('iframe');
  frame.id = 'print-iframe';
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden';
  document.body.appendChild(frame);
  const doc = frame.contentWindow.document;
  doc.open();
  doc.write(
    '<!DOCTYPE html><html><head><meta charset="utf-8"><title>' +
      escapeHtml(title) +
      '</title>' +
      (page ? '<style>' + page + '</style>' : '') +
      '</head>' +
      '<body' +
      (body ? ' style="' + attr(body) + '"' : '') +
      '>' +
      html +
      '</body></html>',
  );
  doc.close();
  setTimeout(() => {
    try {
      frame.contentWindow.focus();
      frame.contentWindow.print();
    } catch (e) {
      console.error('[acc-print] print failed', e);
      if (failToast) toast(t('acc.popup_blocked'), 'err');
    }
    if (removeAfter) setTimeout(() => frame.remove(), removeAfter);
  }, delay);
  return frame;
}

const _ACC_EXPORT_LABELS = Object.freeze({
  bilancio: 'acc.tab_bilancio',
  ce: 'acc.tab_ce',
  'mca-consuntivo': 'mca.tab_consuntivo',
  'mca-preventivo': 'mca.tab_preventivo',
  'mca-scheda': 'mca.scheda_conto',
  'mca-giornale': 'acc.tab_giornale',
});

// The window title of a statement: the company (else "Tarnel"), its label
// and the year (an account card names no account). The print route's kinds
// of the statements are these too.
export function _accStatementTitle(kind, arg) {
  return (_accCompanyName() || 'Tarnel') + ' — ' + t(_ACC_EXPORT_LABELS[kind]) + ' ' + (kind === 'mca-scheda' ? '' : arg);
}

// `level` (MCA2 statements only) is the level of detail the tab shows;
// `buildHtml(arg)` draws the statement for printing in a frame when no print
// window opens.
export async function _exportStatementPDF(kind, yearMaybe, level, buildHtml) {
  const eng = accEngine();
  if (!eng || !_ACC_EXPORT_LABELS[kind]) return;
  try {
    let arg = yearMaybe;
    if (arg === undefined || arg === null || arg === '') arg = eng.availableYears(state, _accCalc())[0];
    arg = String(arg);
    const title = _accStatementTitle(kind, arg);
    const tail = level ? '/' + encodeURIComponent(level) : '';
    const opened = await openPrintPreviewWindow(kind + '/' + encodeURIComponent(arg) + tail, title);
    if (opened) return;
    _accPrintInFrame(title, buildHtml(arg), { delay: ACC_PRINT_DELAY_MS });
  } catch (e) {
    console.error('[acc-print] export failed', e);
  }
}

export function exportBilancioPDF() {
  return _exportStatementPDF('bilancio', state.accBsYear, undefined, (arg) => buildBilancioDocumentHTML(Number(arg)));
}

export function exportCEPDF() {
  return _exportStatementPDF('ce', state.accCeYear, undefined, (arg) => buildCEDocumentHTML(Number(arg)));
}
