// The invoice list's model: what the screen derives from the data. The
// documents split from the templates and sorted, the rows a status filter
// and a text search let through, the summary figures, the counts the
// selection bar offers, and the base kept from one full drawing of the list
// to the next, which a search keystroke only filters again.

import { round2 } from '../base/primitives.js';
import { todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { normDiacritics } from '../shell/postal-codes.js';
import { calcInvoice } from '../money/totals.js';
import { getInvoiceStatus, invoiceSettlement, paymentBook } from '../money/settlement.js';
import { invoiceClient } from '../core/invoice-client.js';
import { reminderCanIssue, reminderIsDue } from '../reminders/reminder-rules.js';

export const _INVL_PAGE_ROWS = 200;
export const _INVL_FILTERS = Object.freeze(['all', 'open', 'overdue', 'paid', 'to_remind', 'invoices', 'credit', 'templates']);

// Newest first by date as text; documents without a date go last. The
// sort is stable, so equal dates keep their stored order.
function _invlListByDateDesc(a, b) {
  const da = a && typeof a.date === 'string' ? a.date : '';
  const db = b && typeof b.date === 'string' ? b.date : '';
  if (da === db) return 0;
  if (da === '') return 1;
  if (db === '') return -1;
  return da < db ? 1 : -1;
}

function _invlListByNumber(a, b) {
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
    case 'overdue': {
      const book = paymentBook(documents, state.config);
      return documents.filter((inv) => !_invlIsCredit(inv) && getInvoiceStatus(inv, today, book) === filter);
    }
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
function _invlFold(text) {
  if (text === null || text === undefined) return '';
  const s = String(text).toLowerCase();
  // Plain ASCII has nothing to strip.
  return /^[\x00-\x7f]*$/.test(s) ? s : normDiacritics(s);
}

function _invlAlnum(folded) {
  return folded.replace(/[^a-z0-9]+/g, '');
}

// The query of a search text: { text, alnum }, or null when it is empty.
export function invoiceSearchQuery(text) {
  const folded = _invlFold(String(text === null || text === undefined ? '' : text).trim()).trim();
  if (folded === '') return null;
  return { text: folded, alnum: _invlAlnum(folded) };
}

// The texts a document is searched in, as they are stored: its number,
// notes, the client's name and town, each line's description and code.
function _invlSearchSources(inv, client) {
  const out = [inv.number, inv.notes];
  if (client) out.push(client.name, client.city);
  if (Array.isArray(inv.items)) {
    for (const line of inv.items) {
      if (line) out.push(line.description, line.code);
    }
  }
  return out;
}

// A document as the search sees it, folded once: { inv, texts, number },
// the folded texts searched (number, notes, the client's name and town,
// each line's description and code) and the letters and digits of the
// number.
function _invlSearchEntry(inv, client) {
  const texts = [];
  for (const value of _invlSearchSources(inv, client)) {
    if (value === null || value === undefined || value === '') continue;
    const folded = _invlFold(value);
    if (folded !== '') texts.push(folded);
  }
  const number = inv.number !== null && inv.number !== undefined ? _invlAlnum(_invlFold(inv.number)) : '';
  return { inv, texts, number };
}

// The entries folded before, by record, with the stored texts they were
// folded from: a record read again folds anew, one changed in place is
// told by its texts, and the others are only compared.
const _invlFolded = new WeakMap();

function _invlKey(value) {
  return value === null || value === undefined ? '' : String(value);
}

function _invlKeptEntry(inv, client) {
  const key = _invlSearchSources(inv, client).map(_invlKey).join('\u0000');
  const kept = _invlFolded.get(inv);
  if (kept && kept.key === key) return kept.entry;
  const entry = _invlSearchEntry(inv, client);
  _invlFolded.set(inv, { key, entry });
  return entry;
}

function _invlEntryMatches(entry, query) {
  for (const text of entry.texts) {
    if (text.includes(query.text)) return true;
  }
  return query.alnum !== '' && entry.number.includes(query.alnum);
}

// Whether a document matches a query of invoiceSearchQuery: the query in
// its number, notes, its client's name or town, or a line's description or
// code; or its letters and digits alone in the number's letters and digits
// (20260141 finds F-2026-0141).
function invoiceMatchesSearch(inv, query, client) {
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
// what is still open (part payments and credit notes deducted, as in the
// books' receivables), `overdue` of those whose derived status is overdue.
export function invoiceListStats(documents, currency, today) {
  const day = today || todayISO();
  const book = paymentBook(documents, state.config);
  const stats = { count: 0, total: 0, open: 0, overdue: 0, foreign: 0 };
  for (const inv of Array.isArray(documents) ? documents : []) {
    if (!inv || inv.isTemplate || _invlIsCredit(inv)) continue;
    stats.count += 1;
    if (_invlCurrency(inv, currency) !== currency) {
      stats.foreign += 1;
      continue;
    }
    const totals = calcInvoice(inv, state.config);
    stats.total += totals.total;
    const open = invoiceSettlement(inv, book, day, totals).open;
    stats.open += open;
    if (open > 0 && getInvoiceStatus(inv, day, book) === 'overdue') stats.overdue += open;
  }
  stats.total = round2(stats.total);
  stats.open = round2(stats.open);
  stats.overdue = round2(stats.overdue);
  return stats;
}

function _invlFilterValue() {
  return _INVL_FILTERS.includes(state.invoiceFilter) ? state.invoiceFilter : 'all';
}

function _invlReminderDue() {
  return reminderIsDue;
}

// The records of a list as they are now, to tell later whether any was
// added, removed or replaced.
function _invlRecords(list) {
  return Array.isArray(list) ? list.slice() : [];
}

function _invlSameRecords(kept, list) {
  const now = Array.isArray(list) ? list : [];
  if (kept.length !== now.length) return false;
  for (let i = 0; i < now.length; i++) {
    if (kept[i] !== now[i]) return false;
  }
  return true;
}

// What the list is drawn from, kept from one full drawing to the next: the
// split lists, the rows of the filter, the context they were computed with,
// the rows folded for the search (`entries`, made in the idle time after
// the drawing or by the first search; `indexed` while under way), the last
// search and its matches (`last`), and the markup of each row drawn (by
// record, unselected and selected). A search keystroke only filters these
// rows again. Every full drawing of the list computes them anew (each
// change of the data, the filter or the screen ends in one); the folded
// texts of a record stay while its stored texts do.
export let _invlBase = null;

function _invlBuildBase() {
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
    indexed: null,
    last: null,
    rowMarkup: new Map(),
  };
}

// Whether the kept base was computed from the records, filter and day of
// now. A record changed in place is not seen here: the full drawing that
// follows every change computes the base anew.
export function _invlBaseFits(base) {
  return (
    !!base &&
    _invlSameRecords(base.invoices, state.invoices) &&
    _invlSameRecords(base.clients, state.clients) &&
    base.filter === _invlFilterValue() &&
    base.isDue === _invlReminderDue() &&
    base.today === todayISO()
  );
}

function _invlCurrentBase() {
  if (!_invlBaseFits(_invlBase)) _invlBase = _invlBuildBase();
  return _invlBase;
}

// Folds up to `budget` more rows of the base for the search; whether all
// of them are folded now.
function _invlIndexBase(base, budget = Infinity) {
  if (base.entries) return true;
  if (!base.indexed) base.indexed = { clientOf: _invlClientResolver(base.clients), entries: [] };
  const { clientOf, entries } = base.indexed;
  const rows = base.filtered;
  const end = Math.min(rows.length, entries.length + budget);
  for (let i = entries.length; i < end; i++) entries.push(_invlKeptEntry(rows[i], clientOf(rows[i])));
  if (entries.length < rows.length) return false;
  base.entries = entries;
  base.indexed = null;
  return true;
}

// The search index of a base is made in the idle time after the full
// drawing, a slice of rows a turn, so that the first key finds it ready.
const _INVL_INDEX_SLICE = 500;

function _invlIndexLater(base) {
  if (base.entries || base.indexing) return;
  base.indexing = true;
  const step = () => {
    if (_invlBase !== base || _invlIndexBase(base, _INVL_INDEX_SLICE)) return;
    setTimeout(step, 0);
  };
  setTimeout(step, 0);
}

// Whether every row matching `query` matches `wider` as well: the text
// contains the wider one's text, and letters and digits found in the
// number were sought by the wider one too (or are not sought now).
function _invlNarrows(query, wider) {
  return query.text.includes(wider.text) && (wider.alnum !== '' || query.alnum === '');
}

// The rows of the base that match a search text (searchInvoiceRows on the
// base's rows), from the search index. A query that narrows the last one
// looks only among the last one's matches.
function _invlSearchBase(base, text) {
  const query = invoiceSearchQuery(text);
  if (!query) return base.filtered.slice();
  _invlIndexBase(base);
  const last = base.last;
  const from = last && _invlNarrows(query, last.query) ? last.entries : base.entries;
  const entries =
    last && last.query.text === query.text && last.query.alnum === query.alnum ? last.entries : from.filter((entry) => _invlEntryMatches(entry, query));
  base.last = { query, entries };
  return entries.map((entry) => entry.inv);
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
  _invlIndexLater(_invlBase);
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

// The selected documents that mark-paid acts on: they exist, are neither
// credit notes nor templates, and are not paid yet.
export function _invlPayableSelected() {
  const selected = _invlSelectedSet();
  if (selected.size === 0) return [];
  return (Array.isArray(state.invoices) ? state.invoices : []).filter(
    (inv) => inv && selected.has(String(inv.id)) && !_invlIsCredit(inv) && !inv.isTemplate && !_invlSettled(inv),
  );
}

// Whether nothing is owed on an invoice any more (marked paid, or covered
// by its receipts and credit notes).
export function _invlSettled(inv) {
  return invoiceSettlement(inv, paymentBook(state.invoices, state.config)).settled;
}

export function _invlRemindableCount() {
  const selected = _invlSelectedSet();
  return (Array.isArray(state.invoices) ? state.invoices : []).filter(
    (inv) => inv && selected.has(String(inv.id)) && !inv.isTemplate && !_invlSettled(inv) && reminderCanIssue(inv),
  ).length;
}
