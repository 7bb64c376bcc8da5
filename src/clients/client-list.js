// The client list (view `clients`): head with the actions, the search box
// with its counter, and the clients grouped by letter in up to two columns.
// Markup hands the handlers record ids only.

import { attr, escapeHtml, fmtMoney, focusAtEnd } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { t } from '../shell/i18n.js';
import { emptyState, render, shell } from '../shell/render.js';
import { morphInto } from '../shell/morph.js';
import { backupBanner } from '../backup/backup-tab.js';
import { renderUndoConfirmBanner } from './undo-last-import.js';
import { openClient } from './client-detail.js';
import { _clientTagChips } from './client-shared.js';
import { clientCardFigures, clientInitials, clientPlaceLine, clientStreetLine, clientTags, filterClients, groupClientsByLetter } from './client-record.js';

// The billed figure and the count of a card, or empty text when the client
// has no invoice.
function _clientCardFiguresHtml(figures) {
  if (!figures || figures.count <= 0) return '';
  const word = t(figures.count === 1 ? 'stats.invoice_singular' : 'stats.invoice_plural');
  return (
    `<div class="client-card-figures"><span>${escapeHtml(figures.count + ' ' + word)}</span>` +
    `<span class="client-card-billed font-serif tabular">${escapeHtml(fmtMoney(figures.billed))}</span></div>`
  );
}

// One card of the list, from the client and its figures ({ count, billed }).
function clientCard(client, figures) {
  const c = client || {};
  const street = clientStreetLine(c);
  const place = clientPlaceLine(c);
  const lines = [];
  if (street) lines.push(`<div class="client-card-line">${escapeHtml(street)}</div>`);
  if (place) lines.push(`<div class="client-card-line">${escapeHtml(place)}</div>`);
  if (!street && !place && String(c.contactPerson || '').trim()) {
    lines.push(`<div class="client-card-line">${escapeHtml(c.contactPerson)}</div>`);
  }
  if (String(c.email || '').trim()) {
    lines.push(`<div class="client-card-line client-card-contact">${lucide('mail', 12)}<span>${escapeHtml(c.email)}</span></div>`);
  }
  if (String(c.phone || '').trim()) {
    lines.push(`<div class="client-card-line client-card-contact font-mono">${escapeHtml(c.phone)}</div>`);
  }
  const tags = clientTags(c).slice(0, 3);
  const id = jsArg(c.id);
  return (
    `<div class="client-card card" role="button" tabindex="0" data-client-id="${attr(c.id)}"` +
    ` onclick="openClient(${id})" onkeydown="_clientCardKey(event, ${id})">` +
    `<div class="client-avatar font-serif" aria-hidden="true">${escapeHtml(clientInitials(c))}</div>` +
    `<div class="client-card-body"><div class="client-card-name">${escapeHtml(c.name)}</div>${lines.join('')}` +
    `${_clientCardFiguresHtml(figures)}` +
    (tags.length ? `<div class="client-card-tags">${_clientTagChips(tags, 'client-tag')}</div>` : '') +
    '</div></div>'
  );
}

export function _clientCardKey(ev, id) {
  if (ev.key === 'Enter' || ev.key === ' ') {
    ev.preventDefault();
    openClient(id);
  }
}

// The head's action buttons: undo of the last import, Import and Export,
// and New client.
function _clientListActionsHtml() {
  let out = '';
  if (state._lastImportBackup && !state._undoConfirming) {
    out +=
      `<button type="button" class="btn btn-ghost" onclick="askUndoLastImport()" title="${attr(t('import.undo_tooltip'))}">` +
      `${lucide('rotateCcw', 14)}<span>${escapeHtml(t('import.undo_btn'))}</span></button>`;
  }
  out +=
    '<div class="client-btn-group" role="group">' +
    `<button type="button" class="btn btn-ghost" onclick="startClientImport()">${lucide('upload', 14)}<span>${escapeHtml(t('import.btn'))}</span></button>` +
    `<button type="button" class="btn btn-ghost" onclick="startClientExport()">${lucide('download', 14)}<span>${escapeHtml(t('export.btn'))}</span></button>` +
    '</div>';
  out +=
    `<button type="button" class="btn btn-ink" data-tutorial="new-client" onclick="newClient()">` +
    `<span aria-hidden="true">+</span><span>${escapeHtml(t('client.new'))}</span></button>`;
  return out;
}

