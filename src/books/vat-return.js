// The VAT tab of the accounting view: the invoices of a year or a quarter
// summed by the code numbers of the federal VAT return form, in the
// effective or the net tax rate method, and the three ways the summary
// leaves the program (a printable document, a Word-compatible .doc file and
// a semicolon CSV file).
//
// The figures come from the invoices themselves, not from the journal: a
// document counts in the period of its date, paid or not, each rate's
// amounts rounded to cents per document, so that the return equals the
// printed invoices and the journal to the cent. A document in a currency
// other than the books' is left out with a warning, as the journal leaves
// it out.

import { VAT_RATE_TABLE, round2, vatInYears } from '../base/primitives.js';
import { attr, downloadBlob, escapeHtml, fmtDateNumeric, fmtMoney } from '../core/helpers.js';
import { _pageRender } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { jsArg } from '../shell/handler-args.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { goto } from '../shell/render.js';
import { calcInvoice } from '../money/totals.js';
import { openPrintPreviewWindow } from '../documents/print-preview.js';
import { ACC_DOC, ACC_DOC_NOTE, _accDocAmount, _accDocFooter, _accDocHeader, _accDocSection, _accPrintInFrame } from './acc-documents.js';
import { _accChart } from './workspace.js';
import { invoiceClient } from '../core/invoice-client.js';

// The labels of the form's rate rows, by the kind of the rate.
const VAT_KIND_LABELS = Object.freeze({
  standard: 'acc.rate_normal',
  reduced: 'acc.rate_reduced',
  accommodation: 'acc.rate_special',
  exempt: 'acc.rate_zero',
});

// The form codes, by rate and by the years the rate applied, from the
// table of the rates (primitives). `tax` is false for a code without a tax
// column: the exempt turnover's.
const VAT_FORM_CODES = Object.freeze(
  VAT_RATE_TABLE.map((r) =>
    Object.freeze({
      rate: r.rate,
      from: r.from,
      until: r.until,
      code: r.formCode,
      label: VAT_KIND_LABELS[r.kind],
      tax: r.kind !== 'exempt',
    }),
  ),
);

// The net tax rate method's codes by year: the first and the second net
// tax rate.
const VAT_SALDO_CODES = Object.freeze([
  { from: 2024, until: null, codes: ['323', '333'] },
  { from: null, until: 2023, codes: ['322', '332'] },
]);

// The other codes of the form.
const VAT_CODE_TOTAL = '200';
const VAT_CODE_DEDUCTIONS = '289';
const VAT_CODE_TAXABLE = '299';
const VAT_CODE_TAX = '399';

const VAT_OTHER_CODE = Object.freeze({ code: '?', label: 'acc.rate_other', tax: true });

// The pages of the federal tax administration opened from the how-to block:
// its e-services (the way into the e-portal) and its page on filing the
// return online. Its site has German, French, Italian and English pages,
// each language with page names of its own, so every language has its own
// address; an interface language the site lacks (Spanish) opens the English
// pages. Where the filing page's own name in a language is not known here,
// the language's VAT page leads to it.
const VAT_AUTHORITY_SITE = 'https://www.estv.admin.ch/estv/';
const VAT_AUTHORITY_PAGES = Object.freeze({
  de: { eportal: 'de/home/die-estv/e-dienste-estv.html', info: 'de/home/mehrwertsteuer/abrechnen-mwst/mwst-abrechnung-online.html' },
  fr: { eportal: 'fr/accueil.html', info: 'fr/accueil/taxe-sur-la-valeur-ajoutee.html' },
  it: { eportal: 'it/home.html', info: 'it/home/imposta-sul-valore-aggiunto.html' },
  en: { eportal: 'en/home.html', info: 'en/home/value-added-tax.html' },
});
const VAT_AUTHORITY_LANGS = Object.freeze(Object.keys(VAT_AUTHORITY_PAGES));

