// Multi-device sync (window.Tarnel.Sync): the adapters of the sync engine,
// the timers that drive its passes, the relay's eight endpoints and the
// operations on a network as a whole (create, join, leave, end, hand on the
// primary role).
//
// The relay only ever sees ciphertext. Its word is taken on the network
// generation and the primary role, never on the data: no answer deletes a
// local record, and no wrap from the server replaces a local one unless it
// is shown to belong to the data key (see mergeWraps).
//
// createSync(env) builds one instance over its platform (fetch, timers, the
// window); the page uses the default instance over the real ones.
import { createSyncEngine } from './sync-engine.js';
import {
  mergeVaults,
  mergeVaultsInSlices,
  hashContent,
  stableStringify,
  stampFields,
  stampSingletons,
  buildSnapshotSingles,
  maxHlc,
  nextHlc,
} from './merge.js';
import { createWindowSlicer } from '../../base/primitives.js';
import { VAULT_FIELDS, VAULT_SCHEMA, _STATE_BLOCKS, _STATE_COLLECTIONS, vaultEmptyValue } from '../../base/vault-schema.js';

export const POLL_MS = 15000;
export const AUTHORITY_REFRESH_MS = 60000;
export const SAVE_DEBOUNCE_MS = 1500;
export const EDIT_DEFER_MS = 8000;
export const REQUEST_TIMEOUT_MS = 20000;
export const SYNC_COLLS = _STATE_COLLECTIONS;
// The earlier signing keys this installation knew stay with it, as its own
// wrapped key does: a merge only adds to them.
const LOCAL_CONFIG_KEYS = ['bizKeyEnc', 'bizKey', 'lockPinHash', 'sync', 'bizPubKeysEarlier'];
const RENDER_STATUSES = new Set(['conflict', 'error', 'verify_failed', 'offline', 'refused', 'busy', 'too_large']);
// How long to wait when the relay refuses without saying for how long.
const REFUSED_WAIT_S = 30;
// A busy relay that does not say how long it is busy is asked again after
// this long.
const BUSY_WAIT_S = 5;
// A push this large first asks the relay for its body limit, once.
const ASK_LIMIT_ABOVE = 1 << 20;
// Passes the user asked for run even while the relay refuses this address.
const ASKED_REASONS = ['manual', 'join', 'enable', 'enable-seal', 'predisable', 'preterminate'];
const DEVICE_ID = /^[0-9a-f]{32}$/;
// The account key, protected by the host's secret service, in the data folder.
const ACCOUNT_KEY_FILE = '.synckey';
const MAX_ACCOUNT_KEY = 256;
// With the account key alone the relay lets anyone register a device, fetch
// the encrypted copy and disturb the network: a key shorter than this could
// be guessed.
export const MIN_ACCOUNT_KEY = 20;
// Info of the key that authenticates the wraps a device pushes.
const WRAP_MAC_INFO = 'tarnel sync wrap mac v1';

function syncError(code) {
  const e = new Error(code);
  e.code = code;
  return e;
}

function isObj(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

function hasId(rec) {
  return Boolean(rec && typeof rec === 'object' && rec.id !== undefined && rec.id !== null && rec.id !== '');
}

// The program's invoice numbering: the namespace is everything before the
// final run of digits; a new number keeps the digit count it replaces.
export function parseNumber(text) {
  const t = String(text == null ? '' : text).replace(/\s+$/, '');
  const m = /^(.*?)(\d+)$/.exec(t);
  return m ? { ns: m[1], seq: Number(m[2]), width: m[2].length } : { ns: t, seq: NaN, width: 0 };
}

export function fmtNumber(ns, seq, width) {
  return ns + (width ? String(seq).padStart(width, '0') : String(seq));
}

export function isIssued(inv) {
  return Boolean(inv && (inv._issuedNumber || inv._numberProvisional === false || inv.importSource));
}

// How the user knows a record: a client or service by its name, an invoice
// by its number, an account by number and name, an entry by its document.
export function recordLabel(coll, rec, id) {
  const r = isObj(rec) ? rec : {};
  const text = (v) => (v === undefined || v === null ? '' : String(v).trim());
  let label = '';
  if (coll === 'invoices') label = text(r.number) || text(r.title);
  else if (coll === 'accounts') label = [text(r.number), text(r.name)].filter(Boolean).join(' ');
  else if (coll === 'journal') label = text(r.doc) || text(r.description);
  else label = text(r.name) || text(r.company);
  return label || String(id);
}

// The company configuration as it travels: no machine-wrapped keys, no
// retired lock hash, no sync state, no transient keys.
export function reduceConfig(config) {
  if (!isObj(config)) return config == null ? null : config;
  const out = {};
  for (const [k, v] of Object.entries(config)) {
    if (LOCAL_CONFIG_KEYS.includes(k)) continue;
    if (k.startsWith('_') && k !== '_syncSeal' && k !== '_fieldRev') continue;
    out[k] = v;
  }
  // Nor the clocks of the keys that stay here: a new wrap of the signing
  // key on this computer is no change to send.
  if (isObj(out._fieldRev) && LOCAL_CONFIG_KEYS.some((k) => k in out._fieldRev)) {
    out._fieldRev = { ...out._fieldRev };
    for (const k of LOCAL_CONFIG_KEYS) delete out._fieldRev[k];
  }
  return out;
}

// The digest of a vault's content: each field under its digest key.
export function vaultDigest(v) {
  const content = {};
  for (const { field, digest } of VAULT_SCHEMA) if (digest) content[digest] = v[field];
  return hashContent(content);
}

// The clocks a vault carries beside its content: the block clocks and the
// field clocks of the keyed blocks. Not part of the digest (stamping alone
// is no change), but two devices must end up holding the same ones.
export function vaultClocks(v) {
  const fields = (b) => (isObj(b) && isObj(b._fieldRev) ? b._fieldRev : null);
  // `_rev` would be left out of the serialisation as a merge clock.
  const clocks = { r: isObj(v._rev) ? v._rev : null };
  for (const block of _STATE_BLOCKS) clocks[block] = fields(v[block]);
  return stableStringify(clocks);
}

// The clocks of each record beside its content: its stamp, its field clocks
// and the clocks they replaced; of a tombstone, its deletion (its rev is read
// by no merge, and the deleting device keeps another one there until a merge
// writes the normal form). Two vaults of the same content agree when these
// agree too; a merged record that is the remote's own needs no look.
const plain = (m) => (isObj(m) ? { ...m } : (m ?? null));
const recordClocks = (rec, tombstone) =>
  tombstone
    ? stableStringify([isObj(rec._sync) ? [rec._sync.by ?? null, rec._sync.deleted ?? null] : null])
    : stableStringify([plain(rec._sync), plain(rec._fieldRev), plain(rec._fieldWas)]);

export async function recordClocksAgree(merged, remote, slice) {
  for (const field of [...SYNC_COLLS, '_tombstones']) {
    const tombstone = field === '_tombstones';
    const theirs = new Map();
    for (const rec of Array.isArray(remote[field]) ? remote[field] : []) {
      if (isObj(rec) && rec.id != null) theirs.set((rec.coll || '') + '\u0000' + String(rec.id), rec);
    }
    for (const rec of Array.isArray(merged[field]) ? merged[field] : []) {
      if (!isObj(rec) || rec.id == null) continue;
      const other = theirs.get((rec.coll || '') + '\u0000' + String(rec.id));
      if (other === rec) continue;
      if (!other || recordClocks(other, tombstone) !== recordClocks(rec, tombstone)) return false;
      if (slice && slice.due()) await slice.pause();
    }
  }
  return true;
}

// ---- the vault's texts, in slices
//
// A pass compares every record with the baseline, digests the vault and
// sends its JSON text. The content's stable serialisation costs about five
// times the platform's JSON.stringify, so each record's stable form is kept
// beside its JSON text and used again while that text is the same: an
// unchanged record costs one JSON.stringify. The digest is djb2, whose
// value over a concatenation follows from the values of the pieces: a
// piece is kept as { p, m }, its sum from zero and 33 to the power of its
// length, and the vault's digest is folded from its records' pieces.

function pieceOf(text) {
  let p = 0;
  let m = 1;
  for (let i = 0; i < text.length; i++) {
    p = (Math.imul(p, 33) + text.charCodeAt(i)) | 0;
    m = Math.imul(m, 33);
  }
  return { p, m };
}

// hashContent of a value from the piece of its stable serialisation.
function pieceHash(e) {
  return ((Math.imul(5381, e.m) + e.p) >>> 0).toString(36);
}

function isValue(v) {
  return v !== undefined && typeof v !== 'function' && typeof v !== 'symbol';
}

// JSON.stringify(text) of a long text, as pieces made one by one (never
// between the halves of a surrogate pair, which alone are escaped as lone
// ones): joined, they are its text.
export const JSON_PIECE = 1 << 16;
async function jsonStringPieces(text, slice) {
  const parts = ['"'];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + JSON_PIECE);
    if (end < text.length) {
      const c = text.charCodeAt(end - 1);
      if (c >= 0xd800 && c <= 0xdbff) end -= 1;
    }
    parts.push(JSON.stringify(text.slice(at, end)).slice(1, -1));
    at = end;
    if (slice.due()) await slice.pause();
  }
  parts.push('"');
  return parts;
}

