// The consuntivo tab (balance sheet, current operations and investments of
// a year, each beside the prior year and, for the two flows, the budget,
// then the Annex 1 summary) and the budget tab with its draft.
//
// Typing into a budget cell never redraws the tab: the handlers change the
// draft and patch the unsaved markers and the summary in place, so that the
// input keeps its focus.

import { round2 } from '../base/primitives.js';
import { attr, escapeHtml, fmtMoney, fmtMoneySigned } from '../core/helpers.js';
import { _pageRender, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { jsArg } from '../shell/handler-args.js';
import { pluralCount, t } from '../shell/i18n.js';
import { confirmDialog } from '../shell/modals.js';
import { _accNumberText, _accWriteField } from '../books/accounts.js';
import { _fmtAmountInput, _parseAmount } from '../books/openings.js';
import { _accQueryInput, renderAccNeedsChart } from '../books/workspace.js';
import {
  _mcaAllEntries,
  _mcaContiInUso,
  _mcaOpenings,
  _mcaOpeningsApply,
  mcaBudgetValues,
  mcaConsuntivoValues,
  mcaEngine,
  mcaPiano,
  mcaYears,
} from './mca-values.js';

// The rows of each level of detail: 1 to 3 digits, 4 for the accounts.
export const MCA_LEVELS = Object.freeze([1, 2, 3, 4]);

export function _mcaLevel() {
  const n = Number(state.mcaLevel);
  return MCA_LEVELS.includes(n) ? n : 4;
}

function _mcaReady() {
  return !!(mcaEngine() && mcaPiano().length > 0);
}

// The flows of a year over every entry, from the same start as the
// consuntivo's balance sheet, so that the summary's result is the one
// 2990 shows.
export function _mcaYearFlows(year) {
  const eng = mcaEngine();
  if (!eng) return {};
  const y = Number(year);
  const start = `${y}-01-01`;
  const end = `${y}-12-31`;
  const op = _mcaOpenings();
  const from = _mcaOpeningsApply(op, end) && op.date && op.date > start ? op.date : start;
  return eng.flowByGroup(_mcaAllEntries(), from, end);
}

export function _mcaShownYear(key, years) {
  const y = Number(state[key]);
  return Number.isInteger(y) && y > 0 ? y : years[0];
}

function _mcaYearOptions(list, shown) {
  return list.map((y) => `<option value="${y}"${y === shown ? ' selected' : ''}>${y}</option>`).join('');
}

// ---- the consuntivo

function mcaLevelSelector() {
  const level = _mcaLevel();
  const options = MCA_LEVELS.map(
    (n) => `<option value="${n}"${n === level ? ' selected' : ''}>` + `${escapeHtml(n === 4 ? t('mca.level_full') : pluralCount(n, 'mca.level_n'))}</option>`,
  ).join('');
  return (
    `<label class="acc-inline-label"><span class="lbl">${escapeHtml(t('mca.detail_level'))}</span>` +
    `<select class="acc-select" id="mca-level" onchange="_mcaSetLevel(this.value)">${options}</select></label>`
  );
}

export function _mcaSetLevel(v) {
  const n = Number(v);
  state.mcaLevel = MCA_LEVELS.includes(n) ? n : 4;
  _pageRender();
}

export function _mcaSetYear(v) {
  state.mcaYear = Number(v);
  _pageRender();
}

// The difference between rubrica 1 and rubrica 2 of balance-sheet rows (all
// rows, whatever level is shown); null when they agree to the cent.
export function _mcaBilancioDiff(rows) {
  const of = (code) => (rows.find((r) => r.code === code) || { cons: 0 }).cons;
  const diff = round2(of('1') - of('2'));
  return Math.abs(diff) >= 0.01 ? diff : null;
}

// The names the books give their accounts, by number; '' for none.
function _mcaAccountNames() {
  const names = new Map();
  for (const a of Array.isArray(state.accounts) ? state.accounts : []) {
    if (!a) continue;
    const n = _accNumberText(a.number);
    const name = _accNumberText(a.name).trim();
    if (name && !names.has(n)) names.set(n, name);
  }
  return (code) => names.get(String(code)) || '';
}

// The rows of one statement over `sezioni`, all levels. An account shows
// the name the books give it, the chart's only where they give none.
export function _mcaRows(sezioni, consV, prevV, budgV) {
  const eng = mcaEngine();
  if (!eng) return [];
  return eng.prospetto(mcaPiano(), sezioni, consV, prevV, budgV, _mcaContiInUso(), _mcaAccountNames());
}

const _MCA_HELP = Object.freeze({ bilancio: 'mca.help_bilancio', ce: 'mca.help_ce', investimenti: 'mca.help_inv' });

// The name cell's indent: 12 px, and 14 px more per level below the rubrica.
function _mcaIndentPx(digits) {
  return 12 + 14 * (Math.max(1, digits) - 1);
}

function mcaProspettoTable(title, sezioni, consV, prevV, budgV, year, level, withBudget) {
  const all = _mcaRows(sezioni, consV, prevV, budgV);
  const rows = all.filter((r) => r.digits <= level);
  if (rows.length === 0) return '';
  const sec = Array.isArray(sezioni) ? sezioni[0] : sezioni;
  const y = Number(year);
  let head = `<th>${escapeHtml(t('acc.account_number'))}</th><th></th>` + `<th class="num">${escapeHtml(t('mca.col_consuntivo') + ' ' + y)}</th>`;
  if (withBudget) head += `<th class="num">${escapeHtml(t('mca.col_preventivo') + ' ' + y)}</th>`;
  head += `<th class="num">${escapeHtml(t('mca.col_consuntivo') + ' ' + (y - 1))}</th>`;
  const body = rows
    .map((r) => {
      const cls = r.digits === 1 ? 'mca-row-rubrica' : r.level === 'conto' ? 'mca-row-conto' : 'mca-row-head';
      return (
        `<tr class="${cls}" data-mca-code="${attr(r.code)}"><td class="font-mono">${escapeHtml(r.code)}</td>` +
        `<td style="padding-left:${_mcaIndentPx(r.digits)}px">${escapeHtml(r.name)}</td>` +
        `<td class="num tabular">${escapeHtml(fmtMoney(r.cons))}</td>` +
        (withBudget ? `<td class="num tabular">${escapeHtml(fmtMoney(r.budget))}</td>` : '') +
        `<td class="num tabular">${escapeHtml(fmtMoney(r.prev))}</td></tr>`
      );
    })
    .join('');
  let note = '';
  if (sec === 'bilancio') {
    const diff = _mcaBilancioDiff(all);
    if (diff !== null) note = `<p class="acc-bad" data-mca-unbalanced>${escapeHtml(t('acc.bs_unbalanced', { diff: fmtMoneySigned(diff) }))}</p>`;
  }
  return (
    `<section class="acc-table-card card mca-prospetto" data-mca-section="${attr(sec)}">` +
    `<h3 class="acc-card-title font-serif">${escapeHtml(title)}</h3>` +
    (_MCA_HELP[sec] ? `<p class="acc-help">${escapeHtml(t(_MCA_HELP[sec]))}</p>` : '') +
    `<table class="acc-table mca-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>${note}</section>`
  );
}

function mcaRisTotaleLabel(T) {
  const base = t('mca.r_risultato_totale');
  if (T < 0) return base + ' ' + t('mca.r_tot_avanzo');
  if (T > 0) return base + ' ' + t('mca.r_tot_fabbisogno');
  return base;
}

// The rows of the Annex 1 summary: [label, figure, marked].
export function _mcaRiassuntoRows(r) {
  return [
    [t('mca.r_spese_operative'), r.speseOperative, false],
    [t('mca.r_ricavi_operativi'), r.ricaviOperativi, false],
    [t('mca.r_risultato_operativo'), r.risultatoOperativo, true],
    [t('mca.r_risultato_finanziario'), r.risultatoFinanziario, false],
    [t('mca.r_risultato_ordinario'), r.risultatoOrdinario, true],
    [t('mca.r_risultato_straordinario'), r.risultatoStraordinario, false],
    [t('mca.r_risultato_esercizio'), r.risultatoEsercizio, true],
    [t('mca.r_investimenti_netti'), r.investimentiNetti, true],
    [t('mca.r_ammortamenti_ord'), r.ammortamentiOrdinari, false],
    [t('mca.r_autofinanziamento'), r.autofinanziamento, true],
    [mcaRisTotaleLabel(r.risultatoTotale), r.risultatoTotale, true],
  ];
}

function mcaRiassuntoTable(r, year) {
  const body = _mcaRiassuntoRows(r)
    .map(
      ([label, v, marked]) =>
        `<tr${marked ? ' class="mca-row-marked"' : ''}>` + `<td>${escapeHtml(label)}</td><td class="num tabular">${escapeHtml(fmtMoneySigned(v))}</td></tr>`,
    )
    .join('');
  return (
    `<section class="acc-table-card card mca-riassunto" data-mca-riassunto>` +
    `<h3 class="acc-card-title font-serif">${escapeHtml(t('mca.riassunto') + ' · ' + year)}</h3>` +
    `<p class="acc-help">${escapeHtml(t('mca.riassunto_help'))}</p>` +
    `<table class="acc-table"><tbody>${body}</tbody></table>` +
    `<p class="acc-hint">${escapeHtml(t('mca.riassunto_note'))}</p></section>`
  );
}

export function _mcaExportButton(kind) {
  return `<button type="button" class="btn btn-ghost btn-sm" onclick="exportMcaPDF('${kind}')">${escapeHtml(t('acc.export_pdf'))}</button>`;
}

export function renderMcaConsuntivo() {
  if (!_mcaReady()) return renderAccNeedsChart();
  const years = mcaYears();
  const year = _mcaShownYear('mcaYear', years);
  const level = _mcaLevel();
  const cons = mcaConsuntivoValues(year);
  const prior = mcaConsuntivoValues(year - 1);
  const budget = mcaBudgetValues(year);
  const r = mcaEngine().riassunto(_mcaYearFlows(year));
  const yearList = years.includes(year) ? years : [year, ...years].sort((a, b) => b - a);
  const read =
    `<p><strong>${escapeHtml(t('acc.tab_bilancio'))}</strong> — ${escapeHtml(t('mca.read_p1'))}</p>` +
    `<p><strong>${escapeHtml(t('mca.conto_economico'))}</strong> — ${escapeHtml(t('mca.read_p2'))}</p>` +
    `<p><strong>${escapeHtml(t('mca.conto_investimenti'))}</strong> — ${escapeHtml(t('mca.read_p3'))}</p>` +
    `<p><strong>${escapeHtml(t('mca.riassunto'))}</strong> — ${escapeHtml(t('mca.read_p4'))}</p>` +
    `<p>${escapeHtml(t('mca.read_p5'))}</p>`;
  return (
    `<div class="acc-section-head"><div><div class="acc-eyebrow">${escapeHtml(t('mca.tab_consuntivo') + ' · ' + year)}</div>` +
    `<p class="acc-help">${escapeHtml(t('mca.consuntivo_note'))}</p></div>` +
    `<div class="acc-head-tools no-print">${mcaLevelSelector()}` +
    `<select class="acc-select acc-year-select" id="mca-year" aria-label="${attr(t('acc.year'))}" onchange="_mcaSetYear(this.value)">` +
    `${_mcaYearOptions(yearList, year)}</select>${_mcaExportButton('consuntivo')}</div></div>` +
    `<details class="acc-read card"><summary>${escapeHtml(t('mca.read_title'))}</summary>${read}</details>` +
    mcaProspettoTable(t('acc.tab_bilancio'), 'bilancio', cons, prior, budget, year, level, false) +
    mcaProspettoTable(t('mca.conto_economico'), 'ce', cons, prior, budget, year, level, true) +
    mcaProspettoTable(t('mca.conto_investimenti'), 'investimenti', cons, prior, budget, year, level, true) +
    mcaRiassuntoTable(r, year)
  );
}

// ---- the budget

// The saved amounts of a year as a fresh map (natural sign, never 0).
function _mcaSavedBudget(year) {
  const budget = state.budget && typeof state.budget === 'object' ? state.budget : {};
  const amounts = budget[String(year)];
  const out = {};
  if (amounts && typeof amounts === 'object') {
    for (const [code, v] of Object.entries(amounts)) {
      if (typeof v === 'number' && Number.isFinite(v) && v !== 0) out[code] = v;
    }
  }
  return out;
}

function _budgetDraftFor(year) {
  const y = Number(year);
  const d = state._budgetDraft;
  if (d && typeof d === 'object' && d.year === y) return d;
  return { year: y, values: _mcaSavedBudget(y), dirty: false };
}

// The years the budget tab offers, newest first: the books' years and the
// year after the newest.
function _mcaBudgetYears() {
  const years = mcaYears();
  return [years[0] + 1, ...years];
}

export function _mcaBudgetYear() {
  const y = Number(state.mcaBudgetYear);
  return Number.isInteger(y) && y > 0 ? y : mcaYears()[0];
}

// The chart accounts that can hold a budget, filtered by the query.
function _mcaBudgetAccounts(query) {
  const q = String(query || '')
    .trim()
    .toLowerCase();
  return mcaPiano()
    .filter((r) => r && r.level === 'conto' && (r.sec === 'ce' || r.sec === 'investimenti'))
    .filter(
      (r) =>
        q === '' ||
        String(r.code).toLowerCase().startsWith(q) ||
        String(r.name || '')
          .toLowerCase()
          .includes(q),
    );
}

export function _mcaBudgetSummaryHtml(values) {
  const r = mcaEngine().riassunto(values);
  const item = (key, v, signed) =>
    `<div class="mca-prev-figure"><span class="lbl">${escapeHtml(t(key))}</span>` +
    `<strong class="tabular" data-mca-figure="${key.slice(6)}">${escapeHtml(signed ? fmtMoneySigned(v) : fmtMoney(v))}</strong></div>`;
  return (
    item('mca.r_spese_operative', r.speseOperative, false) +
    item('mca.r_ricavi_operativi', r.ricaviOperativi, false) +
    item('mca.r_risultato_esercizio', r.risultatoEsercizio, true) +
    item('mca.r_investimenti_netti', r.investimentiNetti, true)
  );
}

function _mcaSaveBarHtml(dirty) {
  return (
    `<div class="acc-openings-bar mca-prev-bar"><span class="acc-dirty" data-mca-unsaved${dirty ? '' : ' hidden'}>${escapeHtml(t('mca.prev_unsaved'))}</span>` +
    `<button type="button" class="btn btn-ghost" onclick="mcaBudgetCancel()">${escapeHtml(t('common.cancel'))}</button>` +
    `<button type="button" class="btn btn-ink" onclick="mcaBudgetSave()">${escapeHtml(t('mca.prev_save'))}</button></div>`
  );
}

export function renderMcaPreventivo() {
  if (!_mcaReady()) return renderAccNeedsChart();
  const year = _mcaBudgetYear();
  const draft = _budgetDraftFor(year);
  const years = _mcaBudgetYears();
  const yearList = years.includes(year) ? years : [year, ...years].sort((a, b) => b - a);
  const q = typeof state._mcaPrevQuery === 'string' ? state._mcaPrevQuery : '';
  const rows = _mcaBudgetAccounts(q)
    .map((r) => {
      const code = String(r.code);
      const v = draft.values[code];
      return (
        `<tr data-mca-budget="${attr(code)}"><td class="font-mono">${escapeHtml(code)}</td><td>${escapeHtml(r.name)}</td>` +
        `<td class="num"><input class="acc-amount-input tabular" inputmode="decimal" value="${attr(v ? _fmtAmountInput(String(v)) : '')}"` +
        ` aria-label="${attr(t('mca.col_preventivo') + ' ' + code)}" oninput="mcaBudgetField(${jsArg(code)}, this.value)" onblur="mcaBudgetBlur(this)"></td></tr>`
      );
    })
    .join('');
  return (
    `<div class="acc-section-head"><div><div class="acc-eyebrow">${escapeHtml(t('mca.tab_preventivo') + ' · ' + year)}</div>` +
    `<p class="acc-help">${escapeHtml(t('mca.prev_how'))}</p></div>` +
    `<div class="acc-head-tools no-print"><input id="mca-prev-filter" type="search" autocomplete="off" value="${attr(q)}"` +
    ` placeholder="${attr(t('mca.prev_filter_ph'))}" aria-label="${attr(t('mca.prev_filter_ph'))}" oninput="_mcaPrevFilterInput(this.value)">` +
    `<select class="acc-select acc-year-select" id="mca-budget-year" aria-label="${attr(t('acc.year'))}" onchange="mcaBudgetYearChange(this.value)">` +
    `${_mcaYearOptions(yearList, year)}</select>${_mcaExportButton('preventivo')}</div></div>` +
    _mcaSaveBarHtml(draft.dirty) +
    `<section class="card mca-prev-summary" id="mca-prev-summary">${_mcaBudgetSummaryHtml(draft.values)}</section>` +
    `<section class="acc-table-card card"><table class="acc-table mca-prev-table"><thead><tr>` +
    `<th>${escapeHtml(t('acc.account_number'))}</th><th>${escapeHtml(t('acc.account_name'))}</th>` +
    `<th class="num">${escapeHtml(t('mca.col_preventivo') + ' (CHF)')}</th></tr></thead><tbody>${rows}</tbody></table></section>` +
    _mcaSaveBarHtml(draft.dirty)
  );
}

export function _mcaPrevFilterInput(value) {
  _accQueryInput('_mcaPrevQuery', 'mca-prev-filter', value);
}

export function mcaBudgetField(account, value) {
  const draft = _budgetDraftFor(_mcaBudgetYear());
  state._budgetDraft = draft;
  const code = String(account);
  const n = _parseAmount(value);
  const text = value === undefined || value === null ? '' : String(value).trim();
  if (text === '' || round2(n) === 0) delete draft.values[code];
  else draft.values[code] = round2(n);
  draft.dirty = true;
  if (typeof document === 'undefined') return;
  for (const el of document.querySelectorAll('[data-mca-unsaved]')) el.hidden = false;
  const summary = document.getElementById('mca-prev-summary');
  if (summary) summary.innerHTML = _mcaBudgetSummaryHtml(draft.values);
}

export function mcaBudgetBlur(inp) {
  if (inp) inp.value = _fmtAmountInput(inp.value);
}

export function mcaBudgetSave() {
  const draft = _budgetDraftFor(_mcaBudgetYear());
  if (!state.budget || typeof state.budget !== 'object' || Array.isArray(state.budget)) state.budget = {};
  _accWriteField(state, 'budget', state.budget, String(draft.year), JSON.parse(JSON.stringify(draft.values)));
  draft.dirty = false;
  state._budgetDraft = draft;
  saveState();
  _pageToast(t('mca.prev_saved'), 'ok');
  _pageRender();
}

export function mcaBudgetCancel() {
  delete state._budgetDraft;
  _pageRender();
}

export function mcaBudgetYearChange(y) {
  const apply = () => {
    delete state._budgetDraft;
    state.mcaBudgetYear = Number(y);
    _pageRender();
  };
  const d = state._budgetDraft;
  if (d && d.dirty) {
    confirmDialog(t('mca.prev_discard'), apply);
    _pageRender();
    return;
  }
  apply();
}
