// Keyboard shortcuts: the four actions with their default combinations, the
// user's own combinations in config.shortcuts, matching a key press, the
// labels shown for a combination, and capturing a new one.
//
// A combination is lower-case text of parts joined by "+": optional
// "shift", optional "alt", "mod" (Ctrl, or Cmd on a Mac) and one key.

import { _pageRender, _pageT, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { newInvoice } from '../invoices/drafts.js';
import { saveInvoice } from '../invoices/invoice-save.js';
import { screenMayLeave } from '../shell/render.js';
import { lockApp } from '../protection/locking.js';

const SHORTCUT_DEFAULTS = Object.freeze({
  newInvoice: 'mod+n',
  save: 'mod+s',
  lock: 'mod+l',
  search: 'mod+f',
});

// Keys that only modify others; pressed alone during a capture they are
// ignored.
const _SC_MODIFIER_KEYS = ['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'Fn', 'CapsLock'];

function _scKnown(name) {
  return typeof name === 'string' && Object.prototype.hasOwnProperty.call(SHORTCUT_DEFAULTS, name);
}

// The combination of an action: the user's own, else the default.
export function getShortcut(name) {
  if (!_scKnown(name)) return '';
  const own = state.config && state.config.shortcuts;
  if (own && typeof own === 'object' && typeof own[name] === 'string' && own[name] !== '') return own[name];
  return SHORTCUT_DEFAULTS[name];
}

// Whether a key event is the combination: Ctrl-or-Meta held exactly when
// "mod" is a part, Shift exactly with "shift", Alt exactly with "alt", and
// the key (case aside) equal to the last part.
export function shortcutMatches(combo, e) {
  if (typeof combo !== 'string' || combo === '' || !e || typeof e.key !== 'string') return false;
  const parts = combo.toLowerCase().split('+');
  const key = parts[parts.length - 1];
  if (!key) return false;
  if (Boolean(e.ctrlKey || e.metaKey) !== parts.includes('mod')) return false;
  if (Boolean(e.shiftKey) !== parts.includes('shift')) return false;
  if (Boolean(e.altKey) !== parts.includes('alt')) return false;
  return e.key.toLowerCase() === key;
}

function _scIsMac() {
  try {
    const nav = window.navigator || {};
    const platform = (nav.userAgentData && nav.userAgentData.platform) || nav.platform || '';
    return /mac|iphone|ipad/i.test(String(platform));
  } catch (_) {
    return false;
  }
}

// "Ctrl + Shift + N", or "Cmd + …" on a Mac.
export function shortcutLabel(combo) {
  if (typeof combo !== 'string' || combo === '') return '';
  const mac = _scIsMac();
  return combo
    .split('+')
    .map((part) => {
      const p = part.toLowerCase();
      if (p === 'mod') return mac ? 'Cmd' : 'Ctrl';
      if (p === 'shift') return 'Shift';
      if (p === 'alt') return 'Alt';
      return [...part].length === 1 ? part.toUpperCase() : part;
    })
    .join(' + ');
}

// ---- capturing a new combination

export function startShortcutCapture(name) {
  if (!_scKnown(name)) return;
  state._scCapture = name;
  _pageRender();
}

export function cancelShortcutCapture() {
  state._scCapture = null;
  _pageRender();
}

export function resetShortcuts() {
  if (state.config) delete state.config.shortcuts;
  state._scCapture = null;
  if (state.config) saveState();
  _pageToast(_pageT('help.sc_saved'), 'ok');
  _pageRender();
}

function _scStop(e) {
  e.preventDefault();
  e.stopPropagation();
}

// A key pressed while a combination is being captured.
function _scCaptureKey(e) {
  _scStop(e);
  const key = e.key;
  if (key === 'Escape') {
    cancelShortcutCapture();
    return;
  }
  if (typeof key !== 'string' || _SC_MODIFIER_KEYS.includes(key)) return;
  if (!(e.ctrlKey || e.metaKey) || !/^[\p{L}\p{Nd}]$/u.test(key)) {
    _pageToast(_pageT('help.sc_need_mod'), 'err');
    return;
  }
  const combo = (e.shiftKey ? 'shift+' : '') + (e.altKey ? 'alt+' : '') + 'mod+' + key.toLowerCase();
  const name = state._scCapture;
  const taken = Object.keys(SHORTCUT_DEFAULTS).some((other) => other !== name && getShortcut(other).toLowerCase() === combo);
  if (taken) {
    _pageToast(_pageT('help.sc_taken'), 'err');
    return;
  }
  state._scCapture = null;
  if (!state.config || !_scKnown(name)) {
    _pageRender();
    return;
  }
  const own = state.config.shortcuts && typeof state.config.shortcuts === 'object' ? state.config.shortcuts : {};
  state.config.shortcuts = { ...own, [name]: combo };
  saveState();
  _pageToast(_pageT('help.sc_saved'), 'ok');
  _pageRender();
}

function _scSave() {
  if (state.view === 'invoice-form') {
    saveInvoice();
    return;
  }
  const form = document.getElementById('cfg-form');
  if (!form) return;
  if (typeof form.requestSubmit === 'function') form.requestSubmit();
  else form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
}

// The document's key-down listener (capture phase).
function _onShortcutKeydown(e) {
  if (!e) return;
  if (state._scCapture) {
    _scCaptureKey(e);
    return;
  }
  const ready = !state.locked && !state._oldPinLock && Boolean(state.config);
  if (ready && shortcutMatches(getShortcut('newInvoice'), e)) {
    _scStop(e);
    // A new invoice takes the place of the screen, and of a draft in the form.
    if (screenMayLeave(null, newInvoice)) newInvoice();
    return;
  }
  if (ready && shortcutMatches(getShortcut('save'), e)) {
    _scStop(e);
    _scSave();
    return;
  }
  if (ready && shortcutMatches(getShortcut('search'), e)) {
    const box = document.getElementById('inv-search') || document.getElementById('client-search');
    if (!box) return;
    _scStop(e);
    box.focus();
    if (typeof box.select === 'function') box.select();
    return;
  }
  if (shortcutMatches(getShortcut('lock'), e)) {
    // With protection off the platform keeps its own meaning of the keys.
    if (!state.isEncrypted || state.locked) return;
    _scStop(e);
    lockApp();
  }
}

// Once per page, after the activity listeners of the inactivity lock: the
// shortcuts listen to every key press before the screens do.
export function bindShortcutKeys() {
  if (state._shortcutsBound) return;
  state._shortcutsBound = true;
  document.addEventListener(
    'keydown',
    (e) => {
      try {
        _onShortcutKeydown(e);
      } catch (err) {
        console.error('[shortcuts] failed', err);
      }
    },
    true,
  );
}
