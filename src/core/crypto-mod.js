// Encryption of the data at rest and of the sync blobs.
//
// One random 32-byte data key (DEK) encrypts the vault, its copies, the
// backups and the sync blobs with AES-256-GCM. The DEK is stored only as
// wraps, each under a key derived with PBKDF2-HMAC-SHA-256 from one secret:
// the password, the recovery key or a device's wrap secret. Version-1
// envelopes, keyed straight from the password, are still read.
//
// Every key, salt and IV is drawn from Web Crypto at run time. Keys live in
// memory only (state._dek, state._wraps, state._kdfIter, state.password).

import { state } from './state.js';
import { utf8InSlices, b64InSlices, bytesOfB64InSlices, textOfUtf8InSlices } from './slices.js';

// Iterations of the version-1 envelope.
const PBKDF2_ITER = 150000;
// Iterations of every wrap; also the count of an envelope that names none.
export const PBKDF2_ITER_V2 = 600000;
// Crockford Base32: no I, L, O, U.
const RECOVERY_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

// An iteration count read from a file outside these bounds is refused: a
// damaged or hostile count would otherwise hang the window in the derivation.
const _CRYPTO_ITER_MIN = 1000;
const _CRYPTO_ITER_MAX = 10000000;
const _CRYPTO_B64_CHUNK = 0x8000;

// ---- small helpers

function _cryptoError(code, message) {
  const e = new Error(message || code);
  e.code = code;
  return e;
}

function _cryptoSubtle() {
  const c = typeof crypto !== 'undefined' ? crypto : null;
  if (!c || !c.subtle) throw _cryptoError('no_webcrypto', 'Web Crypto is not available');
  return c.subtle;
}

function _cryptoRandom(n) {
  return crypto.getRandomValues(new Uint8Array(n));
}

function _cryptoHas(obj, key) {
  return obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
}

// The application state when it exists (it is defined by the core scripts).
function _cryptoState() {
  return state || null;
}

// Standard Base64 with padding: by the platform's own encoder where it has
// one (several times faster on a large vault), else in chunks so that large
// vaults stay within the platform's limit on call arguments.
export function bytesToB64(bytes) {
  const u8 = ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : new Uint8Array(bytes);
  if (typeof u8.toBase64 === 'function') return u8.toBase64();
  let bin = '';
  for (let i = 0; i < u8.length; i += _CRYPTO_B64_CHUNK) {
    bin += String.fromCharCode.apply(null, u8.subarray(i, i + _CRYPTO_B64_CHUNK));
  }
  return btoa(bin);
}

