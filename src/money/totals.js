// The invoice record's totals engine. What an invoice has received and
// still owes, and its payment status, are settlement.js's.
//
// calcInvoice is the only place that adds up a document. The list, the
// detail screen, the printed document, the QR-bill amount, the seal, the
// derived postings, the VAT return, bank matching, reminders and the
// statistics all take their amounts from it. Sealed documents verify only
// while the same record yields the same sub, vat and total, so the order of
// operations, the grouping and the rounding below are fixed to the last bit:
// change nothing here without a sealed fixture that still verifies.
//
// Three roundings meet in this file, each under its own name:
//   round2(x)            cents with the machine epsilon (primitives); the
//                        rule of every group and running total.
//   roundCentsNoEps(x)   cents without the epsilon (money/cents.js): the
//                        discount sums, the residual of migrated VAT,
//                        instalments and interest.
//   _importedRateVat     N(net × rate) / 100: the VAT of one migrated rate.
// Display rounding belongs to fmtMoney alone; never feed its output back.
//
// Nothing here reads the page's state: the company profile (`cfg`, whose
// vatRate is the rate of lines without one; null for no profile) and the
// totals are handed in. A profile left out is an error, never a default.

import { DEFAULT_VAT_RATE, round2 } from '../base/primitives.js';
import { roundCentsNoEps } from './cents.js';

// ---- rounding

// The VAT of one rate of a migrated document: net times rate rounded to an
// integer, then divided by 100 (not the same double as rounding net × rate
// / 100 to cents).
function _importedRateVat(net, rate) {
  const r = Math.round(net * rate) / 100;
  return r === 0 ? 0 : r;
}

// ---- small readers

