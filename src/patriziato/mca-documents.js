// The printable journal, account card, budget and consuntivo, on the
// chrome of the accounting documents. The journal and the account card
// serve both accounting modes. Every value placed into a document is
// escaped in full: account names may come from imports, and the documents
// render in windows that hold the host bridge.

import { round2 } from '../base/primitives.js';
import { escapeHtml, fmtDateNumeric, fmtMoneySigned } from '../core/helpers.js';
import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import {
  ACC_DOC,
  ACC_DOC_NOTE,
  _ACC_DOC_MONO,
  _accDocAmount,
  _accDocFooter,
  _accDocHeader,
  _accDocSection,
  _exportStatementPDF,
} from '../books/acc-documents.js';
import { _accNumberText, accEngine, isPatriziatoMode } from '../books/accounts.js';
import { accAllEntries, accAssignRegNumbers } from '../books/journal.js';
import { _mcaAccountLabel, _mcaNum, mcaSchedaData } from './mca-schede.js';
import { MCA_LEVELS, _mcaBilancioDiff, _mcaBudgetYear, _mcaLevel, _mcaRiassuntoRows, _mcaRows, _mcaShownYear, _mcaYearFlows } from './mca-statements.js';
import { mcaBudgetValues, mcaConsuntivoValues, mcaEngine, mcaYears } from './mca-values.js';

const MCA_DOC = Object.freeze({
  cell: 'padding:1.4mm 2.5mm;border-bottom:1px solid #f0eee8',
  code: _ACC_DOC_MONO + ';font-size:7.5pt;color:#999',
  fig: _ACC_DOC_MONO + ';font-variant-numeric:tabular-nums;text-align:right;white-space:nowrap',
  soft: 'color:#888',
  rub: 'background:#f3f2ee;font-size:9.5pt',
  jcell: 'padding:1.2mm 2.5mm',
  jmono: _ACC_DOC_MONO + ';font-size:8pt;white-space:nowrap',
});

function _accLegalNote() {
  return isPatriziatoMode() ? t('mca.legal_note') : t('acc.legal_note_pmi');
}

function _mcaDocRoot(inner) {
  return `<div style="font-family:Georgia,serif;color:#0e0e0c;max-width:720px;margin:0 auto">${inner}</div>`;
}

function _mcaDocDash() {
  return '<p>—</p>';
}

// An amount cell's text; '' for 0 where the document leaves zeros empty.
function _mcaDocFig(v, blankZero) {
  return blankZero && !v ? '' : _accDocAmount(v);
}

// ---- the journal

function _mcaDocGiornale(sub) {
  if (!accEngine()) return _mcaDocDash();
  const S = ACC_DOC;
  const M = MCA_DOC;
  const e = escapeHtml;
  const all = accAssignRegNumbers(accAllEntries().entries);
  const year = /^\d{4}$/.test(String(sub || '')) ? String(sub) : '';
  const entries = year ? all.filter((x) => x && String(x.date || '').startsWith(year)) : all.filter(Boolean);
  let debit = 0;
  let credit = 0;
  let rows = '';
  for (const x of entries) {
    const lines = (Array.isArray(x.lines) ? x.lines : []).filter(Boolean);
    lines.forEach((l, i) => {
      const d = round2(_mcaNum(l.debit));
      const c = round2(_mcaNum(l.credit));
      debit = round2(debit + d);
      credit = round2(credit + c);
      const first = i === 0;
      const top = first ? ';border-top:1px solid #e7e4dc' : '';
      const cell = (text, mono) => `<td style="${M.jcell}${top}${mono ? ';' + M.jmono : ';font-size:9pt'}">${e(first ? text : '')}</td>`;
      rows +=
        `<tr${first ? ' data-doc-entry' : ''}>` +
        cell(x._regN === undefined || x._regN === null ? '' : x._regN, true) +
        cell(fmtDateNumeric(x.date) || _accNumberText(x.date), true) +
        cell(_accNumberText(x.doc), true) +
        cell(_accNumberText(x.description), false) +
        `<td style="${M.jcell}${top};${M.jmono}">${e(_accNumberText(l.account))}</td>` +
        `<td style="${M.jcell}${top};${M.fig};font-size:8pt">${e(_mcaDocFig(d, true))}</td>` +
        `<td style="${M.jcell}${top};${M.fig};font-size:8pt">${e(_mcaDocFig(c, true))}</td></tr>`;
    });
  }
  const head = ['mca.reg_n', 'acc.entry_date', 'acc.entry_doc', 'acc.entry_description', 'acc.entry_account', 'acc.entry_debit', 'acc.entry_credit']
    .map((k, i) => `<th style="${S.th}${i >= 5 ? ';text-align:right' : ';text-align:left'}">${e(t(k))}</th>`)
    .join('');
  const total =
    `<tr data-doc-total><td colspan="5" style="${S.tot}">${e(t('acc.bs_total'))}</td>` +
    `<td style="${S.tot};${M.fig};font-size:8.5pt" data-doc-debit>${e(_accDocAmount(debit))}</td>` +
    `<td style="${S.tot};${M.fig};font-size:8.5pt" data-doc-credit>${e(_accDocAmount(credit))}</td></tr>`;
  const period = (year ? year + ' · ' : '') + entries.length + ' reg.';
  return _mcaDocRoot(
    _accDocHeader(t('acc.tab_giornale'), period) +
      `<table style="width:100%;border-collapse:collapse"><thead><tr>${head}</tr></thead><tbody>${rows}${total}</tbody></table>` +
      _accDocFooter(_accLegalNote()),
  );
}

