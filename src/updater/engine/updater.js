// Update checks and installation through the host's updater service. The
// host checks, downloads, verifies the signature and installs; this module
// asks it, keeps the check stamps and tells the user how it goes.

export const DAY_MS = 86400000;
export const RETRY_BACKOFF_MS = [5 * 60000, 15 * 60000, 60 * 60000, 4 * 3600000, DAY_MS];
const STAMP_KEY = 'tarnel-v2:lastUpdateCheck';
const FAILS_KEY = 'tarnel-v2:updateFailCount';

const NETWORK_MARKS = ['network', 'failed to fetch', 'timeout', 'econnrefused', 'enotfound', 'etimedout', 'dns', 'connection', 'offline', '502', '503', '504'];
const READ_ONLY_MARKS = ['read-only', 'read only', 'readonly', 'os error 30', 'errno 30', 'erofs', 'operation not permitted', 'translocat'];
export const DOWNLOAD_PAGE = 'https://tarnel.brumhollow.ch/download';

const messageOf = (e) => (e && e.message ? e.message : String(e));
const hasAny = (text, marks) => {
  const lower = String(text || '').toLowerCase();
  return marks.some((m) => lower.includes(m));
};
export const isNetworkError = (msg) => hasAny(msg, NETWORK_MARKS);
export const isReadOnlyError = (msg) => hasAny(msg, READ_ONLY_MARKS);

