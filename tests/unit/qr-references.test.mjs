// Swiss payment identifiers: the IBAN and QR-IBAN tests, the QR reference
// with its recursive modulo 10 and the ISO 11649 creditor reference.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

const { window: w } = loadScripts(['qrbill/references.js', 'money/numbering.js']);

// [account text, validIBAN, ibanFormatOnly, isQRIBAN, what it shows]
const IBANS = [
  ['CH9300762011623852957', true, true, false, 'ordinary CH IBAN (IID 00762)'],
  ['CH93 0076 2011 6238 5295 7', true, true, false, 'grouped in fours'],
  ['ch93 0076 2011 6238 5295 7', true, true, false, 'lower case and grouped'],
  [' CH93\t0076\n2011 6238 5295 7 ', true, true, false, 'any whitespace'],
  ['LI21088100002324013AA', true, true, false, 'LI IBAN with letters in the account'],
  ['CH4431999123000889012', true, true, true, 'QR-IBAN, IID 31999'],
  ['ch44 3199 9123 0008 8901 2', true, true, true, 'QR-IBAN, lower case and grouped'],
  ['CH5830000000000000000', true, true, true, 'QR-IBAN, IID 30000'],
  ['LI7030000123456789012', true, true, true, 'LI QR-IBAN'],
  ['CH5029999000000000000', true, true, false, 'IID 29999, just below the QR range'],
  ['CH5332000000000000000', true, true, false, 'IID 32000, just above the QR range'],
  ['CH203100A000000000000', true, true, false, 'IID with a letter'],
  ['CH91ABCDE123456789012', true, true, false, 'IID of letters'],
  ['CH4531999123000889012', false, true, true, 'QR-IBAN with wrong check digits'],
  ['CH9300762011623852958', false, true, false, 'wrong last digit'],
  ['CH93-0076-2011-6238-5295-7', false, false, false, 'hyphens are not removed'],
  ['CH93007620116238529571', false, false, false, '22 characters'],
  ['CH930076201162385295', false, false, false, '20 characters'],
  ['DE89370400440532013000', false, false, false, 'German IBAN'],
  ['AT483200000012345864', false, false, false, 'Austrian IBAN'],
  ['DE44319991230008890123', false, false, false, 'another country with a QR-range IID'],
  ['CHA300762011623852957', false, false, false, 'a letter in the check digits'],
  ['CH93007620116238529_7', false, false, false, 'a character outside A-Z and 0-9'],
  ['', false, false, false, 'empty'],
  [null, false, false, false, 'null'],
  [undefined, false, false, false, 'missing'],
];

test('IBAN tests: CH and LI shape, ISO 13616 check digits and the QR-IBAN range', () => {
  for (const [iban, valid, shape, qr, what] of IBANS) {
    assert.equal(w.validIBAN(iban), valid, `validIBAN ${what}`);
    assert.equal(w.ibanFormatOnly(iban), shape, `ibanFormatOnly ${what}`);
    assert.equal(w.isQRIBAN(iban), qr, `isQRIBAN ${what}`);
  }
});

test('QRR_CARRY_TABLE: row 0 as in the standard, every row k is row 0 rotated left by k', () => {
  const table = w.eval('QRR_CARRY_TABLE');
  assert.deepEqual(Array.from(table[0]), [0, 9, 4, 6, 8, 2, 7, 1, 3, 5]);
  assert.deepEqual(Array.from(table[1]), [9, 4, 6, 8, 2, 7, 1, 3, 5, 0]);
  assert.equal(table.length, 10);
  for (let c = 0; c < 10; c++) {
    for (let d = 0; d < 10; d++) assert.equal(table[c][d], table[0][(c + d) % 10], `[${c}][${d}]`);
  }
  assert.ok(w.Object.isFrozen(table) && w.Object.isFrozen(table[3]));
});

test('qrrChecksum: recursive modulo 10 check digits', () => {
  const cases = [
    ['', 0],
    ['0', 0],
    ['21000000000313947143000901', 7], // the reference of the SIX sample bill
    ['00000000000000000020260001', 3],
    ['00000000000000000002026001', 0],
  ];
  for (const [digits, check] of cases) assert.equal(w.qrrChecksum(digits), check, digits);
});

