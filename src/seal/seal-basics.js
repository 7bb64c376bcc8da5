// What every part of the seal shares: the address of the public verifier
// that the printed codes point to, the text of a record value and the hex
// of bytes.

// The public verifier site; once upper-cased it stays in the QR
// alphanumeric set, and it has no path of its own.
const SEAL_DEFAULT_VERIFIER_URL = 'https://verifica.tarnel.ch';

export function verifierUrl() {
  const set = typeof window !== 'undefined' ? window.__TARNEL_VERIFIER_URL__ : undefined;
  const base = typeof set === 'string' && set.trim() ? set.trim() : SEAL_DEFAULT_VERIFIER_URL;
  return base.replace(/\/+$/, '');
}

export function _sealText(v) {
  return v === undefined || v === null ? '' : String(v);
}

export function _sealHex(bytes) {
  let hex = '';
  for (const b of new Uint8Array(bytes)) hex += b.toString(16).padStart(2, '0');
  return hex;
}