export async function jsonStringInSlices(text, slice) {
  return (await jsonStringPieces(text, slice)).join('');
}

function isLongText(v) {
  return typeof v === 'string' && v.length > JSON_PIECE;
}

// The UTF-8 bytes of JSON.stringify(body) of a request's body of plain
// values, its long texts (a blob) escaped and encoded a piece at a time.
// The request sends these bytes: given the text, the browser would encode
// and copy all of it in one task as the request starts. JSON's text has no
// lone surrogates, so each piece encodes as it does within the whole.
export async function bodyBytesInSlices(body, slice) {
  const pieces = ['{'];
  for (const [key, value] of Object.entries(body)) {
    if (!isValue(value)) continue;
    if (pieces.length > 1) pieces.push(',');
    pieces.push(JSON.stringify(key) + ':');
    if (isLongText(value)) pieces.push(...(await jsonStringPieces(value, slice)));
    else pieces.push(JSON.stringify(value));
  }
  pieces.push('}');
  // Into one buffer of at most three bytes per code unit.
  const out = new Uint8Array(pieces.reduce((n, piece) => n + piece.length, 0) * 3);
  const encoder = new TextEncoder();
  let written = 0;
  for (const piece of pieces) {
    written += encoder.encodeInto(piece, out.subarray(written)).written;
    if (slice.due()) await slice.pause();
  }
  return out.subarray(0, written);
}

// JSON.parse of a long text whose value is an object (a relay's answer, a
// blob, a vault), in slices: a long text among its values is read a piece
// at a time, a list a element at a time, every other value at once. The
// result is JSON.parse's; a text of another shape is read at once, and one
// that is no JSON throws as JSON.parse does.
const JSON_WS = new Set([0x20, 0x09, 0x0a, 0x0d]);

function skipWs(text, i) {
  while (JSON_WS.has(text.charCodeAt(i))) i += 1;
  return i;
}

// Where the text that opens at `i` (a quote) ends, after its closing
// quote; -1 when it does not end.
function stringEnd(text, i) {
  for (let j = i + 1; ;) {
    const k = text.indexOf('"', j);
    if (k < 0) return -1;
    let m = k - 1;
    while (text.charCodeAt(m) === 0x5c) m -= 1;
    if ((k - 1 - m) % 2 === 0) return k + 1;
    j = k + 1;
  }
}

// Where the value that begins at `i` ends; -1 when it does not.
function valueEnd(text, i) {
  const c = text.charCodeAt(i);
  if (c === 0x22) return stringEnd(text, i);
  if (c === 0x7b || c === 0x5b) {
    let depth = 0;
    for (let j = i; j < text.length;) {
      const d = text.charCodeAt(j);
      if (d === 0x22) {
        j = stringEnd(text, j);
        if (j < 0) return -1;
        continue;
      }
      if (d === 0x7b || d === 0x5b) depth += 1;
      else if (d === 0x7d || d === 0x5d) {
        depth -= 1;
        if (depth === 0) return j + 1;
      }
      j += 1;
    }
    return -1;
  }
  let j = i;
  while (j < text.length) {
    const d = text.charCodeAt(j);
    if (d === 0x2c || d === 0x7d || d === 0x5d || JSON_WS.has(d)) break;
    j += 1;
  }
  return j > i ? j : -1;
}

// A long text's value, its pieces parsed one by one: split never inside an
// escape (before a run of backslashes near the end of a piece).
async function longStringValue(text, start, end, slice) {
  const parts = [];
  for (let at = start + 1; at < end - 1;) {
    let cut = Math.min(end - 1, at + JSON_PIECE);
    if (cut < end - 1) {
      const b = text.lastIndexOf('\\', cut - 1);
      if (b >= cut - 6 && b >= at) {
        cut = b;
        while (cut > at && text.charCodeAt(cut - 1) === 0x5c) cut -= 1;
        if (cut <= at) cut = end - 1;
      }
    }
    parts.push(JSON.parse('"' + text.slice(at, cut) + '"'));
    at = cut;
    if (slice.due()) await slice.pause();
  }
  return parts.join('');
}

async function jsonValueInSlices(text, i, end, slice) {
  if (text.charCodeAt(i) === 0x22 && end - i > JSON_PIECE) return longStringValue(text, i, end, slice);
  return JSON.parse(text.slice(i, end));
}

export async function parseJsonInSlices(text, slice) {
  const atOnce = () => JSON.parse(text);
  let i = skipWs(text, 0);
  if (text.charCodeAt(i) !== 0x7b) return atOnce();
  const out = {};
  i = skipWs(text, i + 1);
  if (text.charCodeAt(i) === 0x7d) return atOnce();
  for (;;) {
    if (text.charCodeAt(i) !== 0x22) return atOnce();
    const keyEnd = stringEnd(text, i);
    if (keyEnd < 0) return atOnce();
    const key = JSON.parse(text.slice(i, keyEnd));
    i = skipWs(text, keyEnd);
    if (text.charCodeAt(i) !== 0x3a) return atOnce();
    i = skipWs(text, i + 1);
    let value;
    if (text.charCodeAt(i) === 0x5b) {
      value = [];
      i = skipWs(text, i + 1);
      if (text.charCodeAt(i) === 0x5d) i += 1;
      else {
        for (;;) {
          const end = valueEnd(text, i);
          if (end < 0) return atOnce();
          value.push(await jsonValueInSlices(text, i, end, slice));
          if (slice.due()) await slice.pause();
          i = skipWs(text, end);
          const c = text.charCodeAt(i);
          if (c === 0x5d) {
            i += 1;
            break;
          }
          if (c !== 0x2c) return atOnce();
          i = skipWs(text, i + 1);
        }
      }
    } else {
      const end = valueEnd(text, i);
      if (end < 0) return atOnce();
      value = await jsonValueInSlices(text, i, end, slice);
      i = end;
    }
    // Defined, so that no key reaches the prototype (as JSON.parse does).
    Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
    i = skipWs(text, i);
    const c = text.charCodeAt(i);
    if (c === 0x7d) {
      if (skipWs(text, i + 1) !== text.length) return atOnce();
      return out;
    }
    if (c !== 0x2c) return atOnce();
    i = skipWs(text, i + 1);
    if (slice.due()) await slice.pause();
  }
}

// The texts of records, by record object: kept while the record's JSON text
// is the same. A look (begun by `look()`, as a stamp begins) reads each
// record once: within it a record already read is taken as it was then, so
// what a pass digests and sends is what its stamp compared, and a record
// changed meanwhile differs from the baseline at the next stamp.
export function createRecordTexts() {
  const memo = new WeakMap();
  let look = 0;
  function entry(rec) {
    const known = memo.get(rec);
    if (known && known.look === look) return known;
    const json = JSON.stringify(rec);
    if (known && known.json === json) {
      known.look = look;
      return known;
    }
    const e = { json, ...pieceOf(stableStringify(rec)), hash: null, look };
    if (typeof json === 'string') memo.set(rec, e);
    return e;
  }
  return {
    look() {
      look += 1;
    },
    entry,
    hashOf(e) {
      if (e.hash === null) e.hash = pieceHash(e);
      return e.hash;
    },
    hash(rec) {
      return this.hashOf(entry(rec));
    },
    // The record got a new `_sync` stamp, which its stable form leaves out.
    restamped(rec, e) {
      const json = JSON.stringify(rec);
      if (typeof json === 'string') memo.set(rec, { ...e, json, look });
    },
  };
}

// The pieces of a vault's fields, each list taken as it is now: per list
// field the pieces of its elements, per other field its own.
async function vaultPieces(v, texts, slice) {
  const lists = {};
  for (const [field, value] of Object.entries(v)) if (Array.isArray(value)) lists[field] = value.slice();
  const out = {};
  for (const [field, value] of Object.entries(v)) {
    if (!isValue(value)) continue;
    if (lists[field]) {
      const items = [];
      for (const el of lists[field]) {
        if (el !== null && typeof el === 'object') items.push(texts.entry(el));
        else items.push({ json: JSON.stringify(el) ?? 'null', ...pieceOf(stableStringify(el)) });
        if (slice.due()) await slice.pause();
      }
      out[field] = { items };
    } else {
      out[field] = { json: JSON.stringify(value), ...pieceOf(stableStringify(value)) };
    }
  }
  return out;
}

// vaultDigest from the pieces: the stable serialisation of the content,
// keys sorted, folded piece by piece.
function digestOfPieces(pieces) {
  let h = 5381;
  const add = (text) => {
    for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  };
  const fold = (e) => {
    h = (Math.imul(h, e.m) + e.p) | 0;
  };
  const content = {};
  for (const { field, digest } of VAULT_SCHEMA) if (digest && pieces[field]) content[digest] = pieces[field];
  add('{');
  let first = true;
  for (const key of Object.keys(content).sort()) {
    add((first ? '' : ',') + JSON.stringify(key) + ':');
    first = false;
    const part = content[key];
    if (part.items) {
      add('[');
      part.items.forEach((e, i) => {
        if (i) add(',');
        fold(e);
      });
      add(']');
    } else {
      fold(part);
    }
  }
  add('}');
  return (h >>> 0).toString(36);
}

// The JSON text of the vault from the pieces, as JSON.stringify writes it.
function textOfPieces(v, pieces) {
  const parts = [];
  for (const field of Object.keys(v)) {
    const part = pieces[field];
    if (!part || (!part.items && part.json === undefined)) continue;
    parts.push(JSON.stringify(field) + ':' + (part.items ? '[' + part.items.map((e) => e.json).join(',') + ']' : part.json));
  }
  return '{' + parts.join(',') + '}';
}

