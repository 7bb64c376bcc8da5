// The start of the page in a window: init() and the card shown when the
// start fails. The bootstrap module fills the module registry beside it.

// Set once the vault is loaded: a render asked for earlier (by a module,
// before init() is done) draws nothing, so no first-run screen flashes.
let _startLoaded = false;

async function init() {
  if (_isPrintPreviewMode()) {
    await _runPrintPreviewMode();
    return;
  }
  _startMark('init');
  try {
    await loadState();
    _startMark('loaded');
    _startLoaded = true;
    try {
      _installPrintKeyResponder();
    } catch (_) { /* the print key responder is optional for the start */ }
    // The undo of the last import (a button of the client list) is read
    // beside the first screen, which is drawn again when it brings one.
    const undoRead = _startReadUndo();
    window.addEventListener('storage', (ev) => {
      if (ev.key === 'tarnel-v2' || ev.key === 'tarnel-v2:rev') _onExternalVaultChange();
    });
    _installUnloadGuardA();
    _resumeTutorial();
    bindActivityListeners();
    render();
    _startMark('rendered');
    resetInactivityTimer();
    if (state._autoRecovered) {
      state._autoRecovered = false;
      _pageToast(_pageT('recovery.auto_recovered',
        'I dati sono stati recuperati da una copia di sicurezza interna. Fai un backup adesso, per precauzione.'), 'warn');
    }
    await undoRead;
    if (state._lastImportBackup) render();
  } catch (e) {
    console.error('[init] fatal', e);
    _showStartFailure(e);
  }
}

// An unreadable undo snapshot does not stop the start.
async function _startReadUndo() {
  try {
    await _loadLastImportBackup();
  } catch (_) { /* the start goes on without the undo */ }
}

// The steps of the start on the page's performance timeline, for the
// benchmarks: tarnel:init, tarnel:loaded, tarnel:rendered.
function _startMark(step) {
  try {
    performance.mark('tarnel:' + step);
  } catch (_) { /* no timeline: nothing to mark */ }
}

// An interrupted tutorial comes back over the current view.
function _resumeTutorial() {
  const c = state.config;
  if (!c || typeof c.tutorialStep !== 'number' || c.tutorialCompleted || c.tutorialDismissed || state.locked) return;
  const tutorial = featureApi('tutorial');
  if (!tutorial || !tutorial.TUTORIAL_STEPS[c.tutorialStep]) return;
  state._tutorial = { active: true, step: c.tutorialStep };
}

// The card that replaces the page when the start fails. English only: the
// translations may be what failed.
function _showStartFailure(err) {
  try {
    const app = document.getElementById('app');
    if (!app) return;
    const message = err && err.message ? err.message : String(err);
    app.innerHTML = `<div style="max-width:480px;margin:80px auto 0;padding:32px;font-family:system-ui,-apple-system,'Segoe UI',sans-serif;color:#0E0E0C;background:#F6F4EF;border:1px solid #d6d2c8;border-radius:8px">
<div style="font-size:18px">Tarnel</div>
<p style="font-size:14px;line-height:1.5">The app could not start correctly. Your data is still saved on this computer.</p>
<p style="font-size:13px;color:#6F6F6A">${escapeHtml(message)}</p>
<button type="button" onclick="location.reload()" style="background:#8B1538;color:#fff;border:0;border-radius:4px;padding:8px 16px;cursor:pointer">Reload</button>
</div>`;
  } catch (_) { /* nothing more can be shown */ }
}
