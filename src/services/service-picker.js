// The line picker of the invoice form: a modal over the form that searches
// the active services and writes the chosen one into the draft's first blank
// line, or a new one. Typing repaints only the result list, so that the
// search box keeps its focus and caret.

import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { _draftCurrency, _dropImportedTotals, _markDraftDirty } from '../invoices/drafts.js';
import { _svcContext, _svcModule } from './service-list.js';

export function _svcClosePicker() {
  state._svcPickerOpen = false;
  state._svcPickQuery = '';
  state._svcPickListH = null;
}

export function openServicePicker() {
  state._svcPickerOpen = true;
  state._svcPickQuery = '';
  state._svcPickListH = null;
  render();
  focusSvcPickSearch();
}

export function closeServicePicker() {
  _svcClosePicker();
  render();
}

// Right after opening: the focus in the search box, and the list's height
// measured once and kept, so that the modal does not jump while typing.
export function focusSvcPickSearch() {
  const list = document.getElementById('svc-pick-list');
  if (list && !state._svcPickListH) {
    const h = list.offsetHeight;
    if (h > 0) {
      state._svcPickListH = h;
      list.style.maxHeight = '';
      list.style.height = `min(${h}px, 55vh)`;
    }
  }
  const box = document.getElementById('svc-pick-search');
  if (box) box.focus();
}

export function updateSvcPickQuery(value) {
  state._svcPickQuery = value === null || value === undefined ? '' : String(value);
  const mod = _svcModule();
  const list = document.getElementById('svc-pick-list');
  if (mod && list) list.innerHTML = mod.renderServicePickerBody(_svcContext());
}

// Enter in the search box: the first result, when there is one.
export function svcPickFirst() {
  const mod = _svcModule();
  if (!mod || !state._svcPickerOpen) return;
  const first = mod.searchServicesForPicker(state.services, state._svcPickQuery, 1).rows[0];
  if (first) pickServiceIntoDraft(first.id);
}

// A line that holds nothing yet: no description and no price.
function _svcBlankLine(line) {
  if (!line || typeof line !== 'object') return true;
  return String(line.description || '').trim() === '' && !(Number(line.price) > 0);
}

// Writes the service into the invoice draft (its first blank line, else a
// new line), then closes the picker. The price goes in as it is: a service
// in another currency than the invoice's is only pointed out.
export function pickServiceIntoDraft(id) {
  const mod = _svcModule();
  const proposal = mod ? mod.pickServiceForInvoiceLine(state, id) : null;
  const d = state.draftInvoice;
  if (proposal && d) {
    const invCurrency = _draftCurrency(d);
    if (proposal.currency !== invCurrency) {
      toast(t('svc.currency_mismatch', { svc: proposal.currency, inv: invCurrency }), 'info');
    }
    const line = { description: proposal.description, qty: 1, price: proposal.unitPrice, vatRate: proposal.vat };
    if (proposal.code) line.code = proposal.code;
    if (!Array.isArray(d.items)) d.items = [];
    const blank = d.items.findIndex(_svcBlankLine);
    if (blank >= 0) d.items[blank] = line;
    else d.items.push(line);
    _dropImportedTotals(d);
    _markDraftDirty();
  }
  closeServicePicker();
}

// Up and down move the focus from the search box through the results and
// round again.
export function _svcPickerArrow(ev) {
  const modal = ev.target instanceof Element ? ev.target.closest('[data-modal="service-picker"]') : null;
  if (!modal) return;
  const items = [...modal.querySelectorAll('#svc-pick-search, .svc-pick-row')];
  if (items.length < 2) return;
  const at = items.indexOf(document.activeElement);
  const step = ev.key === 'ArrowDown' ? 1 : -1;
  const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  ev.preventDefault();
  items[next].focus();
}
