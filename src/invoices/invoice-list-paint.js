// The invoice list's painting: the table drawn in two steps (the rows on
// screen at once, the others a batch a frame), and the search keystroke
// that repaints only what the search text changes, from the rows the last
// full drawing kept.

import { state } from '../core/state.js';
import { _invlBase, _invlBaseFits, _invlListModel, _invlPruneSelection } from './invoice-list-model.js';
import { _invlSameRow, _invlSearchClearHtml, _invlSearchCountHtml, _invlSearchText, _invlTableParts, invoiceSelectionBarHtml } from './invoice-list-rows.js';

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

// Parses markup of the list outside the page: its nodes are moved into the
// page from there.
export let _invlParser = null;

export function _invlParse(html) {
  if (!_invlParser) _invlParser = document.createElement('template');
  _invlParser.innerHTML = html;
  return _invlParser.content;
}

export function _invlSameAttributeNames(a, b) {
  const x = a.attributes;
  const y = b.attributes;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    if (x[i].name !== y[i].name) return false;
  }
  return true;
}

// Makes the element `el` (on the page) what the element `next` (parsed)
// is, and returns the element that is there then: `el` with the values of
// its attributes set and its texts changed where they differ, the children
// of another kind replaced by `next`'s own; or `next` in its place when
// the two differ in their tag or in their attributes' names. A row
// refilled so keeps its element and most of its children: the browser
// changes texts instead of making and styling a row.
export function _invlRefill(el, next) {
  if (el.nodeName !== next.nodeName || !_invlSameAttributeNames(el, next)) {
    el.replaceWith(next);
    return next;
  }
  for (const a of next.attributes) {
    if (el.getAttribute(a.name) !== a.value) el.setAttribute(a.name, a.value);
  }
  let at = el.firstChild;
  let from = next.firstChild;
  while (from) {
    const following = from.nextSibling;
    if (at && at.nodeType === 3 && from.nodeType === 3) {
      if (at.data !== from.data) at.data = from.data;
      at = at.nextSibling;
    } else if (at && at.nodeType === 1 && from.nodeType === 1) {
      at = _invlRefill(at, from).nextSibling;
    } else {
      el.insertBefore(from, at);
    }
    from = following;
  }
  while (at) {
    const following = at.nextSibling;
    el.removeChild(at);
    at = following;
  }
  return el;
}

// Draws the list of a search in place, as a recycled list: the rows drawn
// before with the same markup stay the same elements; the rows that can be
// on screen are drawn into the elements of rows that go (refilled where
// they stand, never into the element of the same row, which a full drawing
// would not keep either), and made from their markup where none is left;
// the elements left over go, and the rows below the window come a frame
// later. The screen is the same as drawing the whole list anew, but the
// browser changes little more than the texts of the rows it shows.
export function _invlPaintTable(list, model) {
  const parts = _invlTableParts(model);
  const before = _invlDrawn;
  const table = list.firstElementChild;
  _invlRecordDrawn(parts);
  const first = _invlFirstRows(list.getBoundingClientRect().top + (Number(window.scrollY) || 0));
  if (
    !_invlDrawn ||
    !before ||
    before.heads !== parts.heads ||
    !table ||
    !table.classList.contains('inv-table') ||
    !table.firstElementChild ||
    !table.firstElementChild.classList.contains('inv-row-head')
  ) {
    list.innerHTML = _invlJoinTable(parts, first);
    return;
  }
  const wanted = _invlDrawn.rows;
  const kept = new Map();
  for (const el of table.children) {
    if (el === table.firstElementChild) continue;
    if (!kept.has(el.id) && _invlSameRow(before.rows.get(el.id), wanted.get(el.id))) kept.set(el.id, el);
  }
  const keptEls = new Set(kept.values());
  const batches = [];
  let later = [];
  let at = table.firstElementChild.nextElementSibling;
  // The elements that go, up to `stop` (a kept row, or null for the end).
  const dropTo = (stop) => {
    while (at && at !== stop && !keptEls.has(at)) {
      const next = at.nextElementSibling;
      at.remove();
      at = next;
    }
  };
  let made = '';
  const flushMade = () => {
    if (!made) return;
    if (at) at.insertAdjacentHTML('beforebegin', made);
    else table.insertAdjacentHTML('beforeend', made);
    made = '';
  };
  let count = 0;
  for (const row of parts.rows) {
    count += 1;
    const el = kept.get(row.key);
    if (el) {
      flushMade();
      if (later.length) {
        batches.push({ anchor: el, rows: later });
        later = [];
      }
      dropTo(el);
      if (el === at) at = at.nextElementSibling;
      else table.insertBefore(el, at);
      continue;
    }
    if (count > first) {
      later.push(row);
      continue;
    }
    if (at && !keptEls.has(at) && at.id !== row.key) {
      flushMade();
      at = _invlRefill(at, _invlParse(row.html).firstElementChild).nextElementSibling;
    } else {
      made += row.html;
    }
  }
  flushMade();
  dropTo(null);
  if (later.length) batches.push({ anchor: null, rows: later });
  const moreAt = table.nextElementSibling;
  const sameMore = parts.more === '' ? !moreAt : moreAt && !moreAt.nextSibling && moreAt.isEqualNode(_invlParse(parts.more).firstElementChild);
  if (!sameMore) {
    while (table.nextSibling) table.nextSibling.remove();
    if (parts.more !== '') table.insertAdjacentHTML('afterend', parts.more);
  }
  _invlDeferRows({ table, find: () => table, batches }, _INVL_TYPING_PAUSE_MS);
}

// Puts `html` (one element or nothing) in the place of `el` (or after
// `after` when there is none), leaving an element that would stay the same.
export function _invlSwap(el, html, after) {
  const next = html ? _invlParse(html).firstElementChild : null;
  if (el && next && el.nodeName === next.nodeName && el.className === next.className) {
    _invlRefill(el, next);
    return;
  }
  if (el) el.remove();
  if (next) after.after(next);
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
  const row = label.parentElement;
  _invlSwap(label.querySelector('.inv-search-clear'), _invlSearchClearHtml(), box);
  _invlSwap(row.querySelector('.inv-search-count'), _invlSearchCountHtml(model), label);
  const barHtml = invoiceSelectionBarHtml();
  if (bar.childNodes.length !== 1 || !bar.firstChild.isEqualNode(barHtml ? _invlParse(barHtml).firstChild : null)) {
    bar.innerHTML = barHtml;
  }
  _invlPaintTable(list, model);
  return true;
}
