// The catalogue's list page (view "services"): drawn by the catalogue module
// from the state, with the service form over it while one is being edited.
// The filters live in state._svcFilters; every control of the filter bar
// calls updateSvcFilter with its key.

import { escapeHtml, focusAtEnd } from '../core/helpers.js';
import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import { render, shell } from '../shell/render.js';

const _SVC_DEFAULT_FILTERS = Object.freeze({ query: '', category: 'all', includeArchived: false, sortBy: 'name' });
const _SVC_SORTS = ['name', 'price-asc', 'price-desc', 'category', 'recent'];

// The catalogue module, or null until the feature modules have loaded.
export function _svcModule() {
  const reg = window.Tarnel;
  return reg && reg.Services ? reg.Services : null;
}

export function _svcContext() {
  return { state, t, escapeHtml };
}

export function renderServicesScreen() {
  const mod = _svcModule();
  if (!mod) return shell(`<div class="svc-loading">${escapeHtml(t('app.loading'))}</div>`);
  const ctx = _svcContext();
  let html = mod.renderServicesView(ctx);
  if (state._svcEdit) html += mod.renderServiceForm(ctx, state._svcEdit === true ? undefined : state._svcEdit);
  return shell(html);
}

// Sets one filter and draws the list again; after a change of the query the
// search box gets the focus back, the caret at the end, at once: a key typed
// before the next frame would otherwise land outside the box.
export function updateSvcFilter(key, value) {
  const f = { ..._SVC_DEFAULT_FILTERS, ...(state._svcFilters || {}) };
  if (key === 'query') f.query = value === null || value === undefined ? '' : String(value);
  else if (key === 'category') f.category = value ? String(value) : 'all';
  else if (key === 'includeArchived') f.includeArchived = value === true || value === 'true';
  else if (key === 'sortBy') f.sortBy = _SVC_SORTS.includes(value) ? value : 'name';
  else return;
  state._svcFilters = f;
  render();
  if (key === 'query') focusAtEnd('svc-search');
}

export function resetSvcFilters() {
  state._svcFilters = { ..._SVC_DEFAULT_FILTERS };
  render();
}
