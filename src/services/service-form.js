// The service form and the list's row actions: open and close the form,
// save it (create or update), archive or restore, and delete after asking.
// Each change saves the vault and draws again.

import { _recordTombstone } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { askLeaveUnsaved } from '../shell/unsaved.js';
import { _svcModule } from './service-list.js';

// The form's field names as the user reads them, for the refusal toast.
const _SVC_FIELD_LABELS = {
  name: 'svc.f_name',
  code: 'svc.f_code',
  description: 'svc.f_description',
  category: 'svc.f_category',
  unitPrice: 'svc.f_unit_price',
  unit: 'svc.f_unit',
  vat: 'svc.f_vat',
  currency: 'svc.f_currency',
};

export function openServiceForm(id) {
  const mod = _svcModule();
  if (!mod) return;
  if (id === undefined || id === null) {
    state._svcEdit = true;
  } else {
    const service = mod.getService(state, id);
    if (!service) {
      render();
      return;
    }
    state._svcEdit = service;
  }
  render();
}

// Every way of closing the form (its buttons, Escape, the backdrop) asks
// first when something typed would be lost.
export function closeServiceForm() {
  if (!askLeaveUnsaved(closeServiceForm, ['service'])) return;
  state._svcEdit = null;
  render();
}

// "Invalid input — Name: required · Unit price: max 2 decimals".
function _svcRefusal(errors) {
  const parts = Object.entries(errors || {}).map(([field, message]) => {
    const label = _SVC_FIELD_LABELS[field];
    return (label ? t(label) + ': ' : '') + message;
  });
  toast(t('svc.invalid') + (parts.length ? ' — ' + parts.join(' · ') : ''), 'err');
}

// A decimal number from a field's text; an empty field is no number.
function _svcNumber(value) {
  const s = value === null || value === undefined ? '' : String(value).trim();
  return s === '' ? NaN : Number(s);
}

export function submitServiceForm(form) {
  const mod = _svcModule();
  if (!mod || !form) return;
  const read = (name) => {
    const el = form.elements.namedItem(name);
    return el && typeof el.value === 'string' ? el.value : '';
  };
  const draft = {
    name: read('name'),
    code: read('code'),
    description: read('description'),
    category: read('category'),
    unitPrice: _svcNumber(read('unitPrice')),
    unit: read('unit'),
    vat: _svcNumber(read('vat')),
    currency: read('currency'),
  };
  const id = form.getAttribute('data-id');
  const result = id ? mod.updateService(state, id, draft) : mod.createService(state, draft);
  if (!result.ok) {
    _svcRefusal(result.errors);
    return;
  }
  state._svcEdit = null;
  saveState();
  render();
}

export function toggleServiceArchived(id) {
  const mod = _svcModule();
  const service = mod ? mod.getService(state, id) : null;
  if (!service) {
    render();
    return;
  }
  const result = mod.updateService(state, id, { ...service, archived: !service.archived });
  if (!result.ok) {
    _svcRefusal(result.errors);
    return;
  }
  saveState();
  render();
}

export function askDeleteService(id) {
  const mod = _svcModule();
  if (!mod || !mod.getService(state, id)) {
    render();
    return;
  }
  askConfirm({
    title: t('svc.confirm_delete'),
    confirmLabel: t('common.delete'),
    cancelLabel: t('common.cancel'),
    danger: true,
    onConfirm: () => {
      // Gone in the meantime (another window, a sync): nothing to record.
      if (!mod.getService(state, id)) {
        render();
        return;
      }
      _recordTombstone(id, 'services');
      mod.deleteService(state, id);
      saveState();
      render();
    },
  });
}