function vatAuthorityUrl(page, lang) {
  const own = VAT_AUTHORITY_LANGS.includes(lang) ? lang : 'en';
  return VAT_AUTHORITY_SITE + VAT_AUTHORITY_PAGES[own][page];
}

const VAT_DASH = '\u2014';

// The form code of a rate in a return of `year`: { code, label, tax }.
export function vatFormCode(rate, year) {
  const r = Number(rate);
  const rows = VAT_FORM_CODES.filter((row) => row.rate === r);
  return rows.find((row) => vatInYears(row, year)) || rows[0] || VAT_OTHER_CODE;
}

// The net tax rate method's code of a return of `year`.
export function vatSaldoCode(year) {
  const row = VAT_SALDO_CODES.find((x) => vatInYears(x, year)) || VAT_SALDO_CODES[0];
  return row.codes[0];
}

// ---- the period

// { year, quarter }: the one place that decides the period of the tab and
// of all three exports.
export function accSelectedPeriod() {
  const now = new Date();
  const y = Number(state.accYear);
  const year = Number.isInteger(y) && y > 0 ? y : now.getFullYear();
  let quarter;
  if (state.accQuarter === undefined || state.accQuarter === null) quarter = Math.floor(now.getMonth() / 3) + 1;
  else {
    const q = Number(state.accQuarter);
    quarter = Number.isInteger(q) && q >= 0 && q <= 4 ? q : 0;
  }
  return { year, quarter };
}

// "2026-Q2", or "2026" for the whole year.
function _vatPeriodFileLabel(year, quarter) {
  return String(year) + (quarter ? '-Q' + quarter : '');
}

// "2026 · Q2", or "2026 · " and the whole-year label.
function _vatPeriodDisplayLabel(year, quarter) {
  return String(year) + ' · ' + (quarter ? 'Q' + quarter : t('acc.full_year'));
}

function _vatBooksCurrency() {
  const c = state.config && state.config.currency;
  return typeof c === 'string' && c !== '' ? c : 'CHF';
}

function _vatInPeriod(date, year, quarter) {
  if (typeof date !== 'string' || date.slice(0, 4) !== String(year)) return false;
  if (!quarter) return true;
  const month = Number(date.slice(5, 7));
  return Number.isInteger(month) && month >= quarter * 3 - 2 && month <= quarter * 3;
}

// ---- the figures

