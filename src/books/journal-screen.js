// The journal tab of the accounting workspace: the list of every entry,
// newest first, with its search and paging, and the two forms that write
// stored entries, the entry form (state._accEntry) and the expense form
// (state._accSpesa).
//
// Typing into a form never redraws it, so that the input keeps its focus:
// the handlers write the draft and patch the totals in place. Registration
// numbers are issued over the whole journal before the search and the
// paging cut it, so neither ever changes a number.

import { vatRateInForce } from '../base/primitives.js';
import { attr, escapeHtml, escapeKeepingNumbers, fmtDateNumeric, fmtMoney, fmtMoneySigned, todayISO } from '../core/helpers.js';
import { _pageRender } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { pluralCount, t } from '../shell/i18n.js';
import { rememberOpened } from '../shell/unsaved.js';
import { dateFieldHtml } from '../shell/validators.js';
import { _accNumberText, accEngine, isPatriziatoMode } from './accounts.js';
import { _accIsRegNumber, _accNum, accAllEntries, accAssignRegNumbers } from './journal.js';
import { _accActiveTab, _accChart, _accLoading, _accQueryInput, renderAccNeedsChart } from './workspace.js';

const ACC_JOURNAL_PAGE = 200;
const ACC_JOURNAL_MORE = 500;

// The VAT rates the expense form offers besides none, as text: those in
// force of the standard, the reduced and the accommodation kind.
export const ACC_SPESA_VAT_RATES = Object.freeze(['standard', 'reduced', 'accommodation'].map((kind) => String(vatRateInForce(kind))));

export function _accGiornaleSearchInput(value) {
  _accQueryInput('_accGiornaleQuery', 'acc-giornale-search', value);
}

// The registration number of an entry of accAllEntries, once issued.
export function _accRegNumberOf(e) {
  const id = e.id === undefined || e.id === null ? '' : String(e.id);
  if (!id.startsWith('drv-') && _accIsRegNumber(e.n)) return e.n;
  const reg = state.journalMeta && state.journalMeta.reg;
  return reg && _accIsRegNumber(reg[id]) ? reg[id] : null;
}

// Issues the numbers the journal lacks; the tab then only reads them.
export function _accPrepareJournal() {
  if (_accActiveTab() !== 'giornale' || !accEngine() || _accChart().length === 0) return;
  accAssignRegNumbers(accAllEntries().entries);
}

// The entries the search keeps.
function _accSearchEntries(entries, query) {
  const q = String(query || '')
    .trim()
    .toLowerCase();
  if (q === '') return entries;
  return entries.filter(
    (e) =>
      String(e._regN) === q ||
      _accNumberText(e.description).toLowerCase().includes(q) ||
      _accNumberText(e.doc).toLowerCase().includes(q) ||
      (Array.isArray(e.lines) && e.lines.some((l) => l && _accNumberText(l.account).startsWith(q))),
  );
}

function _accStamp(iso) {
  return String(iso || '')
    .slice(0, 16)
    .replace('T', ' ');
}

