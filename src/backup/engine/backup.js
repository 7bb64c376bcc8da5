// Disk backups: while the program runs, the full-data backup is written into
// the folder `backups` of the data folder, and the 30 newest files are kept.
// Nothing here shows anything to the user; every failure goes to the console
// and the next cycle tries again.

const BACKUPS_DIR = 'backups';
export const DEFAULT_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const MAX_RETAINED = 30;
// The first cycle runs this long after the schedule starts.
const FIRST_RUN_MS = 5 * 60 * 1000;
const PRINT_ROUTE_PREFIX = '#print-preview/';
// The temporary file of a backup being written: "." + its name + ".tmp-" and
// eight base-36 characters.
const TEMP_RE = /^\..*\.tbk\.tmp-[0-9a-z]+$/i;
// A temporary file last written this long ago belongs to no write under way
// (a write and its rename take seconds): after a backup such files go.
export const STRAY_TEMP_AGE_MS = 10 * 60 * 1000;
// The temporary files this page is writing now.
const writing = new Set();

function hostFs() {
  const shell = window.__SHELL__;
  const fs = shell && shell.fs;
  if (!fs || typeof fs.writeTextFile !== 'function') return null;
  if (!fs.BaseDirectory || fs.BaseDirectory.AppData === undefined) return null;
  return fs;
}

function errorText(e) {
  return e && e.message ? String(e.message) : String(e);
}

// True when the host bridge offers the file service's text write.
export function isAvailable() {
  return hostFs() !== null;
}

const pad2 = (n) => String(n).padStart(2, '0');

// "tarnel-YYYYMMDD-HHMM.tbk" in local time: two backups of one minute share it.
export function backupFileName(date = new Date()) {
  const d = date;
  return `tarnel-${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}-${pad2(d.getHours())}${pad2(d.getMinutes())}.tbk`;
}