function _clientSearchHtml(query, shown, all) {
  let counter = '';
  if (query.trim() !== '') counter = `${shown} / ${all}`;
  else if (all > 8) counter = `${all} ${t('client.list_in_db')}`;
  const clear =
    query !== ''
      ? `<button type="button" class="client-search-clear" onclick="clearClientSearch()" aria-label="${attr(t('common.clear'))}">${lucide('x', 14)}</button>`
      : '';
  return (
    `<div class="client-search-row"><div class="client-search">${lucide('search', 15)}` +
    `<input type="text" id="client-search" value="${attr(query)}" placeholder="${attr(t('client.search_ph'))}"` +
    ` aria-label="${attr(t('client.search_ph'))}" autocomplete="off" spellcheck="false" oninput="onClientSearch(this.value)">` +
    `${clear}</div>${counter ? `<div class="client-search-count font-mono" aria-live="polite">${escapeHtml(counter)}</div>` : ''}</div>`
  );
}

// Of thousands of clients a window shows a few dozen cards: a drawing
// makes, in each of the two columns, the cards that a window can show and
// a few more (counted at the least height a card has); the others are
// drawn when they come near the window (a scroll) or the focus comes near
// them, a space of their estimated height standing below each column
// meanwhile. A keystroke then lays out a window of cards, whatever the
// number of clients. The groups are put into the columns here (the
// browser's columns would need every card to balance them): the first
// column takes the groups whose middle lies in the first half of the
// cards, the second the others; a group of more than half the cards goes
// on at the top of the second column.
const _CLIENT_CARD_MIN_PX = 80;
const _CLIENT_MARGIN_CARDS = 4;

// The height of a card, measured on the cards drawn.
let _clientCardPx = 150;

// The figures the last full drawing computed ({ invoices, count, figures }):
// a keystroke draws from them. A record changed in place is not seen: the
// full drawing that follows every change computes them anew.
let _clientKeptFigures = null;

// The cards a column draws at once.
export function _clientFirstCards() {
  const height = Number(window.innerHeight) > 0 ? Number(window.innerHeight) : 900;
  const scrolled = Number(window.scrollY) > 0 ? Number(window.scrollY) : 0;
  return Math.ceil((scrolled + height) / _CLIENT_CARD_MIN_PX) + _CLIENT_MARGIN_CARDS;
}

// The two columns: each a list of { letter, count, clients, head } (head
// false for the part of a group that goes on from the first column).
export function _clientColumns(groups) {
  const total = groups.reduce((n, g) => n + g.clients.length, 0);
  const half = Math.ceil(total / 2);
  const cols = [[], []];
  let before = 0;
  for (const g of groups) {
    const n = g.clients.length;
    if (before >= half) {
      cols[1].push({ letter: g.letter, count: n, clients: g.clients, head: true });
    } else if (n > half && before + n > half) {
      const cut = half - before;
      cols[0].push({ letter: g.letter, count: n, clients: g.clients.slice(0, cut), head: true });
      cols[1].push({ letter: g.letter, count: n, clients: g.clients.slice(cut), head: false });
    } else {
      cols[before + n / 2 > half ? 1 : 0].push({ letter: g.letter, count: n, clients: g.clients, head: true });
    }
    before += n;
  }
  return cols.filter((c) => c.length > 0);
}

function _clientGroupHtml(part, figures, limit) {
  const cards = part.clients.slice(0, limit);
  const head = part.head
    ? `<div class="client-group-head"><span class="client-group-letter font-serif">${escapeHtml(part.letter)}</span>` +
      `<span class="client-group-rule" aria-hidden="true"></span><span class="client-group-count font-mono">${part.count}</span></div>`
    : '';
  return (
    `<section class="client-group${part.head ? '' : ' client-group-cont'}">${head}` +
    `<div class="client-group-cards">${cards.map((c) => clientCard(c, figures.get(c.id))).join('')}</div></section>`
  );
}

// The letter groups in their columns, `limit` cards drawn in each.
function _clientGroupsHtml(groups, figures, limit = Infinity) {
  const cols = _clientColumns(groups).map((parts) => {
    let left = limit;
    let rest = 0;
    let html = '';
    for (const part of parts) {
      if (left <= 0) {
        rest += part.clients.length;
        continue;
      }
      html += _clientGroupHtml(part, figures, left);
      rest += Math.max(0, part.clients.length - left);
      left -= part.clients.length;
    }
    const gap = rest > 0 ? `<div class="client-groups-rest" aria-hidden="true" style="height:${Math.round(rest * _clientCardPx)}px"></div>` : '';
    return `<div class="client-col">${html}${gap}</div>`;
  });
  return `<div class="client-groups">${cols.join('')}</div>`;
}

// The figures of the cards: those of the last full drawing while the
// invoices are the same records.
function _clientFigures(fresh) {
  const kept = _clientKeptFigures;
  const invoices = Array.isArray(state.invoices) ? state.invoices : [];
  if (!fresh && kept && kept.invoices === invoices && kept.count === invoices.length) return kept.figures;
  _clientKeptFigures = { invoices, count: invoices.length, figures: clientCardFigures(invoices) };
  return _clientKeptFigures.figures;
}

