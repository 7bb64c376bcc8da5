import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { renderCamtModal, renderCamtReading } from './camt-modal.js';

// Bank statement reconciliation: the camt.053 picker behind the buttons of
// the invoice list and the journal, and the reconciliation modal over the
// screen. The modal and the reading notice may hold the statement's data:
// they are dropped on lock and when another screen than the invoice list
// is opened.
registerFeature({
  id: 'bank-matching',
  leave(to) {
    if (to === 'invoices') return;
    state._camtModal = null;
    state._camtReading = null;
  },
  overlays: () => renderCamtReading() + renderCamtModal(),
  transient: {
    _camtModal: null,
    _camtReading: null,
  },
});