function randomSuffix() {
  const bytes = new Uint8Array(8);
  window.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

// The entries of the backups folder, or null when it cannot be read.
async function folderEntries(fs, base, what) {
  try {
    const entries = await fs.readDir(BACKUPS_DIR, base);
    return Array.isArray(entries) ? entries : [];
  } catch (e) {
    console.warn('[backup] ' + what + ' walk failed', e);
    return null;
  }
}

// Keeps the MAX_RETAINED newest backups by name; other files stay.
async function prune(fs, base, entries) {
  const names = entries
    .filter((e) => e && e.isFile && typeof e.name === 'string' && e.name.toLowerCase().endsWith('.tbk'))
    .map((e) => e.name)
    .sort()
    .reverse();
  for (const name of names.slice(MAX_RETAINED)) {
    try {
      await fs.remove(`${BACKUPS_DIR}/${name}`, base);
    } catch (e) {
      console.warn('[backup] prune failed for', name, e);
    }
  }
}

// The text of a temporary file: by the host's direct way for large texts
// where it has one, else through the bridge.
function writeTemp(fs, path, content, base) {
  if (typeof fs.writeLargeTextFile === 'function') return fs.writeLargeTextFile(path, content, base);
  return fs.writeTextFile(path, content, base);
}

// Whether a file was last written before `limit` (ms); false when the host
// cannot tell.
async function writtenBefore(fs, path, base, limit) {
  if (typeof fs.stat !== 'function') return false;
  try {
    const st = await fs.stat(path, base);
    const m = st ? st.mtime : null;
    const ms = m && typeof m.getTime === 'function' ? m.getTime() : typeof m === 'number' ? m : NaN;
    return Number.isFinite(ms) && ms < limit;
  } catch (_) {
    return false;
  }
}

// Removes the temporary files that interrupted backups left behind: never
// one this page is writing, nor one written in the last STRAY_TEMP_AGE_MS,
// which may be another backup under way.
async function removeStrayTemps(fs, base, entries) {
  const limit = Date.now() - STRAY_TEMP_AGE_MS;
  for (const e of entries) {
    if (!e || !e.isFile || typeof e.name !== 'string' || !TEMP_RE.test(e.name)) continue;
    const path = `${BACKUPS_DIR}/${e.name}`;
    if (writing.has(path) || !(await writtenBefore(fs, path, base, limit))) continue;
    try {
      await fs.remove(path, base);
    } catch (err) {
      console.warn('[backup] could not remove', e.name, err);
    }
  }
}

// What this page has learnt of the host once: the backups folder exists,
// and the data folder's path.
const known = { folder: false, dataDir: null };

async function ensureFolder(fs, base) {
  try {
    await fs.mkdir(BACKUPS_DIR, { ...base, recursive: true });
  } catch (e) {
    if (!/exist/i.test(errorText(e))) console.warn('[backup] mkdir failed:', e);
  }
  known.folder = true;
}

async function dataDirPath() {
  if (known.dataDir !== null) return known.dataDir;
  const shell = window.__SHELL__;
  const dir = shell.path && typeof shell.path.appDataDir === 'function' ? await shell.path.appDataDir() : '';
  known.dataDir = String(dir || '').replace(/\/+$/, '');
  return known.dataDir;
}

// Writes one backup file: first to a temporary file beside it, which a
// rename then moves into place, so that a full disk or a crash never leaves
// a cut file among the backups; then prunes, and removes the temporary
// files earlier writes left. Answers { ok: true, path } or { ok: false, error }.
export async function writeBackup(content) {
  const fs = hostFs();
  if (!fs) return { ok: false, error: 'shell-fs unavailable' };
  if (typeof content !== 'string' || content === '') return { ok: false, error: 'empty payload' };
  const base = { baseDir: fs.BaseDirectory.AppData };
  const rename = { oldPathBaseDir: fs.BaseDirectory.AppData, newPathBaseDir: fs.BaseDirectory.AppData };
  try {
    // The folder is made once in a page; should it have gone since, the
    // write fails and is tried again after making it.
    const hadFolder = known.folder;
    if (!hadFolder) await ensureFolder(fs, base);
    const name = backupFileName(new Date());
    const path = `${BACKUPS_DIR}/${name}`;
    const temp = `${BACKUPS_DIR}/.${name}.tmp-${randomSuffix()}`;
    writing.add(temp);
    try {
      try {
        await writeTemp(fs, temp, content, base);
      } catch (e) {
        if (!hadFolder) throw e;
        await ensureFolder(fs, base);
        await writeTemp(fs, temp, content, base);
      }
      await fs.rename(temp, path, rename);
    } catch (e) {
      try {
        await fs.remove(temp, base);
      } catch (_) {
        // Nothing was written.
      }
      throw e;
    } finally {
      writing.delete(temp);
    }
    // One listing serves both: the prune removes backups only, the sweep
    // temporary files only.
    const entries = await folderEntries(fs, base, 'prune');
    if (entries) {
      await prune(fs, base, entries);
      await removeStrayTemps(fs, base, entries);
    }
    return { ok: true, path: `${await dataDirPath()}/${path}` };
  } catch (e) {
    console.warn('[backup] write failed', e);
    return { ok: false, error: errorText(e) };
  }
}

function isPrintPreviewWindow() {
  try {
    return String(window.location.hash || '').startsWith(PRINT_ROUTE_PREFIX);
  } catch (_) {
    return false;
  }
}

let scheduled = false;

// Starts the disk backups of this page: a cycle 5 minutes after the call and
// one every `intervalMs` from the call on. Only the first call of a page
// counts; outside the host and in print-preview windows nothing runs.
// `getPayload` answers (or resolves to) the file's content, or null to skip.
export function scheduleAutoBackup(getPayload, options = {}) {
  if (scheduled) return;
  scheduled = true;
  if (!isAvailable() || isPrintPreviewWindow()) return;
  const ms = Number(options.intervalMs);
  const every = Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_INTERVAL_MS;
  const runOnce = async () => {
    try {
      const payload = await getPayload();
      if (!payload) return;
      const result = await writeBackup(payload);
      if (result.ok) console.log('[backup] wrote', result.path);
      else console.warn('[backup] failed:', result.error);
    } catch (e) {
      console.warn('[backup] runOnce threw', e);
    }
  };
  setTimeout(runOnce, FIRST_RUN_MS);
  setInterval(runOnce, every);
}

export default { DEFAULT_INTERVAL_MS, MAX_RETAINED, STRAY_TEMP_AGE_MS, isAvailable, writeBackup, scheduleAutoBackup, backupFileName };
