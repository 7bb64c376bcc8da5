import { registerFeature } from '../core/features.js';
import { fieldsChanged, registerUnsavedForm } from '../shell/unsaved.js';
import { state } from '../core/state.js';
import { renderServiceImportModal } from './service-import.js';
import { _svcContext, _svcModule, renderServicesScreen } from './service-list.js';
import { _svcClosePicker, openServicePicker } from './service-picker.js';

// The catalogue feature: the list page with its form and its import, and the
// line picker that the invoice form opens.
registerFeature({
  id: 'services',
  nav: { view: 'services', label: 'nav.services', order: 50 },
  views: {
    services: {
      render: renderServicesScreen,
      // The form's service: its id, or none for a new one.
      shows: () => (state._svcEdit && typeof state._svcEdit === 'object' ? state._svcEdit.id : ''),
    },
  },
  // The form and the import belong to the list page, the picker to the
  // invoice form.
  leave(to) {
    if (to !== 'services') {
      state._svcEdit = null;
      state._svcImport = null;
    }
    if (to !== 'invoice-form') _svcClosePicker();
  },
  overlays() {
    if (state.view === 'services') return renderServiceImportModal();
    const mod = _svcModule();
    if (!mod || !state._svcPickerOpen || state.view !== 'invoice-form') return '';
    return mod.renderServicePicker(_svcContext());
  },
  transient: {
    _svcEdit: null,
    _svcImport: null,
    _svcPickerOpen: false,
    _svcPickQuery: '',
    _svcPickListH: null,
    _svcFilters: null,
  },
  // The form holds a service under edit: a reload would replace it.
  isDirty: () => Boolean(state._svcEdit),
  api: { openServicePicker },
});

// The service dialog holds typed data while a field differs from what it was
// drawn with; closing it or leaving the catalogue asks.
registerUnsavedForm({
  id: 'service',
  unsaved: () => state.view === 'services' && Boolean(state._svcEdit) && fieldsChanged(document.querySelector('form[data-form="service"]')),
  discard() {
    state._svcEdit = null;
  },
});
