// Where the vault lives: vault.json in the data folder with the previous
// generation beside it as vault.json.bak, mirrored in local storage under
// "tarnel-v2". In a plain browser the mirror is the only copy.
//
// Nothing here may lose data: every write goes to its own temporary file that
// a rename moves into place, a failed file write is never quietly replaced by
// the mirror, a read error is never taken for "no data", and damaged or
// divergent copies are set aside, never overwritten.

import { _hostFs } from './page-calls.js';
import { STORAGE_KEY, state } from './state.js';
import { cryptoMod } from './crypto-mod.js';

export const _VAULT_FILE = 'vault.json';
const _VAULT_BAK = 'vault.json.bak';
export const _VAULT_CORRUPT = 'vault.corrupt.json';
const _VAULT_DIVERGENT = 'vault.divergente.json';
// A mirror written this much later than the file's modification time is kept
// aside as divergent.
const _VAULT_DIVERGENT_MS = 5000;

// The local-storage key of the vault mirror, or of one of its companions
// ("tarnel-v2:" + suffix).
export function _vaultKey(suffix) {
  const base = STORAGE_KEY || 'tarnel-v2';
  return suffix ? base + ':' + suffix : base;
}

export function _vaultBase(fs) {
  return { baseDir: fs.BaseDirectory.AppData };
}

export function _vaultRenameOpts(fs) {
  const base = fs.BaseDirectory.AppData;
  return { oldPathBaseDir: base, newPathBaseDir: base };
}

// Temporary files of writes in progress (the host's own link names too, and
// the import-undo record's), and the quarantined copies of damaged vaults.
const _VAULT_TEMP_RE = /^(vault\.[a-z0-9.-]*\.(tmp|link)|_last_import_undo\.json\.tmp)-[0-9a-z]+$/;
const _VAULT_QUARANTINE_RE = /^vault\.corrupt(-[0-9a-z-]+)?\.json$/;

// The value of "tarnel-v2:rev" for a write: the time, but always a new value,
// so that two writes in one millisecond still tell the other windows.
function _vaultNextRev() {
  const last = Number(storage.get(_vaultKey('rev')) || 0);
  const now = Date.now();
  return Number.isFinite(last) && last >= now ? last + 1 : now;
}

// A file's modification time in ms, NaN when the host cannot tell.
async function _vaultMtime(fs, path) {
  if (typeof fs.stat !== 'function') return NaN;
  try {
    const st = await fs.stat(path, _vaultBase(fs));
    const m = st ? st.mtime : null;
    return m && typeof m.getTime === 'function' ? m.getTime() : typeof m === 'number' ? m : NaN;
  } catch (_) {
    return NaN;
  }
}

// Whether a file exists, through the host; false when the host cannot tell
// (callers that must not mistake an error for "missing" catch it themselves).
export async function _vaultExists(fs, path) {
  if (typeof fs.exists !== 'function') throw new Error('the file service cannot test for files');
  return Boolean(await fs.exists(path, _vaultBase(fs)));
}

// Writes the text of a save to its temporary file: by the host's direct way
// for large texts where it has one, else through the bridge.
export function _vaultWriteTemp(fs, name, text) {
  if (typeof fs.writeLargeTextFile === 'function') return fs.writeLargeTextFile(name, text, _vaultBase(fs));
  return fs.writeTextFile(name, text, _vaultBase(fs));
}

// Writes a large text of the data folder whole or not at all: to a
// temporary file beside it, by the host's direct way where it has one, which
// a rename then moves over the old file. A failure leaves the old file as it
// was and removes the temporary file; a kill in between leaves the
// temporary file, which the next start removes.
export async function _vaultWriteWhole(fs, name, text) {
  if (typeof fs.rename !== 'function') {
    await fs.writeTextFile(name, text, _vaultBase(fs));
    return;
  }
  const tmp = name + '.tmp-' + _vaultRandom8();
  try {
    await _vaultWriteTemp(fs, tmp, text);
    await fs.rename(tmp, name, _vaultRenameOpts(fs));
  } catch (e) {
    try {
      if (typeof fs.remove === 'function') await fs.remove(tmp, _vaultBase(fs));
    } catch (_) {
      // Nothing was written.
    }
    throw e;
  }
}