// Base64 of an envelope field; anything else makes the envelope unreadable.
export function _cryptoB64ToBytes(text, what) {
  if (typeof text !== 'string') throw _cryptoError('unreadable', `Unreadable envelope: ${what} missing`);
  let bin;
  try {
    bin = atob(text);
  } catch (_) {
    throw _cryptoError('unreadable', `Unreadable envelope: ${what} is not Base64`);
  }
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function _cryptoUtf8(text) {
  return new TextEncoder().encode(text);
}

// The UTF-8 bytes of a plaintext: in slices when the caller gives its
// slicer ({ due, pause }), else in one call.
function _cryptoPlainBytes(text, slice) {
  return slice ? utf8InSlices(text, slice) : _cryptoUtf8(text);
}

// JSON.stringify of an envelope: the fields of `head`, then `d`, then those
// of `tail`. `d` is Base64, which needs no escaping: the long text is joined
// in as it is instead of being scanned once more.
function _cryptoEnvelopeText(head, d, tail) {
  const before = JSON.stringify(head);
  const after = JSON.stringify(tail);
  return before.slice(0, -1) + ',"d":"' + d + '"' + (after === '{}' ? '}' : ',' + after.slice(1));
}

function _cryptoText(value, what) {
  if (typeof value !== 'string') throw new TypeError(`${what} must be a text`);
  return value;
}

// The iteration count of an envelope's wraps, or of a caller's request: a
// missing or non-numeric count means the default; a number must be a whole
// number within the bounds, else the envelope is refused as unreadable.
function _cryptoIter(value) {
  if (typeof value !== 'number') return PBKDF2_ITER_V2;
  if (!Number.isInteger(value) || value < _CRYPTO_ITER_MIN || value > _CRYPTO_ITER_MAX) {
    throw _cryptoError('unreadable', 'Unreadable envelope: invalid key-derivation iteration count');
  }
  return value;
}

function _cryptoEnvIter(obj) {
  return _cryptoIter(obj && obj.kdf && typeof obj.kdf === 'object' ? obj.kdf.iter : undefined);
}

function _cryptoCheckDek(dek) {
  if (!dek || !ArrayBuffer.isView(dek) || dek.byteLength !== 32) {
    throw new TypeError('the data key must be 32 bytes');
  }
  return dek;
}

// PBKDF2-HMAC-SHA-256 over the UTF-8 secret → non-extractable AES-256-GCM key.
async function _cryptoDerive(secret, salt, iterations) {
  const subtle = _cryptoSubtle();
  const base = await subtle.importKey('raw', _cryptoUtf8(_cryptoText(secret, 'the secret')), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

function _cryptoDekKey(dek) {
  return _cryptoSubtle().importKey('raw', _cryptoCheckDek(dek), { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

// AES-GCM with a fresh 12-byte IV; the 16-byte tag ends the ciphertext.
// `slice`, where given, writes the ciphertext's Base64 in slices.
async function _cryptoSeal(key, bytes, aad, slice) {
  const iv = _cryptoRandom(12);
  const params = { name: 'AES-GCM', iv };
  if (aad) params.additionalData = aad;
  const ct = await _cryptoSubtle().encrypt(params, key, bytes);
  return { i: bytesToB64(iv), d: slice ? await b64InSlices(new Uint8Array(ct), slice) : bytesToB64(new Uint8Array(ct)) };
}

// Wrong keys and damaged data fail the same authentication. `slice`, where
// given, reads the ciphertext's Base64 in slices.
async function _cryptoUnseal(key, ivB64, dataB64, aad, slice) {
  const iv = _cryptoB64ToBytes(ivB64, 'IV');
  const sliced = slice && typeof dataB64 === 'string' ? await bytesOfB64InSlices(dataB64, slice) : null;
  const data = sliced || _cryptoB64ToBytes(dataB64, 'data');
  const params = { name: 'AES-GCM', iv };
  if (aad) params.additionalData = aad;
  try {
    return new Uint8Array(await _cryptoSubtle().decrypt(params, key, data));
  } catch (_) {
    throw _cryptoError('decrypt_failed', 'Decryption failed: wrong key or damaged data');
  }
}

function _cryptoNotEncrypted() {
  return _cryptoError('not_encrypted', 'Not encrypted');
}

// Additional data of a sync blob: account hash | group | version.
function _cryptoSyncAad(accountHash, groupId, version) {
  return _cryptoUtf8(`${accountHash}|${groupId || 'default'}|${String(version)}`);
}

// ---- recovery key

// 26 random characters of the recovery alphabet in groups of five:
// XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-X. Each byte modulo 32 picks a character;
// 256 is a multiple of 32, so there is no bias.
export function generateRecoveryKey() {
  const bytes = _cryptoRandom(26);
  let raw = '';
  for (const b of bytes) raw += RECOVERY_ALPHABET[b % 32];
  bytes.fill(0);
  const groups = [];
  for (let i = 0; i < raw.length; i += 5) groups.push(raw.slice(i, i + 5));
  return groups.join('-');
}

// The wrap secret of a recovery key as the user may type it: case, blanks
// and hyphens do not matter, and the letters that look like digits count as
// those digits (O → 0, I and L → 1); U is read as V.
export function normalizeRecoveryKey(s) {
  return String(s == null ? '' : s)
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .replace(/O/g, '0')
    .replace(/[IL]/g, '1')
    .replace(/U/g, 'V');
}

// ---- the module

export const cryptoMod = {
  // Key of a version-1 envelope.
  deriveKey(password, salt) {
    return _cryptoDerive(password, salt, PBKDF2_ITER);
  },

  // Version-1 envelope: keyed straight from the password. `slice`, where
  // given, encodes the plaintext in slices (the same envelope).
  async encrypt(plaintext, password, slice) {
    _cryptoText(plaintext, 'the plaintext');
    const salt = _cryptoRandom(16);
    const key = await cryptoMod.deriveKey(password, salt);
    const sealed = await _cryptoSeal(key, await _cryptoPlainBytes(plaintext, slice), undefined, slice);
    return _cryptoEnvelopeText({ __enc: 1, v: 1, s: bytesToB64(salt), i: sealed.i }, sealed.d, {});
  },

  async decrypt(text, password) {
    const obj = cryptoMod.parseEnc(text);
    if (!obj) throw _cryptoNotEncrypted();
    const key = await cryptoMod.deriveKey(password, _cryptoB64ToBytes(obj.s, 'salt'));
    return new TextDecoder().decode(await _cryptoUnseal(key, obj.i, obj.d));
  },

  isEncrypted(text) {
    return cryptoMod.parseEnc(text) !== null;
  },

  // The envelope object of a text, or null when the text is no envelope.
  parseEnc(text) {
    if (typeof text !== 'string') return null;
    let obj;
    try {
      obj = JSON.parse(text);
    } catch (_) {
      return null;
    }
    return obj !== null && typeof obj === 'object' && !Array.isArray(obj) && obj.__enc === 1 ? obj : null;
  },

  generateDek() {
    return _cryptoRandom(32);
  },

  async wrapDek(dek, secret, iterations) {
    _cryptoCheckDek(dek);
    const salt = _cryptoRandom(16);
    const key = await _cryptoDerive(secret, salt, _cryptoIter(iterations));
    const sealed = await _cryptoSeal(key, dek);
    return { s: bytesToB64(salt), i: sealed.i, k: sealed.d };
  },

  async unwrapDek(wrap, secret, iterations) {
    if (!wrap || typeof wrap !== 'object') throw _cryptoError('unreadable', 'Unreadable envelope: wrap missing');
    const key = await _cryptoDerive(secret, _cryptoB64ToBytes(wrap.s, 'salt'), _cryptoIter(iterations));
    const dek = await _cryptoUnseal(key, wrap.i, wrap.k);
    if (dek.length !== 32) {
      dek.fill(0);
      throw _cryptoError('unreadable', 'Unreadable envelope: the wrapped key is not 32 bytes');
    }
    return dek;
  },

  async encryptV2(plaintext, dek, wraps, iterations, slice) {
    _cryptoText(plaintext, 'the plaintext');
    const iter = _cryptoIter(iterations);
    const sealed = await _cryptoSeal(await _cryptoDekKey(dek), await _cryptoPlainBytes(plaintext, slice), undefined, slice);
    return _cryptoEnvelopeText({ __enc: 1, v: 2, i: sealed.i }, sealed.d, { w: wraps, kdf: { iter } });
  },

  async decryptV2WithDek(obj, dek) {
    if (!obj || typeof obj !== 'object') throw _cryptoNotEncrypted();
    const bytes = await _cryptoUnseal(await _cryptoDekKey(dek), obj.i, obj.d);
    return new TextDecoder().decode(bytes);
  },

  // Opens an envelope with the password: version 2 through its password
  // wrap, anything else as version 1 (then there is no data key).
  async open(text, password) {
    const obj = cryptoMod.parseEnc(text);
    if (!obj) throw _cryptoNotEncrypted();
    if (obj.v === 2 && _cryptoHas(obj.w, 'pw') && obj.w.pw) {
      const dek = await cryptoMod.unwrapDek(obj.w.pw, password, _cryptoEnvIter(obj));
      try {
        return { plaintext: await cryptoMod.decryptV2WithDek(obj, dek), dek, obj };
      } catch (e) {
        dek.fill(0);
        throw e;
      }
    }
    return { plaintext: await cryptoMod.decrypt(text, password), dek: null, obj };
  },

  // Opens a version-2 envelope with its data key itself, as another of our
  // windows that holds it open hands it over. The key is wiped when it
  // does not open the envelope.
  async openWithDek(text, dek) {
    const obj = cryptoMod.parseEnc(text);
    try {
      if (!obj || obj.v !== 2 || !obj.w || typeof obj.w !== 'object') throw _cryptoNotEncrypted();
      _cryptoCheckDek(dek);
      return { plaintext: await cryptoMod.decryptV2WithDek(obj, dek), dek, obj };
    } catch (e) {
      if (ArrayBuffer.isView(dek)) new Uint8Array(dek.buffer, dek.byteOffset, dek.byteLength).fill(0);
      throw e;
    }
  },

  async openWithRecovery(text, recoveryKey) {
    const obj = cryptoMod.parseEnc(text);
    if (!obj) throw _cryptoNotEncrypted();
    if (obj.v !== 2 || !_cryptoHas(obj.w, 'rk') || !obj.w.rk) {
      throw _cryptoError('no_rk', 'no_rk');
    }
    const dek = await cryptoMod.unwrapDek(obj.w.rk, normalizeRecoveryKey(recoveryKey), _cryptoEnvIter(obj));
    try {
      return { plaintext: await cryptoMod.decryptV2WithDek(obj, dek), dek, obj };
    } catch (e) {
      dek.fill(0);
      throw e;
    }
  },

  // Encrypts with the keys in memory: under the data key when there is one,
  // else (an unmigrated version-1 vault) under the password.
  async encryptCurrent(plaintext, slice) {
    const st = _cryptoState();
    if (st && st._dek && st._wraps) {
      return cryptoMod.encryptV2(plaintext, st._dek, st._wraps, st._kdfIter || PBKDF2_ITER_V2, slice);
    }
    if (st && st.password) return cryptoMod.encrypt(plaintext, st.password, slice);
    throw _cryptoError('no_key_in_memory', 'no_key_in_memory');
  },

  async openCurrent(text) {
    const obj = cryptoMod.parseEnc(text);
    if (!obj) throw _cryptoNotEncrypted();
    const st = _cryptoState();
    if (obj.v === 2 && st && st._dek) return cryptoMod.decryptV2WithDek(obj, st._dek);
    if (st && st.password) return (await cryptoMod.open(text, st.password)).plaintext;
    throw _cryptoError('no_key_in_memory', 'no_key_in_memory');
  },

  // A copy of the wraps with this device's entry set; the other entries stay.
  async addDeviceWrap(wraps, dek, deviceSecret, wrapId, iterations) {
    const wrap = await cryptoMod.wrapDek(dek, deviceSecret, iterations);
    const out = { ...(wraps || {}) };
    const dev = { ...(wraps && wraps.dev && typeof wraps.dev === 'object' ? wraps.dev : {}) };
    // Defined rather than assigned, so that no id can reach the prototype.
    Object.defineProperty(dev, String(wrapId), { value: wrap, enumerable: true, writable: true, configurable: true });
    out.dev = dev;
    return out;
  },

  async unwrapWithDevice(obj, deviceSecret, wrapId) {
    const dev = obj && obj.v === 2 && obj.w && typeof obj.w === 'object' ? obj.w.dev : null;
    if (!_cryptoHas(dev, wrapId) || !dev[wrapId]) throw _cryptoError('no_dev', 'no_dev');
    return cryptoMod.unwrapDek(dev[wrapId], deviceSecret, _cryptoEnvIter(obj));
  },

  // Sync blob: bound to the account, the group and the blob's version by the
  // additional data, so that a blob served for another one does not open.
  async encryptSync(plaintext, dek, wraps, iterations, accountHash, groupId, version, slice) {
    _cryptoText(plaintext, 'the plaintext');
    const iter = _cryptoIter(iterations);
    const grp = groupId || 'default';
    const sealed = await _cryptoSeal(await _cryptoDekKey(dek), await _cryptoPlainBytes(plaintext, slice), _cryptoSyncAad(accountHash, grp, version), slice);
    return _cryptoEnvelopeText({ __enc: 1, v: 2, aadV: 1, grp, i: sealed.i }, sealed.d, { w: wraps, kdf: { iter } });
  },

  // `slice`, where given, reads the Base64 and decodes the text in slices.
  async decryptSyncWithDek(obj, dek, accountHash, groupId, version, slice) {
    if (!obj || typeof obj !== 'object') throw _cryptoNotEncrypted();
    const bytes = await _cryptoUnseal(await _cryptoDekKey(dek), obj.i, obj.d, _cryptoSyncAad(accountHash, groupId, version), slice);
    return slice ? textOfUtf8InSlices(bytes, slice) : new TextDecoder().decode(bytes);
  },

  // Only a protected, unlocked vault has a data key and wraps; without them
  // no sync blob is ever produced.
  canSync() {
    const st = _cryptoState();
    return !!(st && st._dek && st._dek.byteLength === 32 && st._wraps);
  },

  // Takes the keys of an opened envelope into memory. A version-2 envelope
  // brings its data key, wraps and iteration count. A version-1 envelope is
  // migrated: a fresh data key wrapped under the password; the result is
  // then true and the caller starts a save, so that the next file is
  // version 2 and the previous generation keeps the version-1 file.
  async adoptKeys(opened, password) {
    const st = _cryptoState();
    if (!st) throw _cryptoError('no_state', 'no application state');
    if (opened && opened.dek) {
      const iter = _cryptoEnvIter(opened.obj);
      st._dek = opened.dek;
      st._wraps = opened.obj.w;
      st._kdfIter = iter;
      st.password = password == null ? null : password;
      return false;
    }
    _cryptoText(password, 'the password');
    const dek = cryptoMod.generateDek();
    const pw = await cryptoMod.wrapDek(dek, password, PBKDF2_ITER_V2);
    st._dek = dek;
    st._wraps = { pw };
    st._kdfIter = PBKDF2_ITER_V2;
    st.password = password;
    return true;
  },

  // Forgets the keys in memory; the data key's bytes are overwritten first,
  // so that no copy of it outlives the lock.
  clearKeys() {
    const st = _cryptoState();
    if (!st) return;
    if (st._dek && ArrayBuffer.isView(st._dek)) {
      new Uint8Array(st._dek.buffer, st._dek.byteOffset, st._dek.byteLength).fill(0);
    }
    st._dek = null;
    st._wraps = null;
    st._kdfIter = null;
    st.password = null;
  },
};
