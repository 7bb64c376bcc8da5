// The invoice list's painting: of a page of rows only those the window can
// show are drawn (and a few more), the others as the user scrolls or tabs
// to them, below them a space of their height; and the search keystroke
// that repaints only what the search text changes, into the elements of
// the rows already drawn.

import { state } from '../core/state.js';
import { _invlBase, _invlBaseFits, _invlListModel, _invlPruneSelection } from './invoice-list-model.js';
import { _invlSameRow, _invlSearchClearHtml, _invlSearchCountHtml, _invlSearchText, _invlTableParts, invoiceSelectionBarHtml } from './invoice-list-rows.js';

// What the list on screen was drawn from: the markup of its heads and each
// row by its element's id (null when no table is drawn, or its rows cannot
// be told apart by id). A row changed in place leaves it.
export let _invlDrawn = null;

function _invlRecordDrawn(parts) {
  _invlDrawn = null;
  _invlWin = null;
  if (parts.empty !== undefined) return;
  const rows = new Map();
  for (const r of parts.rows) {
    if (rows.has(r.key)) return;
    rows.set(r.key, r);
  }
  _invlDrawn = { heads: parts.heads, rows };
}

// A page holds up to 200 rows, of which a window shows about twenty: a
// drawing makes the rows from the top of the page (or of the list) to the
// bottom of the window, counted at the least height a row has, and a few
// more, so that the keyboard always finds the next row. The others are
// drawn when they come into the window (a scroll) or the focus comes near
// them, in their place: a space of their estimated height stands there
// meanwhile, so that the list has its height and the scroll bar its size.
// Making and removing rows is what costs a browser most, so nothing makes
// the others unasked: a keystroke then changes the texts of a window of
// rows, whatever the length of the list.
const _INVL_ROW_MIN_PX = 48;
const _INVL_MARGIN_ROWS = 4;

// The height a row takes, measured on the rows drawn (a row of one line
// until then): the space of the rows not drawn yet.
export let _invlRowPx = 74;

// The rows of the table on screen, and how many of them are drawn (the
// first `drawn`); null when no table is drawn.
let _invlWin = null;

// The page's top of the list, measured when the page last laid it out
// (null before): a keystroke counts its rows from there without asking
// the browser for a layout.
let _invlListTop = null;

function _invlFirstRows(top) {
  const height = Number(window.innerHeight) > 0 ? Number(window.innerHeight) : 900;
  const scrolled = Number(window.scrollY) > 0 ? Number(window.scrollY) : 0;
  return Math.max(1, Math.ceil((scrolled + height - top) / _INVL_ROW_MIN_PX) + _INVL_MARGIN_ROWS);
}

// The space of `count` rows not drawn (markup; nothing when none).
function _invlGapHtml(count) {
  return count > 0 ? `<div class="inv-rows-rest" aria-hidden="true" style="height:${Math.round(count * _invlRowPx)}px"></div>` : '';
}

// The table on screen with its rows as `_invlWin` has them: the heads, the
// drawn rows, then the space of the others; null when it is not.
function _invlWinTable() {
  const win = _invlWin;
  const table = document.querySelector('#inv-list > .inv-table');
  if (!win || !table) return null;
  const gap = table.lastElementChild;
  const hasGap = !!gap && gap.classList.contains('inv-rows-rest');
  const rest = win.parts.rows.length - win.drawn;
  if (hasGap !== rest > 0 || table.children.length !== 1 + win.drawn + (hasGap ? 1 : 0)) return null;
  return { table, gap: hasGap ? gap : null };
}

