import { featureApi } from '../core/features.js';
import { syncLog } from '../core/host-bridge.js';
import { init } from './start.js';
import { state } from '../core/state.js';
import { normalizeData } from '../core/vault-load.js';
import { saveState } from '../core/vault-save.js';
import { _saveQueued } from '../core/save-queue.js';
import { _wipeLocalDataForDesync } from '../core/local-wipe.js';
import { vaultStorage } from '../core/vault-storage.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { cryptoMod } from '../core/crypto-mod.js';

// The start of the page, once every module has run and published its
// names: publish the live objects and the module bridge for the feature
// modules, then start.
export function startPage() {
  // The seal feature's api is the docSeal object the modules use.
  window.docSeal = featureApi('seal');

  window.Tarnel = window.Tarnel || {};
  window.Tarnel._wipeLocalDataForDesync = _wipeLocalDataForDesync;
  window.Tarnel._app = {
    state,
    cryptoMod,
    vaultStorage,
    docSeal: window.docSeal,
    DeviceIdentity: window.DeviceIdentity,
    saveState: (opts) => saveState(opts),
    normalizeData: () => normalizeData(),
    wipeLocalData: () => _wipeLocalDataForDesync(),
    onSyncDisconnected(reason) {
      try {
        const key = reason === 'group_changed' ? 'sync.group_changed_safe' : 'sync.disconnected_preserved';
        toast(t(key), 'info');
      } catch (_) {
        /* a toast that fails must not stop the sync */
      }
      try {
        render();
      } catch (_) {
        /* nor a render */
      }
    },
    render() {
      try {
        render();
      } catch (_) {
        /* the module asked for a redraw; a failure is the render loop's to show */
      }
    },
    t: (key, vars) => t(key, vars),
    toast: (msg, kind) => toast(msg, kind),
    log: (msg) => syncLog(msg),
    // Saves asked for and not yet ended: the sync's work in slices reads a
    // record again when one came meanwhile. After the bridge's members, as
    // the one of this page's own.
    savesQueued: () => _saveQueued,
  };

  init();
}
