// The local wipe: what a device that leaves the sync network keeps of its
// data (nothing).

import { _coreState } from './helpers.js';
import { _pageRender } from './page-calls.js';
import { emptyVaultInto } from '../base/vault-schema.js';
import { DEFAULT_CONFIG } from './state.js';
import { normalizeData } from './vault-load.js';
import { saveState } from './vault-save.js';

// Empties this installation's data when it leaves the sync network: a new
// configuration, empty collections, no protection, no pending edits; then
// normalises, saves and draws again. Never throws.
export function _wipeLocalDataForDesync() {
  try {
    const st = _coreState();
    if (!st) return;
    emptyVaultInto(st);
    st.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
    st._syncSnap = null;
    st._syncChangedTwice = null;

    // Protection goes, as on a new installation.
    st.isEncrypted = false;
    st._dek = null;
    st._wraps = null;
    st.password = null;

    // Pending edits go.
    st._configDirty = false;
    st.draftInvoice = null;
    st.editingClientId = null;
    st._encSetup = null;
    st.view = 'invoices';

    normalizeData();
    Promise.resolve()
      .then(() => saveState())
      .catch((e) => console.error('[sync] wipe local failed', e));
    _pageRender();
  } catch (e) {
    console.error('[sync] wipe local failed', e);
  }
}