// ---- the account card

function _mcaDocScheda(sub) {
  const S = ACC_DOC;
  const M = MCA_DOC;
  const e = escapeHtml;
  const acc = String(sub === undefined || sub === null ? '' : sub);
  const rows = mcaSchedaData(acc);
  const last = rows.length ? rows[rows.length - 1].saldo : 0;
  const head = ['acc.entry_date', 'acc.entry_doc', 'acc.entry_description', 'acc.entry_debit', 'acc.entry_credit', 'mca.saldo']
    .map((k, i) => `<th style="${S.th}${i >= 3 ? ';text-align:right' : ';text-align:left'}">${e(t(k))}</th>`)
    .join('');
  const body = rows
    .map(
      (r) =>
        `<tr data-doc-row><td style="${M.cell};${M.jmono}">${e(fmtDateNumeric(r.date) || r.date)}</td>` +
        `<td style="${M.cell};${M.jmono}">${e(r.doc)}</td><td style="${M.cell};font-size:9pt">${e(r.desc)}</td>` +
        `<td style="${M.cell};${M.fig};font-size:8.5pt">${e(_mcaDocFig(r.debit, true))}</td>` +
        `<td style="${M.cell};${M.fig};font-size:8.5pt">${e(_mcaDocFig(r.credit, true))}</td>` +
        `<td style="${M.cell};${M.fig};font-size:8.5pt;font-weight:600">${e(_accDocAmount(r.saldo))}</td></tr>`,
    )
    .join('');
  const total =
    `<tr data-doc-total><td colspan="5" style="${S.tot}">${e(t('mca.saldo'))}</td>` +
    `<td style="${S.tot};${M.fig};font-size:9pt">${e(_accDocAmount(last))}</td></tr>`;
  return _mcaDocRoot(
    _accDocHeader(t('mca.scheda_conto'), acc ? _mcaAccountLabel(acc) : '') +
      `<table style="width:100%;border-collapse:collapse"><thead><tr>${head}</tr></thead><tbody>${body}${total}</tbody></table>` +
      _accDocFooter(_accLegalNote()),
  );
}

// ---- statements

// One statement of a document: its section title and the table of its rows
// up to `level` digits; columns [label, field, soft]. '' without rows.
function _mcaDocStatement(title, rows, level, columns, after) {
  const S = ACC_DOC;
  const M = MCA_DOC;
  const e = escapeHtml;
  const shown = rows.filter((r) => r.digits <= level);
  if (shown.length === 0) return '';
  const head =
    `<th style="${S.th};text-align:left"></th><th style="${S.th};text-align:left"></th>` +
    columns.map(([label]) => `<th style="${S.th};text-align:right">${e(label)}</th>`).join('');
  const body = shown
    .map((r) => {
      const rub = r.digits === 1;
      const row = (rub ? M.rub : 'font-size:9pt') + (r.level === 'conto' ? '' : ';font-weight:600');
      const indent = 2.5 + 4 * (Math.max(1, r.digits) - 1);
      return (
        `<tr data-doc-code="${e(r.code)}" style="${row}"><td style="${M.cell};${M.code}">${e(r.code)}</td>` +
        `<td style="${M.cell};padding-left:${indent}mm">${e(r.name)}</td>` +
        columns.map(([, field, soft]) => `<td style="${M.cell};${M.fig}${soft ? ';' + M.soft : ''}">${e(_accDocAmount(r[field]))}</td>`).join('') +
        '</tr>'
      );
    })
    .join('');
  return (
    `<div style="margin-top:2mm">${_accDocSection(title)}` +
    `<table style="width:100%;border-collapse:collapse"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>${after || ''}</div>`
  );
}

function _mcaDocYear(sub) {
  const y = Number(sub);
  return Number.isInteger(y) && y > 0 ? y : mcaYears()[0];
}

