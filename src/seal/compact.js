// The compact TS1 code that the printed seal QR carries: a second signature
// over a summary of bounded size (issuer, customer, number, time of sealing,
// due date, currency, total, IBAN and the record's fingerprint), packed with
// the compressed public key and written in base32hex so that a QR code holds
// it in alphanumeric mode. The byte layout is what printed codes and the
// verifier read: it never changes.

import { billingIban } from '../qrbill/payload.js';
import { invoiceRefNumber } from '../money/numbering.js';
import { calcInvoice } from '../money/totals.js';
import { _getBizKey, _sealSign } from './keys.js';
import { _sealText, verifierUrl } from './seal-basics.js';
import {
  SEAL_SIGN_ALG,
  TS1_ALPHABET,
  TS1_EPOCH_MS,
  TS1_KEY_AT,
  TS1_SIG_AT,
  TS1_SUMMARY_AT,
  _sealB64url,
  _sealImportVerifier,
  _sealSubtle,
  _sealUtf8,
  _ts1Decode,
  _ts1DecompressY,
  _ts1Parse,
  _ts1PubCompressed,
  _ts1Text,
} from './seal-codec.js';

const TS1_MAX_U32 = 4294967295;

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

// Whole days from 2020-01-01 to a "YYYY-MM-DD" due date, rounded and
// clamped to 0..65535; 0 for none or an unreadable date.
function _ts1DueDays(due) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(_sealText(due));
  if (!m) return 0;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (!Number.isFinite(ms)) return 0;
  return Math.min(65535, Math.max(0, Math.round((ms - TS1_EPOCH_MS) / 86400000)));
}

function _ts1Fingerprint(hash) {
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
    const cents = Math.round(Math.abs(calcInvoice(inv, cfg).total) * 100);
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
    const s = _ts1Text(text);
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
