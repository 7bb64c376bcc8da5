// Swiss payment identifiers: the CH/LI IBAN and QR-IBAN tests and the two
// structured payment references a document can carry, the 27-digit QR
// reference (QRR, only with a QR-IBAN) and the ISO 11649 creditor reference
// (SCOR, "RF…", with an ordinary IBAN). References derive from a document's
// reference number alone, so the same document always yields the same
// reference and the bank-statement matching can recompute it.
//
// Pure functions: no state, no DOM. None of them throws on odd input.

// Carry table of the recursive modulo 10 (Swiss payment standards): row 0
// below, row k is row 0 rotated left by k places, so entry [c][d] is row 0
// at position (c + d) mod 10.
const QRR_CARRY_TABLE = Object.freeze([
  Object.freeze([0, 9, 4, 6, 8, 2, 7, 1, 3, 5]),
  Object.freeze([9, 4, 6, 8, 2, 7, 1, 3, 5, 0]),
  Object.freeze([4, 6, 8, 2, 7, 1, 3, 5, 0, 9]),
  Object.freeze([6, 8, 2, 7, 1, 3, 5, 0, 9, 4]),
  Object.freeze([8, 2, 7, 1, 3, 5, 0, 9, 4, 6]),
  Object.freeze([2, 7, 1, 3, 5, 0, 9, 4, 6, 8]),
  Object.freeze([7, 1, 3, 5, 0, 9, 4, 6, 8, 2]),
  Object.freeze([1, 3, 5, 0, 9, 4, 6, 8, 2, 7]),
  Object.freeze([3, 5, 0, 9, 4, 6, 8, 2, 7, 1]),
  Object.freeze([5, 0, 9, 4, 6, 8, 2, 7, 1, 3]),
]);

// Shape of a Swiss or Liechtenstein IBAN: country, two check digits and the
// 17-character BBAN (5-character institution id and the account).
const _IBAN_CH_LI = /^(CH|LI)\d{2}[0-9A-Z]{17}$/;

// What every test and formatter works on: the argument as text, all
// whitespace removed, upper case. null and undefined are empty text.
function _refNormalize(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/\s+/g, '').toUpperCase();
}

// Letters become their numbers (A = 10 … Z = 35), digits stay, as ISO 7064
// MOD 97-10 requires for IBANs and creditor references.
function _refLettersToDigits(text) {
  let out = '';
  for (const ch of text) {
    const code = ch.charCodeAt(0);
    out += code >= 65 && code <= 90 ? String(code - 55) : ch;
  }
  return out;
}

// The remainder modulo 97 of a long decimal number written as text, taken
// seven digits at a time so that every intermediate value stays well inside
// the exact integer range of a double.
function _refMod97(digits) {
  let rest = 0;
  for (let i = 0; i < digits.length; i += 7) {
    rest = Number(String(rest) + digits.slice(i, i + 7)) % 97;
  }
  return rest;
}

// True when the account has the shape of a CH or LI IBAN; the check digits
// are not tested.
function ibanFormatOnly(iban) {
  return _IBAN_CH_LI.test(_refNormalize(iban));
}

// True when the account is a CH or LI IBAN whose ISO 13616 check digits are
// right: the first four characters moved to the end, letters as numbers,
// remainder modulo 97 equal to 1.
function validIBAN(iban) {
  const s = _refNormalize(iban);
  if (!_IBAN_CH_LI.test(s)) return false;
  return _refMod97(_refLettersToDigits(s.slice(4) + s.slice(0, 4))) === 1;
}

// True when the account has the CH/LI IBAN shape and its institution id
// (characters 5 to 9) is a number from 30000 to 31999, the range reserved
// for QR-IBANs. The check digits are not tested (validIBAN does that).
function isQRIBAN(iban) {
  const s = _refNormalize(iban);
  if (!_IBAN_CH_LI.test(s)) return false;
  const iid = s.slice(4, 9);
  if (!/^\d{5}$/.test(iid)) return false;
  const n = Number(iid);
  return n >= 30000 && n <= 31999;
}

// The check digit (0-9) of the recursive modulo 10 over the decimal digits
// of the text, left to right.
function qrrChecksum(digits) {
  let carry = 0;
  for (const ch of String(digits === null || digits === undefined ? '' : digits)) {
    if (ch >= '0' && ch <= '9') carry = QRR_CARRY_TABLE[carry][ch.charCodeAt(0) - 48];
  }
  return (10 - carry) % 10;
}

// The 27-digit QR reference of a reference number: its decimal digits ("0"
// when it has none), padded on the left with zeros to 26 (the last 26 kept
// when longer), then the check digit.
function generateQRRReference(refNumber) {
  let digits = String(refNumber === null || refNumber === undefined ? '' : refNumber).replace(/[^0-9]/g, '');
  if (digits === '') digits = '0';
  digits = digits.length > 26 ? digits.slice(-26) : digits.padStart(26, '0');
  return digits + String(qrrChecksum(digits));
}

// The QR reference grouped for print: the first two characters, then groups
// of five ("00 00000 00000 00000 00020 26000 13").
function formatRef(ref) {
  const s = _refNormalize(ref);
  if (s.length <= 2) return s;
  return s.slice(0, 2) + ' ' + s.slice(2).match(/.{1,5}/g).join(' ');
}

// The ISO 11649 creditor reference of a reference number: "RF", two check
// digits and the number's letters and digits upper-cased ("0" when it has
// none). A base longer than 21 characters has no creditor reference (null);
// it is never cut, since a cut reference would match other documents.
function generateScorReference(refNumber) {
  let base = String(refNumber === null || refNumber === undefined ? '' : refNumber)
    .toUpperCase().replace(/[^A-Z0-9]/g, '');
  if (base === '') base = '0';
  if (base.length > 21) return null;
  const r = _refMod97(_refLettersToDigits(base + 'RF00'));
  return 'RF' + String(98 - r).padStart(2, '0') + base;
}

// Groups of four characters separated by single blanks.
function _refGroupsOfFour(value) {
  const s = _refNormalize(value);
  return s === '' ? '' : s.match(/.{1,4}/g).join(' ');
}

// The creditor reference grouped for print ("RF12 F202 6000 1").
function formatScor(ref) {
  return _refGroupsOfFour(ref);
}

// The IBAN grouped for print and display ("CH93 0076 2011 6238 5295 7").
function formatIBAN(iban) {
  return _refGroupsOfFour(iban);
}
