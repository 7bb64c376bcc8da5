// The clients feature: the list, the form and the detail screen.

import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { renderClientDetail } from './client-detail.js';
import { renderClientForm } from './client-form.js';
import { renderClientsView } from './client-list.js';
import { findClient } from '../core/invoice-client.js';
import { fieldsChanged, registerUnsavedForm } from '../shell/unsaved.js';

// The client form shows a stored client, or the new one being created.
function _clientFormHasRecord() {
  const id = state.editingClientId;
  return Boolean(findClient(id)) || (id !== null && id !== undefined && id === state._newClientId);
}

registerFeature({
  id: 'clients',
  nav: { view: 'clients', label: 'nav.clients', order: 20 },
  views: {
    clients: {
      render: renderClientsView,
      enter() {
        state.clientSearch = '';
      },
    },
    'client-form': { render: renderClientForm, record: _clientFormHasRecord, shows: () => state.editingClientId, back: 'clients' },
    'client-detail': {
      render: renderClientDetail,
      record: () => Boolean(findClient(state.currentClientId)),
      shows: () => state.currentClientId,
      back: 'clients',
    },
  },
  // Leaving the client editor ends its editing, so that a change made in
  // another window is no longer held back for it.
  leave(to) {
    if (to === 'client-form') return;
    state.editingClientId = null;
    state._newClientId = null;
  },
  transient: {
    currentClientId: null,
    editingClientId: null,
    clientSearch: '',
    returnToInvoiceForm: false,
  },
  isDirty: () => Boolean(state.editingClientId),
});

// The client editor holds typed data while a field differs from what it was
// drawn with (the stored client, or the empty new one); leaving it asks.
registerUnsavedForm({
  id: 'client',
  unsaved: () => state.view === 'client-form' && fieldsChanged(document.getElementById('client-form')),
});