// Removes a temporary file of a failed write; one that was never made, or
// that cannot be removed, is left (the next start removes leftovers).
async function _vaultRemoveQuietly(fs, name) {
  try {
    if (typeof fs.remove === 'function' && (await _vaultExists(fs, name))) await fs.remove(name, _vaultBase(fs));
  } catch (_) {
    // Left for the next start.
  }
}

// Reads vault.json or vault.json.bak: by the host's direct way for large
// texts where it has one, else through the bridge.
export function _vaultReadFile(fs, name) {
  if (typeof fs.readLargeTextFile === 'function') return fs.readLargeTextFile(name, _vaultBase(fs));
  return fs.readTextFile(name, _vaultBase(fs));
}

// Eight random base-36 characters for a temporary file name.
export function _vaultRandom8() {
  const digits = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = new Uint8Array(8);
  try {
    window.crypto.getRandomValues(bytes);
  } catch (_) {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  let out = '';
  for (const b of bytes) out += digits[b % 36];
  return out;
}

// Whether a text is an encrypted envelope. Asks the crypto module; when it
// cannot answer, the envelope mark itself decides, so that an envelope is never taken for a
// plain vault. A text that holds neither the mark's key "__enc" nor any
// \u escape (the only way to spell that key otherwise) has no such key,
// so it is no envelope: a plain vault of megabytes is told apart without
// parsing it.
//
// The last two texts found to be envelopes are remembered: a save asks about
// the envelope it made and about the one on disk, both megabytes that are
// otherwise parsed whole each time.
const _vaultKnownEnvelopes = [];
export function _vaultIsEnvelope(text) {
  if (typeof text !== 'string' || text === '') return false;
  if (_vaultKnownEnvelopes.includes(text)) return true;
  if (!text.includes('"__enc"') && !text.includes('\\u')) return false;
  let envelope = false;
  try {
    envelope = Boolean(cryptoMod.isEncrypted(text));
  } catch (_) {
    // Fall back to the mark.
    try {
      const o = JSON.parse(text);
      envelope = Boolean(o) && typeof o === 'object' && o.__enc === 1;
    } catch (_) {
      envelope = false;
    }
  }
  if (envelope) {
    _vaultKnownEnvelopes.unshift(text);
    _vaultKnownEnvelopes.length = Math.min(_vaultKnownEnvelopes.length, 2);
  }
  return envelope;
}

// Local storage that never raises.
export const storage = {
  get(key) {
    try {
      const v = window.localStorage.getItem(key);
      return typeof v === 'string' ? v : null;
    } catch (_) {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
      return true;
    } catch (e) {
      console.warn('storage.set failed', key, e);
      return false;
    }
  },
  remove(key) {
    try {
      window.localStorage.removeItem(key);
      return true;
    } catch (_) {
      return false;
    }
  },
};

export const vaultStorage = {
  // The file has been read or written in this page: from now on a failed file
  // write is a failure, never a fall-back to local storage.
  _diskMode: false,
  // vault.json exists but could not be read, or was empty.
  _readError: false,
  // The last vault text read or written.
  _cache: null,
  // The data folder has been created in this page.
  _dirEnsured: false,
  // An unreadable vault.json has been set aside by this page.
  _quarantined: false,
  // vault.json was read whole or written by this page.
  _onDisk: false,
  // vault.json was read as empty text. Rotating it into vault.json.bak would
  // replace the previous generation, possibly the only good copy, with nothing.
  _primaryEmpty: false,
  // vault.json was read but its text is damaged (it does not parse): it is
  // set aside as vault.corrupt.json and must not become vault.json.bak.
  _primaryDamaged: false,
  // The host's error text of the last failed file write, null after a
  // successful one.
  _lastError: null,

  available() {
    return _hostFs() !== null;
  },

  // The host does not create the data folder by itself.
  async _ensureDir() {
    if (this._dirEnsured) return;
    const fs = _hostFs();
    if (!fs || typeof fs.mkdir !== 'function') return;
    const opts = { ..._vaultBase(fs), recursive: true };
    try {
      await fs.mkdir('', opts);
      this._dirEnsured = true;
      return;
    } catch (_) {
      // Some hosts refuse the folder itself; its subfolder creates it too.
    }
    try {
      await fs.mkdir('backups', opts);
      this._dirEnsured = true;
    } catch (_) {
      // The write that follows reports the failure.
    }
  },

  async read() {
    this._readError = false;
    this._primaryEmpty = false;
    this._primaryDamaged = false;
    this._onDisk = false;
    const fs = _hostFs();
    if (fs) {
      let exists = false;
      try {
        exists = await _vaultExists(fs, _VAULT_FILE);
        if (exists) {
          const text = await _vaultReadFile(fs, _VAULT_FILE);
          if (typeof text === 'string' && text !== '') {
            this._diskMode = true;
            this._onDisk = true;
            this._cache = text;
            this._checkDivergentMirror(fs, text).catch(() => {});
            return text;
          }
          // An interrupted write.
          this._readError = true;
          this._primaryEmpty = true;
        }
      } catch (e) {
        console.error('[vault] read failed', e);
        this._readError = true;
      }
      // Bytes that cannot be read are set aside before a save could replace
      // them or push them into the previous generation.
      if (exists && this._readError && !this._primaryEmpty && !this._quarantined) {
        this._quarantined = true;
        await this._quarantineUnreadable(fs);
      }
    }
    const mirror = storage.get(_vaultKey());
    const bak = fs ? await this._readPrevious(fs) : null;
    if (mirror && !(bak && this._previousIsNewer(bak))) {
      this._cache = mirror;
      return mirror;
    }
    if (bak) {
      console.warn('[vault] vault.json unavailable; using the previous generation vault.json.bak');
      this._diskMode = true;
      this._cache = bak.text;
      state._autoRecovered = true;
      return bak.text;
    }
    return null;
  },

  // vault.json.bak with its modification time (NaN when the host cannot tell),
  // or null when there is none or it cannot be read.
  async _readPrevious(fs) {
    try {
      if (!(await _vaultExists(fs, _VAULT_BAK))) return null;
      const text = await _vaultReadFile(fs, _VAULT_BAK);
      if (typeof text !== 'string' || text === '') return null;
      return { text, mtime: await _vaultMtime(fs, _VAULT_BAK) };
    } catch (_) {
      return null;
    }
  },

  // Whether the previous generation on disk is newer than the mirror. Local
  // storage reaches the disk lazily: after a crash the mirror may be several
  // saves older than vault.json.bak. Without times to compare, the mirror
  // (which is written after every file write) is taken.
  _previousIsNewer(bak) {
    const mirror = storage.get(_vaultKey());
    if (!mirror) return true;
    if (mirror === bak.text) return false;
    const at = Number(storage.get(_vaultKey('mirrorAt')) || NaN);
    if (!Number.isFinite(bak.mtime)) return false;
    if (!Number.isFinite(at)) return true;
    return bak.mtime >= at;
  },

  // Keeps the unreadable vault.json under a name of its own, without reading
  // it: a second name for the same bytes where the host can make one, else a
  // rename (the next save then writes a new vault.json).
  async _quarantineUnreadable(fs) {
    const target = 'vault.corrupt-' + Date.now() + '-' + _vaultRandom8().slice(0, 4) + '.json';
    try {
      if (typeof fs.link === 'function') {
        await fs.link(_VAULT_FILE, target, _vaultRenameOpts(fs));
      } else if (typeof fs.rename === 'function') {
        await fs.rename(_VAULT_FILE, target, _vaultRenameOpts(fs));
      } else {
        return;
      }
      console.warn('[vault] vault.json cannot be read; kept as ' + target);
    } catch (e) {
      console.error('[vault] quarantine failed', e);
    }
  },

  // A mirror that differs from the file and was written clearly after it is
  // kept as vault.divergente.json; the file stays the copy in use.
  async _checkDivergentMirror(fs, fileText) {
    const mirror = storage.get(_vaultKey());
    if (!mirror || mirror === fileText) return;
    const atText = storage.get(_vaultKey('mirrorAt'));
    if (!atText) return;
    const at = Number(atText);
    if (!Number.isFinite(at)) return;
    const mtime = await _vaultMtime(fs, _VAULT_FILE);
    if (!Number.isFinite(mtime)) return;
    if (at - mtime > _VAULT_DIVERGENT_MS) {
      await _vaultWriteWhole(fs, _VAULT_DIVERGENT, mirror);
      console.warn('[vault] the local-storage mirror is newer than vault.json and differs; kept as vault.divergente.json');
    }
  },

  // Other copies to try when the primary text does not parse or decrypt,
  // the newer of the mirror and the previous generation first.
  async readCandidates(excludeTxt) {
    const out = [];
    const mirror = storage.get(_vaultKey());
    if (mirror && mirror !== excludeTxt) out.push({ src: 'specchio', content: mirror });
    const fs = _hostFs();
    if (fs) {
      const bak = await this._readPrevious(fs);
      if (bak && bak.text !== excludeTxt && !out.some((c) => c.content === bak.text)) {
        const c = { src: '.bak', content: bak.text };
        if (out.length && this._previousIsNewer(bak)) out.unshift(c);
        else out.push(c);
      }
    }
    return out;
  },

  // The other copies, or none where they cannot be read.
  async readCandidatesOrNone(excludeTxt) {
    try {
      return await this.readCandidates(excludeTxt);
    } catch (_) {
      return [];
    }
  },

  async quarantine(content) {
    try {
      const fs = _hostFs();
      if (!content || !fs) return;
      await this._ensureDir();
      await _vaultWriteWhole(fs, _VAULT_CORRUPT, content);
    } catch (e) {
      console.error('[vault] quarantine failed', e);
    }
  },

  // Makes the generation on disk the previous one, vault.json.bak, before the
  // new text takes its place; vault.json itself never moves, so a crash at
  // any point leaves a whole vault.json. The first encrypted text also goes
  // to vault.json.bak: the plain vault it replaces must not stay on disk.
  // An unreadable or empty primary is not kept: it holds nothing usable, and
  // the previous generation it would replace may be the only good copy.
  async _keepPreviousGeneration(fs, tmp, value) {
    // The rename of the new text into vault.json, next in the same folder,
    // makes this entry durable with its own: the host need not sync the
    // folder for it.
    const opts = { ..._vaultRenameOpts(fs), deferSync: true };
    // The text on disk first: after the first encrypted save it is an
    // envelope, and the new envelope need not be parsed once more.
    if (!_vaultIsEnvelope(this._cache) && _vaultIsEnvelope(value)) {
      await this._linkOrCopy(fs, tmp, value, opts);
      return;
    }
    if (this._readError || this._primaryDamaged) return;
    // Once this page has read or written vault.json, it is there (the link
    // says otherwise if another window removed it): no question to the host
    // before each save.
    if (!this._onDisk && !(await _vaultExists(fs, _VAULT_FILE))) return;
    try {
      await this._linkOrCopy(fs, _VAULT_FILE, null, opts);
    } catch (e) {
      if (this._onDisk && !(await _vaultExists(fs, _VAULT_FILE))) return;
      throw e;
    }
  },

  // vault.json.bak becomes the content of `from`, in one step: a second name
  // for the file where the host can make one, else a copy through a
  // temporary file of its own.
  async _linkOrCopy(fs, from, text, opts) {
    if (typeof fs.link === 'function') {
      await fs.link(from, _VAULT_BAK, opts);
      return;
    }
    const content = text !== null ? text : await fs.readTextFile(from, _vaultBase(fs));
    if (typeof content !== 'string' || content === '') return;
    const tmp = _VAULT_BAK + '.tmp-' + _vaultRandom8();
    try {
      await _vaultWriteTemp(fs, tmp, content);
      await fs.rename(tmp, _VAULT_BAK, opts);
    } catch (e) {
      await _vaultRemoveQuietly(fs, tmp);
      throw e;
    }
  },

  async write(value) {
    const fs = _hostFs();
    if (fs) {
      for (let attempt = 1; attempt <= 2; attempt++) {
        const tmp = _VAULT_FILE + '.tmp-' + _vaultRandom8();
        let renamed = false;
        try {
          // A fresh installation has no data folder yet.
          if (attempt === 2) await this._ensureDir();
          await _vaultWriteTemp(fs, tmp, value);
          if (typeof fs.rename === 'function') {
            try {
              await this._keepPreviousGeneration(fs, tmp, value);
            } catch (e) {
              console.warn('[vault] could not keep the previous generation', e);
            }
            await fs.rename(tmp, _VAULT_FILE, _vaultRenameOpts(fs));
            renamed = true;
          } else {
            await fs.writeTextFile(_VAULT_FILE, value, _vaultBase(fs));
            try {
              if (typeof fs.remove === 'function') await fs.remove(tmp, _vaultBase(fs));
            } catch (_) {
              // A stray temporary file is harmless.
            }
          }
          this._diskMode = true;
          this._onDisk = typeof fs.rename === 'function';
          this._cache = value;
          this._readError = false;
          this._primaryEmpty = false;
          this._primaryDamaged = false;
          this._lastError = null;
          storage.set(_vaultKey('rev'), String(_vaultNextRev()));
          if (storage.set(_vaultKey(), value)) {
            storage.set(_vaultKey('mirrorAt'), String(Date.now()));
            storage.remove(_vaultKey('ondisk'));
          } else {
            // The file alone holds the data; a stale mirror must not look newer.
            storage.remove(_vaultKey());
            storage.remove(_vaultKey('mirrorAt'));
            storage.set(_vaultKey('ondisk'), '1');
          }
          return true;
        } catch (e) {
          console.warn('[vault] write attempt ' + attempt + ' failed', e);
          this._lastError = String((e && e.message) || e);
          // What the failed attempt wrote goes: on a full disk its
          // temporary file would take the last free space.
          if (!renamed) await _vaultRemoveQuietly(fs, tmp);
        }
      }
      // With the host's file service the file is the copy: a save that did
      // not reach it failed, whether or not the file was ever reached
      // before, and the web view's storage never stands in for it.
      return false;
    }
    // Browser path: a plain browser, where local storage is the only copy.
    if (storage.set(_vaultKey(), value)) {
      this._cache = value;
      storage.set(_vaultKey('mirrorAt'), String(Date.now()));
      return true;
    }
    return false;
  },

  // Whether the data folder takes a file: a small temporary file is
  // written and removed again, so that a start on a folder that cannot be
  // written says so at once. Resolves with the host's error text, or null.
  async checkWritable() {
    const fs = _hostFs();
    if (!fs || typeof fs.writeTextFile !== 'function') return null;
    await this._ensureDir();
    const probe = _VAULT_FILE + '.tmp-' + _vaultRandom8();
    try {
      await fs.writeTextFile(probe, '', _vaultBase(fs));
    } catch (e) {
      return String((e && e.message) || e);
    }
    await _vaultRemoveQuietly(fs, probe);
    return null;
  },

  // The files of the data folder that hold vault text besides vault.json
  // and vault.json.bak: quarantined copies and the temporary files of
  // writes that never finished.
  async _strayNames(fs, { quarantined, temporary }) {
    if (typeof fs.readDir !== 'function') return [];
    let entries = [];
    try {
      entries = await fs.readDir('', _vaultBase(fs));
    } catch (_) {
      return [];
    }
    const names = [];
    for (const e of Array.isArray(entries) ? entries : []) {
      const name = e && typeof e.name === 'string' ? e.name : '';
      if (e && e.isFile === false) continue;
      if (temporary && _VAULT_TEMP_RE.test(name)) names.push(name);
      else if (quarantined && _VAULT_QUARANTINE_RE.test(name)) names.push(name);
    }
    return names;
  },

  // Removes the temporary files that interrupted writes left behind. Only
  // the main window calls this, at its start, when no other window saves.
  async removeStrayTemps() {
    const fs = _hostFs();
    if (!fs || typeof fs.remove !== 'function') return;
    for (const name of await this._strayNames(fs, { temporary: true })) {
      try {
        await fs.remove(name, _vaultBase(fs));
      } catch (e) {
        console.warn('[vault] could not remove ' + name, e);
      }
    }
  },

  async remove() {
    let gone = true;
    const fs = _hostFs();
    if (fs) {
      const stray = await this._strayNames(fs, { quarantined: true, temporary: true });
      for (const f of [_VAULT_FILE, _VAULT_BAK, _VAULT_CORRUPT, _VAULT_DIVERGENT, ...stray]) {
        try {
          if (typeof fs.remove === 'function') await fs.remove(f, _vaultBase(fs));
        } catch (_) {
          // Missing files are fine; a survivor is found below.
        }
      }
      try {
        if (await _vaultExists(fs, _VAULT_FILE)) gone = false;
      } catch (_) {
        gone = false;
      }
    }
    storage.remove(_vaultKey());
    storage.remove(_vaultKey('ondisk'));
    storage.remove(_vaultKey('mirrorAt'));
    this._cache = null;
    this._diskMode = false;
    this._onDisk = false;
    this._primaryEmpty = false;
    return gone;
  },
};