// The summary of the period (VatReturnData). Beside the fields of the
// summary: `turnover` (code 200), `deductions` (code 289, the turnover at
// 0 %), `taxableTurnover` (code 299, code 200 less code 289), `saldoCode`
// and `warnings`, one { type: 'foreign_currency_skipped', invoice,
// currency } per document left out for its currency.
//
// The form computes each rate's tax from its turnover, so the turnovers it
// asks for are those the tax is charged on: without VAT in the effective
// method, where code 200 is the net of every rate (0 % included) and code
// 299 the sum of the rate rows' turnovers; with VAT in the net tax rate
// method, where code 200 is the gross and code 299 the net tax rate's
// base. `totalGross` stays the gross of every rate in both methods.
export function computeAccountingData(selYear, selQuarter) {
  const year = Number(selYear);
  const quarter = Number(selQuarter) || 0;
  const cfg = state.config || {};
  const books = _vatBooksCurrency();
  const sums = new Map();
  const docs = [];
  const warnings = [];
  let invCount = 0;
  let cnCount = 0;
  for (const inv of Array.isArray(state.invoices) ? state.invoices : []) {
    if (!inv || typeof inv !== 'object' || inv.isTemplate) continue;
    if (!_vatInPeriod(inv.date, year, quarter)) continue;
    const currency = typeof inv.currency === 'string' && inv.currency !== '' ? inv.currency : books;
    if (currency !== books) {
      warnings.push({ type: 'foreign_currency_skipped', invoice: inv.number === undefined || inv.number === null ? '' : String(inv.number), currency });
      continue;
    }
    const credit = inv.kind === 'credit_note';
    const sign = credit ? -1 : 1;
    if (credit) cnCount += 1;
    else invCount += 1;
    docs.push(inv);
    const byRate = calcInvoice(inv, state.config).byRate || {};
    for (const key of Object.keys(byRate)) {
      const part = byRate[key] || {};
      const rate = Number(key);
      const id = String(rate);
      let s = sums.get(id);
      if (!s) {
        s = { rate, net: 0, vat: 0, gross: 0 };
        sums.set(id, s);
      }
      s.net = round2(s.net + sign * round2(part.net));
      s.vat = round2(s.vat + sign * round2(part.vat));
      s.gross = round2(s.gross + sign * round2(part.gross));
    }
  }
  const rates = [...sums.values()]
    .sort((a, b) => a.rate - b.rate)
    .map((s) => {
      const form = vatFormCode(s.rate, year);
      return {
        rate: String(s.rate),
        label: form.label,
        code: form.code,
        codeBase: form.code,
        codeVat: form.tax ? form.code : VAT_DASH,
        net: s.net,
        vat: s.vat,
        gross: s.gross,
      };
    });
  const add = (list, field) => round2(list.reduce((sum, r) => sum + r[field], 0));
  const taxed = rates.filter((r) => Number(r.rate) !== 0);
  const totalGross = add(rates, 'gross');
  const exemptNet = add(
    rates.filter((r) => Number(r.rate) === 0),
    'net',
  );
  const totalVATCharged = add(rates, 'vat');
  const saldoRate = Number(cfg.saldoRate);
  const saldo = cfg.vatMethod === 'saldo' && Number.isFinite(saldoRate) && saldoRate > 0;
  const totalNet = add(rates, 'net');
  const turnover = saldo ? totalGross : totalNet;
  const out = {
    method: saldo ? 'saldo' : 'effective',
    rates,
    totalNet,
    taxableNet: add(taxed, 'net'),
    exemptNet,
    turnover,
    deductions: exemptNet,
    taxableTurnover: round2(turnover - exemptNet),
    totalVATCharged,
    totalVAT: totalVATCharged,
    totalGross,
    invCount,
    cnCount,
    docs: docs.slice().sort((a, b) => (String(a.date) < String(b.date) ? -1 : String(a.date) > String(b.date) ? 1 : 0)),
    warnings,
  };
  if (saldo) {
    out.saldoRate = saldoRate;
    out.saldoBase = add(taxed, 'gross');
    out.saldoVat = (out.saldoBase * saldoRate) / 100;
    out.saldoCode = vatSaldoCode(year);
    out.totalVAT = out.saldoVat;
  }
  return out;
}

// True when the profile names the net tax rate method without a rate.
function _vatSaldoRateMissing() {
  const cfg = state.config || {};
  return cfg.vatMethod === 'saldo' && !(Number(cfg.saldoRate) > 0);
}

// The warnings of the figures, as texts.
function _vatWarningTexts(data) {
  return data.warnings.map((w) => t('acc.vat_foreign_skipped', { doc: w.invoice || VAT_DASH, currency: w.currency, books: _vatBooksCurrency() }));
}

// The rows of the summary, shared by the tab, the document and both
// exports: { code, label, base, vat, kind } with base and vat null where
// the form has no value; kind 'total' (200), 'grand' (399), 'info' (the
// VAT charged in the net tax rate method) or ''.
export function _vatSummaryRows(data) {
  const rows = [];
  const exempt = data.rates.find((r) => Number(r.rate) === 0);
  const totalLabel = data.method === 'saldo' ? t('acc.cifra_200') : t('acc.cifra_200_net');
  rows.push({ code: VAT_CODE_TOTAL, label: totalLabel, base: data.turnover, vat: null, kind: 'total' });
  rows.push({ code: vatFormCode(0).code, label: t('acc.rate_zero') + ' (0%)', base: exempt ? exempt.net : 0, vat: null, kind: '' });
  rows.push({ code: VAT_CODE_DEDUCTIONS, label: t('acc.cifra_289'), base: data.deductions, vat: null, kind: '' });
  rows.push({ code: VAT_CODE_TAXABLE, label: t('acc.cifra_299'), base: data.taxableTurnover, vat: null, kind: '' });
  if (data.method === 'saldo') {
    rows.push({ code: data.saldoCode, label: t('acc.cifra_321') + ' (' + data.saldoRate + '%)', base: data.saldoBase, vat: round2(data.saldoVat), kind: '' });
  } else {
    for (const r of data.rates) {
      if (Number(r.rate) === 0) continue;
      rows.push({ code: r.code, label: t(r.label) + ' (' + r.rate + '%)', base: r.net, vat: r.vat, kind: '' });
    }
  }
  rows.push({ code: VAT_CODE_TAX, label: t('acc.cifra_399'), base: null, vat: round2(data.totalVAT), kind: 'grand' });
  if (data.method === 'saldo') {
    rows.push({ code: '', label: t('acc.saldo_charged_info'), base: null, vat: data.totalVATCharged, kind: 'info' });
  }
  return rows;
}

