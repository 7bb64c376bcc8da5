// The start of the page in a window: init() and the card shown when the
// start fails. The bootstrap module fills the module registry beside it.

import { _installUnloadGuardA } from './guards.js';
import { escapeHtml } from '../core/helpers.js';
import { _loadLastImportBackup } from '../core/import-undo.js';
import { _pageT, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { loadState } from '../core/vault-load.js';
import { _onExternalVaultChange, _saveCheckDataFolder } from '../core/vault-save.js';
import { render } from '../shell/render.js';
import { _installPrintKeyResponder, _isPrintPreviewMode, _runPrintPreviewMode } from '../documents/print-preview.js';
import { bindActivityListeners, resetInactivityTimer } from '../protection/lock.js';
import { holdForOldPin } from '../protection/old-pin.js';
import { bindShortcutKeys } from '../shortcuts/shortcuts.js';
import { TUTORIAL_STEPS } from '../onboarding/cards.js';
import { _runBatchExport } from '../documents/batch-export.js';
import { buildPrintDocument } from './print-documents.js';
import { _saveEnqueue } from '../core/save-queue.js';
import { _startLoaded, markStartLoaded } from '../core/start-state.js';

// Resolves once the frame that shows the first screen is painted (at once
// while nothing is drawn).
let _startPainted = Promise.resolve();

export async function init() {
  if (_isPrintPreviewMode()) {
    await _runPrintPreviewMode(buildPrintDocument, _runBatchExport);
    return;
  }
  _startMark('init');
  try {
    // The removal of stray temporary files waits for the first screen.
    const tidy = await loadState({ tidyLater: true });
    // A vault of an earlier version whose PIN lock is on opens on its screen.
    holdForOldPin();
    _startMark('loaded');
    markStartLoaded();
    try {
      _installPrintKeyResponder();
    } catch (_) {
      /* the print key responder is optional for the start */
    }
    // The undo of the last import (a button of the client list) is read
    // beside the first screen, which is drawn again when it brings one.
    const undoRead = _startReadUndo();
    window.addEventListener('storage', (ev) => {
      if (ev.key === 'tarnel-v2' || ev.key === 'tarnel-v2:rev') _onExternalVaultChange();
    });
    _installUnloadGuardA();
    _resumeTutorial();
    bindActivityListeners();
    bindShortcutKeys();
    render();
    _startMark('rendered');
    _startPainted = _startAfterPaint();
    // In the order of the saves: a save that starts meanwhile keeps its
    // temporary file.
    if (typeof tidy === 'function') _saveEnqueue(tidy);
    // A data folder that takes no file is said at once, not at the first save.
    _saveEnqueue(_saveCheckDataFolder);
    resetInactivityTimer();
    _startSayRestarted();
    window.addEventListener('tarnel-print-window-crashed', () => _pageToast(_pageT('crash.print_failed'), 'err'));
    if (state._autoRecovered) {
      state._autoRecovered = false;
      _pageToast(
        _pageT('recovery.auto_recovered', 'I dati sono stati recuperati da una copia di sicurezza interna. Fai un backup adesso, per precauzione.'),
        'warn',
      );
    }
    await undoRead;
    if (state._lastImportBackup) render();
  } catch (e) {
    console.error('[init] fatal', e);
    _showStartFailure(e);
  }
}

// Whether the start has drawn its first screen (nothing is drawn before
// the vault is loaded). The bootstrap module draws the screen again when
// its modules come after it, once that screen is painted.
export function _startScreenDrawn() {
  return _startLoaded;
}

export function _startFirstPaint() {
  return _startPainted;
}

// After the next painted frame: a frame callback runs just before the
// rendering update, and a message posted from it is handled after it. A
// window that paints nothing (hidden) waits a second at most.
const _START_PAINT_WAIT_MS = 1000;

function _startAfterPaint() {
  if (typeof requestAnimationFrame !== 'function' || typeof MessageChannel !== 'function') return Promise.resolve();
  return new Promise((resolve) => {
    setTimeout(resolve, _START_PAINT_WAIT_MS);
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve();
      ch.port2.postMessage(0);
    });
  });
}

// The host loads the page again, with this query, after the window's web
// process ended: the page says what happened, and the address loses the
// query (a reload by hand is no new crash).
function _startSayRestarted() {
  let params;
  try {
    params = new URLSearchParams(window.location.search);
  } catch (_) {
    return;
  }
  if (params.get('restarted') !== 'web-process') return;
  const text = _pageT('crash.reloaded');
  console.warn('[start] ' + text);
  _pageToast(text, 'warn');
  try {
    window.history.replaceState(null, '', window.location.pathname + window.location.hash);
  } catch (_) {
    // The address keeps its query; the message shows once per load anyway.
  }
}

// An unreadable undo snapshot does not stop the start.
async function _startReadUndo() {
  try {
    await _loadLastImportBackup();
  } catch (_) {
    /* the start goes on without the undo */
  }
}

// The steps of the start on the page's performance timeline, for the
// benchmarks: tarnel:init, tarnel:loaded, tarnel:rendered (tarnel:read and
// tarnel:parsed come from loading, tarnel:modules from the bootstrap module).
function _startMark(step) {
  try {
    performance.mark('tarnel:' + step);
  } catch (_) {
    /* no timeline: nothing to mark */
  }
}

// An interrupted tutorial comes back over the current view.
function _resumeTutorial() {
  const c = state.config;
  if (!c || typeof c.tutorialStep !== 'number' || c.tutorialCompleted || c.tutorialDismissed || state.locked) return;
  if (!TUTORIAL_STEPS[c.tutorialStep]) return;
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
  } catch (_) {
    /* nothing more can be shown */
  }
}