function _accEntryRowHtml(e, names) {
  const id = _accNumberText(e.id);
  const derived = id.startsWith('drv-');
  const stamps = [];
  if (e.createdAt) stamps.push(t('acc.entry_created_at') + ' ' + _accStamp(e.createdAt));
  if (e.editedAt) stamps.push(t('acc.entry_edited_at') + ' ' + _accStamp(e.editedAt));
  let badges = '';
  if (derived) badges += `<span class="acc-badge">${escapeHtml(t(e.source === 'payment' ? 'acc.src_payment' : 'acc.src_invoice'))}</span>`;
  else if (e.source && e.source !== 'manual') badges += `<span class="acc-badge">${escapeHtml(e.source)}</span>`;
  if (e.stornoOf) badges += `<span class="acc-badge acc-badge-storno">${escapeHtml(t('acc.entry_storno_badge'))}</span>`;
  let debitSum = 0;
  const lines = (Array.isArray(e.lines) ? e.lines : [])
    .filter(Boolean)
    .map((l) => {
      const account = _accNumberText(l.account);
      const isCredit = !(_accNum(l.debit) > 0);
      if (!isCredit) debitSum += _accNum(l.debit);
      const name = names.get(account);
      const text = account + (name ? ' ' + name : '') + ' ' + (isCredit ? 'A' : 'D');
      return `<div class="acc-line${isCredit ? ' acc-line-credit' : ''}" title="${attr(t(isCredit ? 'acc.entry_credit' : 'acc.entry_debit'))}">${escapeHtml(text)}</div>`;
    })
    .join('');
  const arg = jsArg(id);
  const actions = derived
    ? ''
    : `<button type="button" class="btn-icon" onclick="accEditEntry(${arg})" aria-label="${attr(t('common.edit'))}" title="${attr(t('common.edit'))}">✎</button>` +
      `<button type="button" class="btn-icon" onclick="accDuplicateEntry(${arg})" title="${attr(t('acc.entry_duplicate'))}">${lucide('copy', 14)}</button>` +
      `<button type="button" class="btn-icon" onclick="accStornoEntry(${arg})" title="${attr(t('acc.entry_storno'))}">${lucide('rotateCcw', 14)}</button>` +
      `<button type="button" class="btn-icon" onclick="accDeleteEntry(${arg})" aria-label="${attr(t('common.delete'))}" title="${attr(t('common.delete'))}">${lucide('x', 14)}</button>`;
  return (
    `<tr data-entry="${attr(id)}"><td class="font-mono" data-reg-n>${escapeHtml(e._regN)}</td>` +
    `<td class="font-mono" title="${attr(stamps.join(' · '))}">${escapeHtml(fmtDateNumeric(e.date) || _accNumberText(e.date))}</td>` +
    `<td class="font-mono acc-doc">${escapeHtml(e.doc)}</td>` +
    `<td>${escapeKeepingNumbers(e.description)} ${badges}</td>` +
    `<td class="acc-lines">${lines}</td>` +
    `<td class="num tabular">${escapeHtml(fmtMoney(accEngine().round2(debitSum)))}</td>` +
    `<td class="acc-actions">${actions}</td></tr>`
  );
}

export function renderAccGiornale() {
  const eng = accEngine();
  if (!eng) return _accLoading();
  if (_accChart().length === 0) return renderAccNeedsChart();
  if (state._accSpesa) return renderAccSpesaForm();
  if (state._accEntry) return renderAccEntryForm();

  const { entries, warnings } = accAllEntries();
  for (const e of entries) e._regN = _accRegNumberOf(e);
  const found = _accSearchEntries(entries, state._accGiornaleQuery);
  const limit = Number.isInteger(state._accGiornaleLimit) && state._accGiornaleLimit > 0 ? state._accGiornaleLimit : ACC_JOURNAL_PAGE;
  const shown = found.slice().reverse().slice(0, limit);
  const hidden = found.length - shown.length;
  const names = new Map(_accChart().map((a) => [_accNumberText(a.number), _accNumberText(a.name)]));
  const q = typeof state._accGiornaleQuery === 'string' ? state._accGiornaleQuery : '';

  const tools = [
    `<button type="button" class="btn btn-ghost btn-sm" onclick="openCamtPicker()">${escapeHtml(t('bank.import_btn'))}</button>`,
    `<button type="button" class="btn btn-ghost btn-sm" onclick="exportMcaPDF('giornale')">${escapeHtml(t('acc.export_pdf'))}</button>`,
    `<button type="button" class="btn btn-ghost btn-sm" onclick="accNewSpesa()">${escapeHtml(t('acc.spesa_btn'))}</button>`,
    `<button type="button" class="btn btn-ink btn-sm" onclick="accNewEntry()">${escapeHtml(t('acc.entry_new'))}</button>`,
  ];

  let out =
    `<div class="acc-section-head"><div><div class="acc-eyebrow">${escapeHtml(t('acc.tab_giornale') + ' · ' + shown.length)}</div>` +
    `<p class="acc-help">${escapeHtml(t('acc.giornale_help'))}</p></div>` +
    `<div class="acc-head-tools no-print"><input id="acc-giornale-search" type="search" autocomplete="off" value="${attr(q)}"` +
    ` placeholder="${attr(t('acc.giornale_search_ph'))}" aria-label="${attr(t('acc.giornale_search_ph'))}" oninput="_accGiornaleSearchInput(this.value)">${tools.join('')}</div></div>`;
  if (warnings.length) out += `<p class="acc-hint">${escapeHtml(pluralCount(warnings.length, 'acc.warn_foreign_currency'))}</p>`;
  if (entries.length === 0) return out + `<p class="acc-empty card">${escapeHtml(t('acc.giornale_empty'))}</p>`;

  const head =
    ['mca.reg_n', 'acc.entry_date', 'acc.entry_doc', 'acc.entry_description', 'acc.entry_lines', 'acc.entry_amount']
      .map((k) => `<th${k === 'acc.entry_amount' ? ' class="num"' : ''}>${escapeHtml(t(k))}</th>`)
      .join('') + '<th></th>';
  out +=
    `<section class="acc-table-card card"><table class="acc-table acc-journal"><thead><tr>${head}</tr></thead>` +
    `<tbody>${shown.map((e) => _accEntryRowHtml(e, names)).join('')}</tbody></table></section>`;
  if (hidden > 0) {
    out += `<button type="button" class="btn btn-ghost acc-more" onclick="_accShowMoreEntries()">${escapeHtml(t('acc.show_more', { n: hidden }))}</button>`;
  }
  return out;
}