// A document's net, VAT and gross as the sums of its rates, signed.
function _vatDocAmounts(inv) {
  const c = calcInvoice(inv, state.config);
  const sign = inv.kind === 'credit_note' ? -1 : 1;
  let net = 0;
  let vat = 0;
  let gross = 0;
  for (const part of Object.values(c.byRate || {})) {
    net += round2(part.net);
    vat += round2(part.vat);
    gross += round2(part.gross);
  }
  return { net: round2(sign * net), vat: round2(sign * vat), gross: round2(sign * gross) };
}

function _vatClientName(inv) {
  const c = invoiceClient(inv);
  return c && typeof c.name === 'string' && c.name !== '' ? c.name : '';
}

// ---- the tab

export function _accSetVatYear(v) {
  state.accYear = Number(v);
  _pageRender();
}

export function _accSetVatQuarter(q) {
  state.accQuarter = Number(q);
  _pageRender();
}

// Opens the profile tab of the settings.
export function _accOpenProfileSettings() {
  state.settingsTab = 'profile';
  goto('settings');
}

function _vatYears(current) {
  const years = new Set([current, current - 1, current - 2]);
  for (const inv of Array.isArray(state.invoices) ? state.invoices : []) {
    if (!inv || typeof inv.date !== 'string') continue;
    const y = Number(inv.date.slice(0, 4));
    if (Number.isInteger(y) && y > 0) years.add(y);
  }
  return [...years].sort((a, b) => b - a);
}

function _vatCell(v) {
  return v === null || v === undefined ? `<td class="num acc-soft">${VAT_DASH}</td>` : `<td class="num tabular">${escapeHtml(fmtMoney(v))}</td>`;
}

function _vatPeriodSelectorHtml(year, quarter) {
  const nowYear = new Date().getFullYear();
  const years = _vatYears(nowYear);
  if (!years.includes(year)) years.push(year);
  years.sort((a, b) => b - a);
  const options = years.map((y) => `<option value="${y}"${y === year ? ' selected' : ''}>${y}</option>`).join('');
  const buttons = [0, 1, 2, 3, 4]
    .map((q) => {
      const label = q ? 'Q' + q : t('acc.full_year');
      const on = q === quarter;
      return (
        `<button type="button" class="btn btn-sm ${on ? 'btn-ink' : 'btn-ghost'}" data-acc-quarter="${q}" aria-pressed="${on}"` +
        ` onclick="_accSetVatQuarter(${q})">${escapeHtml(label)}</button>`
      );
    })
    .join('');
  return (
    `<section class="acc-period card no-print"><h3 class="acc-card-title font-serif">${escapeHtml(t('acc.period'))}</h3>` +
    `<div class="acc-period-row"><label class="lbl">${escapeHtml(t('acc.year'))}` +
    ` <select class="acc-select acc-year-select" data-acc-year onchange="_accSetVatYear(this.value)">${options}</select></label>` +
    `<div class="acc-quarters" role="group">${buttons}</div></div></section>`
  );
}

