// The catalogue's screens: the list page, the service form, and the line
// picker of the invoice form with its ranked search. Pure markup from a
// context { state, t, escapeHtml }; the page places it and wires the actions
// (every button carries a data-action and the service id in data-id, never
// user text).
import { round2, DEFAULT_VAT_RATE, VAT_RATES } from '../../base/primitives.js';
import { isObject, text } from './services-text.js';
import {
  CURRENCIES,
  MAX_CATEGORY,
  MAX_CODE,
  MAX_DESC,
  MAX_NAME,
  MAX_PRICE,
  PICKER_MAX_ROWS,
  UNITS,
  compareFolded,
  filterServices,
  listCategories,
  serviceUsageCount,
  unitLabel,
} from './services.js';

const DEFAULT_FILTERS = Object.freeze({ query: '', category: 'all', includeArchived: false, sortBy: 'name' });
const SORTS = Object.freeze([
  ['name', 'svc.sort_name'],
  ['price-asc', 'svc.sort_price_asc'],
  ['price-desc', 'svc.sort_price_desc'],
  ['category', 'svc.sort_category'],
  ['recent', 'svc.sort_recent'],
]);

function servicesOf(state) {
  return isObject(state) && Array.isArray(state.services) ? state.services.filter(isObject) : [];
}

// The list filters of the state, each missing one at its default.
function currentFilters(state) {
  const f = isObject(state) && isObject(state._svcFilters) ? state._svcFilters : {};
  return {
    query: typeof f.query === 'string' ? f.query : DEFAULT_FILTERS.query,
    category: typeof f.category === 'string' && f.category !== '' ? f.category : DEFAULT_FILTERS.category,
    includeArchived: f.includeArchived === true,
    sortBy: typeof f.sortBy === 'string' ? f.sortBy : DEFAULT_FILTERS.sortBy,
  };
}

// "CHF 1’250.00": two decimals, thousands grouped as the rest of the app does.
function money(currency, value) {
  const n = Number(value);
  const fixed = round2(Number.isFinite(n) ? n : 0).toFixed(2);
  const [whole, cents] = fixed.split('.');
  return text(currency || 'CHF') + ' ' + whole.replace(/\B(?=(\d{3})+(?!\d))/g, '\u2019') + '.' + cents;
}

// "8.1%": the rate with one decimal.
function rate(value) {
  const n = Number(value);
  return (Number.isFinite(n) ? n : 0).toFixed(1) + '%';
}

// ---- the list page

function headHtml(ctx, hasServices) {
  const { t, escapeHtml: e } = ctx;
  const exportBtn = hasServices ? `<button type="button" class="btn btn-ghost" data-action="service-export">${e(t('svc.export_btn'))}</button>` : '';
  return `<div class="svc-head">
<div class="svc-head-text"><div class="svc-eyebrow">${e(t('nav.services'))}</div>
<h1 class="svc-heading font-serif">${e(t('svc.title'))}</h1>
<p class="svc-lede">${e(t('svc.lede'))}</p></div>
<div class="svc-actions no-print">
<input type="file" id="svc-import-file" accept=".xlsx,.csv,.tsv,.txt" hidden onchange="onServiceImportFile(this)">
<div class="svc-btn-group" role="group"><button type="button" class="btn btn-ghost" data-action="service-import" title="${e(t('svc.import_formats'))}">${e(t('svc.import_btn'))}</button>${exportBtn}</div>
<button type="button" class="btn btn-ink" data-action="service-new"><span class="inv-plus" aria-hidden="true">＋</span> ${e(t('svc.new'))}</button>
</div>
</div>`;
}

function statsHtml(ctx, all, shownCount) {
  const { state, t, escapeHtml: e } = ctx;
  const archived = all.filter((s) => s.archived).length;
  const figure = (label, value, cls) =>
    `<div class="stat-card inv-stat svc-stat${cls ? ' ' + cls : ''}"><div class="inv-stat-label">${e(t(label))}</div>` +
    `<div class="inv-stat-value font-serif tabular">${e(String(value))}</div></div>`;
  return (
    `<div class="inv-stats svc-stats">${figure('svc.stat_total', all.length - archived)}` +
    figure('svc.stat_categories', listCategories(state).length) +
    figure('svc.stat_filtered', shownCount) +
    figure('svc.stat_archived', archived, 'svc-stat-muted') +
    '</div>'
  );
}

