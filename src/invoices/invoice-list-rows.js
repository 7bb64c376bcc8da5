// The invoice list's markup: one row of the list (also the client card's
// history), the pieces around it (summary figures, filters, search field,
// selection bar) and the table as its heads, rows and further pages.

import { attr, escapeHtml, fmtDate, fmtMoney, fmtMoneySigned } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { pluralCount, t } from '../shell/i18n.js';
import { emptyState } from '../shell/render.js';
import { highestReminderLevel, invoiceStatusPill, openInvoice } from './invoice-detail.js';
import { creditedInvoiceOf } from './invoice-form.js';
import { calcInvoice } from '../money/totals.js';
import { getInvoiceStatus } from '../money/settlement.js';
import { invoiceAmountView, invoicesBook } from './amount-view.js';
import {
  _INVL_PAGE_ROWS,
  _invlCurrency,
  _invlIsCredit,
  _invlPayableSelected,
  _invlProfileCurrency,
  _invlRemindableCount,
  _invlSelectedSet,
  invoiceListStats,
  invoiceSearchQuery,
} from './invoice-list-model.js';
import { invoiceClient } from '../core/invoice-client.js';
import { invoiceDaysOverdue, remOverdueLabel, reminderIsDue } from '../reminders/reminder-rules.js';

// One summary figure; color "amber", "red" or none.
function statCard(label, value, color) {
  const tone = color === 'amber' || color === 'red' ? ` stat-card-${color}` : '';
  return (
    `<div class="stat-card inv-stat${tone}"><div class="inv-stat-label">${escapeHtml(label)}</div>` +
    `<div class="inv-stat-value font-serif tabular">${escapeHtml(value)}</div></div>`
  );
}

function _invlTickHtml(id, selected, label) {
  return (
    `<button type="button" class="inv-tick${selected ? ' inv-tick-on' : ''}" role="checkbox"` +
    ` aria-checked="${selected ? 'true' : 'false'}" aria-label="${attr(label)}"` +
    ` onclick="event.stopPropagation();toggleInvoiceSelection(${jsArg(id)})"></button>`
  );
}

// The credited invoice of a credit note: by id, else by number among the
// invoices.
function _invlRelatedHtml(inv) {
  if (!_invlIsCredit(inv)) return '';
  const rel = creditedInvoiceOf(inv);
  if (rel) {
    return (
      ` · ↩ <span class="inv-related" role="link" tabindex="0"` +
      ` onclick="event.stopPropagation();openInvoice(${jsArg(rel.id)})"` +
      ` onkeydown="_invlLinkKey(event, ${jsArg(rel.id)})">${escapeHtml(rel.number || '')}</span>`
    );
  }
  const stored = inv.relatedInvoiceNumber;
  return stored ? ` · ↩ ${escapeHtml(stored)}` : '';
}

// The reminder marks under the status pill.
function _invlReminderHtml(inv, status) {
  let out = '';
  const level = highestReminderLevel(inv);
  if (level > 0) {
    out += `<span class="inv-rem-badge" title="${attr(t('rem.has_reminders'))}">` + `${escapeHtml(t('rem.badge', { n: level, level }))}</span>`;
  }
  if (reminderIsDue(inv)) {
    out +=
      `<button type="button" class="inv-rem-btn" title="${attr(t('rem.suggest_now'))}"` +
      ` onclick="event.stopPropagation();createReminder(${jsArg(inv.id)})">+ ${escapeHtml(t('rem.row_btn'))}</button>`;
  } else if (level === 0 && status === 'overdue') {
    out += `<span class="inv-overdue-days">${escapeHtml(remOverdueLabel(invoiceDaysOverdue(inv)))}</span>`;
  }
  return out ? `<div class="inv-rem">${out}</div>` : '';
}

function _invlStatusHtml(inv) {
  return { status: _invlIsCredit(inv) ? 'paid' : getInvoiceStatus(inv, undefined, invoicesBook()), html: invoiceStatusPill(inv) };
}

// One row of the list (also the client card's history).
export function invoiceRow(inv) {
  return _invlRowHtml(inv, _invlSelectedSet());
}

