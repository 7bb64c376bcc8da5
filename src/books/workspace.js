// The accounting workspace (view `accounting`): the heading, the mode bar,
// the tabs the features register for the accounting mode (core/features.js)
// with the active tab's description, and the chart-of-accounts,
// balance-sheet and income-statement tabs. The journal tab and its forms are
// in journal-screen.js.
//
// Every figure comes from the accounting engine; the screens only lay it
// out. Markup hands the handlers account numbers and record ids, never
// text typed by the user.

import { featureTabs } from '../core/features.js';
import { attr, escapeHtml, fmtDateNumeric, fmtMoney, fmtMoneySigned, focusAtEnd } from '../core/helpers.js';
import { _pageRender } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { t } from '../shell/i18n.js';
import { shell } from '../shell/render.js';
import { _accCalc } from './journal.js';
import { _accIsObject, _accNumberText, accAddAccount, accEngine, accUsedAccounts, isPatriziatoMode } from './accounts.js';
import { _accOpShownBalances, _accOpShownDate, _accOpeningChipsHtml, _fmtAmountInput } from './openings.js';

// The tab drawn for a key no tab has.
const _ACC_FALLBACK_TAB = 'iva';

// The milliseconds between the last key in a filter and its redraw.
const ACC_FILTER_DELAY_MS = 250;

export function _accChart() {
  return (Array.isArray(state.accounts) ? state.accounts : []).filter(Boolean);
}

function _accHasText(key) {
  return t(key) !== key;
}

// The tabs of the accounting mode, in their order there.
function _accTabs() {
  const mode = isPatriziatoMode() ? 'patriziato' : 'pmi';
  return featureTabs('books')
    .filter((tab) => tab.order[mode] !== undefined)
    .sort((a, b) => a.order[mode] - b.order[mode]);
}

// A tab by its key, whichever mode shows it.
function _accTabOf(key) {
  return featureTabs('books').find((tab) => tab.id === key) || null;
}

export function _accActiveTab() {
  if (typeof state.accTab === 'string' && state.accTab !== '') return state.accTab;
  return isPatriziatoMode() ? 'giornale' : 'iva';
}

export function _accLoading() {
  return '<div class="acc-loading" aria-busy="true">…</div>';
}

// ---- frame

export function renderAccountingView() {
  return shell(`<div class="acc-page">${renderAccountingContent()}</div>`);
}

function _accModeBarHtml() {
  if (_accChart().length === 0) return '';
  const pat = isPatriziatoMode();
  const title = t(pat ? 'acc.mode_patriziato_title' : 'acc.mode_pmi_title');
  const short = t(pat ? 'acc.mode_patriziato_short' : 'acc.mode_pmi_short');
  const sw = pat
    ? `<button type="button" class="btn btn-ghost btn-sm" onclick="accLoadDefaultChart()">${escapeHtml(t('acc.mode_switch_pmi'))}</button>`
    : `<button type="button" class="btn btn-ghost btn-sm" onclick="accLoadMca2Chart()">${escapeHtml(t('acc.mode_switch_mca2'))}</button>`;
  return (
    `<div class="acc-modebar card no-print"><div class="acc-modebar-text">` +
    `<span class="acc-eyebrow">${escapeHtml(t('acc.mode_current'))}</span>` +
    `<strong class="acc-mode-title">${escapeHtml(title)}</strong><span class="acc-mode-short">${escapeHtml(short)}</span></div>` +
    `<div class="acc-modebar-actions">${sw}` +
    `<button type="button" class="btn btn-ghost btn-sm acc-danger" onclick="accDisableAccounting()">${escapeHtml(t('acc.disable_btn'))}</button>` +
    '</div></div>'
  );
}

