// The invoice list's painting: the table drawn in two steps (the rows on
// screen at once, the others a batch a frame), and the search keystroke
// that repaints only what the search text changes, from the rows the last
// full drawing kept.

import { state } from '../core/state.js';
import { _invlBase, _invlBaseFits, _invlListModel, _invlPruneSelection } from './invoice-list-model.js';
import { _invlSameRow, _invlSearchClearHtml, _invlSearchCountHtml, _invlSearchText, _invlTableParts,
  invoiceSelectionBarHtml } from './invoice-list-rows.js';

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