function option(e, value, label, selected) {
  return `<option value="${e(value)}"${selected ? ' selected' : ''}>${e(label)}</option>`;
}

function filterBarHtml(ctx, f) {
  const { state, t, escapeHtml: e } = ctx;
  const cats = listCategories(state);
  const catOptions = [
    option(e, 'all', t('svc.cat_all'), f.category === 'all'),
    option(e, '__uncat__', t('svc.cat_uncat'), f.category === '__uncat__'),
    ...cats.map((c) => option(e, c, c, f.category === c)),
  ].join('');
  const sortOptions = SORTS.map(([value, key]) => option(e, value, t(key), f.sortBy === value)).join('');
  return `<div class="svc-filters card no-print">
<label class="svc-filter svc-filter-query"><span class="svc-filter-label">${e(t('svc.search'))}</span>
<input type="search" id="svc-search" value="${e(f.query)}" placeholder="${e(t('svc.search_ph'))}" autocomplete="off" spellcheck="false" oninput="Tarnel.updateSvcFilter('query', this.value)"></label>
<label class="svc-filter"><span class="svc-filter-label">${e(t('svc.f_category'))}</span>
<select id="svc-filter-category" onchange="Tarnel.updateSvcFilter('category', this.value)">${catOptions}</select></label>
<label class="svc-filter"><span class="svc-filter-label">${e(t('svc.sort_by'))}</span>
<select id="svc-filter-sort" onchange="Tarnel.updateSvcFilter('sortBy', this.value)">${sortOptions}</select></label>
<label class="svc-filter-check"><input type="checkbox" id="svc-filter-archived"${f.includeArchived ? ' checked' : ''} onchange="Tarnel.updateSvcFilter('includeArchived', this.checked)">
<span>${e(t('svc.show_archived'))}</span></label>
</div>`;
}

function rowHtml(ctx, s) {
  const { state, t, escapeHtml: e } = ctx;
  const id = e(text(s.id));
  const code = text(s.code).trim();
  const desc = text(s.description).trim();
  const category = text(s.category).trim();
  const used = serviceUsageCount(state, s);
  const tag = s.archived ? ` <span class="svc-archived-tag">${e(t('svc.archived_tag'))}</span>` : '';
  return (
    `<tr class="svc-row${s.archived ? ' svc-row-archived' : ''}" data-id="${id}">
<td class="svc-c-name"><div class="svc-name">${e(text(s.name))}${tag}</div>` +
    (code ? `<div class="svc-code font-mono">${e(code)}</div>` : '') +
    (desc ? `<div class="svc-desc">${e(desc)}</div>` : '') +
    `</td>
<td class="svc-c-cat">${category ? `<span class="svc-chip">${e(category)}</span>` : '<span class="svc-none">—</span>'}</td>
<td class="svc-c-unit font-mono">${e(unitLabel(t, s.unit))}</td>
<td class="svc-c-price tabular">${e(money(s.currency, s.unitPrice))}</td>
<td class="svc-c-vat tabular">${e(rate(s.vat))}</td>
<td class="svc-c-used tabular">${used > 0 ? e(String(used)) : '<span class="svc-none">—</span>'}</td>
<td class="svc-c-actions no-print"><div class="svc-row-actions">
<button type="button" class="btn btn-ghost svc-row-btn" data-action="service-edit" data-id="${id}">${e(t('common.edit'))}</button>
<button type="button" class="btn btn-ghost svc-row-btn" data-action="service-toggle-archive" data-id="${id}">${e(t(s.archived ? 'svc.unarchive' : 'svc.archive'))}</button>
<button type="button" class="btn btn-ghost svc-row-btn svc-btn-danger" data-action="service-delete" data-id="${id}">${e(t('common.delete'))}</button>
</div></td>
</tr>`
  );
}