function renderAccountingContent() {
  const tabs = _accTabs();
  const active = _accActiveTab();
  const known = tabs.find((tab) => tab.id === active);
  const title = t((known || tabs[0]).label);
  // The description and the body are the active key's tab, also where the
  // mode does not list it.
  const entry = _accTabOf(active);
  const desc = entry && _accHasText(entry.hint) ? t(entry.hint) : '';
  const tabRow = tabs
    .map((tab) => {
      const on = tab.id === active;
      return (
        `<button type="button" role="tab" class="acc-tab${on ? ' acc-tab-active' : ''}" aria-selected="${on}"` +
        ` data-acc-tab="${attr(tab.id)}" onclick="setAccTab('${tab.id}')">${escapeHtml(t(tab.label))}</button>`
      );
    })
    .join('');
  const content = (entry || _accTabOf(_ACC_FALLBACK_TAB)).render();
  return (
    `<div class="acc-head"><div class="acc-eyebrow font-mono">${escapeHtml(t('nav.accounting'))}</div>` +
    `<h1 class="acc-heading font-serif">${escapeHtml(t('nav.accounting'))}</h1></div>` +
    _accModeBarHtml() +
    `<div class="acc-tabs no-print" role="tablist">${tabRow}</div>` +
    `<div class="acc-tab-title"><h2 class="acc-tab-name font-serif">${escapeHtml(title)}</h2>` +
    (desc ? `<p class="acc-tab-desc">${escapeHtml(desc)}</p>` : '') +
    '</div>' +
    `<div class="acc-content" data-acc-content="${attr(active)}">${content}</div>`
  );
}

export function setAccTab(tab) {
  state.accTab = String(tab);
  _pageRender();
}

export function renderAccNeedsChart() {
  return (
    `<div class="acc-needs-chart card"><p>${escapeHtml(t('acc.needs_chart'))}</p>` +
    `<button type="button" class="btn btn-ink" onclick="setAccTab('piano')">${escapeHtml(t('acc.tab_piano'))}</button></div>`
  );
}

// ---- delayed redraws of the filter and the search

const _accDelayTimers = {};

// Stores a query typed into `inputId` and redraws once the keys have
// stopped for a moment; the input gets its focus back after the redraw.
export function _accQueryInput(key, inputId, value) {
  state[key] = String(value);
  clearTimeout(_accDelayTimers[key]);
  _accDelayTimers[key] = setTimeout(() => {
    _accDelayTimers[key] = null;
    _pageRender();
    focusAtEnd(inputId);
  }, ACC_FILTER_DELAY_MS);
}

export function _accPianoFilterInput(value) {
  _accQueryInput('_pianoQuery', 'acc-piano-filter', value);
}

// ---- chart of accounts

function _accModeCardsHtml() {
  // `handler`: the button's call as markup code.
  const card = (title, help, label, handler) =>
    `<div class="acc-mode-card card"><h3 class="acc-card-title font-serif">${escapeHtml(t(title))}</h3>` +
    `<p class="acc-help">${escapeHtml(t(help))}</p>` +
    `<button type="button" class="btn btn-ink" onclick="${handler}">${escapeHtml(t(label))}</button></div>`;
  return (
    '<div class="acc-mode-cards">' +
    card('acc.mode_pmi_title', 'acc.mode_pmi_help', 'acc.piano_load_pmi', 'accLoadDefaultChart()') +
    card('acc.mode_patriziato_title', 'acc.mode_patriziato_help', 'acc.piano_load_mca2', 'accLoadMca2Chart()') +
    '</div>'
  );
}

// The language's long month names, else the numbers.
function _accMonthLabels() {
  const out = [];
  for (let m = 1; m <= 12; m++) {
    let label = String(m);
    try {
      label = new Intl.DateTimeFormat(state.lang || 'it', { month: 'long', timeZone: 'UTC' }).format(new Date(Date.UTC(2000, m - 1, 1)));
    } catch (_) {
      // The number stands in.
    }
    out.push(label);
  }
  return out;
}