// A vault's JSON text and its vaultDigest, from the same reading of each
// record; `slice` ({ due, pause }) gives the window its turns.
export async function freezeVault(v, texts, slice) {
  const pieces = await vaultPieces(v, texts, slice);
  return { text: textOfPieces(v, pieces), digest: digestOfPieces(pieces) };
}

export function accountHashOf(accountKey) {
  return hashContent({ k: accountKey });
}

// ---- authenticated wraps

function b64(bytes) {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

async function macKey(dek) {
  const subtle = globalThis.crypto.subtle;
  const base = await subtle.importKey('raw', dek, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: new TextEncoder().encode(WRAP_MAC_INFO) },
    base,
    { name: 'HMAC', hash: 'SHA-256', length: 256 },
    false,
    ['sign', 'verify'],
  );
}

function wrapsForMac(w) {
  const out = {};
  for (const k of ['pw', 'pwAt', 'rk', 'rkAt', 'dev']) if (isObj(w) && w[k] !== undefined) out[k] = w[k];
  return new TextEncoder().encode(stableStringify(out));
}

// HMAC-SHA-256, under a key derived from the data key, of the wraps: only a
// holder of the data key can make it. Readers that do not know it ignore it.
export async function wrapMac(dek, wraps) {
  const sig = await globalThis.crypto.subtle.sign('HMAC', await macKey(dek), wrapsForMac(wraps));
  return b64(new Uint8Array(sig));
}

export async function wrapMacValid(dek, wraps) {
  if (!isObj(wraps) || typeof wraps.mac !== 'string') return false;
  let sig;
  try {
    sig = Uint8Array.from(atob(wraps.mac), (c) => c.charCodeAt(0));
  } catch (_) {
    return false;
  }
  return globalThis.crypto.subtle.verify('HMAC', await macKey(dek), sig, wrapsForMac(wraps));
}

// The wraps as a short text: a change of them (a new password, a new
// recovery key, a device added) is pushed like a change of content.
export function wrapsMarkOf(w) {
  const out = {};
  for (const k of ['pw', 'pwAt', 'rk', 'rkAt', 'dev']) if (isObj(w) && w[k] !== undefined) out[k] = w[k];
  return hashContent(out);
}

function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  let d = 0;
  for (let i = 0; i < a.length; i++) d |= a[i] ^ b[i];
  return d === 0;
}

// The wraps in memory after a blob's wraps arrive. The device map is the
// union (the remote entry wins on one wrap id); of two password or recovery
// wraps the one with the later time stamp wins. A remote wrap is taken only
// when it is shown to belong to this data key: all of them when the blob's
// wraps carry a valid MAC under it; without one, a password wrap that the
// password in memory opens to this very key. Anything else is refused, so a
// tampered wrap can never lock the user out of their own data.
export async function mergeWraps(cryptoMod, local, remote, dek, password, iter) {
  const l = isObj(local) ? local : {};
  const r = isObj(remote) ? remote : {};
  const macOk = await wrapMacValid(dek, r).catch(() => false);
  let pwOk = macOk;
  if (!pwOk && r.pw && typeof password === 'string' && password) {
    try {
      const opened = await cryptoMod.unwrapDek(r.pw, password, iter);
      pwOk = sameBytes(opened, dek);
      opened.fill(0);
    } catch (_) {
      pwOk = false;
    }
  }
  const out = {};
  const pick = (key, atKey, remoteOk) => {
    const lw = l[key];
    const rw = remoteOk ? r[key] : undefined;
    if (lw && !rw) {
      out[key] = lw;
      if (l[atKey] !== undefined) out[atKey] = l[atKey];
    } else if (rw && (!lw || (Number(r[atKey]) || 0) >= (Number(l[atKey]) || 0))) {
      out[key] = rw;
      if (r[atKey] !== undefined) out[atKey] = r[atKey];
    } else if (lw) {
      out[key] = lw;
      if (l[atKey] !== undefined) out[atKey] = l[atKey];
    }
  };
  pick('pw', 'pwAt', pwOk);
  pick('rk', 'rkAt', macOk);
  const dev = {};
  const put = (m) => {
    if (!isObj(m)) return;
    for (const [id, w] of Object.entries(m)) {
      Object.defineProperty(dev, id, { value: w, enumerable: true, writable: true, configurable: true });
    }
  };
  put(l.dev);
  if (macOk) put(r.dev);
  if (Object.keys(dev).length) out.dev = dev;
  return { wraps: out, refused: !macOk };
}

// ---- the instance
//
// createSync(env) makes the parts below over one context: the platform
// (fetch, timers, the window), the page's bridge once init has it, and the
// state the parts share. Each part is a closure over the context and the
// parts it calls; where two parts call each other, the one made first calls
// the other through an arrow function, which is only called once both exist.

function createContext(env) {
  const ctx = {
    env,
    win: env.window || globalThis.window || globalThis,
    fetch: env.fetch || ((...a) => globalThis.fetch(...a)),
    setTimeout: env.setTimeout || ((f, ms) => globalThis.setTimeout(f, ms)),
    clearTimeout: env.clearTimeout || ((h) => globalThis.clearTimeout(h)),
    setInterval: env.setInterval || ((f, ms) => globalThis.setInterval(f, ms)),
    clearInterval: env.clearInterval || ((h) => globalThis.clearInterval(h)),
    now: env.now || (() => Date.now()),
    // The page's bridge, set by init.
    app: null,
    engine: null,
    deviceId: null,
    wrapSecret: null,
    status: 'idle',
    // Set while the network is being ended: no disconnect meanwhile.
    terminating: false,
    // What the relay said of itself: its body limit (undefined until asked,
    // null when it does not say), until when it refuses this address, and
    // the upload it refused as too large.
    relay: { maxBody: undefined, refusedUntil: 0, refusedWhy: null, tooLarge: null },
  };

  ctx.st = () => ctx.app.state;
  ctx.cfg = () => ctx.st().config;

  // The sync block of the configuration, made or completed when missing.
  ctx.ensureSyncConfig = () => {
    const c = ctx.st() && ctx.st().config;
    if (!c) return { enabled: false, version: 0, lastHash: null, groupId: 'default', remoteGroupId: null, isPrimary: false };
    if (!isObj(c.sync)) {
      c.sync = { enabled: false, version: 0, lastHash: null, groupId: 'default', remoteGroupId: null, recoveryShown: false, isPrimary: false };
    }
    if (c.sync.remoteGroupId === undefined) c.sync.remoteGroupId = null;
    if (c.sync.isPrimary === undefined) c.sync.isPrimary = false;
    return c.sync;
  };
  ctx.sc = ctx.ensureSyncConfig;

  ctx.log = (msg) => {
    try {
      if (ctx.app && ctx.app.log) ctx.app.log(msg);
    } catch (_) {
      // The log is a help, never a reason to stop.
    }
  };
  // The sync's saves are made in slices: a pass holds the window for no
  // long task, its saves included.
  ctx.save = () => {
    try {
      return Promise.resolve(ctx.app.saveState({ sliced: true })).catch(() => false);
    } catch (_) {
      return Promise.resolve(false);
    }
  };
  ctx.render = () => {
    try {
      ctx.app.render();
    } catch (_) {
      // The render loop shows its own failures.
    }
  };

  ctx.setStatus = (s) => {
    const prev = ctx.status;
    ctx.status = s;
    try {
      if (ctx.app && typeof ctx.app.onSyncStatus === 'function') ctx.app.onSyncStatus(s);
    } catch (_) {
      // A listener's failure is its own.
    }
    if (prev !== s && (RENDER_STATUSES.has(prev) || RENDER_STATUSES.has(s))) ctx.render();
  };

  ctx.baseUrl = () => {
    const u = ctx.win.__TARNEL_SYNC_URL__;
    return typeof u === 'string' ? u.replace(/\/+$/, '') : '';
  };

  // True while the page has a configuration whose sync is on.
  ctx.enabled = () => Boolean(ctx.app && ctx.st() && ctx.st().config && ctx.sc().enabled);

  return ctx;
}

// ---- the account key

function createAccountKey(ctx) {
  let accountKey = null;

  function secretService() {
    const shell = ctx.win.__SHELL__;
    const fs = shell && shell.fs;
    const secret = shell && shell.secret;
    if (!fs || !fs.BaseDirectory || !secret || typeof secret.protect !== 'function') return null;
    return { fs, secret, baseDir: fs.BaseDirectory.AppData };
  }

  async function readAccountKey() {
    const svc = secretService();
    if (!svc) return null;
    if (!(await svc.fs.exists(ACCOUNT_KEY_FILE, { baseDir: svc.baseDir }))) return null;
    const text = await svc.fs.readTextFile(ACCOUNT_KEY_FILE, { baseDir: svc.baseDir });
    const key = await svc.secret.unprotect(text);
    return typeof key === 'string' && key ? key : null;
  }

  // Keeps the account key of this installation, protected by the host's
  // secret service; without that service no key is kept.
  async function setAccountKey(text) {
    const key = typeof text === 'string' ? text.trim() : '';
    if (!key || key.length > MAX_ACCOUNT_KEY) throw syncError('bad_account_key');
    if (key.length < MIN_ACCOUNT_KEY) throw syncError('account_key_too_short');
    const svc = secretService();
    if (!svc) throw syncError('sync_not_available');
    const sealed = await svc.secret.protect(key);
    if (typeof sealed !== 'string' || !sealed) throw syncError('sync_not_available');
    await svc.fs.mkdir('', { baseDir: svc.baseDir, recursive: true });
    await svc.fs.writeTextFile(ACCOUNT_KEY_FILE, sealed, { baseDir: svc.baseDir });
    accountKey = key;
    return true;
  }

  return {
    // Reads the kept key; when that fails, the key in memory stays.
    async load() {
      accountKey = await readAccountKey();
    },
    set: setAccountKey,
    key: () => accountKey,
    has: () => Boolean(accountKey),
    // The relay's address is set for this build, and an account key is set.
    isConfigured: () => Boolean(ctx.baseUrl()),
    isAvailable: () => Boolean(ctx.baseUrl() && accountKey),
    hash: () => accountHashOf(accountKey),
  };
}