export function _accShowMoreEntries() {
  const limit = Number.isInteger(state._accGiornaleLimit) && state._accGiornaleLimit > 0 ? state._accGiornaleLimit : ACC_JOURNAL_PAGE;
  state._accGiornaleLimit = limit + ACC_JOURNAL_MORE;
  _pageRender();
}

// ---- the entry form

export function accNewEntry() {
  state._accEntry = {
    date: todayISO(),
    doc: '',
    description: '',
    lines: [
      { account: '', debit: '', credit: '' },
      { account: '', debit: '', credit: '' },
    ],
  };
  rememberOpened(state._accEntry);
  state.accTab = 'giornale';
  _pageRender();
}

function _accCurrency() {
  const c = state.config && state.config.currency;
  return typeof c === 'string' && c !== '' ? c : 'CHF';
}

function _accAccountOptions(accounts) {
  return accounts.map((a) => `<option value="${attr(_accNumberText(a.number) + ' · ' + _accNumberText(a.name))}"></option>`).join('');
}

function _accEntryTotals(draft) {
  const eng = accEngine();
  let debit = 0;
  let credit = 0;
  for (const l of draft.lines || []) {
    if (!l) continue;
    debit += _accNum(l.debit);
    credit += _accNum(l.credit);
  }
  return { debit: eng.round2(debit), credit: eng.round2(credit), diff: eng.round2(debit - credit) };
}

function _accEntryTotalsHtml(draft) {
  const s = _accEntryTotals(draft);
  const check =
    Math.abs(s.diff) <= 0.005
      ? '<span class="acc-ok" aria-label="ok">✓</span>'
      : `<span class="acc-bad">${escapeHtml(t('acc.openings_diff') + ' ' + fmtMoneySigned(s.diff))}</span>`;
  return (
    `<span>${escapeHtml(t('acc.entry_debit') + ' ' + fmtMoney(s.debit))}</span>` +
    `<span>${escapeHtml(t('acc.entry_credit') + ' ' + fmtMoney(s.credit))}</span>${check}`
  );
}