function _vatSummaryTableHtml(data) {
  if (data.totalGross === 0) {
    let out = `<p class="acc-hint" data-acc-no-data>${escapeHtml(t('acc.no_data_period'))}</p>`;
    if (_accChart().length === 0) {
      out +=
        `<p class="acc-help">${escapeHtml(t('acc.iva_empty_cta'))}</p>` +
        `<button type="button" class="btn btn-ghost btn-sm" onclick="setAccTab('piano')">${escapeHtml(t('acc.tab_piano'))}</button>`;
    }
    return out;
  }
  const body = _vatSummaryRows(data)
    .map((r) => {
      const cls =
        r.kind === 'grand'
          ? ' class="acc-side-total"'
          : r.kind === 'total'
            ? ' class="acc-vat-200"'
            : r.kind === 'info'
              ? ' class="acc-soft acc-info-row"'
              : '';
      const label = r.kind === 'info' ? `<em>${escapeHtml(r.label)}</em>` : escapeHtml(r.label);
      return `<tr${cls} data-vat-code="${attr(r.code)}"><td class="font-mono">${escapeHtml(r.code)}</td><td>${label}</td>${_vatCell(r.base)}${_vatCell(r.vat)}</tr>`;
    })
    .join('');
  return (
    `<table class="acc-table acc-vat-table"><thead><tr><th>${escapeHtml(t('acc.cifra_afc'))}</th><th>${escapeHtml(t('acc.description'))}</th>` +
    `<th class="num">${escapeHtml(t('acc.base_imp'))}</th><th class="num">${escapeHtml(t('acc.vat_amount'))}</th></tr></thead><tbody>${body}</tbody></table>`
  );
}

export function renderAccIvaTab() {
  const { year, quarter } = accSelectedPeriod();
  const data = computeAccountingData(year, quarter);
  const method = data.method === 'saldo' ? t('acc.method_saldo_label') + ' · ' + data.saldoRate + '%' : t('acc.method_effective_label');
  let out = `<p class="acc-help">${escapeHtml(t('acc.intro_new'))}</p>` + _vatPeriodSelectorHtml(year, quarter);
  out +=
    `<section class="acc-vat card"><h3 class="acc-card-title font-serif">${escapeHtml(t('acc.vat_summary'))}</h3>` +
    `<p class="acc-eyebrow" data-acc-method="${attr(data.method)}">${escapeHtml(method + ' · ' + t('acc.afc_codes_label'))}</p>`;
  if (_vatSaldoRateMissing()) {
    out +=
      `<p class="acc-bad" data-acc-saldo-missing>${escapeHtml(t('acc.saldo_rate_missing'))} ` +
      `<button type="button" class="btn-link" onclick="_accOpenProfileSettings()">${escapeHtml(t('settings.idx_profile'))}</button></p>`;
  }
  for (const text of _vatWarningTexts(data)) out += `<p class="acc-bad" data-acc-vat-warning>${escapeHtml(text)}</p>`;
  out += _vatSummaryTableHtml(data);
  out +=
    `<div class="acc-counters"><span data-acc-count="invoices">${escapeHtml(t('stats.invoice_count'))}: <strong>${data.invCount}</strong></span>` +
    `<span data-acc-count="credit-notes"${data.cnCount > 0 ? ' class="acc-bad-text"' : ''}>${escapeHtml(t('stats.cn_count'))}: <strong>${data.cnCount}</strong></span></div>` +
    '</section>';
  if (data.totalGross !== 0) {
    out +=
      `<section class="acc-export card no-print"><h3 class="acc-card-title font-serif">${escapeHtml(t('acc.export_label'))}</h3>` +
      `<p class="acc-help">${escapeHtml(t('acc.export_help'))}</p><div class="acc-export-buttons">` +
      `<button type="button" class="btn btn-ink btn-sm" data-acc-export="pdf" onclick="exportAccountingPDF()">${escapeHtml(t('acc.export_pdf'))}</button>` +
      `<button type="button" class="btn btn-ghost btn-sm" data-acc-export="docx" onclick="exportAccountingDocx()">${escapeHtml(t('acc.export_docx'))}</button>` +
      `<button type="button" class="btn btn-ghost btn-sm" data-acc-export="csv" onclick="exportAccountingCSV()">${escapeHtml(t('acc.export_csv'))}</button>` +
      '</div></section>';
  }
  out +=
    `<section class="acc-howto card no-print"><h3 class="acc-card-title font-serif">${escapeHtml(t('acc.howto_title'))}</h3>` +
    `<p class="acc-help">${escapeHtml(t('acc.howto_text'))}</p><div class="acc-export-buttons">` +
    `<button type="button" class="btn btn-ghost btn-sm" data-vat-link="eportal" onclick="openExternal(${jsArg(vatAuthorityUrl('eportal', state.lang))})">${escapeHtml(t('acc.afc_eportal_link'))}</button>` +
    `<button type="button" class="btn btn-ghost btn-sm" data-vat-link="info" onclick="openExternal(${jsArg(vatAuthorityUrl('info', state.lang))})">${escapeHtml(t('acc.afc_info_link'))}</button>` +
    '</div></section>';
  out += `<section class="acc-disclaimer"><strong>${escapeHtml(t('acc.disclaimer_title'))}</strong><p>${escapeHtml(t('acc.disclaimer_text'))}</p></section>`;
  return out;
}