// ---- the relay client

// request(path, fields): the relay's JSON answer to a POST of the account
// key, the device id and the fields, with its HTTP status; an answer that is
// no JSON object reads as { ok: false, error: 'bad_response' }. Null when
// sync is not available or no answer came in time.
function createRelayClient(ctx, keys) {
  const slice = createWindowSlicer({ ms: ctx.env.sliceMs, turn: ctx.env.yieldToWindow });
  // What an answer says of the relay itself.
  function noteRelay(ans, res, size) {
    const relay = ctx.relay;
    if (typeof ans.maxBody === 'number' && ans.maxBody > 0) relay.maxBody = ans.maxBody;
    if (ans.error === 'too_large') relay.tooLarge = { size, limit: typeof relay.maxBody === 'number' ? relay.maxBody : null };
    const said = () => (Number(ans.retryAfter) > 0 ? Number(ans.retryAfter) : Number(res.headers && res.headers.get && res.headers.get('retry-after')));
    if (ans.error === 'too_many_requests') {
      relay.refusedUntil = ctx.now() + (said() > 0 ? said() : REFUSED_WAIT_S) * 1000;
      relay.refusedWhy = 'refused';
    } else if (res.status === 503) {
      // Busy with other large uploads: asked again when it says.
      relay.refusedUntil = ctx.now() + (said() > 0 ? Math.min(said(), REFUSED_WAIT_S) : BUSY_WAIT_S) * 1000;
      relay.refusedWhy = 'busy';
    } else {
      relay.refusedUntil = 0;
    }
  }
  // No answer to a large body may be the relay refusing it before reading
  // it (far over its limit, the connection is closed on it) rather than a
  // network that is down. Its limit, asked again, tells the two apart.
  async function refusedForSize(path, size) {
    if (path === '/sync/probe' || size <= ASK_LIMIT_ABOVE) return null;
    const probed = await request('/sync/probe');
    if (!probed || probed.ok === false || typeof relay.maxBody !== 'number' || size <= relay.maxBody) return null;
    relay.tooLarge = { size, limit: relay.maxBody };
    ctx.log(`[sync] ${path}: ${size} bytes, over the relay's limit of ${relay.maxBody}: refused unread`);
    return { ok: false, error: 'too_large', status: 413, maxBody: relay.maxBody };
  }
  const relay = ctx.relay;
  return request;
  async function request(path, fields = {}) {
    if (!keys.isAvailable()) return null;
    const all = { licKey: keys.key(), deviceId: ctx.deviceId, ...fields };
    const body = Object.values(all).some(isLongText) ? await bodyBytesInSlices(all, slice) : JSON.stringify(all);
    const size = typeof body === 'string' ? new TextEncoder().encode(body).length : body.byteLength;
    if (typeof relay.maxBody === 'number' && size > relay.maxBody) {
      // It would be refused: it is not sent.
      relay.tooLarge = { size, limit: relay.maxBody };
      ctx.log(`[sync] ${path}: ${size} bytes, over the relay's limit of ${relay.maxBody}: not sent`);
      return { ok: false, error: 'too_large', status: 413, maxBody: relay.maxBody };
    }
    const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = ctrl ? ctx.setTimeout(() => ctrl.abort(), ctx.env.requestTimeoutMs || REQUEST_TIMEOUT_MS) : null;
    let res;
    let text;
    try {
      res = await ctx.fetch(ctx.baseUrl() + path, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body,
        signal: ctrl ? ctrl.signal : undefined,
      });
      text = await res.text();
    } catch (e) {
      ctx.log(`[sync] ${path}: no answer (${e && e.name})`);
      return refusedForSize(path, size);
    } finally {
      if (timer) ctx.clearTimeout(timer);
    }
    let ans;
    try {
      ans = text.length > JSON_PIECE ? await parseJsonInSlices(text, slice) : JSON.parse(text);
    } catch (_) {
      ans = null;
    }
    if (!isObj(ans)) ans = { ok: false, error: 'bad_response' };
    else if (typeof ans.ok !== 'boolean') ans.ok = res.status >= 200 && res.status < 300;
    if (ans.ok === false && !ans.error) ans.error = 'bad_response';
    // A proxy in front of the relay refuses a large body in its own words.
    if (res.status === 413 && ans.error === 'bad_response') ans.error = 'too_large';
    if (res.status === 429 && ans.error === 'bad_response') ans.error = 'too_many_requests';
    ans.status = res.status;
    noteRelay(ans, res, size);
    ctx.log(`[sync] ${path}: ${res.status}${ans.ok ? '' : ' ' + String(ans.error).slice(0, 40)}`);
    return ans;
  }
}

// ---- the server's word, and disconnecting while keeping every record

function createAuthority(ctx, { stopPolling }) {
  const { sc, save, render, setStatus } = ctx;

  function resetConfig() {
    const s = sc();
    s.enabled = false;
    s.version = 0;
    s.lastHash = null;
    s.lastWraps = null;
    s.remoteGroupId = null;
    s.isPrimary = false;
  }

  function disconnectGroupChanged() {
    stopPolling();
    resetConfig();
    save();
    setStatus('error');
    try {
      ctx.app.onSyncDisconnected('group_changed');
    } catch (_) {
      /* the toast is a help */
    }
    render();
  }

  function disconnectKeeping(reason) {
    if (!sc().enabled || ctx.terminating) return false;
    stopPolling();
    resetConfig();
    save();
    setStatus('idle');
    try {
      ctx.app.onSyncDisconnected(reason);
    } catch (_) {
      /* as above */
    }
    render();
    return true;
  }

  function olvidarRedLocal(motivo) {
    return disconnectKeeping(motivo || 'device_not_registered');
  }

  function handleCode(code) {
    if (code === 'not_primary') {
      if (sc().isPrimary) {
        sc().isPrimary = false;
        save();
        render();
      }
    } else if (code === 'group_changed') {
      if (sc().enabled || sc().remoteGroupId) disconnectGroupChanged();
    } else if (code === 'device_not_registered') {
      olvidarRedLocal('device_not_registered');
    } else if (code === 'sync_busy') {
      setStatus('busy');
    } else if (code === 'sync_terminating' || code === 'primary_changed') {
      setStatus('offline');
    }
  }

  // The server's word on the generation and the role.
  function adoptAuthority(ans, { allowAdopt = false, fromPull = false } = {}) {
    if (!ans) return ans;
    if (ans.ok === false) {
      if (!(fromPull && ans.error === 'device_not_registered')) handleCode(ans.error);
      return ans;
    }
    const s = sc();
    const gid = typeof ans.groupId === 'string' && ans.groupId ? ans.groupId : null;
    if (gid && s.remoteGroupId && gid !== s.remoteGroupId && !(allowAdopt && !s.enabled)) {
      disconnectGroupChanged();
      return { ok: false, error: 'group_changed', groupId: gid, status: 409 };
    }
    let changed = false;
    if (gid && gid !== s.remoteGroupId) {
      s.remoteGroupId = gid;
      changed = true;
    }
    if (typeof ans.isPrimary === 'boolean' && ans.isPrimary !== s.isPrimary) {
      s.isPrimary = ans.isPrimary;
      changed = true;
    }
    if (changed) {
      save();
      render();
    }
    return ans;
  }

  return { resetConfig, disconnectGroupChanged, disconnectKeeping, olvidarRedLocal, handleCode, adoptAuthority };
}

// ---- the company's signing key, shared through the sync

function sharedPair(c) {
  const p = isObj(c) ? c._syncSeal : null;
  return isObj(p) && isObj(p.priv) && isObj(p.pub) ? p : null;
}

// The company's earlier signing keys only grow: what `before` listed, and
// the key it signed with when `config` signs with another one, stay in
// config.bizPubKeysEarlier, whatever side of a merge it came from.
export function keepEarlierKeys(config, before) {
  if (!isObj(config) || !isObj(before)) return;
  const pub = (k) => (isObj(k) && typeof k.x === 'string' && typeof k.y === 'string' && k.x && k.y ? { kty: 'EC', crv: 'P-256', x: k.x, y: k.y } : null);
  const list = (Array.isArray(config.bizPubKeysEarlier) ? config.bizPubKeysEarlier : []).map(pub).filter(Boolean);
  const cur = pub(config.bizPubKey);
  const add = [...(Array.isArray(before.bizPubKeysEarlier) ? before.bizPubKeysEarlier : []), before.bizPubKey];
  let changed = list.length !== (Array.isArray(config.bizPubKeysEarlier) ? config.bizPubKeysEarlier.length : 0);
  for (const k of add.map(pub).filter(Boolean)) {
    if (cur && cur.x === k.x && cur.y === k.y) continue;
    if (list.some((o) => o.x === k.x && o.y === k.y)) continue;
    list.push(k);
    changed = true;
  }
  if (changed || list.length) config.bizPubKeysEarlier = list;
}

