// The page's side of the host bridge: opening addresses with the system's
// handler, and the sync log in the data folder.

import { _hostFs } from './page-calls.js';

// ---- openExternal

// Opens an http, https, mailto or tel address with the system's handler; in a
// plain browser, or when the host fails, in a new browsing context. Never
// rejects; resolves true when the address was handed over, false when it
// could not be opened (the host's opener refused it, for instance with no
// mail program installed: the fallback has no system handler to reach
// inside the host), and nothing for an empty address. Callers that do not
// look at the result lose nothing.
export async function openExternal(url) {
  if (typeof url !== 'string' || url === '') return undefined;
  const shell = window.__SHELL__;
  let hostFailed = false;
  if (shell && shell.opener && typeof shell.opener.openUrl === 'function') {
    try {
      await shell.opener.openUrl(url);
      return true;
    } catch (e) {
      console.warn('[opener] plugin call failed, falling back to window.open:', e);
      hostFailed = true;
    }
  }
  try {
    window.open(url, '_blank', 'noopener');
  } catch (_) {
    return false;
  }
  return !hostFailed;
}

// ---- sync log

// sync-debug.log is cut back once this page has appended this many characters.
export const SYNC_LOG_MAX = 512 * 1024;
const _syncLogFile = 'sync-debug.log';
// Characters appended by this page since it loaded (reset by a prune), and
// whether a prune is under way.
const _syncLogState = { written: 0, pruning: false };

// Keeps the last half of the log from a line start, behind a notice line.
async function _syncLogPrune(fs, baseDir) {
  if (typeof fs.readTextFile !== 'function') return;
  _syncLogState.pruning = true;
  try {
    const text = await fs.readTextFile(_syncLogFile, { baseDir });
    if (text.length <= SYNC_LOG_MAX) {
      // Another window has cut it already.
      _syncLogState.written = text.length;
      return;
    }
    let kept = text.slice(text.length - Math.floor(SYNC_LOG_MAX / 2));
    const lf = kept.indexOf('\n');
    kept = lf < 0 ? '' : kept.slice(lf + 1);
    const notice = '[' + new Date().toISOString() + '] (registro podado: se conservan las últimas ' + Math.round(kept.length / 1024) + ' kB)\n';
    await fs.writeTextFile(_syncLogFile, notice + kept, { baseDir });
    _syncLogState.written = notice.length + kept.length;
  } finally {
    _syncLogState.pruning = false;
  }
}

// Writes one sync message to the console and, in the host, appends it to
// sync-debug.log. Never throws; the promise settles once the line (and any
// prune it started) is done, and never rejects.
export async function syncLog(message) {
  try {
    console.log('[sync]', message);
  } catch (_) {
    // The console is best effort too.
  }
  try {
    const fs = _hostFs();
    if (!fs) return;
    const baseDir = fs.BaseDirectory.AppData;
    const line = '[' + new Date().toISOString() + '] ' + message + '\n';
    _syncLogState.written += line.length;
    await fs.writeTextFile(_syncLogFile, line, { baseDir, append: true });
    if (_syncLogState.written >= SYNC_LOG_MAX && !_syncLogState.pruning) {
      await _syncLogPrune(fs, baseDir);
    }
  } catch (_) {
    // A log that cannot be written or cut is left as it is; a later line tries again.
  }
}