// ---- the document

export function buildAccountingDocumentHTML(selYear, selQuarter) {
  const year = Number(selYear);
  const quarter = Number(selQuarter) || 0;
  const data = computeAccountingData(year, quarter);
  const cur = _vatBooksCurrency();
  const S = ACC_DOC;
  const e = escapeHtml;
  const amount = (v) => (v === null || v === undefined ? `<span style="color:#bbb">${VAT_DASH}</span>` : e(_accDocAmount(v)));
  let rows = '';
  for (const r of _vatSummaryRows(data)) {
    if (r.kind === 'info') {
      rows +=
        `<tr><td colspan="3" style="${S.td};font-size:8pt;color:#999;font-style:italic">${e(r.label)}</td>` +
        `<td style="${S.td};${S.num};font-size:8pt;color:#999;font-style:italic">${amount(r.vat)}</td></tr>`;
      continue;
    }
    const cell = r.kind === 'grand' ? S.tot : r.kind === 'total' ? S.td + ';background:#f9f8f4;font-weight:600' : S.td;
    rows +=
      `<tr><td style="${cell};${S.mono}">${e(r.code)}</td><td style="${cell}">${e(r.label)}</td>` +
      `<td style="${cell};${S.num}">${amount(r.base)}</td><td style="${cell};${S.num}">${amount(r.vat)}</td></tr>`;
  }
  let html =
    `<div style="font-family:Georgia,serif;color:#0e0e0c;max-width:700px;margin:0 auto">` +
    _accDocHeader(t('acc.doc_title'), _vatPeriodDisplayLabel(year, quarter));
  for (const text of _vatWarningTexts(data)) {
    html += `<div style="${ACC_DOC_NOTE}">${e(text)}</div>`;
  }
  html +=
    _accDocSection(t('acc.vat_summary')) +
    `<table style="width:100%;border-collapse:collapse"><thead><tr><th style="${S.th};text-align:left">${e(t('acc.cifra_afc'))}</th>` +
    `<th style="${S.th};text-align:left">${e(t('acc.description'))}</th>` +
    `<th style="${S.th};text-align:right">${e(t('acc.base_imp') + ' (' + cur + ')')}</th>` +
    `<th style="${S.th};text-align:right">${e(t('acc.vat_amount') + ' (' + cur + ')')}</th></tr></thead><tbody>${rows}</tbody></table>` +
    `<p style="font-size:7.5pt;color:#999;margin:2mm 0 0">${e(t('acc.doc_table_help'))}</p>`;
  if (data.docs.length > 0) {
    let body = '';
    for (const inv of data.docs) {
      const a = _vatDocAmounts(inv);
      const credit = inv.kind === 'credit_note';
      const color = credit ? ';color:#9a3a3a' : '';
      const client = _vatClientName(inv);
      body +=
        `<tr><td style="${S.td}${color};${S.mono}">${e(fmtDateNumeric(inv.date) || inv.date)}</td>` +
        `<td style="${S.td}${color}">${credit ? '<b>NC</b> ' : ''}${e(inv.number === undefined || inv.number === null ? '' : inv.number)}</td>` +
        `<td style="${S.td}${color}">${client ? e(client) : VAT_DASH}</td>` +
        `<td style="${S.td}${color};${S.num}">${e(_accDocAmount(a.net))}</td><td style="${S.td}${color};${S.num}">${e(_accDocAmount(a.vat))}</td>` +
        `<td style="${S.td}${color};${S.num}">${e(_accDocAmount(a.gross))}</td></tr>`;
    }
    body +=
      `<tr><td colspan="3" style="${S.tot}">${e(t('common.total'))}</td><td style="${S.tot};${S.num}">${e(_accDocAmount(data.totalNet))}</td>` +
      `<td style="${S.tot};${S.num}">${e(_accDocAmount(data.totalVATCharged))}</td><td style="${S.tot};${S.num}">${e(_accDocAmount(data.totalGross))}</td></tr>`;
    const th = (key, right) => `<th style="${S.th};text-align:${right ? 'right' : 'left'}">${e(t(key))}</th>`;
    html +=
      _accDocSection(t('acc.detail_title')) +
      `<table style="width:100%;border-collapse:collapse"><thead><tr>${th('invoice.date')}${th('invoice.number')}${th('invoice.client')}` +
      `${th('acc.net', true)}${th('acc.vat_amount', true)}${th('acc.gross', true)}</tr></thead><tbody>${body}</tbody></table>`;
  }
  html +=
    `<div class="keep-together" style="margin-top:8mm;border-left:3px solid #b3261e;background:#fdf3f2;padding:2.5mm 3.5mm;font-size:8pt;color:#555">` +
    `<b style="color:#b3261e">${e(t('acc.disclaimer_title'))}</b><br>${e(t('acc.disclaimer_text'))}</div>` +
    _accDocFooter(t('acc.doc_footer')) +
    '</div>';
  return html;
}

