// The contact exchange (import wizard and export) and the undo of the last
// import, which every import of the page shares.

import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { renderClientsExport, startClientExport } from './client-export.js';
import { renderClientsImport, startClientImport } from './import-wizard.js';

registerFeature({
  id: 'contacts-transfer',
  views: {
    'clients-import': { render: renderClientsImport },
    'clients-export': { render: renderClientsExport },
  },
  // Leaving a wizard ends it; its next start begins anew.
  leave(to) {
    if (to !== 'clients-import') state._import = null;
    if (to !== 'clients-export') state._export = null;
  },
  transient: { _import: null, _export: null },
  // A file being applied must not meet a reload of the vault halfway.
  isDirty: () => Boolean(state._import && state._import.busy),
  api: { startClientImport, startClientExport },
});

registerFeature({
  id: 'import-undo',
  transient: { _undoConfirming: false },
});