function _accOpeningDateSelects() {
  const iso = _accOpShownDate(state);
  const y = Number(iso.slice(0, 4));
  const m = Number(iso.slice(5, 7));
  const d = Number(iso.slice(8, 10));
  const opt = (value, label, on) => `<option value="${value}"${on ? ' selected' : ''}>${escapeHtml(label)}</option>`;
  const days = [];
  for (let i = 1; i <= 31; i++) days.push(opt(i, String(i), i === d));
  const months = _accMonthLabels().map((label, i) => opt(i + 1, label, i + 1 === m));
  const now = new Date().getFullYear();
  const years = [];
  for (let i = now + 1; i >= now - 10; i--) years.push(opt(i, String(i), i === y));
  if (y > now + 1 || y < now - 10) years.push(opt(y, String(y), true));
  const sel = (id, key, options) =>
    `<select id="${id}" class="acc-select" aria-label="${attr(t(key))}" onchange="accDraftOpeningDateParts()">${options.join('')}</select>`;
  return (
    `<label class="lbl" id="acc-op-date-label">${escapeHtml(t('acc.openings_date'))}</label>` +
    `<div class="acc-date-selects" role="group" aria-labelledby="acc-op-date-label">` +
    `${sel('acc-op-day', 'acc.openings_day', days)}${sel('acc-op-month', 'acc.openings_month', months)}${sel('acc-op-year', 'acc.year', years)}</div>`
  );
}

function _accOpeningsCardHtml(eng) {
  const dirty = _accIsObject(state._opDraft);
  const off = dirty ? '' : ' disabled';
  return (
    `<section class="acc-openings card" id="acc-openings">` +
    `<h3 class="acc-card-title font-serif">${escapeHtml(t('acc.openings_title'))}</h3>` +
    `<p class="acc-help">${escapeHtml(t('acc.openings_help'))}</p>` +
    `<div class="acc-openings-date">${_accOpeningDateSelects()}</div>` +
    `<div class="acc-openings-bar"><div class="acc-chips" id="acc-op-chips">${_accOpeningChipsHtml(state, eng)}</div>` +
    `<span class="acc-dirty" id="acc-op-dirty"${dirty ? '' : ' hidden'}>${escapeHtml(t('acc.openings_dirty_short'))}</span>` +
    `<button type="button" class="btn btn-ghost" id="acc-op-cancel" onclick="accCancelOpenings()"${off}>${escapeHtml(t('common.cancel'))}</button>` +
    `<button type="button" class="btn btn-ink" id="acc-op-save" onclick="accSaveOpenings()"${off}>${escapeHtml(t('acc.openings_save'))}</button>` +
    '</div></section>'
  );
}

function _accAddFilterCardHtml() {
  const q = typeof state._pianoQuery === 'string' ? state._pianoQuery : '';
  return (
    `<section class="acc-add card"><div class="acc-add-filter">` +
    `<label class="lbl" for="acc-piano-filter">${escapeHtml(t('acc.piano_filter'))}</label>` +
    `<input id="acc-piano-filter" type="search" autocomplete="off" value="${attr(q)}" placeholder="${attr(t('acc.piano_filter_ph'))}"` +
    ' oninput="_accPianoFilterInput(this.value)"></div>' +
    `<div class="acc-add-new"><input id="acc-new-number" class="font-mono acc-new-number" inputmode="numeric" maxlength="4" placeholder="6570"` +
    ` aria-label="${attr(t('acc.account_number'))}">` +
    `<input id="acc-new-name" class="acc-new-name" placeholder="${attr(t('acc.account_name_ph'))}" aria-label="${attr(t('acc.account_name'))}">` +
    `<button type="button" class="btn btn-ink" onclick="_accAddFromForm()">${escapeHtml(t('acc.account_add'))}</button></div></section>`
  );
}

export function _accAddFromForm() {
  const number = document.getElementById('acc-new-number');
  const name = document.getElementById('acc-new-name');
  if (!number || !name) return;
  accAddAccount(number.value, name.value);
}

// The accounts the filter keeps, sorted by number as text.
function _accFilteredChart(query) {
  const q = String(query || '')
    .trim()
    .toLowerCase();
  const rows = _accChart()
    .slice()
    .sort((a, b) => {
      const x = _accNumberText(a.number);
      const y = _accNumberText(b.number);
      return x < y ? -1 : x > y ? 1 : 0;
    });
  if (q === '') return rows;
  return rows.filter((a) => _accNumberText(a.number).toLowerCase().startsWith(q) || _accNumberText(a.name).toLowerCase().includes(q));
}