function createSealSharing(ctx) {
  const { cfg, log, save } = ctx;

  // True when this installation already signs with the shared key. The
  // public key travels with the configuration, so it can name the shared key
  // while the wrapped private key is still this device's own: the private
  // half itself is compared.
  async function signsWithShared(c, pair) {
    if (!c.bizKeyEnc || c.bizKey || JSON.stringify(c.bizPubKey) !== JSON.stringify(pair.pub)) return false;
    try {
      const own = await ctx.app.docSeal._decryptKey(c.bizKeyEnc);
      return Boolean(own && typeof own.d === 'string' && own.d === pair.priv.d);
    } catch (_) {
      return false;
    }
  }

  // Takes over a shared pair that arrived: its private half wrapped for this
  // computer, its public half as this device's. Failures are only logged.
  async function adoptSharedSeal() {
    const seal = ctx.app && ctx.app.docSeal;
    const c = cfg();
    const pair = sharedPair(c);
    if (!seal || !pair || (await signsWithShared(c, pair))) return false;
    let enc;
    try {
      enc = await seal._encryptKey(pair.priv);
    } catch (e) {
      log(`[sync] the shared signing key could not be wrapped: ${e && (e.code || e.name)}`);
      return false;
    }
    const now = cfg();
    if (!now || sharedPair(now) !== pair) return false;
    const before = now.bizPubKey;
    now.bizKeyEnc = enc;
    now.bizPubKey = pair.pub;
    delete now.bizKey;
    keepEarlierKeys(now, { bizPubKey: before });
    log('[sync] the shared signing key was adopted');
    await save();
    return true;
  }

  // The first device of a network publishes its own pair (made when it has
  // none) as the company's; an existing shared pair is never replaced.
  async function publishSharedSeal() {
    const seal = ctx.app && ctx.app.docSeal;
    const c = cfg();
    if (!seal || !c || sharedPair(c)) return false;
    await seal.ensureKey(c);
    const priv = await seal._getBizKey(c);
    if (!isObj(priv) || !isObj(c.bizPubKey) || cfg() !== c || sharedPair(c)) return false;
    c._syncSeal = { priv, pub: c.bizPubKey };
    await save();
    return true;
  }

  return { adoptSharedSeal, publishSharedSeal };
}

// ---- engine adapters

