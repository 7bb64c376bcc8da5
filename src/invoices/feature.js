import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { registerUnsavedForm } from '../shell/unsaved.js';
import { _invFindDoc, invoiceDraftUnsaved } from './drafts.js';
import { _afterRenderInvoiceDetail, renderInvoiceDetail } from './invoice-detail.js';
import { refreshInvoiceTotals, renderInvoiceForm } from './invoice-form.js';
import { renderInvoicesView } from './invoice-list.js';
import { _invlPrepareList } from './invoice-list-model.js';

// The invoices feature: the list, the form and the detail screen.
registerFeature({
  id: 'invoices',
  nav: { view: 'invoices', label: 'nav.invoices', order: 10 },
  views: {
    invoices: {
      render: renderInvoicesView,
      prepare: _invlPrepareList,
      // The list opens unfiltered.
      enter() {
        state.invoiceFilter = 'all';
        state.invoiceSearch = '';
      },
    },
    'invoice-form': {
      render: renderInvoiceForm,
      after: refreshInvoiceTotals,
      record: () => Boolean(state.draftInvoice),
      shows: () => state.draftInvoice && state.draftInvoice.id,
      back: 'invoices',
    },
    'invoice-detail': {
      render: renderInvoiceDetail,
      after: _afterRenderInvoiceDetail,
      record: () => Boolean(_invFindDoc(state.currentInvoiceId)),
      shows: () => state.currentInvoiceId,
      back: 'invoices',
    },
  },
  transient: {
    draftInvoice: null,
    currentInvoiceId: null,
    currentReminderId: null,
    invoiceSearch: '',
    selectedIds: undefined,
    _visibleInvoiceIds: undefined,
    _draftDirty: undefined,
    _invLockOk: undefined,
    _moreMenu: undefined,
    _currentSeal: undefined,
  },
  // The open form holds the typing, saved or not.
  isDirty: () => state.view === 'invoice-form' || Boolean(state._draftDirty),
});

// Leaving the invoice form with typed edits asks first.
registerUnsavedForm({
  id: 'invoice',
  unsaved: invoiceDraftUnsaved,
  discard() {
    state._draftDirty = false;
  },
});