function _accClassLabel(digit) {
  const key = isPatriziatoMode() ? `acc.clsm_${digit}` : `acc.clsp_${digit}`;
  return _accHasText(key) ? digit + ' · ' + t(key) : digit;
}

function _accAccountTableHtml() {
  const rows = _accFilteredChart(state._pianoQuery);
  const used = accUsedAccounts();
  const balances = _accOpShownBalances(state);
  const head =
    `<tr><th>${escapeHtml(t('acc.account_number'))}</th><th>${escapeHtml(t('acc.account_name'))}</th>` +
    `<th class="num">${escapeHtml(t('acc.opening_balance'))}</th><th></th></tr>`;
  let body = '';
  if (rows.length === 0) {
    body = `<tr><td colspan="4" class="acc-empty">${escapeHtml(t('acc.piano_filter_none'))}</td></tr>`;
  }
  let lastDigit = null;
  for (const a of rows) {
    const n = _accNumberText(a.number);
    const digit = n.charAt(0);
    if (digit !== lastDigit) {
      body += `<tr class="acc-class-row"><td colspan="4">${escapeHtml(_accClassLabel(digit))}</td></tr>`;
      lastDigit = digit;
    }
    const arg = jsArg(n);
    const action = used.has(n)
      ? `<span class="acc-in-use" title="${attr(t('acc.account_in_use'))}" aria-label="${attr(t('acc.account_in_use'))}">●</span>`
      : `<button type="button" class="btn-icon" onclick="accDeleteAccount(${arg})" aria-label="${attr(t('common.delete'))}">${lucide('x', 14)}</button>`;
    body +=
      `<tr data-account="${attr(n)}"><td class="font-mono">${escapeHtml(n)}</td>` +
      `<td><input class="acc-name-input" value="${attr(a.name)}" aria-label="${attr(t('acc.account_name'))}" onchange="accRenameAccount(${arg}, this.value)"></td>` +
      `<td class="num"><input class="acc-amount-input tabular" inputmode="decimal" value="${attr(_fmtAmountInput(balances[n]))}"` +
      ` aria-label="${attr(t('acc.opening_balance') + ' ' + n)}" oninput="accDraftOpening(${arg}, this.value)" onblur="_accOpeningBlur(this)"></td>` +
      `<td class="acc-actions">${action}</td></tr>`;
  }
  return `<section class="acc-table-card card"><table class="acc-table acc-chart-table"><thead>${head}</thead><tbody>${body}</tbody></table></section>`;
}

export function renderAccPiano() {
  const eng = accEngine();
  if (!eng) return _accLoading();
  const chart = _accChart();
  if (chart.length === 0) return _accModeCardsHtml();
  const pat = isPatriziatoMode();
  const sw = pat
    ? `<button type="button" class="btn btn-ghost btn-sm" onclick="accLoadDefaultChart()">${escapeHtml(t('acc.mode_switch_pmi'))}</button>`
    : `<button type="button" class="btn btn-ghost btn-sm" onclick="accLoadMca2Chart()">${escapeHtml(t('acc.mode_switch_mca2'))}</button>`;
  const read = ['acc.piano_read_p1', 'acc.piano_read_p2', 'acc.piano_read_p3', 'acc.piano_read_p4'].map((k) => `<p>${escapeHtml(t(k))}</p>`).join('');
  return (
    `<div class="acc-section-head"><div><div class="acc-eyebrow">${escapeHtml(t('acc.tab_piano') + ' · ' + chart.length)}</div>` +
    `<p class="acc-help">${escapeHtml(t(pat ? 'acc.piano_help_mca2' : 'acc.piano_help'))}</p></div>${sw}</div>` +
    `<details class="acc-read card"><summary>${escapeHtml(t('acc.piano_read_title'))}</summary>${read}</details>` +
    _accOpeningsCardHtml(eng) +
    _accAddFilterCardHtml() +
    _accAccountTableHtml()
  );
}