function createEngineAdapters(ctx, { keys, request, authority, seal }) {
  const { st, sc, cfg, log, save, render, setStatus } = ctx;
  let baselinesBuilt = false;
  const texts = createRecordTexts();
  const slice = createWindowSlicer({ ms: ctx.env.sliceMs, turn: ctx.env.yieldToWindow });

  function canSync() {
    return Boolean(ctx.app && ctx.app.cryptoMod.canSync() && sc().enabled && keys.isAvailable());
  }

  function getLocalVault() {
    const S = st();
    const vault = {};
    for (const field of VAULT_FIELDS) vault[field] = S[field] == null ? vaultEmptyValue(field) : S[field];
    vault.config = reduceConfig(S.config);
    return vault;
  }

  function collections() {
    const S = st();
    const out = {};
    for (const c of SYNC_COLLS) out[c] = Array.isArray(S[c]) ? S[c] : [];
    return out;
  }

  function singletons() {
    const S = st();
    const out = {};
    for (const block of _STATE_BLOCKS) if (isObj(S[block])) out[block] = S[block];
    return out;
  }

  // The baselines of change detection: each record's hash, and its JSON
  // text as it was then (the fields an edit changed are found against it).
  // From the records' kept texts: after a merge, whose records were digested
  // just before, mostly one JSON.stringify each. A look of its own: the
  // normalising may have changed a merged record.
  let baseTexts = new Map();
  const textKey = (coll, id) => coll + '\u0000' + id;
  // Saves begun since the adapters were made (each save stamps first), and
  // whether one is waiting its turn: work in slices that sees either may
  // have read a record in the middle of an edit.
  let saves = 0;
  const savesWaiting = () => Boolean(ctx.app && typeof ctx.app.savesQueued === 'function' && ctx.app.savesQueued() > 0);
  function buildBaselines() {
    const S = st();
    texts.look();
    const snapshot = {};
    const seen = new Map();
    for (const [coll, list] of Object.entries(collections())) {
      const hashes = {};
      snapshot[coll] = hashes;
      for (const rec of list) {
        if (!hasId(rec)) continue;
        const e = texts.entry(rec);
        hashes[String(rec.id)] = texts.hashOf(e);
        seen.set(textKey(coll, String(rec.id)), e.json);
      }
    }
    S._syncSnap = snapshot;
    S._syncSnapSingles = buildSnapshotSingles(singletons());
    baseTexts = seen;
    baselinesBuilt = true;
  }

  // The baselines of the data just adopted, in slices, in turn with the
  // stamps. `adopted` holds the adopted records' texts (collection and id →
  // { json, hash }), read before they were adopted, when nothing could edit
  // them. Once a save has begun or waits meanwhile, a record not yet read
  // may hold an edit that no stamp has seen: it takes the text it was
  // adopted with, so the next stamp finds the edit.
  function buildBaselinesInSlices(adopted) {
    const run = stamping.then(
      () => baselinesInSlices(adopted),
      () => baselinesInSlices(adopted),
    );
    stamping = run.catch(() => {});
    return run;
  }

  async function baselinesInSlices(adopted) {
    const S = st();
    texts.look();
    const at = saves;
    let edited = savesWaiting();
    const lists = Object.entries(collections()).map(([coll, list]) => [coll, list, list.slice()]);
    const snapshot = {};
    const seen = new Map();
    for (const [coll, source, list] of lists) {
      const hashes = {};
      snapshot[coll] = hashes;
      for (const rec of list) {
        if (!hasId(rec)) continue;
        const id = String(rec.id);
        const key = textKey(coll, id);
        edited = edited || saves !== at || S[coll] !== source;
        const was = edited ? adopted.get(key) : null;
        if (was) {
          hashes[id] = was.hash;
          seen.set(key, was.json);
        } else if (!edited) {
          const e = texts.entry(rec);
          hashes[id] = texts.hashOf(e);
          seen.set(key, e.json);
        }
        if (slice.due()) {
          await slice.pause();
          edited = edited || savesWaiting();
        }
      }
    }
    S._syncSnap = snapshot;
    S._syncSnapSingles = buildSnapshotSingles(singletons());
    baseTexts = seen;
    baselinesBuilt = true;
  }

  function baseRecord(coll, id) {
    const json = baseTexts.get(textKey(coll, id));
    if (typeof json !== 'string') return null;
    try {
      return JSON.parse(json);
    } catch (_) {
      return null;
    }
  }

  // The data is open when it is not protected, or its key is in memory.
  function dataOpen() {
    const S = st();
    return Boolean(S && S.config && !S.locked);
  }

  // Gives every record whose content changed since the baseline a new
  // stamp (as stampChanges does), in slices, and the fields that changed
  // their clock. The lists are taken as they are now; a record changed after
  // its turn is stamped by the next stamp. The save stamps too, so an edit
  // keeps the time it was saved, not the time of the next pass.
  let stamping = Promise.resolve();
  function stamp() {
    const run = stamping.then(stampRun, stampRun);
    stamping = run.catch(() => {});
    return run;
  }

  async function stampRun() {
    const S = st();
    if (!S) return;
    for (const a of Array.isArray(S.accounts) ? S.accounts : []) {
      if (a && !a.id && a.number != null) a.id = 'acct-' + a.number;
    }
    texts.look();
    const lists = Object.entries(collections()).map(([coll, list]) => [coll, list.slice()]);
    const prevSnap = S._syncSnap;
    const wallMillis = ctx.now();
    const snapshot = {};
    const seen = new Map();
    if (slice.due()) await slice.pause();
    for (const [coll, list] of lists) {
      const hashes = {};
      snapshot[coll] = hashes;
      const prev = prevSnap && isObj(prevSnap[coll]) ? prevSnap[coll] : {};
      for (const rec of list) {
        if (!hasId(rec)) continue;
        const id = String(rec.id);
        let e = texts.entry(rec);
        const h = texts.hashOf(e);
        hashes[id] = h;
        if (prev[id] !== h) {
          const was = rec._sync && typeof rec._sync === 'object' ? rec._sync : { rev: '0.0' };
          const clock = nextHlc(was.rev, wallMillis);
          stampFields(rec, hasOwn(prev, id) ? baseRecord(coll, id) : null, clock);
          rec._sync = { rev: clock, by: ctx.deviceId, deleted: null };
          texts.restamped(rec, e);
          e = texts.entry(rec);
        }
        seen.set(textKey(coll, id), e.json);
        if (slice.due()) await slice.pause();
      }
    }
    S._syncSnap = snapshot;
    baseTexts = seen;
    const singles = stampSingletons(singletons(), S._syncSnapSingles, ctx.now());
    S._syncSnapSingles = singles.snapshot;
    if (!isObj(S._rev)) S._rev = {};
    for (const [block, clock] of Object.entries(singles.revs || {})) {
      if (clock) S._rev[block] = maxHlc(S._rev[block] || '', clock);
    }
  }

  // The stamp of a save: only while sync is on and the data open, against
  // baselines built from real data.
  async function stampEdits() {
    saves += 1;
    const S = st();
    if (!S || !S.config || !sc().enabled || !dataOpen() || !baselinesBuilt || !S._syncSnap) return;
    await stamp();
  }

  async function ownWrapSecret() {
    if (ctx.wrapSecret) return ctx.wrapSecret;
    try {
      ctx.wrapSecret = await ctx.app.DeviceIdentity.ensureDeviceWrapSecret();
    } catch (e) {
      log(`[sync] no device wrap secret: ${e && e.code}`);
    }
    return ctx.wrapSecret;
  }

  async function ensureOwnWrap() {
    const S = st();
    const secret = await ownWrapSecret();
    if (!secret || !S._dek || !S._wraps) return;
    const dev = S._wraps.dev;
    if (isObj(dev) && Object.prototype.hasOwnProperty.call(dev, secret.wrapId)) return;
    S._wraps = await ctx.app.cryptoMod.addDeviceWrap(S._wraps, S._dek, secret.secret, secret.wrapId, S._kdfIter);
  }

  // The mark of the wraps of the blob last opened.
  let remoteWraps = null;

  async function wrapsMark() {
    await ensureOwnWrap();
    return wrapsMarkOf(st()._wraps);
  }

  async function decryptRemote(blob, version) {
    const cm = ctx.app.cryptoMod;
    const S = st();
    // As cryptoMod.parseEnc reads it, in slices.
    let obj = null;
    try {
      obj = await parseJsonInSlices(blob, slice);
    } catch (_) {
      obj = null;
    }
    if (!isObj(obj) || obj.__enc !== 1) throw new Error('unreadable blob');
    const grp = obj.grp || sc().groupId || 'default';
    const candidates = [];
    const secret = ctx.wrapSecret;
    if (secret) {
      try {
        candidates.push(await cm.unwrapWithDevice(obj, secret.secret, secret.wrapId));
      } catch (_) {
        // The key in memory is tried.
      }
    }
    if (S._dek) candidates.push(S._dek);
    if (!candidates.length) throw new Error('no key');
    let plaintext = null;
    let used = null;
    for (const k of candidates) {
      try {
        plaintext = await cm.decryptSyncWithDek(obj, k, keys.hash(), grp, version, slice);
        used = k;
        break;
      } catch (_) {
        // The next key, if any.
      }
    }
    if (plaintext == null) throw new Error('blob does not open');
    const vault = await parseJsonInSlices(plaintext, slice);
    if (!isObj(vault)) throw new Error('blob is no vault');
    const iter = isObj(obj.kdf) && typeof obj.kdf.iter === 'number' ? obj.kdf.iter : S._kdfIter;
    const { wraps, refused } = await mergeWraps(cm, S._wraps, obj.w, used, S.password, iter);
    if (refused && isObj(obj.w) && (obj.w.rk || obj.w.dev || obj.w.pw)) {
      log("[sync] the blob's wraps are not authenticated: only the local ones are kept");
    }
    const oldPw = isObj(S._wraps) ? S._wraps.pw : undefined;
    S._wraps = wraps;
    if (used !== S._dek) S._dek = used;
    remoteWraps = wrapsMarkOf(obj.w);
    // The password was changed on another device: the one in memory is
    // kept only while it still opens the new wrap. The vault is saved with
    // the new wrap, so the next unlock needs the new password.
    if (wraps.pw && wraps.pw !== oldPw && typeof S.password === 'string' && S.password) {
      let still = false;
      try {
        const opened = await cm.unwrapDek(wraps.pw, S.password, iter);
        still = sameBytes(opened, used);
        opened.fill(0);
      } catch (_) {
        still = false;
      }
      if (!still) {
        S.password = null;
        log('[sync] the password was changed on another device');
      }
    }
    return vault;
  }

  // The blob of a vault's JSON text (see freeze).
  async function encryptForPush(text, version) {
    const cm = ctx.app.cryptoMod;
    if (!cm.canSync()) throw new Error('no data key in memory');
    await ensureOwnWrap();
    const S = st();
    const wraps = { ...S._wraps };
    delete wraps.mac;
    wraps.mac = await wrapMac(S._dek, wraps);
    return cm.encryptSync(text, S._dek, wraps, S._kdfIter, keys.hash(), sc().groupId || 'default', version, slice);
  }

  // vaultDigest of a vault, in slices.
  async function digest(v) {
    if (slice.due()) await slice.pause();
    return digestOfPieces(await vaultPieces(v, texts, slice));
  }

  // The vault as it is sent, fixed now: its JSON text and the digest of
  // that very content. An edit made while the push is on its way does not
  // slip into the data recorded as sent, or it would never be.
  async function freeze(v) {
    if (slice.due()) await slice.pause();
    return freezeVault(v, texts, slice);
  }

  function mergeDeps() {
    return {
      deviceId: ctx.deviceId,
      wallMillis: ctx.now(),
      closedPeriod: Boolean(cfg() && cfg().accLockedUntil),
      isIssued,
      parseNumber,
      fmtNumber,
    };
  }

  // The texts of the merged records, by merged vault, for its baselines.
  const mergedTexts = new WeakMap();

  // The merge in slices, then the merged records' texts. The local records
  // are read as their turn comes: when a save began or waits meanwhile, or
  // a collection was replaced, the local side may have changed under the
  // merge, and it is stamped and merged again; the third time at once, as
  // the window's one task.
  async function merge(local, remote) {
    let side = local;
    for (let attempt = 0; attempt < 2; attempt++) {
      const at = saves;
      const lists = SYNC_COLLS.map((c) => st()[c]);
      const steady = () => saves === at && !savesWaiting() && SYNC_COLLS.every((c, i) => st()[c] === lists[i]);
      const result = await mergeVaultsInSlices(side, remote, mergeDeps(), slice);
      const adopted = await recordTexts(result.merged);
      if (steady()) {
        mergedTexts.set(result.merged, adopted);
        return result;
      }
      log('[sync] the data changed during the merge: merged again');
      await stamp();
      side = getLocalVault();
    }
    return mergeVaults(getLocalVault(), remote, mergeDeps());
  }

  // Collection and id → { json, hash } of a vault's records, in slices, in
  // a look of their own.
  async function recordTexts(v) {
    texts.look();
    const out = new Map();
    for (const coll of SYNC_COLLS) {
      for (const rec of Array.isArray(v[coll]) ? v[coll] : []) {
        if (!hasId(rec)) continue;
        const e = texts.entry(rec);
        out.set(textKey(coll, String(rec.id)), { json: e.json, hash: texts.hashOf(e) });
        if (slice.due()) await slice.pause();
      }
    }
    return out;
  }

  async function applyMerged(merged) {
    const S = st();
    const tombIds = new Set((merged._tombstones || []).map((t) => String(t && t.id)));
    const lost = [];
    for (const c of ['invoices', 'clients', 'journal']) {
      const ids = new Set((merged[c] || []).map((r) => r && r.id));
      for (const r of S[c] || []) {
        if (r && r.id && !ids.has(r.id) && !tombIds.has(String(r.id))) lost.push(`${c}/${r.id}`);
      }
    }
    if (lost.length) {
      log(`[sync] merge not adopted: it would drop ${lost.length} record(s): ${lost.slice(0, 5).join(', ')}`);
      return false;
    }
    for (const c of SYNC_COLLS) S[c] = merged[c] || [];
    S.openings = merged.openings == null ? null : merged.openings;
    S.budget = merged.budget == null ? {} : merged.budget;
    if (merged.journalMeta != null) S.journalMeta = merged.journalMeta;
    S._tombstones = merged._tombstones || [];
    S._rev = merged._rev || {};
    if (isObj(merged.config)) {
      const kept = {};
      for (const k of LOCAL_CONFIG_KEYS) if (S.config && S.config[k] !== undefined) kept[k] = S.config[k];
      const before = S.config;
      S.config = { ...(S.config || {}), ...merged.config, ...kept };
      keepEarlierKeys(S.config, before);
    }
    try {
      ctx.app.normalizeData();
    } catch (e) {
      log(`[sync] normalising the merged data failed: ${e && e.message}`);
    }
    render();
    // A merge made in slices brings its records' texts: the baselines are
    // built in slices too, and the save follows them (its stamp would wait
    // for them anyway). Otherwise at once.
    const adopted = mergedTexts.get(merged);
    if (adopted) await buildBaselinesInSlices(adopted);
    else buildBaselines();
    save();
    if (sharedPair(S.config)) {
      await seal.adoptSharedSeal().catch((e) => log(`[sync] the shared signing key was not adopted: ${e && e.name}`));
    }
    return true;
  }

  // One save for the version and the digest a pass records together.
  let saving = false;
  function saveSoon() {
    if (saving) return;
    saving = true;
    Promise.resolve().then(() => {
      saving = false;
      save();
    });
  }

  function buildEngine() {
    return createSyncEngine({
      canSync,
      api: {
        async pull(haveVersion) {
          const gid = sc().remoteGroupId;
          if (!gid) return { ok: false, error: 'group_unavailable' };
          const ans = await request('/sync/pull', { haveVersion, groupId: gid });
          if (!ans) throw new Error('no answer');
          return authority.adoptAuthority(ans, { fromPull: true });
        },
        async push(baseVersion, blob, version) {
          const gid = sc().remoteGroupId;
          if (!gid) return { ok: false, error: 'group_unavailable' };
          if (ctx.relay.maxBody === undefined && blob.length > ASK_LIMIT_ABOVE) {
            // The relay's limit, to keep from sending what it cannot take.
            const probed = await request('/sync/probe');
            if (probed && probed.ok !== false && ctx.relay.maxBody === undefined) ctx.relay.maxBody = null;
          }
          const ans = await request('/sync/push', { baseVersion, blob, version, envelopeV: '2.1', groupId: gid });
          if (!ans) throw new Error('no answer');
          if (ans.ok === false && ans.error === 'version_conflict') return ans;
          return authority.adoptAuthority(ans);
        },
      },
      getLocalVault,
      applyMerged,
      decryptRemote,
      encryptForPush,
      freeze,
      merge,
      stamp,
      digest,
      async sameClocks(merged, remote) {
        return vaultClocks(merged) === vaultClocks(remote) && (await recordClocksAgree(merged, remote, slice));
      },
      wrapsMark,
      remoteWrapsMark: () => remoteWraps,
      getLastWraps: () => (sc().lastWraps == null ? null : sc().lastWraps),
      setLastWraps(m) {
        if (sc().lastWraps !== m) {
          sc().lastWraps = m;
          saveSoon();
        }
      },
      // Only the primary publishes its own data over a blob nobody can open.
      mayRepublish: () => Boolean(sc().enabled && sc().isPrimary),
      getSyncVersion: () => (typeof sc().version === 'number' ? sc().version : 0),
      setSyncVersion(v) {
        if (sc().version !== v) {
          sc().version = v;
          saveSoon();
        }
      },
      getLastSyncedHash: () => (sc().lastHash == null ? null : sc().lastHash),
      setLastSyncedHash(h) {
        if (sc().lastHash !== h) {
          sc().lastHash = h;
          saveSoon();
        }
      },
      onConflicts(report) {
        st()._syncConflicts = report.conflicts;
        setStatus('conflict');
      },
      onChangedTwice(report) {
        const S = st();
        const named = report.changedTwice.map((c) => {
          const rec = (Array.isArray(S[c.coll]) ? S[c.coll] : []).find((r) => r && String(r.id) === String(c.id));
          return { coll: c.coll, id: c.id, fields: c.fields, label: recordLabel(c.coll, rec, c.id) };
        });
        S._syncChangedTwice = named;
        setStatus('conflict');
        try {
          ctx.app.toast(ctx.app.t('sync.changed_twice', { records: named.map((c) => c.label).join(', ') }), 'warn');
        } catch (_) {
          /* the sync section shows it too */
        }
      },
      onRenumbered(report) {
        st()._syncRenumbered = report.renumbered;
        try {
          ctx.app.toast(ctx.app.t('sync.renumbered'), 'info');
        } catch (_) {
          /* a help only */
        }
      },
      onStatus: setStatus,
      onGroupReset: () => authority.disconnectKeeping('group_reset'),
      onDeregistered: () => authority.olvidarRedLocal('device_not_registered'),
      log,
      maxAttempts: ctx.env.maxAttempts,
    });
  }

  return {
    buildEngine,
    buildBaselines,
    stampEdits,
    baselinesBuilt: () => baselinesBuilt,
    dataOpen,
    getLocalVault,
    merge,
    applyMerged,
    ownWrapSecret,
    ensureOwnWrap,
  };
}