// The reasons the host and this module give for a failed check or install
// stay as they are written (logs and the technical details show them); the
// user reads each as a text of the program's language. First match wins;
// the captured parts fill the text's placeholders.
const REASONS = [
  [/^network error: /, 'update.reason_network'],
  [/^updates are off in this build|^this build is updated by its store/, 'update.reason_off'],
  [/^an update is already being installed/, 'update.reason_busy'],
  [/^no such update: check again|^the update has not been downloaded/, 'update.reason_stale'],
  [/^the update server answered HTTP (\d+)/, 'update.reason_http', ['status']],
  [/^the update server offers no build for /, 'update.reason_no_build'],
  [
    /^the update server(?:'s answer is not a release manifest| names no valid version|'s build for .* lacks an https address or a signature)/,
    'update.reason_manifest',
  ],
  [/^the update's signed version (\S+) is not newer than (\S+)$/, 'update.reason_not_newer', ['version', 'current']],
  [/^the update(?: is signed | signature|'s signature)/, 'update.reason_signature'],
  [/^the program's folder .* is read-only/, 'update.readonly_macos'],
  [/^the update archive |^the update download is larger than its limit/, 'update.reason_archive'],
  [/^cannot (?:store the download|unpack the update|write the new program|make the new program executable|put the new program in place)/, 'update.reason_disk'],
  [
    /^updater plugin not exposed|^updater check returned an invalid resource id|^updater event Channel is not exposed|^unknown updater operation|^rid must be/,
    'update.reason_bridge',
  ],
  [/^the running version |^the update check could not start|^the signature check could not start|^update failed: /, 'update.reason_internal'],
];

// The key and placeholders of a reason; null for one this module does not know.
export function updateReasonKey(message) {
  const text = String(message === null || message === undefined ? '' : message);
  for (const [pattern, key, names] of REASONS) {
    const m = text.match(pattern);
    if (!m) continue;
    const vars = {};
    (names || []).forEach((name, i) => {
      vars[name] = m[i + 1];
    });
    return { key, vars };
  }
  return null;
}

// A reason as the user reads it; one not known stays as it was given.
export function updateReasonText(message, t) {
  const known = updateReasonKey(message);
  if (!known || typeof t !== 'function') return String(message === null || message === undefined ? '' : message);
  return t(known.key, known.vars);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function storage() {
  try {
    return window.localStorage;
  } catch (_) {
    return null;
  }
}
function readNumber(key) {
  const s = storage();
  const raw = s ? s.getItem(key) : null;
  if (raw === null || raw === undefined || raw === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}
function write(key, value) {
  const s = storage();
  if (!s) return;
  try {
    if (value === null) s.removeItem(key);
    else s.setItem(key, String(value));
  } catch (_) {
    /* a full storage only loses the stamp */
  }
}

function shell() {
  return typeof window !== 'undefined' ? window.__SHELL__ : undefined;
}
function invokeFn() {
  const s = shell();
  if (s && s.core && typeof s.core.invoke === 'function') return s.core.invoke;
  const ipc = typeof window !== 'undefined' ? window.__SHELL_IPC__ : undefined;
  if (s && ipc && typeof ipc.invoke === 'function') return ipc.invoke;
  return null;
}

export function isShellHost() {
  return Boolean(shell()) && invokeFn() !== null;
}

export function diagnoseShell() {
  if (typeof window === 'undefined') return { window: false };
  const s = window.__SHELL__;
  return {
    hasGlobal: Boolean(s),
    hasCore: Boolean(s && s.core && typeof s.core.invoke === 'function'),
    hasApp: Boolean(s && s.app),
    hasUpdater: Boolean(s && s.updater),
    hasUpdaterCheck: Boolean(s && s.updater && typeof s.updater.check === 'function'),
    hasProcess: Boolean(s && s.process),
    hasIpc: Boolean(window.__SHELL_IPC__ && typeof window.__SHELL_IPC__.invoke === 'function'),
    keys: s ? Object.keys(s) : [],
  };
}

export async function getAppVersion() {
  if (!isShellHost()) return null;
  try {
    const s = shell();
    if (s.app && typeof s.app.getVersion === 'function') return (await s.app.getVersion()) || null;
    const invoke = invokeFn();
    if (invoke) return (await invoke('app.version')) || null;
    return null;
  } catch (e) {
    console.warn('[updater] getVersion failed', e);
    return null;
  }
}

export function lastCheckedAt() {
  return readNumber(STAMP_KEY);
}

export function shouldAutoCheckToday() {
  const stamp = readNumber(STAMP_KEY);
  if (stamp === null) return true;
  const fails = readNumber(FAILS_KEY) || 0;
  const interval = fails === 0 ? DAY_MS : RETRY_BACKOFF_MS[Math.min(fails - 1, 4)];
  return Date.now() - stamp > interval;
}

// The host's answer to a check, as an update handle or null.
async function askHost() {
  const s = shell();
  if (s && s.updater && typeof s.updater.check === 'function') {
    return (await s.updater.check()) || null;
  }
  const invoke = invokeFn();
  if (invoke) {
    const r = await invoke('updater.check');
    if (!r || r.available === false) return null;
    if (!Number.isInteger(r.rid)) throw new Error('updater check returned an invalid resource id');
    const Channel = s && s.core && s.core.Channel;
    if (typeof Channel !== 'function') throw new Error('updater event Channel is not exposed on __SHELL__.core');
    return {
      available: true,
      version: r.version,
      currentVersion: r.currentVersion,
      body: r.body,
      date: r.date,
      downloadAndInstall(onEvent) {
        const channel = new Channel(onEvent);
        channel.onmessage = onEvent;
        return invoke('updater.download_and_install', { rid: r.rid, onEvent: channel });
      },
    };
  }
  throw new Error('updater plugin not exposed. diagnoseShell()=' + JSON.stringify(diagnoseShell()));
}

const noop = () => {};
const keyOnly = (k) => k;

export async function checkForUpdates(options = {}) {
  const silent = Boolean(options.silent);
  const toast = typeof options.toast === 'function' ? options.toast : noop;
  const t = typeof options.t === 'function' ? options.t : keyOnly;
  if (window.__TARNEL_STORE_BUILD__ === true) return { status: 'store_managed' };
  if (!isShellHost()) {
    if (!silent) toast(t('update.not_in_shell'), 'err');
    return { status: 'not_in_shell' };
  }
  if (!silent) toast(t('update.checking'));
  let update;
  try {
    update = await askHost();
  } catch (e) {
    const message = messageOf(e);
    console.warn('[updater] check failed', e);
    const network = isNetworkError(message);
    if (network) write(FAILS_KEY, (readNumber(FAILS_KEY) || 0) + 1);
    write(STAMP_KEY, Date.now());
    if (!silent) toast(t('update.check_failed') + ': ' + updateReasonText(message, t), 'err');
    return { status: 'error', error: message, isNetwork: network };
  }
  write(FAILS_KEY, null);
  write(STAMP_KEY, Date.now());
  if (!update) {
    if (!silent) toast(t('update.up_to_date'), 'ok');
    return { status: 'up_to_date' };
  }
  if (silent) return { status: 'available', version: update.version, body: update.body, update };
  if (typeof options.askConfirm === 'function') {
    let yes = false;
    try {
      yes = await options.askConfirm({ version: update.version, body: update.body });
    } catch (_) {
      yes = false;
    }
    if (!yes) return { status: 'declined', version: update.version };
  }
  return installUpdate(update, { toast, t });
}

export async function installUpdate(update, options = {}) {
  const toast = typeof options.toast === 'function' ? options.toast : noop;
  const t = typeof options.t === 'function' ? options.t : keyOnly;
  if (!update || typeof update.downloadAndInstall !== 'function') {
    toast(t('update.install_failed') + ': invalid update handle', 'err');
    return { status: 'install_error', error: 'invalid update handle' };
  }
  toast(t('update.installing_close'), 'ok');
  await sleep(1200);
  let total = 0;
  let received = 0;
  try {
    await update.downloadAndInstall((ev) => {
      if (!ev) return;
      if (ev.event === 'Started') {
        total = (ev.data && ev.data.contentLength) || 0;
        toast(t('update.downloading') + '…');
      } else if (ev.event === 'Progress') {
        received += (ev.data && ev.data.chunkLength) || 0;
        if (total > 0) {
          const pct = Math.floor((received / total) * 100);
          if (pct % 10 === 0) toast(t('update.downloading') + ' ' + pct + '%');
        }
      } else if (ev.event === 'Finished') {
        toast(t('update.installing'));
      }
    });
    const s = shell();
    if (s && s.process && typeof s.process.relaunch === 'function') await s.process.relaunch();
    return { status: 'installed', version: update.version };
  } catch (e) {
    const message = messageOf(e);
    console.warn('[updater] install failed', e);
    if (isReadOnlyError(message)) {
      toast(t('update.readonly_macos'), 'err');
      try {
        const s = shell();
        if (s && s.opener && typeof s.opener.openUrl === 'function') {
          Promise.resolve(s.opener.openUrl(DOWNLOAD_PAGE)).catch(noop);
        }
      } catch (_) {
        /* the toast has said it */
      }
      return { status: 'install_error', error: message, readOnly: true };
    }
    toast(t('update.install_failed') + ': ' + updateReasonText(message, t), 'err');
    return { status: 'install_error', error: message };
  }
}

// The window this page runs in, as the host labels it; '' when unknown.
function windowLabel() {
  try {
    const s = shell();
    const w = s && s.window && typeof s.window.getCurrent === 'function' ? s.window.getCurrent() : null;
    return w && typeof w.label === 'string' ? w.label : '';
  } catch (_) {
    return '';
  }
}

let _scheduled = false;
// How long after the page's start the main window's automatic check runs.
export const AUTO_CHECK_DELAY_MS = 3000;

export function scheduleAutoCheck(options = {}) {
  if (_scheduled) return;
  _scheduled = true;
  const disabled = () => window.__TARNEL_UPDATER_DISABLED__ === true;
  if (disabled()) {
    console.info('[updater] auto-check disabled by user preference');
    return;
  }
  // Only the main window may check: a refused check elsewhere would stamp
  // the day's check away.
  const label = windowLabel();
  if (label && label !== 'main') return;
  setTimeout(async () => {
    let found = false;
    for (let i = 0; i < 20; i++) {
      if (isShellHost()) {
        found = true;
        break;
      }
      if (i < 19) await sleep(500);
    }
    if (!found) {
      console.warn('[updater] shell global never appeared — skipping auto-check');
      return;
    }
    if (disabled()) {
      console.info('[updater] auto-check disabled by user preference');
      return;
    }
    if (!shouldAutoCheckToday()) {
      console.info('[updater] auto-check throttled (already checked today)');
      return;
    }
    try {
      const result = await checkForUpdates({ silent: true, toast: options.toast, t: options.t });
      if (result.status === 'available' && typeof options.onAvailable === 'function') {
        try {
          options.onAvailable(result);
        } catch (e) {
          console.warn('[updater] onAvailable threw', e);
        }
      }
    } catch (e) {
      console.warn('[updater] auto-check error', e);
    }
  }, AUTO_CHECK_DELAY_MS);
}

export default {
  AUTO_CHECK_DELAY_MS,
  isShellHost,
  diagnoseShell,
  getAppVersion,
  lastCheckedAt,
  shouldAutoCheckToday,
  checkForUpdates,
  installUpdate,
  scheduleAutoCheck,
  updateReasonKey,
  updateReasonText,
};
