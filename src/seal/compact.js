// The compact TS1 code that the printed seal QR carries: a second signature
// over a summary of bounded size (issuer, customer, number, time of sealing,
// due date, currency, total, IBAN and the record's fingerprint), packed with
// the compressed public key and written in base32hex so that a QR code holds
// it in alphanumeric mode. The byte layout is what printed codes and the
// verifier read: it never changes.

import { billingIban, invoiceRefNumber } from '../qrbill/payload.js';
import { calcInvoice } from '../money/totals.js';
import { SEAL_SIGN_ALG, _getBizKey, _sealB64url, _sealFromB64url, _sealImportVerifier, _sealSign, _sealSubtle,
  _sealUtf8 } from './keys.js';
import { _sealHex, _sealText, verifierUrl } from './seal-basics.js';

export const TS1_ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUV';
export const TS1_EPOCH_MS = Date.UTC(2020, 0, 1);
export const TS1_MAX_U32 = 4294967295;
// Offsets of the package: version, compressed point, signature, summary.
export const TS1_KEY_AT = 1;
export const TS1_SIG_AT = 34;
export const TS1_SUMMARY_AT = 98;
// P-256 (SEC 2): p = 2^256 - 2^224 + 2^192 + 2^96 - 1, a = -3, and b.
export const TS1_P = (1n << 256n) - (1n << 224n) + (1n << 192n) + (1n << 96n) - 1n;
export const TS1_B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;

// RFC 4648 base32 with the extended hex alphabet, no padding; the last
// group is filled with zero bits.
export function _ts1Encode(bytes) {
  let out = '';
  let acc = 0;
  let bits = 0;
  for (const b of bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += TS1_ALPHABET[(acc >> bits) & 31];
    }
    acc &= (1 << bits) - 1;
  }
  if (bits > 0) out += TS1_ALPHABET[(acc << (5 - bits)) & 31];
  return out;
}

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

// The UTF-8 bytes of `text` cut to at most `max` bytes at a character
// boundary: a character that does not fit whole is dropped.
export function _ts1Str(text, max) {
  const bytes = _sealUtf8(_sealText(text));
  if (bytes.length <= max) return bytes;
  let end = max;
  while (end > 0 && (bytes[end - 1] & 0xc0) === 0x80) end--;
  if (end > 0 && (bytes[end - 1] & 0xc0) === 0xc0) end--;
  return bytes.slice(0, end);
}

// The summary's bytes: { issuer, customer, number, minutes, due, currency,
// cents, iban, fingerprint (16 bytes) }.
export function _ts1Summary(f) {
  const out = [1];
  const str = (text, max) => {
    const b = _ts1Str(text, max);
    out.push(b.length, ...b);
  };
  const u32 = (n) => out.push((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
  str(f.issuer, 28);
  str(f.customer, 28);
  str(f.number, 24);
  u32(f.minutes);
  out.push((f.due >>> 8) & 255, f.due & 255);
  str(f.currency, 3);
  u32(f.cents);
  str(f.iban, 34);
  for (let i = 0; i < 16; i++) out.push(f.fingerprint[i] & 255);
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
  out[0] = (y[31] & 1) ? 0x03 : 0x02;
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

export function _ts1BigOf(bytes) {
  let n = 0n;
  for (const b of bytes) n = (n << 8n) | BigInt(b);
  return n;
}

export function _ts1ModPow(base, exp, mod) {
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

export const _ts1Two = (n) => String(n).padStart(2, '0');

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

// Whole days from 2020-01-01 to a "YYYY-MM-DD" due date, rounded and
// clamped to 0..65535; 0 for none or an unreadable date.
export function _ts1DueDays(due) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(_sealText(due));
  if (!m) return 0;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (!Number.isFinite(ms)) return 0;
  return Math.min(65535, Math.max(0, Math.round((ms - TS1_EPOCH_MS) / 86400000)));
}

export function _ts1Fingerprint(hash) {
  const h = _sealText(hash);
  const out = new Uint8Array(16);
  for (let i = 0; i < 16; i++) {
    const pair = h.slice(i * 2, i * 2 + 2);
    out[i] = /^[0-9a-fA-F]{2}$/.test(pair) ? parseInt(pair, 16) : 0;
  }
  return out;
}

export async function compactSeal(inv, client, config, hash, sealedAt) {
  try {
    const cfg = config || {};
    const point = _ts1PubCompressed(cfg.bizPubKey);
    if (!point) return null;
    const at = sealedAt === undefined || sealedAt === null ? Date.now() : Date.parse(sealedAt);
    if (!Number.isFinite(at)) return null;
    const minutes = Math.floor((at - TS1_EPOCH_MS) / 60000);
    if (minutes < 0 || minutes > TS1_MAX_U32) return null;
    const cents = Math.round(Math.abs(calcInvoice(inv).total) * 100);
    if (!Number.isFinite(cents) || cents > TS1_MAX_U32) return null;
    const summary = _ts1Summary({
      issuer: cfg.name,
      customer: client ? client.name : '',
      number: invoiceRefNumber(inv),
      minutes,
      due: _ts1DueDays(inv && inv.dueDate),
      currency: (inv && inv.currency) || cfg.currency || 'CHF',
      cents,
      iban: billingIban(cfg, inv),
      fingerprint: _ts1Fingerprint(hash),
    });
    const priv = await _getBizKey(cfg);
    const sig = await _sealSign(priv, summary);
    if (sig.length !== 64) return null;
    const pkg = new Uint8Array(TS1_SUMMARY_AT + summary.length);
    pkg[0] = 1;
    pkg.set(point, TS1_KEY_AT);
    pkg.set(sig, TS1_SIG_AT);
    pkg.set(summary, TS1_SUMMARY_AT);
    const url = verifierUrl().toUpperCase() + '/V/' + _ts1Encode(pkg);
    const check = await verifyCompact(url);
    if (!check.ok) return null;
    return { url, resumen: check.datos };
  } catch (e) {
    console.warn('[seal] no compact code', e);
    return null;
  }
}

// Checks a compact URL or its bare base32 text. On success also `key`, the
// public JWK the code was signed with.
export async function verifyCompact(text) {
  try {
    let s = _sealText(text).trim().toUpperCase();
    const marker = s.indexOf('/V/');
    if (marker >= 0) s = s.slice(marker + 3);
    s = s.replace(/[^0-9A-V]/g, '');
    if (s.length < 160) return { ok: false, reason: 'bad_format' };
    const bytes = _ts1Decode(s);
    if (!bytes || bytes.length < 99 || bytes[0] !== 1) return { ok: false, reason: 'bad_format' };
    const xBytes = bytes.slice(TS1_KEY_AT + 1, TS1_SIG_AT);
    const y = _ts1DecompressY(xBytes, bytes[TS1_KEY_AT] === 0x03);
    if (!y) return { ok: false, reason: 'bad_key' };
    const key = { kty: 'EC', crv: 'P-256', x: _sealB64url(xBytes), y: _sealB64url(y) };
    const sig = bytes.slice(TS1_SIG_AT, TS1_SUMMARY_AT);
    const summary = bytes.slice(TS1_SUMMARY_AT);
    const verifier = await _sealImportVerifier(key);
    if (!(await _sealSubtle().verify(SEAL_SIGN_ALG, verifier, sig, summary))) return { ok: false, reason: 'bad_signature' };
    return { ok: true, datos: _ts1Parse(summary), key };
  } catch (e) {
    return { ok: false, reason: 'error', error: e && e.message ? e.message : String(e) };
  }
}
