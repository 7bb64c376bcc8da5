// End of the main script: everything above is defined. Publish the live
// objects and the module bridge for the feature modules, then start.
window.APP_VERSION = APP_VERSION;
window.state = state;
window.cryptoMod = cryptoMod;
window.vaultStorage = vaultStorage;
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
  saveState: () => saveState(),
  normalizeData: () => normalizeData(),
  wipeLocalData: () => _wipeLocalDataForDesync(),
  onSyncDisconnected(reason) {
    try {
      const key = reason === 'group_changed' ? 'sync.group_changed_safe' : 'sync.disconnected_preserved';
      toast(t(key), 'info');
    } catch (_) { /* a toast that fails must not stop the sync */ }
    try {
      render();
    } catch (_) { /* nor a render */ }
  },
  render() {
    try {
      render();
    } catch (_) { /* the module asked for a redraw; a failure is the render loop's to show */ }
  },
  t: (key) => t(key),
  toast: (msg, kind) => toast(msg, kind),
  log: (msg) => syncLog(msg),
};

init();