// ---- when passes run

function createSchedule(ctx, { keys, request, authority, adapters }) {
  const { st, sc, log } = ctx;
  let passTimer = null;
  let pollTimer = null;
  let lastAuthorityAt = 0;
  let lastPollState = null;

  function isEditing() {
    const S = st();
    return Boolean(S && (S._draftDirty || S._configDirty || S.view === 'invoice-form' || S.editingClientId || S._svcEdit));
  }

  function armPass(ms, reason) {
    if (passTimer) ctx.clearTimeout(passTimer);
    passTimer = ctx.setTimeout(() => {
      passTimer = null;
      syncNow(reason).catch(() => {});
    }, ms);
  }

  function scheduleSync(reason) {
    if (!ctx.app || !sc().enabled) return;
    armPass(SAVE_DEBOUNCE_MS, reason || 'save');
  }

  // How long the relay still refuses this address, in ms.
  const refusedFor = () => Math.max(0, (ctx.relay.refusedUntil || 0) - ctx.now());

  async function syncNow(reason) {
    if (!ctx.engine) return { error: 'not_init' };
    const r = reason || 'manual';
    const wait = refusedFor();
    if (wait > 0 && !ASKED_REASONS.includes(r)) {
      // Nothing is asked of the relay before it takes requests again.
      ctx.setStatus(ctx.relay.refusedWhy === 'busy' ? 'busy' : 'refused');
      armPass(wait, r);
      return { skipped: 'refused' };
    }
    if (!['join', 'enable', 'enable-seal'].includes(r) && isEditing()) {
      armPass(EDIT_DEFER_MS, 'after-edit');
      return { skipped: 'editing' };
    }
    return ctx.engine.sync(r);
  }

  async function listDevices() {
    lastAuthorityAt = ctx.now();
    if (!keys.isAvailable()) return { ok: false, error: 'sync_not_available' };
    const ans = await request('/sync/devices');
    if (!ans) return { ok: false, error: 'not_delivered' };
    if (ans.ok === false) {
      authority.handleCode(ans.error);
      return ans;
    }
    if (sc().enabled && !(typeof ans.groupId === 'string' && ans.groupId)) {
      // The network this device belonged to is gone.
      authority.disconnectGroupChanged();
      return { ok: false, error: 'group_changed', status: 409 };
    }
    return authority.adoptAuthority(ans);
  }

  const refreshAuthority = () => listDevices().catch(() => null);

  async function pollTick() {
    const s = sc();
    const key = Boolean(ctx.app.cryptoMod.canSync());
    const state = `${s.enabled}/${key}`;
    if (state !== lastPollState) {
      lastPollState = state;
      log(`[sync] poll: enabled ${s.enabled}, key ${key}`);
    }
    if (!s.enabled) return;
    if (refusedFor() === 0 && ctx.now() - lastAuthorityAt >= AUTHORITY_REFRESH_MS) {
      await refreshAuthority();
      if (!sc().enabled) return;
    }
    await syncNow('interval');
  }

  function startPolling() {
    if (pollTimer) return;
    pollTimer = ctx.setInterval(() => {
      pollTick().catch(() => {});
    }, POLL_MS);
  }

  function stopPolling() {
    if (pollTimer) ctx.clearInterval(pollTimer);
    pollTimer = null;
    if (passTimer) ctx.clearTimeout(passTimer);
    passTimer = null;
  }

  async function init(appBridge) {
    ctx.app = appBridge;
    if (st() && st().config) ctx.ensureSyncConfig();
    try {
      ctx.deviceId = await ctx.app.DeviceIdentity.getDeviceId();
    } catch (_) {
      // Without an id no request is sent.
    }
    // The keyring is only asked once sync is on; until then the module
    // stays inert (enable and join fetch the secret themselves).
    if (st() && st().config && sc().enabled) {
      try {
        ctx.wrapSecret = await ctx.app.DeviceIdentity.ensureDeviceWrapSecret();
      } catch (_) {
        // The password opens the data instead.
      }
    }
    try {
      await keys.load();
    } catch (e) {
      log(`[sync] the account key could not be read: ${e && e.code}`);
    }
    ctx.engine = adapters.buildEngine();
    if (adapters.dataOpen()) adapters.buildBaselines();
    const enabled = () => Boolean(st() && st().config && sc().enabled);
    if (enabled() && keys.isAvailable()) await refreshAuthority();
    const win = ctx.win;
    if (win.addEventListener) {
      win.addEventListener('online', () => {
        if (!enabled()) return;
        refreshAuthority()
          .then(() => (enabled() ? syncNow('online') : null))
          .catch(() => {});
      });
      win.addEventListener('storage', (ev) => {
        if (ev && ev.key === 'tarnel-v2:rev' && enabled()) scheduleSync('multiwindow');
      });
    }
    if (enabled()) startPolling();
  }

  async function resume() {
    if (!ctx.app || !sc().enabled) return;
    if (!adapters.baselinesBuilt() || !st()._syncSnap) adapters.buildBaselines();
    startPolling();
    await refreshAuthority();
    if (sc().enabled) await syncNow('unlock');
  }

  return { init, resume, syncNow, scheduleSync, listDevices, startPolling, stopPolling };
}

// ---- operations on a network