// A row, with the set of selected ids (taken once for a page of rows). In
// the list's table (`inTable`) the row and its cells say so to a screen
// reader, which learns the number of rows from the table even while the
// rows below the window are not drawn yet.
function _invlRowHtml(inv, selectedIds, inTable = false) {
  if (!inv) return '';
  const role = inTable ? ' role="row"' : '';
  const cell = inTable ? ' role="cell"' : '';
  const id = String(inv.id);
  const selected = selectedIds.has(id);
  const credit = _invlIsCredit(inv);
  const client = invoiceClient(inv);
  const name = client && client.name ? escapeHtml(client.name) : `<span class="inv-no-client">— ${escapeHtml(t('invoice.no_client'))} —</span>`;
  const city = client && client.city ? escapeHtml(client.city) : '';
  const sub = city + _invlRelatedHtml(inv);
  const totals = calcInvoice(inv, state.config);
  const currency = _invlCurrency(inv, _invlProfileCurrency());
  // A part-paid or credited invoice shows what is still open and says what
  // came in; one that received more than its total says by how much.
  const view = invoiceAmountView(inv, totals, currency);
  const amount = fmtMoneySigned((view.kind === 'over' ? totals.total : view.amount) * totals.sign, currency);
  const partLine = view.line ? `<div class="inv-amount-sub">${escapeHtml(view.line)}</div>` : '';
  const st = _invlStatusHtml(inv);
  const reminders = !credit && !inv.isTemplate ? _invlReminderHtml(inv, st.status) : '';
  return (
    `<div class="inv-row${selected ? ' inv-row-selected' : ''}${credit ? ' inv-row-cn' : ''}" id="inv-row-${attr(id)}"${role}` +
    ` tabindex="0" onclick="openInvoice(${jsArg(id)})" onkeydown="_invlLinkKey(event, ${jsArg(id)})">` +
    `<div class="inv-cell inv-cell-tick"${cell}>${_invlTickHtml(id, selected, inv.number || '')}</div>` +
    `<div class="inv-cell inv-number font-mono"${cell}>${escapeHtml(inv.number || '')}</div>` +
    `<div class="inv-cell inv-client"${cell}><div class="inv-client-name">${name}</div>` +
    (sub ? `<div class="inv-client-sub">${sub}</div>` : '') +
    '</div>' +
    `<div class="inv-cell inv-date tabular"${cell}>${escapeHtml(fmtDate(inv.date))}</div>` +
    `<div class="inv-cell inv-status"${cell}>${st.html}${reminders}</div>` +
    `<div class="inv-cell inv-amount font-serif tabular"${cell}>${escapeHtml(amount)}${partLine}</div>` +
    '</div>'
  );
}

// A row of the list, its markup made once per full drawing: the records,
// the day and the language stay the same until the next one.
function _invlKeptRowHtml(kept, inv, selectedIds) {
  const slot = selectedIds.has(String(inv.id)) ? 1 : 0;
  let both = kept.get(inv);
  if (!both) kept.set(inv, (both = [null, null]));
  if (both[slot] === null) both[slot] = _invlRowHtml(inv, selectedIds, true);
  return both[slot];
}

// Enter or Space on a row (or a link in it) opens the document.
export function _invlLinkKey(ev, id) {
  if (ev.target !== ev.currentTarget) return;
  if (ev.key !== 'Enter' && ev.key !== ' ') return;
  ev.preventDefault();
  ev.stopPropagation();
  openInvoice(id);
}

