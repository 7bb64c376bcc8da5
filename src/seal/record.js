// The seal of a document: its canonical record, the SHA-256 hash of the
// record's RFC 8785 text, the ECDSA P-256 signature over that text and the
// bundle that carries record, hash, signature and public key (FAT2 with raw
// DEFLATE, else FAT1). Record, hash rule, signature and bundle forms are
// what every printed seal and the stand-alone verifier rely on: they never
// change.

import { DEFAULT_VAT_RATE } from '../base/primitives.js';
import { calcInvoice, lineCode, lineDiscountPct } from '../money/totals.js';
import { _getBizKey, _sealSign, ensureKey } from './keys.js';
import { compactSeal } from './compact.js';
import { _sealText, verifierUrl } from './seal-basics.js';
import { _sealB64, _sealPipe, _sealShortCode, _sealUtf8, sha256Hex, stableStringify } from './seal-codec.js';

// A number of the record: 0 when not numeric.
function _sealNumber(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// An amount to two decimals from its exact binary value, a tie going away
// from zero (toFixed works on the exact value), read back as a number.
export function _sealRound2(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return n;
  return Number(n.toFixed(2));
}

// A line's VAT rate: its own, else the company's, else DEFAULT_VAT_RATE. A
// rate that is not numeric stays NaN, which the canonical text writes as null.
function _sealLineRate(line, config) {
  const own = line ? line.vatRate : undefined;
  if (own !== undefined && own !== null && own !== '') return Number(own);
  const cfgRate = config ? config.vatRate : undefined;
  if (cfgRate !== undefined && cfgRate !== null && cfgRate !== '') return Number(cfgRate);
  return DEFAULT_VAT_RATE;
}

export function canonical(inv, client, config) {
  const cfg = config || {};
  const items = (inv && Array.isArray(inv.items) ? inv.items : []).map((line) => {
    const item = {
      d: _sealText(line && line.description),
      q: _sealNumber(line && line.qty),
      p: _sealNumber(line && line.price),
      r: _sealLineRate(line, cfg),
    };
    const sc = lineDiscountPct(line);
    if (sc > 0) item.sc = sc;
    const c = lineCode(line);
    if (c) item.c = c;
    return item;
  });
  const totals = calcInvoice(inv, cfg);
  return {
    v: 1,
    iss: { n: _sealText(cfg.name), vat: _sealText(cfg.vatNumber), ct: _sealText(cfg.country || 'CH') },
    doc: {
      k: inv && inv.kind ? String(inv.kind) : 'invoice',
      n: _sealText(inv && inv.number),
      d: _sealText(inv && inv.date),
      du: _sealText(inv && inv.dueDate),
      cur: _sealText((inv && inv.currency) || cfg.currency || 'CHF'),
      rel: _sealText(inv && inv.relatedInvoiceNumber),
    },
    cus: client
      ? {
          n: _sealText(client.name),
          vat: _sealText(client.vatNumber),
          ct: _sealText(client.country),
          ci: _sealText(client.city),
        }
      : null,
    items,
    tot: {
      sub: _sealRound2(totals.sub),
      vat: _sealRound2(totals.vat),
      tot: _sealRound2(totals.total),
      sg: inv && inv.kind === 'credit_note' ? -1 : 1,
    },
  };
}

// Standard Base64 of the raw DEFLATE stream of the text's UTF-8 bytes, or
// null when raw DEFLATE is not available.
export async function _compress(text) {
  if (typeof CompressionStream !== 'function') return null;
  let stream;
  try {
    stream = new CompressionStream('deflate-raw');
  } catch (_) {
    return null;
  }
  return _sealB64(await _sealPipe(stream, _sealUtf8(text)));
}

function _sealBundleKey(pub) {
  if (!pub || typeof pub.x !== 'string' || typeof pub.y !== 'string') throw new Error('No bizPubKey on config');
  return pub.x + '.' + pub.y;
}

export async function seal(inv, client, config) {
  // Payment references derive from the issued number from now on; the next
  // ordinary save stores it.
  if (inv && inv.number && inv._numberProvisional !== true && !inv._issuedNumber) inv._issuedNumber = String(inv.number);
  await ensureKey(config);
  const record = canonical(inv, client, config);
  const text = stableStringify(record);
  const hash = await sha256Hex(text);
  const priv = await _getBizKey(config);
  const signature = _sealB64(await _sealSign(priv, text));
  const bundle = JSON.stringify({ d: record, h: hash, s: signature, k: _sealBundleKey(config.bizPubKey) });
  let fatPayload = null;
  try {
    const packed = await _compress(bundle);
    if (packed) fatPayload = 'FAT2:' + packed;
  } catch (e) {
    console.warn('[seal] compression failed, the bundle goes uncompressed', e);
  }
  if (!fatPayload) fatPayload = 'FAT1:' + _sealB64(_sealUtf8(bundle));
  const base = verifierUrl();
  const shortCode = _sealShortCode(hash);
  const sealedAt = new Date().toISOString();
  let compact = null;
  try {
    compact = await compactSeal(inv, client, config, hash, sealedAt);
  } catch (e) {
    compact = null;
  }
  return {
    hash,
    shortCode,
    signature,
    qrPayload: base + '/?p=' + encodeURIComponent(fatPayload),
    qrShort: base.toUpperCase() + '/C/' + hash.slice(0, 8).toUpperCase(),
    qrCompact: compact ? compact.url : null,
    compactSummary: compact ? compact.resumen : null,
    fatPayload,
    sealedAt,
  };
}