function createNetworkOperations(ctx, { keys, request, authority, adapters, seal, schedule }) {
  const { st, sc, cfg, log, save, setStatus, render } = ctx;
  const { syncNow, startPolling, stopPolling } = schedule;

  async function probe() {
    if (!keys.isAvailable()) return { exists: false };
    const ans = await request('/sync/probe');
    if (!ans || ans.ok === false) throw syncError((ans && ans.error) || 'probe_failed');
    if (ans.terminating) throw syncError('sync_terminating');
    return { exists: Boolean(ans.exists), info: ans };
  }

  async function initRequest() {
    const ans = await request('/sync/init');
    if (!ans || ans.ok === false) throw syncError((ans && ans.error) || 'init_failed');
    if (!(typeof ans.groupId === 'string' && ans.groupId)) throw syncError('group_unavailable');
    const adopted = authority.adoptAuthority(ans, { allowAdopt: true });
    if (adopted.ok === false) throw syncError(adopted.error);
    return ans;
  }

  async function enable(opts = {}) {
    if (!keys.isAvailable()) throw syncError('sync_not_available');
    if (!ctx.app.cryptoMod.canSync()) throw syncError('needs_password');
    ctx.ensureSyncConfig();
    await adapters.ensureOwnWrap();
    const ans = opts.initAnswer || (await initRequest());
    if (ans.isPrimary === false || ans.hasBlob || (typeof ans.currentVersion === 'number' && ans.currentVersion > 0)) {
      throw syncError('network_exists');
    }
    const s = sc();
    s.enabled = true;
    s.isPrimary = typeof ans.isPrimary === 'boolean' ? ans.isPrimary : true;
    adapters.buildBaselines();
    // Every configuration field gets a fresh clock at the first stamp, so
    // the creator's whole profile reaches the other devices.
    st()._syncSnapSingles = null;
    await save();
    await syncNow('enable');
    if (!sharedPair(cfg())) {
      try {
        if (await seal.publishSharedSeal()) await syncNow('enable-seal');
      } catch (e) {
        log(`[sync] the signing key was not published: ${e && e.message}`);
      }
    }
    startPolling();
    return { ok: true };
  }

  async function joinNetwork(passphrase) {
    if (!keys.isAvailable()) throw syncError('sync_not_available');
    ctx.ensureSyncConfig();
    await adapters.ownWrapSecret();
    const cm = ctx.app.cryptoMod;
    const S = st();
    const ans = await initRequest();
    const pulled = await request('/sync/pull', { haveVersion: -1, groupId: sc().remoteGroupId });
    if (!pulled || pulled.ok === false) throw syncError((pulled && pulled.error) || 'pull_failed');
    if (!(typeof pulled.blob === 'string' && pulled.blob)) {
      if (ans.isPrimary === true && !ans.hasBlob && !(ans.currentVersion > 0)) return enable({ initAnswer: ans });
      throw syncError('sync_busy');
    }
    const obj = cm.parseEnc(pulled.blob);
    if (!obj || !isObj(obj.w) || !obj.w.pw) throw syncError('bad_group_blob');
    const iter = isObj(obj.kdf) && typeof obj.kdf.iter === 'number' ? obj.kdf.iter : 600000;
    let dek;
    let plaintext;
    try {
      dek = await cm.unwrapDek(obj.w.pw, String(passphrase), iter);
      plaintext = await cm.decryptSyncWithDek(obj, dek, keys.hash(), obj.grp || sc().groupId || 'default', pulled.version);
    } catch (_) {
      throw syncError('wrong_passphrase');
    }
    const remote = JSON.parse(plaintext);
    // The network's keys: its data key and wraps; wraps beyond the proven
    // password wrap only when they are authenticated under that key.
    const { wraps } = await mergeWraps(cm, { pw: obj.w.pw, pwAt: obj.w.pwAt }, obj.w, dek, String(passphrase), iter);
    S._dek = dek;
    S._wraps = wraps;
    S._kdfIter = iter;
    S.password = String(passphrase);
    S.isEncrypted = true;
    await adapters.ensureOwnWrap();
    const { merged } = await adapters.merge(adapters.getLocalVault(), remote);
    if (isObj(remote.config)) merged.config = { ...merged.config, ...remote.config };
    if (!(await adapters.applyMerged(merged))) throw syncError('apply_aborted');
    const s = sc();
    s.enabled = true;
    s.isPrimary = typeof ans.isPrimary === 'boolean' ? ans.isPrimary : false;
    s.version = pulled.version;
    s.lastHash = null;
    await save();
    const r = await syncNow('join');
    if (r && r.error) log(`[sync] join pass: ${r.error}`);
    startPolling();
    return { joined: true };
  }

  // Leaves the network. The local data is wiped only when a last pass
  // brought it to the relay and the relay forgot this device, both in the
  // network it was in.
  async function disable() {
    const expected = sc().remoteGroupId;
    let synced = false;
    if (ctx.app.cryptoMod.canSync() && sc().enabled) {
      try {
        const r = await syncNow('predisable');
        synced = Boolean(r && r.ok && !r.groupReset && !r.deregistered && sc().enabled && sc().remoteGroupId === expected);
      } catch (_) {
        synced = false;
      }
    }
    let forgotten = false;
    if (sc().enabled && expected) {
      const ans = await request('/sync/forget', { groupId: expected });
      if (ans && ans.ok !== false) forgotten = true;
      else if (ans) authority.handleCode(ans.error);
    }
    const ok = synced && forgotten && sc().enabled && sc().remoteGroupId === expected;
    stopPolling();
    authority.resetConfig();
    await save();
    setStatus('idle');
    if (ok) {
      ctx.app.wipeLocalData();
      return { ok: true, wiped: true };
    }
    return { ok: true, wiped: false, reason: 'not_synced' };
  }

  // The checks of the primary's operations on the whole network: null when
  // it may go ahead, else the refusal.
  function primaryRefusal() {
    const s = sc();
    if (!s.enabled) return { ok: false, error: 'not_enabled' };
    if (!s.isPrimary) return { ok: false, error: 'not_primary' };
    if (!s.remoteGroupId) return { ok: false, error: 'group_unavailable' };
    return null;
  }

  async function terminate() {
    const refused = primaryRefusal();
    if (refused) return refused;
    const gid = sc().remoteGroupId;
    ctx.terminating = true;
    try {
      try {
        await syncNow('preterminate');
      } catch (_) {
        // Best effort.
      }
      const ans = await request('/sync/terminate', { groupId: gid });
      if (!ans) {
        setStatus('offline');
        return { ok: false, error: 'not_delivered' };
      }
      if (ans.ok === false) {
        authority.handleCode(ans.error);
        return { ok: false, error: ans.error };
      }
      stopPolling();
      authority.resetConfig();
      await save();
      setStatus('idle');
      render();
      return { ok: true, pushed: true };
    } finally {
      ctx.terminating = false;
    }
  }

  async function transferPrimary(targetDeviceId) {
    const refused = primaryRefusal();
    if (refused) return refused;
    if (typeof targetDeviceId !== 'string' || !DEVICE_ID.test(targetDeviceId)) return { ok: false, error: 'bad_target_device' };
    if (targetDeviceId === ctx.deviceId) return { ok: false, error: 'target_is_current' };
    const ans = await request('/sync/primary', { groupId: sc().remoteGroupId, targetDeviceId });
    if (!ans) {
      setStatus('offline');
      return { ok: false, error: 'not_delivered' };
    }
    if (ans.ok === false) {
      authority.handleCode(ans.error);
      return ans;
    }
    return authority.adoptAuthority(ans);
  }

  return { probe, enable, joinNetwork, disable, terminate, transferPrimary };
}

// ---- the module

export function createSync(env = {}) {
  const ctx = createContext(env);
  const keys = createAccountKey(ctx);
  const request = createRelayClient(ctx, keys);
  // The schedule is made below; the authority stops its timers only later.
  const authority = createAuthority(ctx, { stopPolling: () => schedule.stopPolling() });
  const seal = createSealSharing(ctx);
  const adapters = createEngineAdapters(ctx, { keys, request, authority, seal });
  const schedule = createSchedule(ctx, { keys, request, authority, adapters });
  const network = createNetworkOperations(ctx, { keys, request, authority, adapters, seal, schedule });
  const { sc } = ctx;

  return {
    init: schedule.init,
    syncNow: schedule.syncNow,
    scheduleSync: schedule.scheduleSync,
    stampEdits: adapters.stampEdits,
    resume: schedule.resume,
    status: () => ctx.status,
    // Until when (ms since the epoch) the relay refuses this address; 0
    // when it does not.
    refusedUntil: () => ctx.relay.refusedUntil || 0,
    // The upload the relay could not take: { size, limit } in bytes (limit
    // null when unknown), or null.
    tooLarge: () => ctx.relay.tooLarge,
    isEnabled: () => ctx.enabled(),
    isPrimary: () => Boolean(ctx.app && ctx.st() && ctx.st().config && sc().isPrimary),
    canEditCompanyConfig: () => !ctx.enabled() || Boolean(sc().isPrimary),
    isAvailable: keys.isAvailable,
    isConfigured: keys.isConfigured,
    hasAccountKey: keys.has,
    setAccountKey: keys.set,
    MIN_ACCOUNT_KEY,
    probe: network.probe,
    enable: network.enable,
    joinNetwork: network.joinNetwork,
    disable: network.disable,
    terminate: network.terminate,
    listDevices: schedule.listDevices,
    transferPrimary: network.transferPrimary,
    setPrimary: network.transferPrimary,
    olvidarRedLocal: authority.olvidarRedLocal,
    deviceId: () => ctx.deviceId,
    // For tests: the loss lock on its own.
    _applyMerged: (merged) => adapters.applyMerged(merged),
  };
}

export default createSync();