function _accExampleHtml() {
  const pat = isPatriziatoMode();
  const [debit, credit] = pat ? ['3100', '1002'] : ['6000', '1020'];
  const names = new Map(_accChart().map((a) => [_accNumberText(a.number), _accNumberText(a.name)]));
  const row = (n, side) =>
    `<div class="acc-example-row"><span class="font-mono">${escapeHtml(n)}</span> ${escapeHtml(names.get(n) || '')}` +
    ` <span class="acc-example-side">${escapeHtml(t(side))} 1’500.00</span></div>`;
  return (
    `<div class="acc-example"><strong>${escapeHtml(t('acc.entry_example'))}</strong> ${escapeHtml(t('acc.entry_example_desc'))}` +
    row(debit, 'acc.entry_debit') +
    row(credit, 'acc.entry_credit') +
    '</div>'
  );
}

function renderAccEntryForm() {
  const d = state._accEntry;
  const lines = Array.isArray(d.lines) ? d.lines : [];
  const cur = _accCurrency();
  // The amounts are named as their column heads: "Dare (CHF)", "Avere (CHF)".
  const debitName = attr(t('acc.entry_debit') + ' (' + cur + ')');
  const creditName = attr(t('acc.entry_credit') + ' (' + cur + ')');
  const rows = lines
    .map((l, i) => {
      const line = l || {};
      const remove =
        lines.length > 2
          ? `<button type="button" class="btn-icon" onclick="_accEntryRemoveLine(${i})" aria-label="${attr(t('common.delete'))}">${lucide('x', 14)}</button>`
          : '';
      return (
        `<tr data-line="${i}"><td><input id="acc-line-${i}-account" class="acc-line-account" list="acc-account-list" autocomplete="off"` +
        ` aria-label="${attr(t('acc.entry_account'))}" value="${attr(_accNumberText(line.account))}" placeholder="${attr(t('acc.entry_account_ph'))}" oninput="_accEntryLine(${i}, 'account', this.value)"></td>` +
        `<td><input id="acc-line-${i}-debit" class="acc-line-amount tabular" type="number" step="0.01" min="0" aria-label="${debitName}" value="${attr(_accNumberText(line.debit))}"` +
        ` oninput="_accEntryLine(${i}, 'debit', this.value)"></td>` +
        `<td><input id="acc-line-${i}-credit" class="acc-line-amount tabular" type="number" step="0.01" min="0" aria-label="${creditName}" value="${attr(_accNumberText(line.credit))}"` +
        ` oninput="_accEntryLine(${i}, 'credit', this.value)"></td><td>${remove}</td></tr>`
      );
    })
    .join('');
  return (
    `<section class="acc-form card" id="acc-entry-form"><h3 class="acc-card-title font-serif">${escapeHtml(t('acc.entry_new'))}</h3>` +
    `<p class="acc-help">${escapeHtml(t('acc.entry_form_help'))}</p>` +
    '<div class="acc-form-fields">' +
    `<label class="acc-field"><span class="lbl">${escapeHtml(t('acc.entry_date'))}</span>${dateFieldHtml({ id: 'acc-entry-date', value: d.date, required: true, onDate: "_accEntryField('date', v)" })}</label>` +
    `<label class="acc-field"><span class="lbl">${escapeHtml(t('acc.entry_doc'))}</span><input id="acc-entry-doc" value="${attr(d.doc)}"` +
    ` placeholder="${attr(t('acc.entry_doc_ph'))}" title="${attr(t('acc.entry_doc_help'))}" oninput="_accEntryField('doc', this.value)"></label>` +
    `<label class="acc-field acc-field-wide"><span class="lbl">${escapeHtml(t('acc.entry_description'))}</span><input id="acc-entry-description" required` +
    ` value="${attr(d.description)}" placeholder="${attr(t('acc.entry_description_ph'))}" oninput="_accEntryField('description', this.value)"></label>` +
    '</div>' +
    _accExampleHtml() +
    `<datalist id="acc-account-list">${_accAccountOptions(_accChart())}</datalist>` +
    `<table class="acc-table acc-entry-lines"><thead><tr><th>${escapeHtml(t('acc.entry_account'))}</th>` +
    `<th>${escapeHtml(t('acc.entry_debit') + ' (' + cur + ')')}</th><th>${escapeHtml(t('acc.entry_credit') + ' (' + cur + ')')}</th><th></th></tr></thead>` +
    `<tbody>${rows}</tbody></table>` +
    `<p class="acc-help">${escapeHtml(t(isPatriziatoMode() ? 'acc.entry_da_help_mca' : 'acc.entry_da_help'))}</p>` +
    `<div class="acc-form-foot"><button type="button" class="btn btn-ghost btn-sm" onclick="_accEntryAddLine()">${escapeHtml(t('acc.entry_add_line'))}</button>` +
    `<div class="acc-totals" id="acc-entry-totals">${_accEntryTotalsHtml(d)}</div></div>` +
    '<p class="acc-form-error" id="acc-entry-error" role="alert"></p>' +
    `<div class="acc-form-actions"><button type="button" class="btn btn-ghost" onclick="_accEntryCancel()">${escapeHtml(t('common.cancel'))}</button>` +
    `<button type="button" class="btn btn-ink" onclick="accSaveEntry()">${escapeHtml(t('common.save'))}</button></div></section>`
  );
}