// The selection bar; nothing while no row is visible.
export function invoiceSelectionBarHtml() {
  const visible = Array.isArray(state._visibleInvoiceIds) ? state._visibleInvoiceIds : [];
  if (visible.length === 0) return '';
  const selected = _invlSelectedSet();
  const all = visible.every((id) => selected.has(id));
  let html = all
    ? `<button type="button" class="inv-bar-link" onclick="clearInvoiceSelection()">${escapeHtml(t('batch.deselect_all'))}</button>`
    : `<button type="button" class="inv-bar-link" onclick="selectAllInvoices()">${escapeHtml(t('batch.select_all'))}</button>`;
  const n = selected.size;
  if (n > 0) {
    html +=
      `<span class="inv-bar-count"><strong class="tabular">${n}</strong> ${escapeHtml(t(n === 1 ? 'batch.selected_one' : 'batch.selected_many'))}</span>` +
      `<button type="button" class="inv-bar-link" onclick="clearInvoiceSelection()">${escapeHtml(t('batch.clear'))}</button>` +
      '<span class="inv-bar-spacer"></span>';
    const r = _invlRemindableCount();
    if (r > 0) {
      html += `<button type="button" class="btn btn-ghost inv-bar-btn" onclick="createRemindersForSelected()">${escapeHtml(t('rem.bulk_btn', { n: r }))}</button>`;
    }
    const p = _invlPayableSelected().length;
    if (p > 0) {
      html += `<button type="button" class="btn inv-bar-btn inv-bar-paid" onclick="markSelectedPaid()">${escapeHtml(t('batch.paid_btn', { n: p }))}</button>`;
    }
    html += `<button type="button" class="btn btn-ink inv-bar-btn" onclick="exportSelectedInvoices()">↓ ${escapeHtml(t('batch.export_btn'))}</button>`;
  }
  return `<div class="inv-bar${n > 0 ? ' inv-bar-active' : ''}">${html}</div>`;
}

function _invlFilterButton(filter, label, active) {
  return (
    `<button type="button" class="inv-filter${active ? ' inv-filter-active' : ''}" aria-pressed="${active ? 'true' : 'false'}"` +
    ` onclick="setFilter('${filter}')">${escapeHtml(label)}</button>`
  );
}

export function _invlFiltersHtml(model) {
  const { split, filter, isDue } = model;
  const credits = split.documents.filter(_invlIsCredit).length;
  const templates = split.templates.length;
  const btn = (f, label) => _invlFilterButton(f, label, filter === f);
  let html =
    btn('all', t('invoice.filter_all')) +
    btn('open', t('invoice.filter_open')) +
    btn('overdue', t('invoice.filter_overdue')) +
    btn('paid', t('invoice.filter_paid'));
  const due = isDue ? split.documents.filter((inv) => !_invlIsCredit(inv) && isDue(inv)).length : 0;
  if (due > 0 || filter === 'to_remind') html += btn('to_remind', `${t('rem.to_remind')} (${due})`);
  if (credits > 0 || templates > 0) html += '<span class="inv-filter-sep" aria-hidden="true">·</span>';
  html +=
    btn('invoices', t('invoice.filter_invoices')) +
    btn('credit', t('invoice.filter_credit') + (credits > 0 ? ` (${credits})` : '')) +
    btn('templates', t('invoice.filter_templates') + (templates > 0 ? ` (${templates})` : ''));
  return `<div class="inv-filters" role="group">${html}</div>`;
}

export function _invlSearchText() {
  return typeof state.invoiceSearch === 'string' ? state.invoiceSearch : '';
}

// The clear button in the field, while there is any text.
export function _invlSearchClearHtml() {
  return _invlSearchText() !== ''
    ? `<button type="button" class="inv-search-clear" onclick="clearInvoiceSearch()">${escapeHtml(t('common.clear'))}</button>`
    : '';
}

// The count of matches beside the field, while searching.
export function _invlSearchCountHtml(model) {
  return invoiceSearchQuery(_invlSearchText()) !== null
    ? `<span class="inv-search-count tabular">${model.rows.length} / ${model.split.documents.length}</span>`
    : '';
}

export function _invlSearchHtml(model) {
  return (
    `<div class="inv-search-row"><label class="inv-search">${lucide('search', 15)}` +
    `<input id="inv-search" type="text" autocomplete="off" spellcheck="false" value="${attr(_invlSearchText())}"` +
    ` placeholder="${attr(t('invoice.search_ph'))}" aria-label="${attr(t('invoice.search_ph'))}"` +
    ` oninput="onInvoiceSearch(this.value)">${_invlSearchClearHtml()}</label>${_invlSearchCountHtml(model)}</div>`
  );
}