// ---- the exports

function _vatExportFailed(e) {
  console.error('[vat] export failed', e);
  toast(e && e.message ? e.message : String(e), 'err');
}

export async function exportAccountingPDF() {
  try {
    const { year, quarter } = accSelectedPeriod();
    const company = state.config && typeof state.config.name === 'string' && state.config.name.trim() ? state.config.name.trim() : 'Tarnel';
    const title = company + ' — ' + t('acc.tab_iva') + ' ' + _vatPeriodFileLabel(year, quarter);
    const opened = await openPrintPreviewWindow('accounting/' + encodeURIComponent(String(year)) + '/' + quarter, title);
    if (opened) return;
    _accPrintInFrame(title.replace(/[<>"]/g, ''), buildAccountingDocumentHTML(year, quarter), {
      delay: 350,
      removeAfter: 2000,
      failToast: true,
      page: '@page{size:A4;margin:18mm}',
      body: 'margin:0;padding:0;font-family:Georgia,serif;-webkit-print-color-adjust:exact;print-color-adjust:exact',
    });
  } catch (e) {
    _vatExportFailed(e);
  }
}

// The .doc file: the document as HTML that Word opens in its print view.
function buildAccountingDocText(year, quarter) {
  const label = _vatPeriodFileLabel(year, quarter);
  return [
    '<!DOCTYPE html>',
    '<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word" xmlns="http://www.w3.org/TR/REC-html40">',
    '<head>',
    '<meta charset="utf-8">',
    '<title>' + escapeHtml(t('acc.tab_iva') + ' ' + label) + '</title>',
    '<!--[if gte mso 9]><xml><w:WordDocument><w:View>Print</w:View><w:Zoom>100</w:Zoom></w:WordDocument></xml><![endif]-->',
    '<style>@page{margin:2cm}body{font-family:Georgia,serif}</style>',
    '</head>',
    '<body>',
    buildAccountingDocumentHTML(year, quarter),
    '</body>',
    '</html>',
  ].join('\n');
}

export async function exportAccountingDocx() {
  try {
    const { year, quarter } = accSelectedPeriod();
    const blob = new Blob(['\ufeff' + buildAccountingDocText(year, quarter)], { type: 'application/msword' });
    await downloadBlob(blob, 'tarnel-iva-' + _vatPeriodFileLabel(year, quarter) + '.doc');
    toast(t('acc.docx_exported'), 'ok');
  } catch (e) {
    if (e && e.name === 'DownloadCancelled') return;
    _vatExportFailed(e);
  }
}

// A CSV cell: formulas guarded by an apostrophe (plain numbers stay
// numbers), quoted when it holds a quote, a comma, a semicolon or a line
// feed.
function _vatCsvCell(value) {
  let s = value === undefined || value === null ? '' : String(value);
  if (/^[=+\-@\t\r]/.test(s) && !/^-?\d+(\.\d+)?$/.test(s)) s = "'" + s;
  if (/[",;\n]/.test(s)) s = '"' + s.replace(/"/g, '""') + '"';
  return s;
}

function _vatCsvAmount(v) {
  return round2(v).toFixed(2);
}

// The CSV text (without the byte-order mark), rows ending in LF.
function buildAccountingCSVText(year, quarter) {
  const data = computeAccountingData(year, quarter);
  const cur = _vatBooksCurrency();
  const row = (cells) => cells.map(_vatCsvCell).join(';');
  const money = (v) => (v === null || v === undefined ? '' : _vatCsvAmount(v));
  const lines = ['# ' + t('acc.vat_summary') + ' — ' + _vatPeriodFileLabel(year, quarter)];
  lines.push(row(['Cifra AFC', t('acc.description'), t('acc.base_imp') + ' (' + cur + ')', t('acc.vat_amount') + ' (' + cur + ')']));
  for (const r of _vatSummaryRows(data)) lines.push(row([r.code, r.label, money(r.base), money(r.vat)]));
  lines.push('');
  lines.push('# ' + t('acc.detail_title'));
  lines.push('Date;Type;Number;Client;ClientCity;ClientVATNumber;Currency;Net;VAT;VATRate;Gross;Status;Notes');
  for (const inv of data.docs) {
    const sign = inv.kind === 'credit_note' ? -1 : 1;
    const client = invoiceClient(inv) || {};
    const byRate = calcInvoice(inv, state.config).byRate || {};
    for (const key of Object.keys(byRate)) {
      const part = byRate[key];
      lines.push(
        row([
          inv.date,
          inv.kind === 'credit_note' ? 'CN' : 'INV',
          inv.number,
          client.name,
          client.city,
          client.vatNumber,
          cur,
          _vatCsvAmount(sign * round2(part.net)),
          _vatCsvAmount(sign * round2(part.vat)),
          String(Number(key)),
          _vatCsvAmount(sign * round2(part.gross)),
          inv.status || 'open',
          typeof inv.notes === 'string' ? inv.notes.replace(/[\r\n]+/g, ' ') : '',
        ]),
      );
    }
  }
  return lines.map((l) => l + '\n').join('');
}

export async function exportAccountingCSV() {
  try {
    const { year, quarter } = accSelectedPeriod();
    const blob = new Blob(['\ufeff' + buildAccountingCSVText(year, quarter)], { type: 'text/csv;charset=utf-8' });
    await downloadBlob(blob, 'tarnel-iva-' + _vatPeriodFileLabel(year, quarter) + '.csv');
    toast(t('acc.csv_exported'), 'ok');
  } catch (e) {
    if (e && e.name === 'DownloadCancelled') return;
    _vatExportFailed(e);
  }
}