function _mcaDocPreventivo(sub, lv) {
  const y = _mcaDocYear(sub);
  const level = MCA_LEVELS.includes(lv) ? lv : _mcaLevel();
  const cons = mcaBudgetValues(y);
  const prev = mcaConsuntivoValues(y - 1);
  const budg = mcaBudgetValues(y - 1);
  const cols = [
    [t('mca.col_preventivo') + ' ' + y, 'cons', false],
    [t('mca.col_preventivo') + ' ' + (y - 1), 'budget', true],
    [t('mca.col_consuntivo') + ' ' + (y - 1), 'prev', true],
  ];
  return _mcaDocRoot(
    _accDocHeader(t('mca.tab_preventivo'), String(y)) +
      _mcaDocStatement(t('mca.conto_economico'), _mcaRows('ce', cons, prev, budg), level, cols) +
      _mcaDocStatement(t('mca.conto_investimenti'), _mcaRows('investimenti', cons, prev, budg), level, cols) +
      _accDocFooter(t('mca.legal_note')),
  );
}

function _mcaDocRiassunto(r, year) {
  const S = ACC_DOC;
  const M = MCA_DOC;
  const e = escapeHtml;
  const body = _mcaRiassuntoRows(r)
    .map(([label, v, marked]) =>
      marked
        ? `<tr data-doc-marked style="background:#f3f2ee"><td style="${S.sub}">${e(label)}</td><td style="${S.sub};${M.fig};font-weight:700">${e(fmtMoneySigned(v))}</td></tr>`
        : `<tr><td style="${S.td}">${e(label)}</td><td style="${S.td};${M.fig}">${e(fmtMoneySigned(v))}</td></tr>`,
    )
    .join('');
  return (
    `<div class="keep-together" style="margin-top:2mm">${_accDocSection(t('mca.riassunto') + ' ' + year)}` +
    `<table data-doc-riassunto style="width:100%;max-width:120mm;border-collapse:collapse"><tbody>${body}</tbody></table>` +
    `<div style="font-size:7.5pt;color:#999;margin-top:2mm">${e(t('mca.riassunto_note'))}</div></div>`
  );
}

function _mcaDocConsuntivo(sub, lv) {
  const y = _mcaDocYear(sub);
  const level = MCA_LEVELS.includes(lv) ? lv : _mcaLevel();
  const cons = mcaConsuntivoValues(y);
  const prior = mcaConsuntivoValues(y - 1);
  const budget = mcaBudgetValues(y);
  const bsCols = [
    [t('mca.col_consuntivo') + ' ' + y, 'cons', false],
    [t('mca.col_consuntivo') + ' ' + (y - 1), 'prev', true],
  ];
  const cols = [
    [t('mca.col_consuntivo') + ' ' + y, 'cons', false],
    [t('mca.col_preventivo') + ' ' + y, 'budget', true],
    [t('mca.col_consuntivo') + ' ' + (y - 1), 'prev', true],
  ];
  const bs = _mcaRows('bilancio', cons, prior, budget);
  const diff = _mcaBilancioDiff(bs);
  const note =
    diff === null ? '' : `<div data-doc-note="unbalanced" style="${ACC_DOC_NOTE}">${escapeHtml(t('acc.bs_unbalanced', { diff: fmtMoneySigned(diff) }))}</div>`;
  const r = mcaEngine().riassunto(_mcaYearFlows(y));
  return _mcaDocRoot(
    _accDocHeader(t('mca.tab_consuntivo'), String(y)) +
      (_mcaDocStatement(t('acc.tab_bilancio'), bs, level, bsCols, note) || note) +
      _mcaDocStatement(t('mca.conto_economico'), _mcaRows('ce', cons, prior, budget), level, cols) +
      _mcaDocStatement(t('mca.conto_investimenti'), _mcaRows('investimenti', cons, prior, budget), level, cols) +
      _mcaDocRiassunto(r, y) +
      _accDocFooter(t('mca.legal_note')),
  );
}

// `level` (1 to 4) is the level of detail of the two statements; without
// it, the one the tabs show.
export function buildMcaDocumentHTML(kind, sub, level) {
  if (!mcaEngine()) return _mcaDocDash();
  switch (kind) {
    case 'giornale':
      return _mcaDocGiornale(sub);
    case 'scheda':
      return _mcaDocScheda(sub);
    case 'preventivo':
      return _mcaDocPreventivo(sub, level);
    default:
      return _mcaDocConsuntivo(sub, level);
  }
}

// ---- export

export function exportMcaPDF(kind) {
  let arg;
  if (kind === 'scheda') arg = typeof state.mcaSchedaAcc === 'string' ? state.mcaSchedaAcc : '';
  else if (kind === 'preventivo') arg = _mcaBudgetYear();
  else arg = _mcaShownYear('mcaYear', mcaYears());
  if (kind === 'scheda' && arg === '') return undefined;
  const level = kind === 'consuntivo' || kind === 'preventivo' ? _mcaLevel() : undefined;
  return _exportStatementPDF('mca-' + kind, arg, level, (shown) => buildMcaDocumentHTML(kind, shown, level));
}