export function _accEntryField(field, value) {
  if (!state._accEntry) return;
  state._accEntry[field] = String(value);
}

function _accClearFormError(form) {
  const line = document.getElementById('acc-' + form + '-error');
  if (line) line.textContent = '';
  const root = document.getElementById('acc-' + form + '-form');
  if (root) for (const el of root.querySelectorAll('.field-invalid')) el.classList.remove('field-invalid');
}

// One field of a line as typed: a positive amount on one side empties the
// other side, whose input follows unless the user is in it.
export function _accEntryLine(index, field, value) {
  const d = state._accEntry;
  if (!d || !Array.isArray(d.lines) || !d.lines[index]) return;
  const line = d.lines[index];
  line[field] = String(value);
  _accClearFormError('entry');
  if ((field === 'debit' || field === 'credit') && _accNum(value) > 0) {
    const other = field === 'debit' ? 'credit' : 'debit';
    line[other] = '';
    const el = document.getElementById(`acc-line-${index}-${other}`);
    if (el && document.activeElement !== el) el.value = '';
  }
  const totals = document.getElementById('acc-entry-totals');
  if (totals) totals.innerHTML = _accEntryTotalsHtml(d);
}

export function _accEntryAddLine() {
  if (!state._accEntry) return;
  state._accEntry.lines.push({ account: '', debit: '', credit: '' });
  _pageRender();
}

export function _accEntryRemoveLine(index) {
  const d = state._accEntry;
  if (!d || !Array.isArray(d.lines) || d.lines.length <= 2) return;
  d.lines.splice(index, 1);
  _pageRender();
}

export function _accEntryCancel() {
  state._accEntry = null;
  _pageRender();
}

// ---- the expense form

export function accNewSpesa() {
  const first = _accChart().find((a) => /^10\d\d$/.test(_accNumberText(a.number)));
  state._accSpesa = {
    date: todayISO(),
    doc: '',
    desc: '',
    total: '',
    vat: '',
    account: '',
    paidBy: first ? _accNumberText(first.number) : '',
  };
  rememberOpened(state._accSpesa);
  state.accTab = 'giornale';
  _pageRender();
}

function _accSpesaVatOffered() {
  const vatNumber = state.config && state.config.vatNumber;
  return !isPatriziatoMode() && _accChart().some((a) => _accNumberText(a.number) === '1170') && typeof vatNumber === 'string' && vatNumber.trim() !== '';
}

function _accByNumber(a, b) {
  const x = _accNumberText(a.number);
  const y = _accNumberText(b.number);
  return x < y ? -1 : x > y ? 1 : 0;
}