export function _invlStatsHtml(model) {
  const currency = _invlProfileCurrency();
  const s = invoiceListStats(model.split.documents, currency, model.today);
  const cards =
    statCard(t('invoice.stat_count'), String(s.count)) +
    statCard(t('invoice.stat_total'), fmtMoney(s.total, currency)) +
    statCard(t('invoice.stat_open'), fmtMoney(s.open, currency), 'amber') +
    statCard(t('invoice.stat_overdue'), fmtMoney(s.overdue, currency), s.overdue > 0 ? 'red' : '');
  const fx = s.foreign > 0 ? `<p class="inv-fx-note">${escapeHtml(pluralCount(s.foreign, 'invoice.fx_excluded'))}</p>` : '';
  return `<div class="inv-stats">${cards}</div>${fx}`;
}

export function _invlHeadHtml(model) {
  const bank = `<button type="button" class="btn btn-ghost" title="${attr(t('bank.import_help'))}" onclick="openCamtPicker()">↓ ${escapeHtml(t('bank.import_btn'))}</button>`;
  return (
    `<div class="inv-head"><div class="inv-head-text">` +
    `<div class="inv-eyebrow">${escapeHtml(t('invoice.list_title'))}</div>` +
    `<h1 class="inv-heading font-serif"><span class="tabular">${model.split.documents.length}</span> ${escapeHtml(t('invoice.list_emitted'))}</h1>` +
    '</div><div class="inv-head-actions">' +
    bank +
    `<button type="button" class="btn btn-ghost" onclick="newInvoice('credit_note')"><span class="inv-plus" aria-hidden="true">＋</span> ${escapeHtml(t('cn.new_btn'))}</button>` +
    `<button type="button" class="btn btn-ink" onclick="newInvoice('invoice')"><span class="inv-plus" aria-hidden="true">＋</span> ${escapeHtml(t('invoice.new_btn'))}</button>` +
    '</div></div>'
  );
}

// The list below the bar as its pieces: the empty card alone, or the
// column heads, each row to draw and the button of the further pages. A
// row ({ key, inv, slot, markup, html }) is keyed by its element's id and
// makes its markup only when asked: a keystroke draws few of them.
export function _invlTableParts(model) {
  if (model.rows.length === 0) {
    return {
      empty: emptyState(
        t('invoice.empty_title'),
        t('invoice.empty_sub'),
        `<button type="button" class="btn btn-ink" onclick="newInvoice('invoice')"><span class="inv-plus" aria-hidden="true">＋</span> ${escapeHtml(t('invoice.new'))}</button>`,
      ),
    };
  }
  const page = Math.max(1, Math.floor(Number(state._invPage)) || 1);
  const shown = model.rows.slice(0, _INVL_PAGE_ROWS * page);
  const hidden = model.rows.length - shown.length;
  const heads =
    `<div class="inv-row inv-row-head" role="row">` +
    '<div class="inv-cell inv-cell-tick" role="columnheader"></div>' +
    `<div class="inv-cell" role="columnheader">${escapeHtml(t('invoice.col_number'))}</div>` +
    `<div class="inv-cell" role="columnheader">${escapeHtml(t('invoice.col_client'))}</div>` +
    `<div class="inv-cell" role="columnheader">${escapeHtml(t('invoice.col_date'))}</div>` +
    `<div class="inv-cell" role="columnheader">${escapeHtml(t('invoice.col_status'))}</div>` +
    `<div class="inv-cell inv-amount" role="columnheader">${escapeHtml(t('invoice.col_amount'))}</div></div>`;
  const more =
    hidden > 0
      ? `<div class="inv-more"><button type="button" class="btn btn-ghost" onclick="_invlShowMore()">${escapeHtml(t('invoice.show_more', { n: hidden }))}</button></div>`
      : '';
  const selected = _invlSelectedSet();
  const markup = model.rowMarkup;
  const rows = shown.map((inv) => ({
    key: 'inv-row-' + String(inv.id),
    inv,
    slot: selected.has(String(inv.id)) ? 1 : 0,
    markup,
    get html() {
      return _invlKeptRowHtml(markup, inv, selected);
    },
  }));
  return { heads, rows, more };
}

// Whether two rows have the same markup: the same record, selection and
// kept markup make the same row without making it.
export function _invlSameRow(a, b) {
  if (!a || !b) return false;
  if (a.inv === b.inv && a.slot === b.slot && a.markup === b.markup) return true;
  return a.html === b.html;
}
