// Guarded calls into other parts of the page. The translation, toast and
// render of the shell, and the host's file service, may be missing (a plain
// browser, or the page still starting): these never throw.

// The text of `key`; `fallback` (else the key) when there is no text for it.
function _pageT(key, fallback) {
  if (typeof t === 'function') {
    try {
      const s = t(key);
      if (typeof s === 'string' && s !== '' && (s !== key || fallback === undefined)) return s;
    } catch (_) {
      // Fall back below.
    }
  }
  return fallback === undefined ? key : fallback;
}

function _pageToast(message, kind) {
  if (typeof toast !== 'function') return;
  try {
    toast(message, kind);
  } catch (_) {
    // A toast is best effort.
  }
}

function _pageRender() {
  if (typeof render !== 'function') return;
  try {
    render();
  } catch (e) {
    console.error('Render error', e);
  }
}

// The host's file service when it can write text relative to the data
// folder, else null (a plain browser).
function _hostFs() {
  const shell = window.__SHELL__;
  const fs = shell && shell.fs;
  if (!fs || typeof fs.writeTextFile !== 'function') return null;
  if (!fs.BaseDirectory || fs.BaseDirectory.AppData === undefined) return null;
  return fs;
}
