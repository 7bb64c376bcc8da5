// What checking a seal needs and nothing else: bytes and Base64, the
// canonical text of a record and its hash, the inflating of a bundle, and
// the reading of a compact TS1 code (base32hex, the compressed P-256 key,
// the summary). The app's seal code and the stand-alone verifier page
// share this module: the page build puts it inside the verifier.

import { _sealHex } from './seal-basics.js';

export const SEAL_ECDSA = Object.freeze({ name: 'ECDSA', namedCurve: 'P-256' });

export const SEAL_SIGN_ALG = Object.freeze({ name: 'ECDSA', hash: 'SHA-256' });

export function _sealSubtle() {
  const c = typeof window !== 'undefined' ? window.crypto : null;
  if (!c || !c.subtle) throw new Error('Web Crypto unavailable');
  return c.subtle;
}

export function _sealUtf8(text) {
  return new TextEncoder().encode(String(text));
}

export function _sealB64(bytes) {
  const u = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let bin = '';
  for (let i = 0; i < u.length; i += 0x8000) bin += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000));
  return window.btoa(bin);
}

// Standard Base64 to bytes; anything that is not Base64 throws.
export function _sealFromB64(text) {
  const bin = window.atob(String(text).replace(/\s+/g, ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function _sealB64url(bytes) {
  return _sealB64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// base64url without padding to bytes ("=" added up to a multiple of four).
function _sealFromB64url(text) {
  let s = String(text).replace(/-/g, '+').replace(/_/g, '/');
  while (s.length % 4) s += '=';
  return _sealFromB64(s);
}

export function _sealImportVerifier(pubJwk) {
  const { kty, crv, x, y } = pubJwk || {};
  return _sealSubtle().importKey('jwk', { kty, crv, x, y }, SEAL_ECDSA, false, ['verify']);
}

// RFC 8785 text: members sorted by key, no whitespace, JSON string escapes
// (lower-case \u00xx), numbers in their shortest round-trip form, and a
// number that is not finite as null.
export function stableStringify(value) {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'null';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'string') return JSON.stringify(value);
  if (Array.isArray(value)) return '[' + value.map((v) => (v === undefined ? 'null' : stableStringify(v))).join(',') + ']';
  if (typeof value === 'object') {
    const keys = Object.keys(value)
      .filter((k) => value[k] !== undefined)
      .sort();
    return '{' + keys.map((k) => JSON.stringify(k) + ':' + stableStringify(value[k])).join(',') + '}';
  }
  return 'null';
}

export async function sha256Hex(text) {
  return _sealHex(await _sealSubtle().digest('SHA-256', _sealUtf8(text)));
}

// "XXXX-XXXX" of a hash.
export function _sealShortCode(hash) {
  const h = String(hash).slice(0, 8).toUpperCase();
  return h.slice(0, 4) + '-' + h.slice(4, 8);
}

// Runs bytes through a compression stream and collects the output; past
// `limit` output bytes it stops with the error "decompress_too_large".
export async function _sealPipe(stream, bytes, limit) {
  const writer = stream.writable.getWriter();
  // The reader below sees a failure of the stream; these promises only
  // repeat it.
  writer.write(bytes).catch(() => {});
  writer.close().catch(() => {});
  const reader = stream.readable.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (limit !== undefined && total > limit) {
      reader.cancel().catch(() => {});
      throw new Error('decompress_too_large');
    }
    chunks.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export const TS1_ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUV';

export const TS1_EPOCH_MS = Date.UTC(2020, 0, 1);

// Offsets of the package: version, compressed point, signature, summary.
export const TS1_KEY_AT = 1;

export const TS1_SIG_AT = 34;

export const TS1_SUMMARY_AT = 98;

// P-256 (SEC 2): p = 2^256 - 2^224 + 2^192 + 2^96 - 1, a = -3, and b.
const TS1_P = (1n << 256n) - (1n << 224n) + (1n << 192n) + (1n << 96n) - 1n;

const TS1_B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;

// The bytes of a base32hex text, the leftover bits ignored; null for a
// character outside the alphabet (lower case included).
export function _ts1Decode(text) {
  const out = [];
  let acc = 0;
  let bits = 0;
  for (const ch of String(text)) {
    const v = TS1_ALPHABET.indexOf(ch);
    if (v < 0) return null;
    acc = (acc << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((acc >> bits) & 255);
    }
    acc &= (1 << bits) - 1;
  }
  return new Uint8Array(out);
}

// The 33-byte compressed point of a public JWK, or null when x or y is not
// 32 bytes.
export function _ts1PubCompressed(jwk) {
  if (!jwk || typeof jwk.x !== 'string' || typeof jwk.y !== 'string') return null;
  let x;
  let y;
  try {
    x = _sealFromB64url(jwk.x);
    y = _sealFromB64url(jwk.y);
  } catch (_) {
    return null;
  }
  if (x.length !== 32 || y.length !== 32) return null;
  const out = new Uint8Array(33);
  out[0] = y[31] & 1 ? 0x03 : 0x02;
  out.set(x, 1);
  return out;
}

// The fingerprint of a public key, the one the verifier page shows beside
// every verdict: SHA-256 of the compressed point, its first 16 bytes as
// upper-case hexadecimal in groups of four joined by blanks. '' for a key
// that is not a P-256 point of 32-byte coordinates.
export async function _sealKeyFingerprint(jwk) {
  const point = _ts1PubCompressed(jwk);
  if (!point) return '';
  const digest = new Uint8Array(await _sealSubtle().digest('SHA-256', point));
  return _sealHex(digest.subarray(0, 16)).toUpperCase().match(/.{4}/g).join(' ');
}

function _ts1BigOf(bytes) {
  let n = 0n;
  for (const b of bytes) n = (n << 8n) | BigInt(b);
  return n;
}

function _ts1ModPow(base, exp, mod) {
  let result = 1n;
  let b = base % mod;
  let e = exp;
  while (e > 0n) {
    if (e & 1n) result = (result * b) % mod;
    b = (b * b) % mod;
    e >>= 1n;
  }
  return result;
}

// y of the P-256 point with this x and parity, as 32 bytes; null when x is
// not the coordinate of a point.
export function _ts1DecompressY(xBytes, odd) {
  if (!xBytes || xBytes.length !== 32) return null;
  const p = TS1_P;
  const x = _ts1BigOf(xBytes);
  if (x >= p) return null;
  const y2 = (((x * x) % p) * x - 3n * x + TS1_B) % p;
  const rhs = (y2 + p) % p;
  let y = _ts1ModPow(rhs, (p + 1n) / 4n, p);
  if ((y * y) % p !== rhs) return null;
  if (Boolean(y & 1n) !== Boolean(odd)) y = p - y;
  const out = new Uint8Array(32);
  for (let i = 31; i >= 0; i--) {
    out[i] = Number(y & 255n);
    y >>= 8n;
  }
  return out;
}

const _ts1Two = (n) => String(n).padStart(2, '0');

// The decoded summary; a summary that ends early throws.
export function _ts1Parse(bytes) {
  let at = 0;
  const need = (n) => {
    if (at + n > bytes.length) throw new Error('ts1 summary truncated');
  };
  const u8 = () => {
    need(1);
    return bytes[at++];
  };
  const str = (max) => {
    const len = u8();
    if (len > max) throw new Error('ts1 string too long');
    need(len);
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(at, at + len));
    at += len;
    return text;
  };
  const u32 = () => {
    need(4);
    const n = ((bytes[at] << 24) >>> 0) + (bytes[at + 1] << 16) + (bytes[at + 2] << 8) + bytes[at + 3];
    at += 4;
    return n;
  };
  const version = u8();
  const emisor = str(28);
  const cliente = str(28);
  const numero = str(24);
  const minutes = u32();
  const due = (u8() << 8) | u8();
  const moneda = str(3);
  const cents = u32();
  const iban = str(34);
  need(16);
  const huella = _sealHex(bytes.subarray(at, at + 16));
  at += 16;
  let vencimiento = '';
  if (due !== 0) {
    const d = new Date(TS1_EPOCH_MS + due * 86400000);
    vencimiento = d.getUTCFullYear() + '-' + _ts1Two(d.getUTCMonth() + 1) + '-' + _ts1Two(d.getUTCDate());
  }
  return {
    version,
    emisor,
    cliente,
    numero,
    emitidaEn: new Date(TS1_EPOCH_MS + minutes * 60000).toISOString(),
    vencimiento,
    moneda,
    total: cents / 100,
    iban,
    huella,
  };
}

// What an inflated bundle may grow to: a larger one is refused unread.
const SEAL_INFLATE_MAX = 256 * 1024;

// Inflates the standard Base64 of a raw DEFLATE stream to UTF-8 text
// (invalid sequences replaced), counting the output as it streams.
export async function _decompress(b64) {
  if (typeof DecompressionStream !== 'function') throw new Error('deflate-raw unavailable');
  const out = await _sealPipe(new DecompressionStream('deflate-raw'), _sealFromB64(b64), SEAL_INFLATE_MAX);
  return new TextDecoder('utf-8').decode(out);
}

// The public JWK of a bundle's "k": "x.y" in base64url, or a JWK object.
export function _sealPubOf(k) {
  if (typeof k === 'string') {
    const parts = k.split('.');
    if (parts.length !== 2) return null;
    return { kty: 'EC', crv: 'P-256', x: parts[0], y: parts[1], ext: true, key_ops: ['verify'] };
  }
  if (k && typeof k === 'object' && k.x && k.y) return k;
  return null;
}

// The signed text of a bundle and its SHA-256 in hexadecimal: the
// canonical text of the record, or, for the oldest seals, its compact JSON
// in bundle order when only that matches the bundle's hash.
export async function bundleHash(b) {
  let signed = stableStringify(b.d);
  let hash = await sha256Hex(signed);
  if (hash !== b.h) {
    const legacy = JSON.stringify(b.d);
    const legacyHash = await sha256Hex(legacy);
    if (legacyHash === b.h) [signed, hash] = [legacy, legacyHash];
  }
  return { signed, hash };
}

// The base32hex text of a compact code: what follows "/V/" in a URL, or
// the bare text, in upper case with everything else dropped.
export function _ts1Text(text) {
  let s = String(text === undefined || text === null ? '' : text)
    .trim()
    .toUpperCase();
  const marker = s.indexOf('/V/');
  if (marker >= 0) s = s.slice(marker + 3);
  return s.replace(/[^0-9A-V]/g, '');
}