// ---- statements

// The year select of a statement; `handler` is its change call as markup
// code, such as '_accSetBsYear(this.value)'.
function _accYearSelect(years, shown, handler) {
  const list = years.includes(shown) ? years : [shown, ...years].sort((a, b) => b - a);
  const options = list.map((y) => `<option value="${y}"${y === shown ? ' selected' : ''}>${y}</option>`).join('');
  return `<select class="acc-select acc-year-select" aria-label="${attr(t('acc.year'))}" onchange="${handler}">${options}</select>`;
}

function _accShownYear(key, years) {
  const y = Number(state[key]);
  return Number.isInteger(y) && y > 0 ? y : years[0];
}

export function _accSetBsYear(v) {
  state.accBsYear = Number(v);
  _pageRender();
}

export function _accSetCeYear(v) {
  state.accCeYear = Number(v);
  _pageRender();
}

function _accBooksEmpty() {
  const journal = Array.isArray(state.journal) ? state.journal.filter(Boolean) : [];
  const invoices = Array.isArray(state.invoices) ? state.invoices.filter(Boolean) : [];
  return journal.length === 0 && invoices.length === 0;
}

function _accStatementHead(titleKey, noteKey, year, yearKeyHandler, years, exportCall) {
  const exp = `<button type="button" class="btn btn-ghost btn-sm" onclick="${exportCall}">${escapeHtml(t('acc.export_pdf'))}</button>`;
  const label = titleKey === 'acc.tab_bilancio' ? t(titleKey) + ' · 31.12.' + year : t(titleKey) + ' · ' + year;
  return (
    `<div class="acc-section-head"><div><div class="acc-eyebrow">${escapeHtml(label)}</div>` +
    `<p class="acc-help">${escapeHtml(t(noteKey))}</p></div>` +
    `<div class="acc-head-tools no-print">${_accYearSelect(years, year, yearKeyHandler)}${exp}</div></div>` +
    (_accBooksEmpty() ? `<p class="acc-hint">${escapeHtml(t('acc.fills_from_giornale'))}</p>` : '')
  );
}

function _accMoneyCell(v) {
  return `<td class="num tabular">${escapeHtml(fmtMoney(v))}</td>`;
}

function _accBsSideHtml(sideKey, current, previous, year) {
  let rows = '';
  current.groups.forEach((g, gi) => {
    if (g.items.length === 0) return;
    const pg = previous.groups[gi];
    rows += `<tr class="acc-group-row"><td colspan="3">${escapeHtml(t(`acc.bs_group_${g.key}`))}</td></tr>`;
    for (const it of g.items) {
      const prior = (pg.items.find((p) => p.key === it.key) || { amount: 0 }).amount;
      rows += `<tr data-bs-item="${attr(it.key)}"><td>${escapeHtml(t(`acc.bs_item_${it.key}`))}</td>${_accMoneyCell(it.amount)}${_accMoneyCell(prior)}</tr>`;
    }
    rows += `<tr class="acc-total-row"><td>${escapeHtml(t('acc.bs_total') + ' ' + t(`acc.bs_group_${g.key}`))}</td>${_accMoneyCell(g.total)}<td></td></tr>`;
  });
  rows += `<tr class="acc-side-total" data-bs-total="${attr(sideKey)}"><td>${escapeHtml(t(`acc.bs_${sideKey}`))}</td>${_accMoneyCell(current.total)}${_accMoneyCell(previous.total)}</tr>`;
  return (
    `<section class="acc-bs-side card"><h3 class="acc-card-title font-serif">${escapeHtml(t(`acc.bs_${sideKey}`) + ' ' + year + ' · ' + (year - 1))}</h3>` +
    `<table class="acc-table"><thead><tr><th></th><th class="num">${year}</th><th class="num">${year - 1}</th></tr></thead>` +
    `<tbody>${rows}</tbody></table></section>`
  );
}

