// QR-bill payload validator: checks an SPC 0200 payload against the rules
// of the Swiss Implementation Guidelines for the QR-bill (version 2.3)
// before it is printed. Every failed rule adds one fixed English message
// and checking goes on, so the caller sees everything that is wrong at
// once. The payload is only read, never changed. Check digits of the IBAN
// and of the references are not verified here.
//
// Result: { ok, errors } with ok true exactly when errors is empty.

// Length in characters (code points).
function charCount(text) {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
}

const isBlank = (text) => text.trim() === '';
const ISO2 = /^[A-Z]{2}$/;
const IBAN_SHAPE = /^(CH|LI)\d{2}[0-9A-Z]{17}$/;
const AMOUNT = /^\d{1,9}\.\d{2}$/;
const QRR = /^\d{27}$/;
const SCOR = /^RF\d{2}[A-Z0-9]{1,21}$/;

// The first character outside the character set the guidelines allow
// (line feed, carriage return, U+0020 to U+007E, U+00A0 to U+00FF), or
// null. Walks by code point, so an emoji is reported whole.
function firstForeignChar(text) {
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c === 0x0a || c === 0x0d || (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) continue;
    return ch;
  }
  return null;
}

// True when the institution id of a 21-character account (characters 5 to
// 9) lies in the QR-IBAN range 30000 to 31999.
function hasQrIid(account) {
  const iid = account.slice(4, 9);
  if (!/^\d{5}$/.test(iid)) return false;
  const n = Number(iid);
  return n >= 30000 && n <= 31999;
}

export function validateQRBillPayload(payload) {
  if (typeof payload !== 'string' || payload.trim() === '') {
    return { ok: false, errors: ['payload is empty'] };
  }
  const lines = payload.split(/\r?\n/);
  // Line n of the payload (from 1); a missing line reads as empty.
  const line = (n) => (n <= lines.length ? lines[n - 1] : '');
  const errors = [];

  if (lines.length < 31) errors.push('too few lines (' + lines.length + ', min 31)');
  if (lines.length > 33) errors.push('too many lines (' + lines.length + ', max 33)');

  // Header: QR type, version, coding type.
  if (line(1) !== 'SPC') errors.push('line 1 must be "SPC", got "' + line(1) + '"');
  if (line(2) !== '0200') errors.push('line 2 must be "0200", got "' + line(2) + '"');
  if (line(3) !== '1') errors.push('line 3 must be "1" (UTF-8), got "' + line(3) + '"');

  // Account.
  if (!IBAN_SHAPE.test(line(4))) errors.push('line 4 invalid IBAN: ' + line(4));

  // Creditor.
  if (line(5) !== 'S') errors.push('line 5 creditor address type must be "S"');
  if (isBlank(line(6))) errors.push('line 6 creditor name is required');
  else if (charCount(line(6)) > 70) errors.push('line 6 creditor name >70 chars');
  if (charCount(line(7)) > 70) errors.push('line 7 creditor street >70 chars');
  if (charCount(line(8)) > 16) errors.push('line 8 creditor number >16 chars');
  if (isBlank(line(9))) errors.push('line 9 creditor ZIP is required');
  else if (charCount(line(9)) > 16) errors.push('line 9 creditor ZIP >16 chars');
  if (isBlank(line(10))) errors.push('line 10 creditor city is required');
  else if (charCount(line(10)) > 35) errors.push('line 10 creditor city >35 chars');
  if (!ISO2.test(line(11))) errors.push('line 11 creditor country must be ISO-2 uppercase');

  // Ultimate creditor: reserved for future use, always empty.
  for (let n = 12; n <= 18; n++) {
    if (line(n) !== '') errors.push('line ' + n + ' (ultimate creditor block) must be empty');
  }

  // Payment amount information.
  if (line(19) !== '' && !AMOUNT.test(line(19))) errors.push('line 19 amount invalid: ' + line(19));
  if (line(20) !== 'CHF' && line(20) !== 'EUR') errors.push('line 20 currency must be CHF or EUR, got: ' + line(20));

  // Ultimate debtor.
  const debtorType = line(21);
  if (debtorType !== '' && debtorType !== 'S' && debtorType !== 'K') {
    errors.push('line 21 debtor address type must be empty, S, or K');
  }
  if (debtorType === 'S') {
    if (isBlank(line(22))) errors.push('line 22 debtor name required when S');
    if (!ISO2.test(line(27))) errors.push('line 27 debtor country must be ISO-2 when S');
  }
  if (debtorType === '') {
    for (let n = 22; n <= 27; n++) {
      if (line(n) !== '') errors.push('line ' + n + ' must be empty when no debtor');
    }
  }

  // Payment reference.
  const refType = line(28);
  if (refType !== 'QRR' && refType !== 'SCOR' && refType !== 'NON') {
    errors.push('line 28 reference type must be QRR/SCOR/NON, got: ' + refType);
  }
  if (refType === 'QRR' && !QRR.test(line(29))) errors.push('line 29 QRR must be 27 digits, got: ' + line(29));
  if (refType === 'SCOR' && !SCOR.test(line(29))) {
    errors.push('line 29 SCOR must start with RF + 2 digits + alnum, got: ' + line(29));
  }
  if (refType === 'NON' && line(29) !== '') errors.push('line 29 reference must be empty when NON');

  // Additional information: unstructured message, trailer, bill information.
  if (charCount(line(30)) > 140) errors.push('line 30 unstructured message >140 chars');
  if (line(31) !== 'EPD') errors.push('line 31 trailer must be "EPD", got: ' + line(31));
  if (lines.length >= 32 && charCount(line(32)) > 140) errors.push('line 32 bill info >140 chars');

  // A QR-IBAN takes a QR reference, and only a QR-IBAN does.
  const account = line(4);
  if (charCount(account) === 21) {
    const qrIban = hasQrIid(account);
    if (qrIban && refType !== 'QRR') errors.push('QR-IBAN requires QRR reference, got: ' + refType);
    if (!qrIban && refType === 'QRR') errors.push('Non-QR-IBAN cannot use QRR reference');
  }

  const foreign = firstForeignChar(payload);
  if (foreign !== null) errors.push('character outside the SIX Latin set: ' + JSON.stringify(foreign));

  return { ok: errors.length === 0, errors };
}

export default { validateQRBillPayload };