// Draws the next `count` rows not drawn yet, in the place of their space.
function _invlDrawMore(count) {
  const at = _invlWinTable();
  if (!at || !at.gap || count <= 0) return 0;
  const win = _invlWin;
  const rows = win.parts.rows.slice(win.drawn, win.drawn + count);
  // The height the drawn rows take: the space of the others, from now on.
  const first = at.table.children[1];
  if (first && first !== at.gap && win.drawn > 0) {
    const px = (at.gap.getBoundingClientRect().top - first.getBoundingClientRect().top) / win.drawn;
    if (px > 0) _invlRowPx = px;
  }
  at.gap.insertAdjacentHTML('beforebegin', rows.map((r) => r.html).join(''));
  win.drawn += rows.length;
  const rest = win.parts.rows.length - win.drawn;
  if (rest > 0) at.gap.style.height = Math.round(rest * _invlRowPx) + 'px';
  else at.gap.remove();
  return rows.length;
}

// Draws the rows not drawn yet that the window shows now, and a few more.
function _invlDrawVisible() {
  const at = _invlWinTable();
  if (!at || !at.gap) return;
  const height = Number(window.innerHeight) > 0 ? Number(window.innerHeight) : 900;
  const top = at.gap.getBoundingClientRect().top;
  if (top > height) return;
  _invlDrawMore(Math.ceil((height - Math.max(0, top)) / _INVL_ROW_MIN_PX) + (top < 0 ? Math.ceil(-top / _invlRowPx) : 0) + _INVL_MARGIN_ROWS);
}

// Whether rows are still to be drawn without the user's doing: never, they
// come when scrolled or tabbed to.
export function _invlRowsPending() {
  return false;
}

// Whether rows of the page are not drawn yet.
export function _invlRowsUndrawn() {
  return !!_invlWin && _invlWin.drawn < _invlWin.parts.rows.length;
}

// The list's top on the page, after the frame that lays it out; and the
// rows that frame shows in the space of the rows not drawn (the list stood
// higher than counted), drawn then.
function _invlMeasureLater() {
  const measure = () => {
    const list = document.getElementById('inv-list');
    _invlListTop = list ? list.getBoundingClientRect().top + (Number(window.scrollY) || 0) : null;
    _invlDrawVisible();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(measure, 0));
  else setTimeout(measure, 0);
}

window.addEventListener('scroll', () => _invlDrawVisible(), { passive: true });
window.addEventListener('resize', () => _invlDrawVisible(), { passive: true });
// The focus on one of the last rows drawn (Tab, Shift+Tab from below):
// the next ones are drawn, so that the keyboard walks the list row by row.
document.addEventListener('focusin', (ev) => {
  const row = ev.target && typeof ev.target.closest === 'function' ? ev.target.closest('#inv-list .inv-row[id]') : null;
  const win = _invlWin;
  if (!row || !win || win.drawn >= win.parts.rows.length) return;
  const at = _invlWinTable();
  if (!at) return;
  const index = Array.prototype.indexOf.call(at.table.children, row) - 1;
  if (index >= win.drawn - _INVL_MARGIN_ROWS) _invlDrawMore(index + 1 + 2 * _INVL_MARGIN_ROWS - win.drawn);
});

// The list as markup for a drawing of the whole screen, its rows counted
// from the page's top (the screen above the list may change with it).
export function _invlTableHtml(model) {
  const parts = _invlTableParts(model);
  _invlRecordDrawn(parts);
  _invlMeasureLater();
  return _invlJoinTable(parts, _invlFirstRows(0));
}

// The table's opening tag: a table to a screen reader, with the number of
// its rows (the heads' row and every row of the page, drawn or not).
function _invlTableOpen(parts) {
  return `<div class="card inv-table" role="table" aria-rowcount="${parts.rows.length + 1}">`;
}

// The markup of the empty card or of the table with its first `first`
// rows, the space of the others and the button of the further pages.
function _invlJoinTable(parts, first) {
  if (parts.empty !== undefined) return parts.empty;
  // Rows that cannot be told apart by id are drawn all at once.
  const split = _invlDrawn ? Math.min(first, parts.rows.length) : parts.rows.length;
  const now = parts.rows.slice(0, split);
  if (_invlDrawn) _invlWin = { parts, drawn: now.length };
  return `${_invlTableOpen(parts)}${parts.heads}${now.map((r) => r.html).join('')}${_invlGapHtml(parts.rows.length - now.length)}</div>${parts.more}`;
}

