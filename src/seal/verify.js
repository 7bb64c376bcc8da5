// Checking a seal bundle: the full-payload and short-code URLs, FAT2 and
// FAT1 texts, both hash rules (the canonical text and, for the oldest
// seals, the compact JSON in bundle order), both forms of the public key and
// the signature. Every failure is a reason, never an exception. Success
// also names `key`, the public JWK the bundle was signed with.

import { SEAL_SIGN_ALG, _decompress, _sealFromB64, _sealImportVerifier, _sealPubOf, _sealShortCode, _sealSubtle, _sealUtf8, bundleHash } from './seal-codec.js';

// The code of a short-code URL path ("/c/" and 8 or 12 hexadecimal digits),
// regrouped in upper case, or null.
function _sealShortFromPath(path) {
  const m = /^\/c\/([0-9a-f]{4}-?[0-9a-f]{4}(?:-?[0-9a-f]{4})?)\/?$/i.exec(path);
  if (!m) return null;
  return _sealGroupCode(m[1]);
}

// 8 or 12 hexadecimal digits in upper case, in groups of four joined by "-".
function _sealGroupCode(code) {
  const digits = String(code).replace(/-/g, '').toUpperCase();
  return digits.match(/.{4}/g).join('-');
}

export async function verify(input) {
  if (typeof input !== 'string') return { ok: false, reason: 'bad_format' };
  let text = input.trim();
  if (/^https?:\/\//i.test(text)) {
    let url = null;
    try {
      url = new URL(text);
    } catch (_) {
      url = null;
    }
    if (url) {
      const code = _sealShortFromPath(url.pathname);
      if (code) return { ok: false, reason: 'short_code_only', shortCode: code };
      const p = url.searchParams.get('p');
      if (p !== null) text = p;
    }
  }
  let bundleText;
  try {
    if (text.startsWith('FAT2:')) bundleText = await _decompress(text.slice(5));
    else if (text.startsWith('FAT1:')) bundleText = new TextDecoder('utf-8', { fatal: true }).decode(_sealFromB64(text.slice(5)));
    else return { ok: false, reason: 'bad_format' };
  } catch (e) {
    return { ok: false, reason: 'parse_error', error: e && e.message ? e.message : String(e) };
  }
  let data;
  try {
    const b = JSON.parse(bundleText);
    if (!b || typeof b !== 'object' || !b.d || !b.h || !b.s || !b.k) return { ok: false, reason: 'incomplete_bundle' };
    data = b.d;
    const { signed, hash } = await bundleHash(b);
    if (hash !== b.h) return { ok: false, reason: 'hash_mismatch', data };
    const jwk = _sealPubOf(b.k);
    if (!jwk) return { ok: false, reason: 'bad_pubkey' };
    const key = await _sealImportVerifier(jwk);
    const good = await _sealSubtle().verify(SEAL_SIGN_ALG, key, _sealFromB64(b.s), _sealUtf8(signed));
    if (!good) return { ok: false, reason: 'invalid_signature', data };
    return { ok: true, data, hash, shortCode: _sealShortCode(hash), key: jwk };
  } catch (e) {
    return { ok: false, reason: 'parse_error', error: e && e.message ? e.message : String(e) };
  }
}