function renderAccSpesaForm() {
  const d = state._accSpesa;
  const chart = _accChart();
  const expense = chart.filter((a) => (isPatriziatoMode() ? /^3/ : /^[456]/).test(_accNumberText(a.number))).sort(_accByNumber);
  const cash = chart.filter((a) => /^10\d\d$/.test(_accNumberText(a.number))).sort(_accByNumber);
  const open = chart.filter((a) => /^(200|200\d)$/.test(_accNumberText(a.number))).sort(_accByNumber)[0];
  const label = (a) => _accNumberText(a.number) + ' · ' + _accNumberText(a.name);
  const opt = (value, text) => `<option value="${attr(value)}"${String(d.paidBy) === value ? ' selected' : ''}>${escapeHtml(text)}</option>`;
  let paid = cash.map((a) => opt(_accNumberText(a.number), label(a))).join('');
  if (open) paid += opt(_accNumberText(open.number), t('acc.spesa_paidby_open', { acc: label(open) }));
  const field = (key, inner, wide) => `<label class="acc-field${wide ? ' acc-field-wide' : ''}"><span class="lbl">${escapeHtml(t(key))}</span>${inner}</label>`;
  let vat = '';
  if (_accSpesaVatOffered()) {
    const rates = [['', t('acc.spesa_vat_none')], ...ACC_SPESA_VAT_RATES.map((r) => [r, r + '%'])];
    vat = field(
      'acc.spesa_vat',
      `<select id="acc-spesa-vat" onchange="_accSpesaField('vat', this.value)">` +
        rates.map(([v, text]) => `<option value="${attr(v)}"${String(d.vat) === v ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('') +
        '</select>',
    );
  }
  return (
    `<section class="acc-form card" id="acc-spesa-form"><h3 class="acc-card-title font-serif">${escapeHtml(t('acc.spesa_btn'))}</h3>` +
    `<p class="acc-help">${escapeHtml(t('acc.spesa_help'))}</p><div class="acc-form-fields">` +
    field('acc.entry_date', dateFieldHtml({ id: 'acc-spesa-date', value: d.date, required: true, onDate: "_accSpesaField('date', v)" })) +
    field(
      'acc.entry_doc',
      `<input id="acc-spesa-doc" value="${attr(d.doc)}" placeholder="${attr(t('acc.entry_doc_ph'))}" oninput="_accSpesaField('doc', this.value)">`,
    ) +
    field(
      'acc.spesa_desc',
      `<input id="acc-spesa-desc" required value="${attr(d.desc)}" placeholder="${attr(t('acc.spesa_desc_ph'))}" oninput="_accSpesaField('desc', this.value)">`,
      true,
    ) +
    field(
      'acc.spesa_total',
      `<input id="acc-spesa-total" type="number" step="0.01" min="0" required class="tabular" value="${attr(d.total)}" oninput="_accSpesaField('total', this.value)">`,
    ) +
    vat +
    field(
      'acc.spesa_account',
      `<input id="acc-spesa-account" list="acc-expense-list" required autocomplete="off" value="${attr(d.account)}"` +
        ` oninput="_accSpesaField('account', this.value)"><datalist id="acc-expense-list">${_accAccountOptions(expense)}</datalist>`,
      true,
    ) +
    field('acc.spesa_paidby', `<select id="acc-spesa-paidby" required onchange="_accSpesaField('paidBy', this.value)">${paid}</select>`, true) +
    '</div><p class="acc-form-error" id="acc-spesa-error" role="alert"></p>' +
    `<div class="acc-form-actions"><button type="button" class="btn btn-ghost" onclick="_accSpesaCancel()">${escapeHtml(t('common.cancel'))}</button>` +
    `<button type="button" class="btn btn-ink" onclick="accSaveSpesa()">${escapeHtml(t('common.save'))}</button></div></section>`
  );
}

export function _accSpesaField(field, value) {
  if (!state._accSpesa) return;
  state._accSpesa[field] = String(value);
  const line = document.getElementById('acc-spesa-error');
  if (line) line.textContent = '';
}

export function _accSpesaCancel() {
  state._accSpesa = null;
  _pageRender();
}
