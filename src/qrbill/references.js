// Swiss payment identifiers: the CH/LI IBAN and QR-IBAN tests and the two
// structured payment references a document can carry, the 27-digit QR
// reference (QRR, only with a QR-IBAN) and the ISO 11649 creditor reference
// (SCOR, "RF…", with an ordinary IBAN). References derive from a document's
// reference number alone, so the same document always yields the same
// reference and the bank-statement matching can recompute it.
//
// The QR reference of a reference number is made where the numbers are
// given (money/numbering.js), which keeps two invoices from sharing one.
//
// Pure functions: no state, no DOM, but for detectBank, which asks the bank
// directory module. None of them throws on odd input. The
// check digits (qrrChecksum with QRR_CARRY_TABLE, mod97, lettersToDigits)
// and the creditor reference (generateScorReference) are shared primitives.

import { lettersToDigits, mod97 } from '../base/primitives.js';

// Shape of a Swiss or Liechtenstein IBAN: country, two check digits and the
// 17-character BBAN (5-character institution id and the account).
const _IBAN_CH_LI = /^(CH|LI)\d{2}[0-9A-Z]{17}$/;

// What every test and formatter works on: the argument as text, all
// whitespace removed, upper case. null and undefined are empty text.
function _refNormalize(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/\s+/g, '').toUpperCase();
}

// True when the account has the shape of a CH or LI IBAN; the check digits
// are not tested.
export function ibanFormatOnly(iban) {
  return _IBAN_CH_LI.test(_refNormalize(iban));
}

// True when the account is a CH or LI IBAN whose ISO 13616 check digits are
// right: the first four characters moved to the end, letters as numbers,
// remainder modulo 97 equal to 1.
export function validIBAN(iban) {
  const s = _refNormalize(iban);
  if (!_IBAN_CH_LI.test(s)) return false;
  return mod97(lettersToDigits(s.slice(4) + s.slice(0, 4))) === 1;
}

// True when the account has the CH/LI IBAN shape and its institution id
// (characters 5 to 9) is a number from 30000 to 31999, the range reserved
// for QR-IBANs. The check digits are not tested (validIBAN does that).
export function isQRIBAN(iban) {
  const s = _refNormalize(iban);
  if (!_IBAN_CH_LI.test(s)) return false;
  const iid = s.slice(4, 9);
  if (!/^\d{5}$/.test(iid)) return false;
  const n = Number(iid);
  return n >= 30000 && n <= 31999;
}

// Text of a value: null and undefined are empty, anything else as text.
function _refText(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The bank behind an IBAN from the bank directory: { iid, name, bic }, or
// null when it is unknown, the directory is not loaded or fails.
export function detectBank(iban) {
  try {
    const banks = window.Tarnel && window.Tarnel.Banks;
    if (!banks) return null;
    const b = banks.bankFromIban(_refText(iban));
    if (!b || typeof b !== 'object') return null;
    return { iid: b.iid, name: _refText(b.name), bic: _refText(b.bic) };
  } catch (_) {
    return null;
  }
}

// The QR reference grouped for print: the first two characters, then groups
// of five ("00 00000 00000 00000 00020 26000 13").
export function formatRef(ref) {
  const s = _refNormalize(ref);
  if (s.length <= 2) return s;
  return (
    s.slice(0, 2) +
    ' ' +
    s
      .slice(2)
      .match(/.{1,5}/g)
      .join(' ')
  );
}

// Groups of four characters separated by single blanks.
function _refGroupsOfFour(value) {
  const s = _refNormalize(value);
  return s === '' ? '' : s.match(/.{1,4}/g).join(' ');
}

// The creditor reference grouped for print ("RF12 F202 6000 1").
export function formatScor(ref) {
  return _refGroupsOfFour(ref);
}

// The IBAN grouped for print and display ("CH93 0076 2011 6238 5295 7").
export function formatIBAN(iban) {
  return _refGroupsOfFour(iban);
}