function _accYearEndHtml(year) {
  const lock = state.config && typeof state.config.accLockedUntil === 'string' ? state.config.accLockedUntil : '';
  const yearEnd = year + '-12-31';
  const info = lock ? `<p class="acc-lock-info">${escapeHtml(t('acc.period_locked_info', { date: fmtDateNumeric(lock) || lock }))}</p>` : '';
  const button =
    lock && lock >= yearEnd
      ? `<button type="button" class="btn btn-ghost" data-acc-lock="unlock" onclick="accSetLock()">${escapeHtml(t('acc.period_unlock_btn'))}</button>`
      : `<button type="button" class="btn btn-ink" data-acc-lock="close" onclick="accSetLock('${yearEnd}')">${escapeHtml(t('acc.period_lock_btn', { year }))}</button>`;
  return `<section class="acc-yearend card no-print"><p class="acc-help">${escapeHtml(t('acc.yearend_note'))}</p>${info}${button}</section>`;
}

export function renderAccBilancio() {
  const eng = accEngine();
  if (!eng) return _accLoading();
  if (_accChart().length === 0) return renderAccNeedsChart();
  const years = eng.availableYears(state, _accCalc());
  const year = _accShownYear('accBsYear', years);
  const bs = eng.buildBilancio(state, _accCalc(), year);
  let notes = '';
  if (!bs.current.balanced) notes += `<p class="acc-bad">${escapeHtml(t('acc.bs_unbalanced', { diff: fmtMoneySigned(bs.current.diff) }))}</p>`;
  if (!bs.previous.balanced) {
    notes += `<p class="acc-bad">${escapeHtml(t('acc.bs_unbalanced_prev', { year: year - 1, diff: fmtMoneySigned(bs.previous.diff) }))}</p>`;
  }
  return (
    _accStatementHead('acc.tab_bilancio', 'acc.bs_legal_note', year, '_accSetBsYear(this.value)', years, 'exportBilancioPDF()') +
    notes +
    `<div class="acc-bs">${_accBsSideHtml('attivo', bs.current.attivo, bs.previous.attivo, year)}` +
    `${_accBsSideHtml('passivo', bs.current.passivo, bs.previous.passivo, year)}</div>` +
    _accYearEndHtml(year)
  );
}

export function renderAccCE() {
  const eng = accEngine();
  if (!eng) return _accLoading();
  if (_accChart().length === 0) return renderAccNeedsChart();
  const years = eng.availableYears(state, _accCalc());
  const year = _accShownYear('accCeYear', years);
  const ce = eng.buildContoEconomico(state, _accCalc(), year);
  const signed = (v, sign) => (sign < 0 ? '\u2212' : '') + fmtMoney(v);
  let rows = '';
  for (const l of ce.current.lines) {
    const prior = (ce.previous.lines.find((p) => p.key === l.key) || { amount: 0 }).amount;
    const cls = l.sign < 0 ? ' class="acc-soft"' : '';
    rows +=
      `<tr${cls} data-ce-line="${attr(l.key)}"><td>${escapeHtml(t(`acc.ce_${l.key}`))}</td>` +
      `<td class="num tabular">${escapeHtml(signed(l.amount, l.sign))}</td><td class="num tabular">${escapeHtml(signed(prior, l.sign))}</td></tr>`;
  }
  const resultKey = ce.current.result >= 0 ? 'acc.ce_utile' : 'acc.ce_perdita';
  rows += `<tr class="acc-side-total" data-ce-result><td>${escapeHtml(t(resultKey))}</td>${_accMoneyCell(ce.current.result)}${_accMoneyCell(ce.previous.result)}</tr>`;
  return (
    _accStatementHead('acc.tab_ce', 'acc.ce_legal_note', year, '_accSetCeYear(this.value)', years, 'exportCEPDF()') +
    `<section class="acc-ce card"><h3 class="acc-card-title font-serif">${escapeHtml(t('acc.tab_ce') + ' ' + year + ' · ' + (year - 1))}</h3>` +
    `<table class="acc-table"><thead><tr><th></th><th class="num">${year}</th><th class="num">${year - 1}</th></tr></thead>` +
    `<tbody>${rows}</tbody></table></section>`
  );
}