// Parses markup of the list outside the page: its nodes are moved into the
// page from there.
let _invlParser = null;

function _invlParse(html) {
  if (!_invlParser) _invlParser = document.createElement('template');
  _invlParser.innerHTML = html;
  return _invlParser.content;
}

function _invlSameAttributeNames(a, b) {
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
function _invlRefill(el, next) {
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

// Draws the list of a search in place, as a recycled list: the rows that
// the window can show are drawn into the elements of the rows drawn
// before, one by one in their order (an element that shows the same row
// as before is left as it is; one that shows another row has its texts
// and attributes changed where they differ), made from their markup only
// where fewer rows were drawn; the elements left over go, and the space of
// the rows not drawn takes their estimated height. The screen is the same
// as drawing the whole list anew, but the browser changes little more than
// the texts of the rows it shows.
function _invlPaintTable(list, model) {
  const parts = _invlTableParts(model);
  const before = _invlDrawn;
  const beforeWin = _invlWinTable();
  const table = list.firstElementChild;
  _invlRecordDrawn(parts);
  _invlMeasureLater();
  const top = _invlListTop === null ? list.getBoundingClientRect().top + (Number(window.scrollY) || 0) : _invlListTop;
  const first = Math.min(_invlFirstRows(top), parts.rows ? parts.rows.length : 0);
  if (
    !_invlDrawn ||
    !before ||
    !beforeWin ||
    beforeWin.table !== table ||
    before.heads !== parts.heads ||
    !table.firstElementChild ||
    !table.firstElementChild.classList.contains('inv-row-head')
  ) {
    list.innerHTML = _invlJoinTable(parts, first);
    return;
  }
  const count = String(parts.rows.length + 1);
  if (table.getAttribute('aria-rowcount') !== count) table.setAttribute('aria-rowcount', count);
  const els = [];
  for (let el = table.firstElementChild.nextElementSibling; el && el !== beforeWin.gap; el = el.nextElementSibling) els.push(el);
  // The rows drawn into an element of another row, parsed at once.
  const refills = [];
  let made = '';
  for (let k = 0; k < first; k++) {
    const row = parts.rows[k];
    const el = els[k];
    if (!el) made += row.html;
    else if (el.id !== row.key || !_invlSameRow(before.rows.get(el.id), row)) refills.push([el, row]);
  }
  if (refills.length) {
    const parsed = _invlParse(refills.map(([, row]) => row.html).join(''));
    const next = Array.from(parsed.children);
    refills.forEach(([el], i) => _invlRefill(el, next[i]));
  }
  for (let k = first; k < els.length; k++) els[k].remove();
  const restHtml = _invlGapHtml(parts.rows.length - first);
  const gap = beforeWin.gap;
  if (made) {
    if (gap) gap.insertAdjacentHTML('beforebegin', made);
    else table.insertAdjacentHTML('beforeend', made);
  }
  if (restHtml === '') {
    if (gap) gap.remove();
  } else if (gap) {
    const height = _invlParse(restHtml).firstElementChild.style.height;
    if (gap.style.height !== height) gap.style.height = height;
  } else {
    table.insertAdjacentHTML('beforeend', restHtml);
  }
  _invlWin = { parts, drawn: first };
  const moreAt = table.nextElementSibling;
  const sameMore = parts.more === '' ? !moreAt : moreAt && !moreAt.nextSibling && moreAt.isEqualNode(_invlParse(parts.more).firstElementChild);
  if (!sameMore) {
    while (table.nextSibling) table.nextSibling.remove();
    if (parts.more !== '') table.insertAdjacentHTML('afterend', parts.more);
  }
}

// Puts `html` (one element or nothing) in the place of `el` (or after
// `after` when there is none), leaving an element that would stay the same.
function _invlSwap(el, html, after) {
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
