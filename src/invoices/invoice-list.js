// The invoice list, the start screen: every issued invoice and credit note,
// newest first, with the summary figures, the status filters, the text
// search and a selection for the batch actions (mark paid, reminders,
// export one PDF per document into a folder).
//
// The rows come from pure functions of their values (splitInvoiceList,
// filterInvoiceRows, searchInvoiceRows, invoiceListStats); the screen
// draws the first pages of them and keeps the selection to what the user
// can see, so that a batch never acts on hidden rows. A search keystroke
// repaints only what the search text changes, from the rows the last full
// drawing kept.

import { round2 } from '../primitives.js';
import { featureApi } from '../core/features.js';
import { attr, escapeHtml, fmtDate, fmtMoney, fmtMoneySigned, focusAtEnd, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { storage } from '../core/vault-storage.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { pluralCount, t } from '../shell/i18n.js';
import { confirmDialog, toast } from '../shell/modals.js';
import { normDiacritics } from '../shell/postal-codes.js';
import { render, shell } from '../shell/render.js';
import { highestReminderLevel, invoiceStatusPill, openInvoice } from './invoice-detail.js';
import { creditedInvoiceOf } from './invoice-form.js';
import { localDateTimeISO } from '../money/local-time.js';
import { calcInvoice, getInvoiceStatus, invoiceAmountDue, invoiceClient, invoiceOpenAmount, invoicePartPaid,
  invoiceReceived } from '../money/totals.js';
import { PRINT_BATCH_LABEL, _registerPrintPreviewLabel } from '../documents/print-preview.js';
import { _accLockConfirm, accPeriodLocked } from '../books/journal.js';

export const _INVL_PAGE_ROWS = 200;
export const _INVL_FILTERS = Object.freeze(['all', 'open', 'overdue', 'paid', 'to_remind', 'invoices', 'credit', 'templates']);

// The batch export hands its job to the export window through local storage.
export const _INVL_BATCH_JOB_KEY = 'tarnel_batch_export';
export const _INVL_BATCH_URL = 'index.html#print-preview/batch';
export const _INVL_BATCH_REOPEN_MS = 150;

// ---- rows

// Newest first by date as text; documents without a date go last. The
// sort is stable, so equal dates keep their stored order.
export function _invlListByDateDesc(a, b) {
  const da = a && typeof a.date === 'string' ? a.date : '';
  const db = b && typeof b.date === 'string' ? b.date : '';
  if (da === db) return 0;
  if (da === '') return 1;
  if (db === '') return -1;
  return da < db ? 1 : -1;
}

export function _invlListByNumber(a, b) {
  const na = String(a && a.number != null ? a.number : '');
  const nb = String(b && b.number != null ? b.number : '');
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// { documents, templates }: the documents (every record that is not a
// template) newest first, the templates by number.
export function splitInvoiceList(invoices) {
  const documents = [];
  const templates = [];
  for (const inv of Array.isArray(invoices) ? invoices : []) {
    if (!inv || typeof inv !== 'object') continue;
    if (inv.isTemplate) templates.push(inv);
    else documents.push(inv);
  }
  documents.sort(_invlListByDateDesc);
  templates.sort(_invlListByNumber);
  return { documents, templates };
}

export function _invlIsCredit(inv) {
  return !!inv && inv.kind === 'credit_note';
}

// The rows a filter lets through, from the lists of splitInvoiceList.
//   today: "YYYY-MM-DD" for the derived status (default the local date)
//   isDue(inv): whether a reminder is due; without it no row is due
export function filterInvoiceRows(split, filter, options = {}) {
  const documents = split && Array.isArray(split.documents) ? split.documents : [];
  const templates = split && Array.isArray(split.templates) ? split.templates : [];
  const today = options.today || todayISO();
  const isDue = options.isDue || null;
  switch (filter) {
    case 'open':
    case 'paid':
    case 'overdue':
      return documents.filter((inv) => !_invlIsCredit(inv) && getInvoiceStatus(inv, today) === filter);
    case 'to_remind':
      return isDue ? documents.filter((inv) => !_invlIsCredit(inv) && isDue(inv)) : [];
    case 'invoices':
      return documents.filter((inv) => !_invlIsCredit(inv));
    case 'credit':
      return documents.filter(_invlIsCredit);
    case 'templates':
      return templates.slice();
    default:
      return documents.slice();
  }
}

// Lower case without diacritics: the form every searched text is compared in.
export function _invlFold(text) {
  if (text === null || text === undefined) return '';
  const s = String(text).toLowerCase();
  // Plain ASCII has nothing to strip.
  return /^[\x00-\x7f]*$/.test(s) ? s : normDiacritics(s);
}

export function _invlAlnum(folded) {
  return folded.replace(/[^a-z0-9]+/g, '');
}

// The query of a search text: { text, alnum }, or null when it is empty.
export function invoiceSearchQuery(text) {
  const folded = _invlFold(String(text === null || text === undefined ? '' : text).trim()).trim();
  if (folded === '') return null;
  return { text: folded, alnum: _invlAlnum(folded) };
}

// A document as the search sees it, folded once: { inv, texts, number },
// the folded texts searched (number, notes, the client's name and town,
// each line's description and code) and the letters and digits of the
// number.
export function _invlSearchEntry(inv, client) {
  const texts = [];
  const add = (value) => {
    if (value === null || value === undefined || value === '') return;
    const folded = _invlFold(value);
    if (folded !== '') texts.push(folded);
  };
  add(inv.number);
  add(inv.notes);
  if (client) {
    add(client.name);
    add(client.city);
  }
  if (Array.isArray(inv.items)) {
    for (const line of inv.items) {
      if (!line) continue;
      add(line.description);
      add(line.code);
    }
  }
  const number = inv.number !== null && inv.number !== undefined ? _invlAlnum(_invlFold(inv.number)) : '';
  return { inv, texts, number };
}

export function _invlEntryMatches(entry, query) {
  for (const text of entry.texts) {
    if (text.includes(query.text)) return true;
  }
  return query.alnum !== '' && entry.number.includes(query.alnum);
}

// Whether a document matches a query of invoiceSearchQuery: the query in
// its number, notes, its client's name or town, or a line's description or
// code; or its letters and digits alone in the number's letters and digits
// (20260141 finds F-2026-0141).
export function invoiceMatchesSearch(inv, query, client) {
  if (!query) return true;
  if (!inv) return false;
  return _invlEntryMatches(_invlSearchEntry(inv, client), query);
}

// The rows that match a search text; all of them when it is empty.
// clientOf(inv) gives the client searched by name and town.
export function searchInvoiceRows(rows, text, clientOf) {
  const list = Array.isArray(rows) ? rows : [];
  const query = invoiceSearchQuery(text);
  if (!query) return list.slice();
  const of = clientOf || invoiceClient;
  return list.filter((inv) => invoiceMatchesSearch(inv, query, of(inv)));
}

// invoiceClient for many documents at once: the snapshot, else the live
// client looked up in a table built once.
export function _invlClientResolver(clients) {
  let byId = null;
  return (inv) => {
    if (!inv) return null;
    if (inv.clientSnapshot && typeof inv.clientSnapshot === 'object') return inv.clientSnapshot;
    const id = inv.clientId;
    if (id === undefined || id === null || id === '') return null;
    if (!byId) {
      byId = new Map();
      for (const c of Array.isArray(clients) ? clients : []) {
        if (c && !byId.has(c.id)) byId.set(c.id, c);
      }
    }
    return byId.get(id) || null;
  };
}

// The currency a document is shown in: its own, else the profile's.
export function _invlCurrency(inv, profileCurrency) {
  return inv && typeof inv.currency === 'string' && inv.currency !== '' ? inv.currency : profileCurrency;
}

export function _invlProfileCurrency() {
  const c = state.config && state.config.currency;
  return typeof c === 'string' && c !== '' ? c : 'CHF';
}

// The summary figures over the documents that are not credit notes:
// { count, total, open, overdue, foreign }. The three sums count only
// documents in the profile's currency; `foreign` is how many are in
// another one. `total` adds up what was invoiced; `open` and `overdue`
// what is still open (a part payment deducted, as in the books'
// receivables), `open` by the stored status (overdue ones included),
// `overdue` by the derived one.
export function invoiceListStats(documents, currency, today) {
  const day = today || todayISO();
  const stats = { count: 0, total: 0, open: 0, overdue: 0, foreign: 0 };
  for (const inv of Array.isArray(documents) ? documents : []) {
    if (!inv || inv.isTemplate || _invlIsCredit(inv)) continue;
    stats.count += 1;
    if (_invlCurrency(inv, currency) !== currency) {
      stats.foreign += 1;
      continue;
    }
    const totals = calcInvoice(inv);
    stats.total += totals.total;
    const open = invoiceOpenAmount(inv, totals);
    stats.open += open;
    if (getInvoiceStatus(inv, day) === 'overdue') stats.overdue += open;
  }
  stats.total = round2(stats.total);
  stats.open = round2(stats.open);
  stats.overdue = round2(stats.overdue);
  return stats;
}

export function _invlFilterValue() {
  return _INVL_FILTERS.includes(state.invoiceFilter) ? state.invoiceFilter : 'all';
}

export function _invlReminderDue() {
  return featureApi('reminders').reminderIsDue;
}

// The records of a list as they are now, to tell later whether any was
// added, removed or replaced.
export function _invlRecords(list) {
  return Array.isArray(list) ? list.slice() : [];
}

export function _invlSameRecords(kept, list) {
  const now = Array.isArray(list) ? list : [];
  if (kept.length !== now.length) return false;
  for (let i = 0; i < now.length; i++) {
    if (kept[i] !== now[i]) return false;
  }
  return true;
}

// What the list is drawn from, kept from one full drawing to the next: the
// split lists, the rows of the filter, the context they were computed with,
// once a search needs them the rows folded for the search, and the markup
// of each row drawn (by record, unselected and selected). A search
// keystroke only filters these rows again. Every full drawing of the list
// computes them anew: each change of the data, the filter or the screen
// ends in one.
export let _invlBase = null;

export function _invlBuildBase() {
  const split = splitInvoiceList(state.invoices);
  const today = todayISO();
  const isDue = _invlReminderDue();
  const filter = _invlFilterValue();
  return {
    invoices: _invlRecords(state.invoices),
    clients: _invlRecords(state.clients),
    split,
    today,
    isDue,
    filter,
    filtered: filterInvoiceRows(split, filter, { today, isDue }),
    entries: null,
    rowMarkup: new Map(),
  };
}

// Whether the kept base was computed from the records, filter and day of
// now. A record changed in place is not seen here: the full drawing that
// follows every change computes the base anew.
export function _invlBaseFits(base) {
  return !!base && _invlSameRecords(base.invoices, state.invoices) && _invlSameRecords(base.clients, state.clients)
    && base.filter === _invlFilterValue() && base.isDue === _invlReminderDue() && base.today === todayISO();
}

export function _invlCurrentBase() {
  if (!_invlBaseFits(_invlBase)) _invlBase = _invlBuildBase();
  return _invlBase;
}

// The rows of the base that match a search text (searchInvoiceRows on the
// base's rows), folding them on the first search.
export function _invlSearchBase(base, text) {
  const query = invoiceSearchQuery(text);
  if (!query) return base.filtered.slice();
  if (!base.entries) {
    const clientOf = _invlClientResolver(base.clients);
    base.entries = base.filtered.map((inv) => _invlSearchEntry(inv, clientOf(inv)));
  }
  const rows = [];
  for (const entry of base.entries) {
    if (_invlEntryMatches(entry, query)) rows.push(entry.inv);
  }
  return rows;
}

// What the list shows now: the split lists, the rows of the filter and
// search, the context they were computed with and the kept row markup.
export function _invlListModel() {
  const base = _invlCurrentBase();
  const { split, today, isDue, filter, rowMarkup } = base;
  return { split, today, isDue, filter, rowMarkup, rows: _invlSearchBase(base, state.invoiceSearch) };
}

// Keeps the selection to the rows the filter and search let through; runs
// before each full drawing of the list, which starts from the data as they
// are now.
export function _invlPrepareList() {
  _invlBase = _invlBuildBase();
  _invlPruneSelection(_invlListModel().rows.map((inv) => String(inv.id)));
}

export function _invlPruneSelection(visibleIds) {
  state._visibleInvoiceIds = visibleIds;
  const visible = new Set(visibleIds);
  const selected = Array.isArray(state.selectedIds) ? state.selectedIds : [];
  state.selectedIds = selected.filter((id) => visible.has(String(id))).map(String);
}

export function _invlSelectedSet() {
  return new Set((Array.isArray(state.selectedIds) ? state.selectedIds : []).map(String));
}

// ---- pieces of markup

// One summary figure; color "amber", "red" or none.
export function statCard(label, value, color) {
  const tone = color === 'amber' || color === 'red' ? ` stat-card-${color}` : '';
  return `<div class="stat-card inv-stat${tone}"><div class="inv-stat-label">${escapeHtml(label)}</div>`
    + `<div class="inv-stat-value font-serif tabular">${escapeHtml(value)}</div></div>`;
}

// The card of an empty list: a title, an optional sub-text and an optional
// call to action (markup).
export function emptyState(title, sub, ctaHtml) {
  return `<div class="card empty-state"><div class="empty-state-title font-serif">${escapeHtml(title)}</div>`
    + (sub ? `<p class="empty-state-sub">${escapeHtml(sub)}</p>` : '')
    + (ctaHtml ? `<div class="empty-state-cta">${ctaHtml}</div>` : '')
    + '</div>';
}

export function _invlTickHtml(id, selected, label) {
  return `<button type="button" class="inv-tick${selected ? ' inv-tick-on' : ''}" role="checkbox"`
    + ` aria-checked="${selected ? 'true' : 'false'}" aria-label="${attr(label)}"`
    + ` onclick="event.stopPropagation();toggleInvoiceSelection(${jsArg(id)})"></button>`;
}

// The credited invoice of a credit note: by id, else by number among the
// invoices.
export function _invlRelatedHtml(inv) {
  if (!_invlIsCredit(inv)) return '';
  const rel = creditedInvoiceOf(inv);
  if (rel) {
    return ` · ↩ <span class="inv-related" role="link" tabindex="0"`
      + ` onclick="event.stopPropagation();openInvoice(${jsArg(rel.id)})"`
      + ` onkeydown="_invlLinkKey(event, ${jsArg(rel.id)})">${escapeHtml(rel.number || '')}</span>`;
  }
  const stored = inv.relatedInvoiceNumber;
  return stored ? ` · ↩ ${escapeHtml(stored)}` : '';
}

// The reminder marks under the status pill.
export function _invlReminderHtml(inv, status) {
  const reminders = featureApi('reminders');
  let out = '';
  const level = highestReminderLevel(inv);
  if (level > 0) {
    out += `<span class="inv-rem-badge" title="${attr(t('rem.has_reminders'))}">`
      + `${escapeHtml(t('rem.badge', { n: level, level }))}</span>`;
  }
  if (reminders.reminderIsDue(inv)) {
    out += `<button type="button" class="inv-rem-btn" title="${attr(t('rem.suggest_now'))}"`
      + ` onclick="event.stopPropagation();createReminder(${jsArg(inv.id)})">+ ${escapeHtml(t('rem.row_btn'))}</button>`;
  } else if (level === 0 && status === 'overdue') {
    out += `<span class="inv-overdue-days">${escapeHtml(reminders.remOverdueLabel(reminders.invoiceDaysOverdue(inv)))}</span>`;
  }
  return out ? `<div class="inv-rem">${out}</div>` : '';
}

export function _invlStatusHtml(inv) {
  return { status: _invlIsCredit(inv) ? 'paid' : getInvoiceStatus(inv), html: invoiceStatusPill(inv) };
}

// One row of the list (also the client card's history).
export function invoiceRow(inv) {
  return _invlRowHtml(inv, _invlSelectedSet());
}

// A row, with the set of selected ids (taken once for a page of rows).
export function _invlRowHtml(inv, selectedIds) {
  if (!inv) return '';
  const id = String(inv.id);
  const selected = selectedIds.has(id);
  const credit = _invlIsCredit(inv);
  const client = invoiceClient(inv);
  const name = client && client.name
    ? escapeHtml(client.name)
    : `<span class="inv-no-client">— ${escapeHtml(t('invoice.no_client'))} —</span>`;
  const city = client && client.city ? escapeHtml(client.city) : '';
  const sub = city + _invlRelatedHtml(inv);
  const totals = calcInvoice(inv);
  const currency = _invlCurrency(inv, _invlProfileCurrency());
  // A part-paid invoice shows what is still open and says what came in.
  const part = invoicePartPaid(inv);
  const amount = fmtMoneySigned((part ? invoiceAmountDue(inv, totals) : totals.total) * totals.sign, currency);
  const partLine = part
    ? `<div class="inv-amount-sub">${escapeHtml(t('invoice.part_paid_line', {
      received: fmtMoney(invoiceReceived(inv), currency), total: fmtMoney(totals.total, currency) }))}</div>`
    : '';
  const st = _invlStatusHtml(inv);
  const reminders = !credit && !inv.isTemplate ? _invlReminderHtml(inv, st.status) : '';
  return `<div class="inv-row${selected ? ' inv-row-selected' : ''}${credit ? ' inv-row-cn' : ''}" id="inv-row-${attr(id)}"`
    + ` tabindex="0" onclick="openInvoice(${jsArg(id)})" onkeydown="_invlLinkKey(event, ${jsArg(id)})">`
    + `<div class="inv-cell inv-cell-tick">${_invlTickHtml(id, selected, inv.number || '')}</div>`
    + `<div class="inv-cell inv-number font-mono">${escapeHtml(inv.number || '')}</div>`
    + `<div class="inv-cell inv-client"><div class="inv-client-name">${name}</div>`
    + (sub ? `<div class="inv-client-sub">${sub}</div>` : '') + '</div>'
    + `<div class="inv-cell inv-date tabular">${escapeHtml(fmtDate(inv.date))}</div>`
    + `<div class="inv-cell inv-status">${st.html}${reminders}</div>`
    + `<div class="inv-cell inv-amount font-serif tabular">${escapeHtml(amount)}${partLine}</div>`
    + '</div>';
}

// A row of the list, its markup made once per full drawing: the records,
// the day and the language stay the same until the next one.
export function _invlKeptRowHtml(kept, inv, selectedIds) {
  const slot = selectedIds.has(String(inv.id)) ? 1 : 0;
  let both = kept.get(inv);
  if (!both) kept.set(inv, (both = [null, null]));
  if (both[slot] === null) both[slot] = _invlRowHtml(inv, selectedIds);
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

// The selected documents that mark-paid acts on: they exist, are neither
// credit notes nor templates, and are not paid yet.
export function _invlPayableSelected() {
  const selected = _invlSelectedSet();
  if (selected.size === 0) return [];
  return (Array.isArray(state.invoices) ? state.invoices : []).filter((inv) => inv && selected.has(String(inv.id))
    && !_invlIsCredit(inv) && !inv.isTemplate && inv.status !== 'paid');
}

export function _invlRemindableCount() {
  const reminders = featureApi('reminders');
  const selected = _invlSelectedSet();
  return (Array.isArray(state.invoices) ? state.invoices : []).filter((inv) => inv && selected.has(String(inv.id))
    && inv.status !== 'paid' && !inv.isTemplate && reminders.nextReminderLevel(inv) > 0).length;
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
    html += `<span class="inv-bar-count"><strong class="tabular">${n}</strong> ${escapeHtml(t(n === 1 ? 'batch.selected_one' : 'batch.selected_many'))}</span>`
      + `<button type="button" class="inv-bar-link" onclick="clearInvoiceSelection()">${escapeHtml(t('batch.clear'))}</button>`
      + '<span class="inv-bar-spacer"></span>';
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

export function _invlFilterButton(filter, label, active) {
  return `<button type="button" class="inv-filter${active ? ' inv-filter-active' : ''}" aria-pressed="${active ? 'true' : 'false'}"`
    + ` onclick="setFilter('${filter}')">${escapeHtml(label)}</button>`;
}

export function _invlFiltersHtml(model) {
  const { split, filter, isDue } = model;
  const credits = split.documents.filter(_invlIsCredit).length;
  const templates = split.templates.length;
  const btn = (f, label) => _invlFilterButton(f, label, filter === f);
  let html = btn('all', t('invoice.filter_all')) + btn('open', t('invoice.filter_open'))
    + btn('overdue', t('invoice.filter_overdue')) + btn('paid', t('invoice.filter_paid'));
  const due = isDue ? split.documents.filter((inv) => !_invlIsCredit(inv) && isDue(inv)).length : 0;
  if (due > 0 || filter === 'to_remind') html += btn('to_remind', `${t('rem.to_remind')} (${due})`);
  if (credits > 0 || templates > 0) html += '<span class="inv-filter-sep" aria-hidden="true">·</span>';
  html += btn('invoices', t('invoice.filter_invoices'))
    + btn('credit', t('invoice.filter_credit') + (credits > 0 ? ` (${credits})` : ''))
    + btn('templates', t('invoice.filter_templates') + (templates > 0 ? ` (${templates})` : ''));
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
  return `<div class="inv-search-row"><label class="inv-search">${lucide('search', 15)}`
    + `<input id="inv-search" type="text" autocomplete="off" spellcheck="false" value="${attr(_invlSearchText())}"`
    + ` placeholder="${attr(t('invoice.search_ph'))}" aria-label="${attr(t('invoice.search_ph'))}"`
    + ` oninput="onInvoiceSearch(this.value)">${_invlSearchClearHtml()}</label>${_invlSearchCountHtml(model)}</div>`;
}

export function _invlStatsHtml(model) {
  const currency = _invlProfileCurrency();
  const s = invoiceListStats(model.split.documents, currency, model.today);
  const cards = statCard(t('invoice.stat_count'), String(s.count))
    + statCard(t('invoice.stat_total'), fmtMoney(s.total, currency))
    + statCard(t('invoice.stat_open'), fmtMoney(s.open, currency), 'amber')
    + statCard(t('invoice.stat_overdue'), fmtMoney(s.overdue, currency), s.overdue > 0 ? 'red' : '');
  const fx = s.foreign > 0 ? `<p class="inv-fx-note">${escapeHtml(pluralCount(s.foreign, 'invoice.fx_excluded'))}</p>` : '';
  return `<div class="inv-stats">${cards}</div>${fx}`;
}

export function _invlHeadHtml(model) {
  const bank = `<button type="button" class="btn btn-ghost" title="${attr(t('bank.import_help'))}" onclick="openCamtPicker()">↓ ${escapeHtml(t('bank.import_btn'))}</button>`;
  return `<div class="inv-head"><div class="inv-head-text">`
    + `<div class="inv-eyebrow">${escapeHtml(t('invoice.list_title'))}</div>`
    + `<h1 class="inv-heading font-serif"><span class="tabular">${model.split.documents.length}</span> ${escapeHtml(t('invoice.list_emitted'))}</h1>`
    + '</div><div class="inv-head-actions">'
    + bank
    + `<button type="button" class="btn btn-ghost" onclick="newInvoice('credit_note')"><span class="inv-plus" aria-hidden="true">＋</span> ${escapeHtml(t('cn.new_btn'))}</button>`
    + `<button type="button" class="btn btn-ink" onclick="newInvoice('invoice')"><span class="inv-plus" aria-hidden="true">＋</span> ${escapeHtml(t('invoice.new_btn'))}</button>`
    + '</div></div>';
}

// The list below the bar as its pieces: the empty card alone, or the
// column heads, each row to draw and the button of the further pages. A
// row ({ key, inv, slot, markup, html }) is keyed by its element's id and
// makes its markup only when asked: a keystroke draws few of them.
export function _invlTableParts(model) {
  if (model.rows.length === 0) {
    return { empty: emptyState(t('invoice.empty_title'), t('invoice.empty_sub'),
      `<button type="button" class="btn btn-ink" onclick="newInvoice('invoice')"><span class="inv-plus" aria-hidden="true">＋</span> ${escapeHtml(t('invoice.new'))}</button>`) };
  }
  const page = Math.max(1, Math.floor(Number(state._invPage)) || 1);
  const shown = model.rows.slice(0, _INVL_PAGE_ROWS * page);
  const hidden = model.rows.length - shown.length;
  const heads = `<div class="inv-row inv-row-head" aria-hidden="false">`
    + '<div class="inv-cell inv-cell-tick"></div>'
    + `<div class="inv-cell">${escapeHtml(t('invoice.col_number'))}</div>`
    + `<div class="inv-cell">${escapeHtml(t('invoice.col_client'))}</div>`
    + `<div class="inv-cell">${escapeHtml(t('invoice.col_date'))}</div>`
    + `<div class="inv-cell">${escapeHtml(t('invoice.col_status'))}</div>`
    + `<div class="inv-cell inv-amount">${escapeHtml(t('invoice.col_amount'))}</div></div>`;
  const more = hidden > 0
    ? `<div class="inv-more"><button type="button" class="btn btn-ghost" onclick="_invlShowMore()">${escapeHtml(t('invoice.show_more', { n: hidden }))}</button></div>`
    : '';
  const selected = _invlSelectedSet();
  const markup = model.rowMarkup;
  const rows = shown.map((inv) => ({
    key: 'inv-row-' + String(inv.id),
    inv,
    slot: selected.has(String(inv.id)) ? 1 : 0,
    markup,
    get html() { return _invlKeptRowHtml(markup, inv, selected); },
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

// What the list on screen was drawn from: the markup of its heads and each
// row by its element's id (null when no table is drawn, or its rows cannot
// be told apart by id). A row changed in place leaves it.
export let _invlDrawn = null;

export function _invlRecordDrawn(parts) {
  _invlDrawn = null;
  _invlRest = null;
  if (parts.empty !== undefined) return;
  const rows = new Map();
  for (const r of parts.rows) {
    if (rows.has(r.key)) return;
    rows.set(r.key, r);
  }
  _invlDrawn = { heads: parts.heads, rows };
}

// A long list is drawn in two steps: at once the rows that can be on
// screen, counted from the top of the page (or of the list) to the bottom
// of the window at the least height a row has; then the others, a batch
// a frame, from the frame after the one that shows the first rows. A
// keystroke or the start then styles and lays out only what the user
// sees. Any new drawing of the list drops the rows still to come. While
// the user types, the others wait for a pause, so that they never hold up
// the next key; a scroll draws them at once.
export const _INVL_ROW_MIN_PX = 48;
export const _INVL_ROWS_PER_STEP = 30;
export const _INVL_TYPING_PAUSE_MS = 250;

// The rows still to draw: { table, find, batches: [{ anchor, rows }] },
// each batch going before its anchor (a row already drawn) or at the end.
export let _invlRest = null;

export function _invlFirstRows(top) {
  const height = Number(window.innerHeight) > 0 ? Number(window.innerHeight) : 900;
  const scrolled = Number(window.scrollY) > 0 ? Number(window.scrollY) : 0;
  return Math.max(1, Math.ceil((scrolled + height - top) / _INVL_ROW_MIN_PX) + 2);
}

// Runs `fn` at the start of the frame after the next one: the next frame
// shows what was drawn now. Called from a frame's callback, `frames` 1 is
// the frame after it.
export function _invlAfterFrames(frames, fn) {
  if (typeof requestAnimationFrame !== 'function') {
    setTimeout(fn, 16 * frames);
    return;
  }
  requestAnimationFrame(frames > 1 ? () => _invlAfterFrames(frames - 1, fn) : fn);
}

// Keeps `rest` to come: from the frame after the next, or after `pauseMs`
// without another drawing of the list.
export function _invlDeferRows(rest, pauseMs = 0) {
  if (!rest.batches.length) return;
  _invlRest = rest;
  const step = () => _invlDrawRestStep(rest, _INVL_ROWS_PER_STEP);
  if (pauseMs > 0) setTimeout(() => _invlAfterFrames(1, step), pauseMs);
  else _invlAfterFrames(2, step);
}

// Draws up to `budget` rows still to come, and asks for the next frame
// while some remain. Stops when the list was drawn anew or is gone.
export function _invlDrawRestStep(rest, budget) {
  if (_invlRest !== rest) return;
  const table = rest.table || (rest.table = rest.find());
  if (!table || !table.isConnected) {
    _invlRest = null;
    return;
  }
  while (budget > 0 && rest.batches.length) {
    const batch = rest.batches[0];
    if (batch.anchor && batch.anchor.parentNode !== table) {
      _invlRest = null;
      return;
    }
    const rows = batch.rows.splice(0, budget);
    budget -= rows.length;
    const html = rows.map((r) => r.html).join('');
    if (batch.anchor) batch.anchor.insertAdjacentHTML('beforebegin', html);
    else table.insertAdjacentHTML('beforeend', html);
    if (!batch.rows.length) rest.batches.shift();
  }
  if (!rest.batches.length) _invlRest = null;
  else _invlAfterFrames(1, () => _invlDrawRestStep(rest, _INVL_ROWS_PER_STEP));
}

// Draws at once every row still to come (for what needs the whole list).
export function _invlDrawRest() {
  if (_invlRest) _invlDrawRestStep(_invlRest, Infinity);
}

export function _invlRowsPending() {
  return _invlRest !== null;
}

window.addEventListener('scroll', () => _invlDrawRest(), { passive: true });

// The list as markup for a drawing of the whole screen, the rows beyond
// the first ones to come after it is shown.
export function _invlTableHtml(model) {
  const parts = _invlTableParts(model);
  _invlRecordDrawn(parts);
  return _invlJoinTable(parts, _invlFirstRows(0));
}

// The markup of the empty card or of the table with its first `first`
// rows and the button; the other rows are kept to come at the table's end.
export function _invlJoinTable(parts, first) {
  if (parts.empty !== undefined) return parts.empty;
  // Rows that cannot be told apart by id are drawn all at once.
  const split = _invlDrawn ? first : Infinity;
  const now = parts.rows.slice(0, split);
  const later = parts.rows.slice(split);
  if (later.length) {
    const lastKey = now[now.length - 1].key;
    const find = () => {
      const table = document.querySelector('#inv-list > .inv-table');
      const last = table && table.lastElementChild;
      return last && last.id === lastKey && table.children.length === now.length + 1 ? table : null;
    };
    _invlDeferRows({ table: null, find, batches: [{ anchor: null, rows: later }] });
  }
  return `<div class="card inv-table">${parts.heads}${now.map((r) => r.html).join('')}</div>${parts.more}`;
}

// Draws the list of a search in place: the rows drawn before with the same
// markup stay the same elements, the others go, the new ones are made from
// their markup where they belong, the ones below the window a frame later.
// The screen is the same as drawing the whole list anew, but the browser
// styles and lays out only the new rows it shows: a keystroke costs little
// more than the search.
export function _invlPaintTable(list, model) {
  const parts = _invlTableParts(model);
  const before = _invlDrawn;
  const table = list.firstElementChild;
  _invlRecordDrawn(parts);
  const first = _invlFirstRows(list.getBoundingClientRect().top + (Number(window.scrollY) || 0));
  if (!_invlDrawn || !before || before.heads !== parts.heads || !table || !table.classList.contains('inv-table')
    || !table.firstElementChild || !table.firstElementChild.classList.contains('inv-row-head')) {
    list.innerHTML = _invlJoinTable(parts, first);
    return;
  }
  const wanted = _invlDrawn.rows;
  const kept = new Map();
  for (const el of Array.from(table.children)) {
    if (el === table.firstElementChild) continue;
    if (!kept.has(el.id) && _invlSameRow(before.rows.get(el.id), wanted.get(el.id))) kept.set(el.id, el);
    else el.remove();
  }
  const batches = [];
  let at = table.firstElementChild.nextElementSibling;
  let fresh = [];
  // The new rows before `el` (a kept row, or null for the end): made now
  // while they can be on screen, else when the frame is shown.
  const place = (el, drawn) => {
    if (!fresh.length) return;
    const nowRows = fresh.slice(0, Math.max(0, first - (drawn - fresh.length)));
    const later = fresh.slice(nowRows.length);
    const html = nowRows.map((r) => r.html).join('');
    if (html) {
      if (at) at.insertAdjacentHTML('beforebegin', html);
      else table.insertAdjacentHTML('beforeend', html);
    }
    if (later.length) batches.push({ anchor: el, rows: later });
    fresh = [];
  };
  let count = 0;
  for (const row of parts.rows) {
    count += 1;
    const el = kept.get(row.key);
    if (!el) {
      fresh.push(row);
      continue;
    }
    place(el, count - 1);
    if (el === at) at = at.nextElementSibling;
    else table.insertBefore(el, at);
  }
  place(null, count);
  while (table.nextSibling) table.nextSibling.remove();
  if (parts.more !== '') table.insertAdjacentHTML('afterend', parts.more);
  _invlDeferRows({ table, find: () => table, batches }, _INVL_TYPING_PAUSE_MS);
}

// ---- the screen

export function renderInvoicesView() {
  const model = _invlListModel();
  const cfg = state.config || {};
  const noData = (state.invoices || []).length === 0 && (state.clients || []).length === 0;
  const onboarding = noData && !cfg.welcomeDismissed ? featureApi('tutorial').renderWelcomeOnboarding() || '' : '';
  const body = (featureApi('backup').backupBanner() || '')
    + onboarding
    + '<div class="inv-page">'
    + _invlHeadHtml(model)
    + _invlStatsHtml(model)
    + '<div class="inv-tools">' + _invlSearchHtml(model) + _invlFiltersHtml(model) + '</div>'
    + `<div id="inv-selection-bar">${invoiceSelectionBarHtml()}</div>`
    + `<div id="inv-list">${_invlTableHtml(model)}</div>`
    + '</div>';
  return shell(body);
}

export function setFilter(f) {
  state.invoiceFilter = _INVL_FILTERS.includes(f) ? f : 'all';
  state._invPage = 1;
  render();
}

export function _invlShowMore() {
  state._invPage = Math.max(1, Math.floor(Number(state._invPage)) || 1) + 1;
  render();
}

// Repaints, in place, what the search text changes: the clear button and
// the count beside the field, the selection bar and the rows (with the
// empty card and the further pages). The field stays the same element, its
// caret and any composition untouched; nothing asks for layout here. False
// when the list on screen was not drawn from the kept rows (another screen,
// or the data, filter or day changed since): the whole screen is drawn then.
export function _invlRepaintSearch() {
  if (state.view !== 'invoices' || !_invlBaseFits(_invlBase)) return false;
  const box = document.getElementById('inv-search');
  const label = box ? box.closest('.inv-search') : null;
  const bar = document.getElementById('inv-selection-bar');
  const list = document.getElementById('inv-list');
  if (!label || !label.parentElement || !bar || !list) return false;
  const model = _invlListModel();
  _invlPruneSelection(model.rows.map((inv) => String(inv.id)));
  const text = _invlSearchText();
  if (box.value !== text) box.value = text;
  for (const old of label.parentElement.querySelectorAll('.inv-search-clear, .inv-search-count')) old.remove();
  box.insertAdjacentHTML('afterend', _invlSearchClearHtml());
  label.insertAdjacentHTML('afterend', _invlSearchCountHtml(model));
  bar.innerHTML = invoiceSelectionBarHtml();
  _invlPaintTable(list, model);
  return true;
}

export function onInvoiceSearch(val) {
  state.invoiceSearch = val === null || val === undefined ? '' : String(val);
  if (_invlRepaintSearch()) return;
  const box = document.getElementById('inv-search');
  const hadFocus = !!box && document.activeElement === box;
  render();
  if (hadFocus) focusAtEnd('inv-search');
}

export function clearInvoiceSearch() {
  state.invoiceSearch = '';
  if (!_invlRepaintSearch()) render();
  focusAtEnd('inv-search');
}

// ---- selection

// Ticks or unticks one row. With the row and the bar on screen only they
// are repainted: drawing a long list again for every click is too slow.
export function toggleInvoiceSelection(id) {
  const key = String(id);
  const list = Array.isArray(state.selectedIds) ? state.selectedIds.map(String) : [];
  const at = list.indexOf(key);
  if (at >= 0) list.splice(at, 1);
  else list.push(key);
  state.selectedIds = list;
  const row = document.getElementById('inv-row-' + key);
  const bar = document.getElementById('inv-selection-bar');
  if (!row || !bar) {
    render();
    return;
  }
  const on = at < 0;
  // Changed in place: no longer the markup it was drawn from.
  if (_invlDrawn) _invlDrawn.rows.delete(row.id);
  row.classList.toggle('inv-row-selected', on);
  const tick = row.querySelector('.inv-tick');
  if (tick) {
    tick.classList.toggle('inv-tick-on', on);
    tick.setAttribute('aria-checked', on ? 'true' : 'false');
  }
  bar.innerHTML = invoiceSelectionBarHtml();
}

// Selects every row the filter and search let through, on every page.
export function selectAllInvoices() {
  state.selectedIds = _invlListModel().rows.map((inv) => String(inv.id));
  render();
}

export function clearInvoiceSelection() {
  state.selectedIds = [];
  render();
}

// ---- batch actions

// Marks the selected open invoices paid today, after one confirmation (the
// closed-period warning when today lies in the closed period). Never marks
// anything open.
export function markSelectedPaid() {
  const chosen = _invlPayableSelected();
  if (chosen.length === 0) {
    toast(t('batch.paid_none'));
    return;
  }
  const ids = new Set(chosen.map((inv) => String(inv.id)));
  const run = () => {
    // Taken again: the vault may have been reloaded while the dialog was open.
    const now = (Array.isArray(state.invoices) ? state.invoices : []).filter((inv) => inv && ids.has(String(inv.id))
      && !_invlIsCredit(inv) && !inv.isTemplate && inv.status !== 'paid');
    if (now.length === 0) {
      toast(t('batch.paid_none'));
      return;
    }
    // One local date-time for all: its first ten characters are today here.
    const paidAt = localDateTimeISO();
    for (const inv of now) {
      inv.status = 'paid';
      inv.paidAt = paidAt;
      inv.paidVia = 'manual';
    }
    Promise.resolve(saveState()).catch((e) => console.error('Save after marking paid failed', e));
    toast(pluralCount(now.length, 'toast.invoices_paid'));
    state.selectedIds = [];
    render();
  };
  if (accPeriodLocked(todayISO())) {
    _accLockConfirm(run);
    return;
  }
  confirmDialog(pluralCount(chosen.length, 'batch.paid_confirm'), run, { danger: false });
}

export function _invlBatchHost() {
  const shell = window.__SHELL__;
  if (!shell) return null;
  const ok = shell.dialog && typeof shell.dialog.open === 'function'
    && shell.fs && typeof shell.fs.writeFile === 'function'
    && shell.window && typeof shell.window.create === 'function';
  return ok ? shell : null;
}

export function _invlSleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Hands the selection to the batch export window: asks for the folder,
// stores the job, saves, and opens the window, which reads the saved vault
// itself and writes one PDF per document.
export async function exportSelectedInvoices() {
  const ids = (Array.isArray(state.selectedIds) ? state.selectedIds : []).map(String);
  if (ids.length === 0) {
    toast(t('batch.no_selection'));
    return;
  }
  const host = _invlBatchHost();
  if (!host) {
    toast(t('batch.not_desktop'));
    return;
  }
  let dir;
  try {
    dir = await host.dialog.open({ title: t('batch.choose_folder'), directory: true });
  } catch (e) {
    console.error('[batch] folder dialog failed', e);
    return;
  }
  if (Array.isArray(dir)) dir = dir[0];
  if (typeof dir !== 'string' || dir === '') return; // cancelled
  if (!storage.set(_INVL_BATCH_JOB_KEY, JSON.stringify({ ids, dir }))) {
    console.error('[batch] the export job could not be stored');
    return;
  }
  // The export window reads the vault from disk: when the save failed it
  // would export older data, so the hand-off stops as printing does.
  let saved;
  try {
    saved = (await saveState()) !== false;
  } catch (e) {
    console.error('[batch] the vault could not be saved', e);
    saved = false;
  }
  if (!saved) {
    storage.remove(_INVL_BATCH_JOB_KEY);
    toast(t('print.err_save_first'), 'err');
    return;
  }
  try {
    const windows = host.window;
    if (typeof windows.getByLabel === 'function') {
      const open = await windows.getByLabel(PRINT_BATCH_LABEL);
      if (open) {
        await (typeof open.destroy === 'function' ? open.destroy() : open.close());
        await _invlSleep(_INVL_BATCH_REOPEN_MS);
      }
    }
    // Recorded first: the window may ask for the vault key before create answers.
    _registerPrintPreviewLabel(PRINT_BATCH_LABEL);
    await windows.create(PRINT_BATCH_LABEL, {
      url: _INVL_BATCH_URL,
      title: t('batch.title'),
      width: 480,
      height: 320,
      decorations: true,
      resizable: false,
      center: true,
    });
    state.selectedIds = [];
    render();
  } catch (e) {
    console.error('[batch] the export window could not be opened', e);
    toast(t('batch.not_desktop'), 'err');
  }
}
