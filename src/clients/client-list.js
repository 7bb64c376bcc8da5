// The client list (view `clients`): head with the actions, the search box
// with its counter, and the clients grouped by letter in up to two columns.
// Markup hands the handlers record ids only.

import { featureApi } from '../core/features.js';
import { attr, escapeHtml, fmtMoney, focusAtEnd } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { t } from '../shell/i18n.js';
import { emptyState, render, shell } from '../shell/render.js';
import { openClient } from './client-detail.js';
import { _clientTagChips } from './client-shared.js';
import { clientCardFigures, clientInitials, clientPlaceLine, clientStreetLine, clientTags, filterClients, groupClientsByLetter } from './client-record.js';

// The billed figure and the count of a card, or empty text when the client
// has no invoice.
export function _clientCardFiguresHtml(figures) {
  if (!figures || figures.count <= 0) return '';
  const word = t(figures.count === 1 ? 'stats.invoice_singular' : 'stats.invoice_plural');
  return (
    `<div class="client-card-figures"><span>${escapeHtml(figures.count + ' ' + word)}</span>` +
    `<span class="client-card-billed font-serif tabular">${escapeHtml(fmtMoney(figures.billed))}</span></div>`
  );
}

// One card of the list, from the client and its figures ({ count, billed }).
export function clientCard(client, figures) {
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
export function _clientListActionsHtml() {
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

export function _clientSearchHtml(query, shown, all) {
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

export function _clientGroupsHtml(groups, figures) {
  return `<div class="client-groups">${groups
    .map(
      (g) =>
        `<section class="client-group">` +
        `<div class="client-group-head"><span class="client-group-letter font-serif">${escapeHtml(g.letter)}</span>` +
        `<span class="client-group-rule" aria-hidden="true"></span><span class="client-group-count font-mono">${g.clients.length}</span></div>` +
        `<div class="client-group-cards">${g.clients.map((c) => clientCard(c, figures.get(c.id))).join('')}</div>` +
        '</section>',
    )
    .join('')}</div>`;
}

export function renderClientsView() {
  const all = (Array.isArray(state.clients) ? state.clients : []).filter((c) => c && typeof c === 'object');
  const query = typeof state.clientSearch === 'string' ? state.clientSearch : '';
  const banner = featureApi('backup').backupBanner() || '';
  const undo = state._undoConfirming ? featureApi('import-undo').renderUndoConfirmBanner() || '' : '';
  let body;
  if (all.length === 0) {
    const cta = `<button type="button" class="btn btn-ink" onclick="newClient()"><span aria-hidden="true">+</span><span>${escapeHtml(t('client.new'))}</span></button>`;
    body = emptyState(t('client.empty_title'), t('client.empty_sub'), cta);
  } else {
    const shown = filterClients(all, query);
    const list = shown.length
      ? _clientGroupsHtml(groupClientsByLetter(shown), clientCardFigures(state.invoices))
      : `<div class="client-no-results card">${lucide('search', 18)}<span>${escapeHtml(t('client.no_results'))}</span></div>`;
    body = _clientSearchHtml(query, shown.length, all.length) + list;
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

// The search box's handler: the list drawn again, the focus and the caret
// (at the end) back in the box when it had the focus.
export function onClientSearch(value) {
  const box = document.getElementById('client-search');
  const focused = !!box && document.activeElement === box;
  state.clientSearch = value === null || value === undefined ? '' : String(value);
  render();
  if (focused) focusAtEnd('client-search');
}

export function clearClientSearch() {
  state.clientSearch = '';
  render();
  setTimeout(() => {
    const box = document.getElementById('client-search');
    if (box) box.focus();
  }, 0);
}
