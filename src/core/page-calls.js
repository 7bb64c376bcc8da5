// Calls from the core into the shell. The core is loaded before the shell
// and must work without it (a plain browser, the page still starting, a
// test of one module): the shell hands its translation, toast and render
// over when it loads, and until then these calls do nothing harmful.

const _pageHooks = { t: null, toast: null, render: null, confirm: null };

// Called by the shell at load with any of `t`, `toast`, `render` and
// `confirm`.
export function registerPageHooks(hooks) {
  for (const name of Object.keys(_pageHooks)) {
    if (hooks && hooks[name]) _pageHooks[name] = hooks[name];
  }
}

// The raw entry of `key` (a text, or a list such as the month names), or
// undefined before the shell's translation is there or when it fails.
export function _pageText(key) {
  if (!_pageHooks.t) return undefined;
  try {
    return _pageHooks.t(key);
  } catch (_) {
    return undefined;
  }
}

// The text of `key`; `fallback` (else the key) when there is no text for it.
export function _pageT(key, fallback) {
  const s = _pageText(key);
  if (typeof s === 'string' && s !== '' && (s !== key || fallback === undefined)) return s;
  return fallback === undefined ? key : fallback;
}

export function _pageToast(message, kind) {
  if (!_pageHooks.toast) return;
  try {
    _pageHooks.toast(message, kind);
  } catch (_) {
    // A toast is best effort.
  }
}

export function _pageRender() {
  if (!_pageHooks.render) return;
  try {
    _pageHooks.render();
  } catch (e) {
    console.error('Render error', e);
  }
}

// Asks a yes-or-no question in the shell's simple confirm dialog (message,
// action on yes, its options); without the shell no question can be asked.
export function _pageConfirm(message, onConfirm, options) {
  if (!_pageHooks.confirm) {
    console.warn('[page] the confirm dialog is not available');
    return;
  }
  _pageHooks.confirm(message, onConfirm, options);
}

// The host's file service when it can write text relative to the data
// folder, else null (a plain browser).
export function _hostFs() {
  const shell = window.__SHELL__;
  const fs = shell && shell.fs;
  if (!fs || typeof fs.writeTextFile !== 'function') return null;
  if (!fs.BaseDirectory || fs.BaseDirectory.AppData === undefined) return null;
  return fs;
}