// The search row and the letter groups (or the card of no match) of the
// clients `all`, the first `limit` cards drawn.
function _clientListBodyHtml(all, query, limit, fresh) {
  const shown = filterClients(all, query);
  const list = shown.length
    ? _clientGroupsHtml(groupClientsByLetter(shown), _clientFigures(fresh), limit)
    : `<div class="client-no-results card">${lucide('search', 18)}<span>${escapeHtml(t('client.no_results'))}</span></div>`;
  return _clientSearchHtml(query, shown.length, all.length) + list;
}

function _clientAll() {
  return (Array.isArray(state.clients) ? state.clients : []).filter((c) => c && typeof c === 'object');
}

// Draws the list body again in place with `limit` cards a column (the
// search field and the cards that stay are kept); false when the list is
// not on screen.
function _clientRepaintList(limit) {
  const body = state.view === 'clients' ? document.getElementById('client-list-body') : null;
  if (!body) return false;
  const all = _clientAll();
  if (all.length === 0) return false;
  morphInto(body, _clientListBodyHtml(all, typeof state.clientSearch === 'string' ? state.clientSearch : '', limit, false));
  return true;
}

// Draws the cards that come near the window (or the focus), and a few more.
function _clientDrawVisible(focused = null) {
  if (state.view !== 'clients') return;
  const gaps = document.querySelectorAll('#client-list-body .client-groups-rest');
  if (!gaps.length) return;
  const height = Number(window.innerHeight) > 0 ? Number(window.innerHeight) : 900;
  let need = 0;
  let drawn = 0;
  for (const gap of gaps) {
    const col = gap.parentElement;
    const cards = col.querySelectorAll('.client-card');
    drawn = Math.max(drawn, cards.length);
    const top = gap.getBoundingClientRect().top;
    if (cards.length > 0) {
      const px = (top - cards[0].getBoundingClientRect().top) / cards.length;
      if (px > 0) _clientCardPx = px;
    }
    const nearFocus = !!focused && col.contains(focused) && Array.prototype.indexOf.call(cards, focused) >= cards.length - _CLIENT_MARGIN_CARDS;
    if (top <= height + 2 * _CLIENT_CARD_MIN_PX || nearFocus) {
      need = Math.max(need, Math.ceil((Math.max(0, height - top) + 2 * _CLIENT_CARD_MIN_PX) / _CLIENT_CARD_MIN_PX) + _CLIENT_MARGIN_CARDS);
    }
  }
  if (need > 0) _clientRepaintList(drawn + need);
}

window.addEventListener('scroll', () => _clientDrawVisible(), { passive: true });
window.addEventListener('resize', () => _clientDrawVisible(), { passive: true });
document.addEventListener('focusin', (ev) => {
  const card = ev.target && typeof ev.target.closest === 'function' ? ev.target.closest('#client-list-body .client-card') : null;
  if (card) _clientDrawVisible(card);
});

export function renderClientsView() {
  const all = _clientAll();
  const query = typeof state.clientSearch === 'string' ? state.clientSearch : '';
  const banner = backupBanner() || '';
  const undo = state._undoConfirming ? renderUndoConfirmBanner() || '' : '';
  let body;
  if (all.length === 0) {
    const cta = `<button type="button" class="btn btn-ink" onclick="newClient()"><span aria-hidden="true">+</span><span>${escapeHtml(t('client.new'))}</span></button>`;
    body = emptyState(t('client.empty_title'), t('client.empty_sub'), cta);
  } else {
    body = `<div id="client-list-body">${_clientListBodyHtml(all, query, _clientFirstCards(), true)}</div>`;
  }
  return (
    undo +
    shell(`${banner}<div class="clients-page">
<div class="clients-head">
<div class="clients-head-text"><div class="clients-eyebrow">${escapeHtml(t('client.list_title'))}</div>
<h1 class="clients-heading font-serif"><span class="tabular">${all.length}</span> <em>${escapeHtml(t('client.list_in_db'))}</em></h1></div>
<div class="clients-actions no-print">${_clientListActionsHtml()}</div>
</div>
${body}
</div>`)
  );
}

// The search box's handler: the list drawn again in place (the field, its
// focus and caret stay), a window of cards; the whole screen when the list
// is not on it. The focus and the caret (at the end) are put back in the
// box when it had the focus.
export function onClientSearch(value) {
  const box = document.getElementById('client-search');
  const focused = !!box && document.activeElement === box;
  state.clientSearch = value === null || value === undefined ? '' : String(value);
  if (_clientRepaintList(_clientFirstCards())) return;
  render();
  if (focused) focusAtEnd('client-search');
}

export function clearClientSearch() {
  state.clientSearch = '';
  if (!_clientRepaintList(_clientFirstCards())) render();
  setTimeout(() => {
    const box = document.getElementById('client-search');
    if (box) box.focus();
  }, 0);
}