// [reference number, QR reference, creditor reference]
const REFERENCES = [
  ['F-2026-0001', '000000000000000000202600013', 'RF12F20260001'],
  ['NC-2026-0001', '000000000000000000202600013', 'RF06NC20260001'],
  ['', '0'.repeat(27), 'RF040'],
  [null, '0'.repeat(27), 'RF040'],
  ['---', '0'.repeat(27), 'RF040'],
  ['539007547034', '000000000000005390075470348', 'RF18539007547034'],
  ['2026-001', '000000000000000000020260010', 'RF602026001'],
  ['2026001', '000000000000000000020260010', 'RF602026001'],
  ['f-2026-0001', '000000000000000000202600013', 'RF12F20260001'],
  ['123456789012345678901234567890', '567890123456789012345678901', null],
  ['ABCDEFGHIJKLMNOPQRSTU', '0'.repeat(27), 'RF95ABCDEFGHIJKLMNOPQRSTU'],
  ['ABCDEFGHIJKLMNOPQRSTUV', '0'.repeat(27), null],
  ['Rechnung 2026/0001-ABCDEFGHIJK', '000000000000000000202600013', null],
];

test('generateQRRReference and generateScorReference: the worked values', () => {
  for (const [number, qrr, scor] of REFERENCES) {
    assert.equal(w.generateQRRReference(number), qrr, `QRR of ${number}`);
    assert.equal(w.generateScorReference(number), scor, `SCOR of ${number}`);
  }
});

test('a QRR keeps the last 26 digits of a long number; its 27 digits check to 0', () => {
  const qrr = w.generateQRRReference('123456789012345678901234567890');
  assert.equal(qrr.slice(0, 26), '56789012345678901234567890');
  assert.equal(w.qrrChecksum(qrr), 0);
});

test('generated references always check: QRR mod 10 gives 0, SCOR rotated mod 97 gives 1', () => {
  // Seeded, so that a failure reruns exactly.
  let seed = 20260001;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/ ';
  const mod97 = (digits) => {
    let r = 0;
    for (const d of digits) r = (r * 10 + Number(d)) % 97;
    return r;
  };
  const asDigits = (s) => [...s].map((c) => (/[A-Z]/.test(c) ? String(c.charCodeAt(0) - 55) : c)).join('');
  for (let i = 0; i < 300; i++) {
    let number = '';
    for (let n = 1 + rand(21); n > 0; n--) number += alphabet[rand(alphabet.length)];
    const qrr = w.generateQRRReference(number);
    assert.match(qrr, /^\d{27}$/);
    assert.equal(w.qrrChecksum(qrr), 0, `QRR of ${number}`);
    const scor = w.generateScorReference(number);
    assert.match(scor, /^RF\d{2}[A-Z0-9]{1,21}$/, `SCOR of ${number}`);
    assert.equal(mod97(asDigits(scor.slice(4) + scor.slice(0, 4))), 1, `SCOR of ${number}`);
  }
});

test('formatters group for print and tolerate empty input', () => {
  const cases = [
    ['formatRef', '000000000000000000202600013', '00 00000 00000 00000 02026 00013'],
    ['formatRef', '00 00000 00000 00000 02026 00013', '00 00000 00000 00000 02026 00013'],
    ['formatRef', '1234567', '12 34567'],
    ['formatRef', '12345678', '12 34567 8'],
    ['formatRef', '12', '12'],
    ['formatRef', '', ''],
    ['formatRef', undefined, ''],
    ['formatScor', 'RF12F20260001', 'RF12 F202 6000 1'],
    ['formatScor', 'rf18 5390 0754 7034', 'RF18 5390 0754 7034'],
    ['formatScor', 'RF040', 'RF04 0'],
    ['formatScor', '', ''],
    ['formatIBAN', 'CH9300762011623852957', 'CH93 0076 2011 6238 5295 7'],
    ['formatIBAN', ' ch44 31999123000889012', 'CH44 3199 9123 0008 8901 2'],
    ['formatIBAN', null, ''],
  ];
  for (const [fn, input, expected] of cases) assert.equal(w[fn](input), expected, `${fn}(${JSON.stringify(input)})`);
});