function tableHtml(ctx, shown, byCategory) {
  const { t, escapeHtml: e } = ctx;
  const rows = [];
  let lastCat = null;
  for (const s of shown) {
    if (byCategory) {
      const cat = text(s.category).trim();
      if (cat !== lastCat) {
        lastCat = cat;
        rows.push(`<tr class="svc-cat-row"><th colspan="7" scope="colgroup">${e(cat || t('svc.cat_uncat'))}</th></tr>`);
      }
    }
    rows.push(rowHtml(ctx, s));
  }
  return (
    `<div class="svc-table-wrap card"><table class="svc-table">
<thead><tr><th>${e(t('svc.col_name'))}</th><th>${e(t('svc.f_category'))}</th><th>${e(t('svc.col_unit'))}</th>` +
    `<th class="svc-c-price">${e(t('svc.col_price'))}</th><th class="svc-c-vat">${e(t('svc.col_vat'))}</th>` +
    `<th class="svc-c-used" title="${e(t('svc.used_hint'))}">${e(t('svc.col_used'))}</th><th class="no-print"></th></tr></thead>
<tbody>${rows.join('')}</tbody></table></div>`
  );
}

// The list page (view "services"): head, figures, filters and the table.
function renderServicesView(ctx) {
  const { state, t, escapeHtml: e } = ctx;
  const all = servicesOf(state);
  let body;
  if (all.length === 0) {
    body =
      `<div class="card empty-state svc-empty"><div class="empty-state-title font-serif">${e(t('svc.empty_title'))}</div>` +
      `<p class="empty-state-sub">${e(t('svc.empty_hint'))}</p></div>`;
  } else {
    const f = currentFilters(state);
    const shown = filterServices(all, f);
    const list = shown.length
      ? tableHtml(ctx, shown, f.sortBy === 'category')
      : `<div class="svc-no-results card"><p>${e(t('svc.no_results'))}</p>` +
        `<button type="button" class="btn btn-ghost" onclick="Tarnel.resetSvcFilters()">${e(t('svc.reset_filters'))}</button></div>`;
    body = statsHtml(ctx, all, shown.length) + filterBarHtml(ctx, f) + list;
  }
  return `<div class="svc-page">${headHtml(ctx, all.length > 0)}${body}</div>`;
}

// ---- the form

// The choices of a select; a stored value outside them (a rate no longer in
// force) is shown as it is, so that the form never changes it unseen.
function choices(e, values, current, label) {
  const list = values.some((v) => String(v) === String(current)) || current === '' || current === undefined || current === null ? values : [...values, current];
  return list.map((v) => option(e, String(v), label(v), String(v) === String(current))).join('');
}