// A finite number, or 0.
function _invFinite(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// Refuses a call that left the profile out: computing with the default
// rate instead would give a plausible amount that is wrong.
function _invNeedProfile(cfg) {
  if (cfg === undefined) throw new TypeError('the company profile is missing (null for none)');
}

// A rate field that holds no rate: absent, null or empty text (an emptied
// rate input). Number('') is 0, so an empty text must never be read as a
// rate.
function _invRateAbsent(v) {
  return v === undefined || v === null || v === '';
}

// The rate for lines without one: the document's vatRate when present, else
// the profile's, else DEFAULT_VAT_RATE. A rate that is not a finite number counts as
// absent, so that a damaged rate never turns every total into NaN. The
// totals, the form, the detail screen and the printed document all take the
// rate from here, so that a line's VAT column names the rate its VAT row was
// computed at.
export function invoiceFallbackRate(inv, cfg) {
  _invNeedProfile(cfg);
  for (const v of [inv ? inv.vatRate : undefined, cfg ? cfg.vatRate : undefined]) {
    if (_invRateAbsent(v)) continue;
    const n = Number(v);
    if (Number.isFinite(n)) return n;
  }
  return DEFAULT_VAT_RATE;
}

// The rate of one line: its own, or the fallback when it has none (absent,
// null, empty text, or not a finite number).
export function lineVatRate(line, fallback) {
  const v = line ? line.vatRate : undefined;
  if (_invRateAbsent(v)) return fallback;
  const r = Number(v);
  return Number.isFinite(r) ? r : fallback;
}

// q × p of a line, a quantity or price that is not finite counting as 0.
function _invLineRaw(line) {
  if (!line) return 0;
  return _invFinite(line.qty) * _invFinite(line.price);
}

// The line discount in percent: 0 unless a finite number above 0, at most
// 100.
export function lineDiscountPct(line) {
  const d = Number(line ? line.discountPct : undefined);
  if (!Number.isFinite(d) || d <= 0) return 0;
  return Math.min(d, 100);
}

// The line amount after its line discount. Without a discount the product
// stays unrounded (3 × 0.1 is 0.30000000000000004; displays round it).
export function lineNet(line) {
  const raw = _invLineRaw(line);
  const pct = lineDiscountPct(line);
  if (pct === 0) return raw;
  return round2(raw * (1 - pct / 100));
}

// The article code of a line, trimmed and cut to 40 characters.
export function lineCode(line) {
  const c = line ? line.code : undefined;
  if (c === undefined || c === null) return '';
  return String(c).trim().slice(0, 40);
}

function _invItems(inv) {
  return inv && Array.isArray(inv.items) ? inv.items : [];
}

// Whether some line has an article code (the code column then shows).
export function invoiceHasCodes(inv) {
  return _invItems(inv).some((line) => lineCode(line) !== '');
}

// Whether some line has a line discount (the discount column then shows).
export function invoiceHasLineDiscounts(inv) {
  return _invItems(inv).some((line) => lineDiscountPct(line) > 0);
}

// ---- totals

// The totals of a document (a saved one or the form's draft) under the
// company profile cfg. sub, vat, total and byRate are never signed; callers
// multiply by sign.
export function calcInvoice(inv, cfg) {
  _invNeedProfile(cfg);
  if (!inv || !Array.isArray(inv.items)) {
    return { sub: 0, vat: 0, total: 0, rate: 0, byRate: {}, sign: 1 };
  }
  const sign = inv.kind === 'credit_note' ? -1 : 1;
  const fallback = invoiceFallbackRate(inv, cfg);

  const imported = inv.importedTotals;
  if (imported && typeof imported === 'object' && Number.isFinite(Number(imported.gross))) {
    return _invImportedTotals(inv, imported, sign, fallback);
  }

  const d = Math.min(100, Math.max(0, _invFinite(inv.discountPct)));

  // Groups keyed by the rate's text, so that numerically equal rates share
  // one group; they are summed in the object's key order.
  const groups = {};
  let lineDiscount = 0;
  let invoiceDiscount = 0;
  for (const line of inv.items) {
    const r = lineVatRate(line, fallback);
    const raw = _invLineRaw(line);
    const after = lineNet(line);
    lineDiscount += raw - after;
    const subLine = d !== 0 ? after * (1 - d / 100) : after;
    invoiceDiscount += after - subLine;
    const key = String(r);
    if (!groups[key]) groups[key] = { rate: r, sum: 0 };
    groups[key].sum += subLine;
  }

  const byRate = {};
  let net = 0;
  let vat = 0;
  let gross = 0;
  const keys = Object.keys(groups);
  for (const key of keys) {
    const { rate: r, sum: g } = groups[key];
    let gNet;
    let gVat;
    let gGross;
    if (inv.vatIncluded === true) {
      // The typed gross price is the anchor.
      gGross = round2(g);
      gNet = round2(g / (1 + r / 100));
      gVat = round2(gGross - gNet);
    } else {
      gNet = round2(g);
      gVat = round2((g * r) / 100);
      gGross = round2(gNet + gVat);
    }
    byRate[key] = { net: gNet, vat: gVat, gross: gGross };
    net += gNet;
    vat += gVat;
    gross += gGross;
  }

  return {
    sub: round2(net),
    vat: round2(vat),
    total: round2(gross),
    rate: keys.length === 1 ? groups[keys[0]].rate : fallback,
    byRate,
    sign,
    isMulti: keys.length > 1,
    discountPct: d,
    discountAmount: roundCentsNoEps(invoiceDiscount),
    lineDiscountAmount: roundCentsNoEps(lineDiscount),
  };
}

// The authoritative totals of a migrated document; its lines are not summed.
function _invImportedTotals(inv, imported, sign, fallback) {
  const net = _invFinite(imported.net);
  const vat = _invFinite(imported.vat);
  const gross = _invFinite(imported.gross);

  const map = inv.importedNetByRate;
  const keys = map && typeof map === 'object' && !Array.isArray(map) ? Object.keys(map) : [];
  if (keys.length === 0) {
    return {
      sub: net,
      vat,
      total: gross,
      rate: fallback,
      byRate: { [String(fallback)]: { net, vat, gross } },
      sign,
      isMulti: false,
      imported: true,
    };
  }

  const byRate = {};
  let sumVat = 0;
  let dominant = null;
  for (const key of keys) {
    const r = Number(key);
    const n = _invFinite(map[key]);
    const v = _importedRateVat(n, r);
    byRate[key] = { net: n, vat: v, gross: n + v };
    sumVat += v;
    // Object key order: whole-number rates ascending first, then the others
    // as stored; on a tie the first one met stays dominant.
    if (dominant === null || Math.abs(n) > Math.abs(byRate[dominant].net)) dominant = key;
  }
  // What the per-rate VAT misses of the authoritative VAT goes to the rate
  // with the largest net.
  const residual = roundCentsNoEps(vat - sumVat);
  if (residual !== 0) {
    const row = byRate[dominant];
    row.vat = roundCentsNoEps(row.vat + residual);
    row.gross = row.net + row.vat;
  }
  return {
    sub: net,
    vat,
    total: gross,
    rate: keys.length === 1 ? Number(keys[0]) : fallback,
    byRate,
    sign,
    isMulti: keys.length > 1,
    imported: true,
  };
}
