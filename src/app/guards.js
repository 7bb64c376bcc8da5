// The guards that keep unsaved edits from being lost: two page-unload
// guards (the web view's own leave-page question on a reload or navigation)
// and the close guard of the main window, which asks with the in-app
// confirm modal while the company profile form, or another form with typed
// data (the invoice, a client, a service, a journal entry, the openings),
// holds unsaved changes.
//
// A guard never keeps a window from closing when it cannot ask.

import { _pageT } from '../core/page-calls.js';
import { t } from '../shell/i18n.js';
import { confirmDialog } from '../shell/modals.js';
import { _isPrintPreviewMode } from '../documents/print-preview.js';
import { state } from '../core/state.js';
import { askLeaveUnsaved, unsavedForms } from '../shell/unsaved.js';

// Waited before the close guard is registered, so that a window closed
// while its page is still starting closes at once.
const _CLOSE_GUARD_DELAY_MS = 200;

let _unloadGuardAInstalled = false;
let _closeGuardScheduled = false;

// The state, or null while it does not exist (the main script stopped
// before defining it).
function _guardState() {
  try {
    return state || null;
  } catch (_) {
    return null;
  }
}

// The profile form differs from the saved configuration, the invoice form
// holds an unsaved draft, or another form holds typed, unsaved data.
function _guardUnsaved(st) {
  return Boolean(st) && (st._configDirty === true || (st.view === 'invoice-form' && st._draftDirty === true) || unsavedForms().length > 0);
}

// Guard B, in every window: asks with the text of the unsaved settings.
function _unloadGuardB(ev) {
  try {
    const st = _guardState();
    if (!st || !_guardUnsaved(st)) return undefined;
    const text = _pageT('settings.unsaved_warn', 'Unsaved changes');
    ev.preventDefault();
    ev.returnValue = text;
    return text;
  } catch (_) {
    // A failing guard lets the page go.
    return undefined;
  }
}

// Guard A, installed by the start of the main window.
export function _installUnloadGuardA() {
  if (_unloadGuardAInstalled) return;
  _unloadGuardAInstalled = true;
  window.addEventListener('beforeunload', (ev) => {
    try {
      if (!_guardUnsaved(_guardState())) return;
      ev.preventDefault();
      ev.returnValue = '';
    } catch (_) {
      // A failing guard lets the page go.
    }
  });
}

// ---- the close guard

// A print-preview window (by its route, or by its label "print-preview-…")
// must keep closing by itself: a window with a close handler closes only
// when its page destroys it.
function _guardIsPrintPreview(win) {
  try {
    if (_isPrintPreviewMode()) return true;
  } catch (_) {
    // Decided by the label below.
  }
  return Boolean(win && typeof win.label === 'string' && win.label.startsWith('print-preview-'));
}

function _guardDestroy(win) {
  try {
    Promise.resolve(win.destroy()).catch((e) => console.error('[close-guard] destroy failed', e));
  } catch (e) {
    console.error('[close-guard] destroy failed', e);
  }
}

function _guardFailed(win, err) {
  console.error('[close-guard] fallo en el aviso; se cierra igualmente', err);
  _guardDestroy(win);
}

// One close request of the main window. The question is asked outside the
// render loop: a render redraws the profile form from the saved profile and
// would throw away the very changes it asks about.
function _onCloseRequested(ev, win) {
  try {
    const st = _guardState();
    // A locked window shows nothing but the lock screen: there is nothing
    // to ask about, and a question would stay unseen.
    if (!st || st.locked) return;
    const settings = st._configDirty === true;
    if (!settings && unsavedForms().length === 0) return;
    ev.preventDefault();
    if (!document.getElementById('modal-root')) {
      throw new Error('the confirm dialog is not available');
    }
    if (!settings) {
      askLeaveUnsaved(() => _guardDestroy(win), null, { danger: true });
      return;
    }
    confirmDialog(
      t('settings.unsaved_warn'),
      () => {
        try {
          st._configDirty = false;
          _guardDestroy(win);
        } catch (e) {
          _guardFailed(win, e);
        }
      },
      { title: t('settings.unsaved_title'), confirmLabel: t('settings.unsaved_continue'), danger: true },
    );
  } catch (e) {
    _guardFailed(win, e);
  }
}

async function _registerCloseGuard() {
  const shell = window.__SHELL__;
  const service = shell && shell.window;
  let win = null;
  try {
    win = service && typeof service.getCurrent === 'function' ? service.getCurrent() : null;
  } catch (_) {
    win = null;
  }
  if (_guardIsPrintPreview(win)) return;
  // Outside the host only the page-unload guards act.
  if (!win || typeof win.onCloseRequested !== 'function') return;
  try {
    await win.onCloseRequested((ev) => _onCloseRequested(ev, win));
  } catch (e) {
    console.warn('[close-guard] failed to attach', e);
  }
}

// Runs once, when the main script is loaded.
function attachShellCloseGuard() {
  if (_closeGuardScheduled) return;
  _closeGuardScheduled = true;
  setTimeout(() => {
    _registerCloseGuard().catch((e) => console.warn('[close-guard] failed to attach', e));
  }, _CLOSE_GUARD_DELAY_MS);
}

window.addEventListener('beforeunload', _unloadGuardB);
attachShellCloseGuard();