// The modal form for `service`, or for a new service when none is given.
function renderServiceForm(ctx, service) {
  const { state, t, escapeHtml: e } = ctx;
  const editing = isObject(service);
  const s = editing ? service : { unit: 'h', vat: DEFAULT_VAT_RATE, currency: 'CHF' };
  const cats = listCategories(state)
    .map((c) => `<option value="${e(c)}"></option>`)
    .join('');
  const field = (label, control, cls) =>
    `<label class="svc-field${cls ? ' ' + cls : ''}"><span class="svc-field-label">${e(t(label))}</span>${control}</label>`;
  const price = s.unitPrice === undefined || s.unitPrice === null ? '' : String(s.unitPrice);
  let dates = '';
  if (editing) {
    const parts = [];
    if (s.createdAt) parts.push(`${e(t('svc.created_at'))} <span class="font-mono">${e(text(s.createdAt).slice(0, 10))}</span>`);
    if (s.updatedAt) parts.push(`${e(t('svc.updated_at'))} <span class="font-mono">${e(text(s.updatedAt).slice(0, 10))}</span>`);
    if (parts.length) dates = `<p class="svc-form-dates">${parts.join(' · ')}</p>`;
  }
  return `<div class="modal-bg svc-modal-bg" data-modal="service-form">
<div class="svc-modal" role="dialog" aria-modal="true" aria-labelledby="svc-form-title" data-modal-content>
<div class="svc-modal-head"><div><div class="svc-eyebrow">${e(t('nav.services'))}</div>
<h2 id="svc-form-title" class="svc-modal-title font-serif">${e(t(editing ? 'svc.edit_title' : 'svc.new_title'))}</h2></div>
<button type="button" class="svc-close" data-action="service-cancel" aria-label="${e(t('common.close'))}" title="${e(t('common.close'))}">×</button></div>
<form data-form="service"${editing ? ` data-id="${e(text(s.id))}"` : ''} autocomplete="off">
<div class="svc-form-grid">
${field('svc.f_name', `<input name="name" required maxlength="${MAX_NAME}" value="${e(text(s.name))}" placeholder="${e(t('svc.f_name_ph'))}" autofocus>`, 'svc-field-wide')}
${field('svc.f_code', `<input name="code" class="font-mono" maxlength="${MAX_CODE}" value="${e(text(s.code))}" placeholder="${e(t('svc.f_code_ph'))}">`)}
${field('svc.f_category', `<input name="category" maxlength="${MAX_CATEGORY}" value="${e(text(s.category))}" placeholder="${e(t('svc.f_category_ph'))}" list="svc-category-list"><datalist id="svc-category-list">${cats}</datalist>`)}
${field('svc.f_description', `<textarea name="description" rows="2" maxlength="${MAX_DESC}" placeholder="${e(t('svc.f_description_ph'))}">${e(text(s.description))}</textarea>`, 'svc-field-wide')}
${field('svc.f_unit_price', `<input name="unitPrice" type="number" required step="0.01" min="0" max="${MAX_PRICE}" class="tabular" value="${e(price)}">`)}
${field('svc.f_unit', `<select name="unit">${choices(e, UNITS, s.unit, (u) => unitLabel(t, u))}</select>`)}
${field('svc.f_vat', `<select name="vat">${choices(e, VAT_RATES, s.vat, (r) => r + '%')}</select>`)}
${field('svc.f_currency', `<select name="currency">${choices(e, CURRENCIES, s.currency, (c) => c)}</select>`)}
</div>
${dates}
<div class="svc-modal-actions"><button type="button" class="btn btn-ghost" data-action="service-cancel">${e(t('common.cancel'))}</button>
<button type="submit" class="btn btn-ink">${e(t(editing ? 'common.save' : 'svc.new'))}</button></div>
</form>
</div></div>`;
}

// ---- the picker

// Ranked search of the picker: `total` matches, `rows` the first `limit`
// of them (PICKER_MAX_ROWS by default; zero or less for all).
function searchServicesForPicker(list, query, limit) {
  const q = text(query).trim().toLowerCase();
  const max = limit === undefined || limit === null ? PICKER_MAX_ROWS : Number(limit);
  const candidates = filterServices(list, { query: q, includeArchived: false, sortBy: 'name' });
  let ranked = candidates;
  if (q !== '') {
    const rank = (s) => {
      const code = text(s.code).toLowerCase();
      const name = text(s.name).toLowerCase();
      if (code !== '' && code === q) return 0;
      if (code.startsWith(q)) return 1;
      if (name.startsWith(q)) return 2;
      if (code.includes(q)) return 3;
      if (name.includes(q)) return 4;
      return 5;
    };
    ranked = candidates
      .map((s) => ({ s, r: rank(s) }))
      .sort((a, b) => a.r - b.r || compareFolded(a.s.name, b.s.name))
      .map((x) => x.s);
  }
  const rows = Number.isFinite(max) && max > 0 ? ranked.slice(0, max) : ranked;
  return { total: ranked.length, rows };
}

function activeServices(state) {
  return servicesOf(state).filter((s) => !s.archived);
}

// The picker's result list alone, repainted on every keystroke.
function renderServicePickerBody(ctx) {
  const { state, t, escapeHtml: e } = ctx;
  const active = activeServices(state);
  if (active.length === 0) return `<p class="svc-pick-empty">${e(t('svc.pick_empty'))}</p>`;
  const query = isObject(state) && typeof state._svcPickQuery === 'string' ? state._svcPickQuery : '';
  const { total, rows } = searchServicesForPicker(active, query, PICKER_MAX_ROWS);
  if (rows.length === 0) return `<p class="svc-pick-none">${e(t('svc.pick_no_results'))}</p>`;
  const buttons = rows
    .map((s) => {
      const code = text(s.code).trim();
      const desc = text(s.description).trim();
      return (
        `<button type="button" class="svc-pick-row" data-action="svc-pick" data-id="${e(text(s.id))}">
<span class="svc-pick-main">${code ? `<span class="svc-pick-code font-mono">${e(code)}</span>` : ''}<span class="svc-pick-name">${e(text(s.name))}</span>` +
        (desc ? `<span class="svc-pick-desc">${e(desc)}</span>` : '') +
        `</span>
<span class="svc-pick-side"><span class="svc-pick-price tabular">${e(money(s.currency, s.unitPrice))}</span>` +
        `<span class="svc-pick-meta font-mono">${e(unitLabel(t, s.unit) + ' · ' + rate(s.vat))}</span></span></button>`
      );
    })
    .join('');
  let foot = '';
  if (total > rows.length) {
    foot = `<p class="svc-pick-more">${e(t('svc.pick_more', { shown: rows.length, total }))}</p>`;
  } else if (active.length > PICKER_MAX_ROWS) {
    foot = '<p class="svc-pick-more" aria-hidden="true">&nbsp;</p>';
  }
  return `<div class="svc-pick-rows">${buttons}</div>${foot}`;
}

// The picker modal: search box, result list and the hint.
function renderServicePicker(ctx) {
  const { state, t, escapeHtml: e } = ctx;
  const query = isObject(state) && typeof state._svcPickQuery === 'string' ? state._svcPickQuery : '';
  const h = isObject(state) ? Number(state._svcPickListH) : NaN;
  const style = Number.isFinite(h) && h > 0 ? `height:min(${Math.round(h)}px, 55vh)` : 'max-height:55vh';
  const search = activeServices(state).length
    ? `<div class="svc-pick-search"><input type="search" id="svc-pick-search" value="${e(query)}" placeholder="${e(t('svc.pick_search_ph'))}"` +
      ` aria-label="${e(t('svc.pick_search_ph'))}" autocomplete="off" spellcheck="false" oninput="Tarnel.updateSvcPickQuery(this.value)"></div>`
    : '';
  return `<div class="modal-bg svc-modal-bg" data-modal="service-picker">
<div class="svc-modal svc-picker" role="dialog" aria-modal="true" aria-labelledby="svc-pick-title" data-modal-content>
<div class="svc-modal-head"><div><div class="svc-eyebrow">${e(t('nav.services'))}</div>
<h2 id="svc-pick-title" class="svc-modal-title font-serif">${e(t('svc.pick_title'))}</h2></div>
<button type="button" class="btn btn-ghost svc-row-btn" data-action="svc-picker-close">${e(t('common.close'))}</button></div>
${search}
<div id="svc-pick-list" class="svc-pick-list" style="${style}">${renderServicePickerBody(ctx)}</div>
<p class="svc-pick-hint font-mono">${e(t('svc.pick_hint'))}</p>
</div></div>`;
}

// The line proposal for a service id: what an invoice line takes from it,
// or null for an unknown id. `from` is the context or the state itself.
function pickServiceForInvoiceLine(from, id) {
  const state = isObject(from) && isObject(from.state) ? from.state : from;
  const s = servicesOf(state).find((x) => x.id === id);
  if (!s) return null;
  const name = text(s.name);
  const desc = text(s.description).trim();
  const proposal = {
    description: desc ? name + ' — ' + desc : name,
    qty: 1,
    unit: s.unit,
    unitPrice: s.unitPrice,
    vat: s.vat,
    currency: s.currency || 'CHF',
  };
  const code = text(s.code).trim();
  if (code) proposal.code = code;
  return proposal;
}

export {
  DEFAULT_FILTERS,
  renderServicesView,
  renderServiceForm,
  renderServicePicker,
  renderServicePickerBody,
  searchServicesForPicker,
  pickServiceForInvoiceLine,
};
