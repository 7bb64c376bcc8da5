// The QR-bill payload validator module: every rule with its exact message,
// and payloads that pass.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import QRBillValidator, { validateQRBillPayload } from '../../src/qrbill/engine/qrbill-validator.js';

// A valid payload, QR-IBAN with a QR reference, as lines 1 to 31.
const BASE = [
  'SPC', '0200', '1', 'CH4431999123000889012',
  'S', 'Muster AG', 'Via Cantonale', '12', '6900', 'Lugano', 'CH',
  '', '', '', '', '', '', '',
  '1081.00', 'CHF',
  'S', 'Rossi Sagl', 'Via Nassa', '5', '6901', 'Lugano', 'CH',
  'QRR', '000000000000000000202600013',
  'Fattura F-2026-0001', 'EPD',
];

// The payload with some lines changed: { lineNumber: text }.
function payload(changes = {}, lines = BASE) {
  const out = [...lines];
  for (const [n, text] of Object.entries(changes)) out[Number(n) - 1] = text;
  return out.join('\n');
}

const IBAN_SCOR = { 4: 'CH9300762011623852957', 28: 'SCOR', 29: 'RF12F20260001' };
const x = (n) => 'x'.repeat(n);

test('the default export offers validateQRBillPayload', () => {
  assert.equal(QRBillValidator.validateQRBillPayload, validateQRBillPayload);
});

// [what, payload text, expected errors in order]
const CASES = [
  // Payloads that pass.
  ['QR-IBAN with QRR', payload(), []],
  ['IBAN with SCOR', payload(IBAN_SCOR), []],
  ['IBAN with NON and no reference', payload({ 4: 'CH9300762011623852957', 28: 'NON', 29: '' }), []],
  ['LI QR-IBAN with QRR', payload({ 4: 'LI7030000123456789012' }), []],
  ['CR LF line ends', BASE.join('\r\n'), []],
  ['32 lines, the last one empty (a final line feed)', payload() + '\n', []],
  ['33 lines with bill information of 140 characters', payload() + '\n' + x(140) + '\n', []],
  ['an amount of 0.00', payload({ 19: '0.00' }), []],
  ['an empty amount (payment plan)', payload({ 19: '' }), []],
  ['the largest amount', payload({ 19: '999999999.99' }), []],
  ['EUR', payload({ 20: 'EUR' }), []],
  ['no debtor', payload({ 21: '', 22: '', 23: '', 24: '', 25: '', 26: '', 27: '' }), []],
  ['combined debtor address (K) is not checked further', payload({ 21: 'K', 27: '' }), []],
  ['maximum lengths', payload({ 6: x(70), 7: x(70), 8: x(16), 9: x(16), 10: x(35), 30: x(140) }), []],
  ['accented letters and the Latin-1 range', payload({ 6: 'Hélène Dupré', 10: 'Zürich', 22: 'Ýves Çàñ ÿ ¡' }), []],

  // Empty payloads.
  ['null', null, ['payload is empty']],
  ['a number', 42, ['payload is empty']],
  ['empty text', '', ['payload is empty']],
  ['blank text', '  \n\r\n ', ['payload is empty']],

  // Line count.
  ['30 lines', BASE.slice(0, 30).join('\n'),
    ['too few lines (30, min 31)', 'line 31 trailer must be "EPD", got: ']],
  ['34 lines', payload() + '\n\n\n', ['too many lines (34, max 33)']],
  ['bill information of 141 characters', payload() + '\n' + x(141), ['line 32 bill info >140 chars']],

  // Header.
  ['QR type', payload({ 1: 'spc' }), ['line 1 must be "SPC", got "spc"']],
  ['version', payload({ 2: '0100' }), ['line 2 must be "0200", got "0100"']],
  ['coding type', payload({ 3: '2' }), ['line 3 must be "1" (UTF-8), got "2"']],

  // Account.
  ['a German IBAN', payload({ 4: 'DE89370400440532013000' }), ['line 4 invalid IBAN: DE89370400440532013000']],
  ['an IBAN in lower case', payload({ 4: 'ch4431999123000889012' }), ['line 4 invalid IBAN: ch4431999123000889012']],
  ['an empty account', payload({ 4: '' }), ['line 4 invalid IBAN: ']],

  // Creditor.
  ['address type K', payload({ 5: 'K' }), ['line 5 creditor address type must be "S"']],
  ['blank name', payload({ 6: '   ' }), ['line 6 creditor name is required']],
  ['name of 71', payload({ 6: x(71) }), ['line 6 creditor name >70 chars']],
  ['street of 71', payload({ 7: x(71) }), ['line 7 creditor street >70 chars']],
  ['number of 17', payload({ 8: x(17) }), ['line 8 creditor number >16 chars']],
  ['empty ZIP', payload({ 9: '' }), ['line 9 creditor ZIP is required']],
  ['ZIP of 17', payload({ 9: x(17) }), ['line 9 creditor ZIP >16 chars']],
  ['blank city', payload({ 10: ' ' }), ['line 10 creditor city is required']],
  ['city of 36', payload({ 10: x(36) }), ['line 10 creditor city >35 chars']],
  ['a three-letter country', payload({ 11: 'AUT' }), ['line 11 creditor country must be ISO-2 uppercase']],
  ['a lower-case country', payload({ 11: 'ch' }), ['line 11 creditor country must be ISO-2 uppercase']],
  ['no country', payload({ 11: '' }), ['line 11 creditor country must be ISO-2 uppercase']],

  // Ultimate creditor.
  ['ultimate creditor lines set', payload({ 12: 'S', 18: ' ' }),
    ['line 12 (ultimate creditor block) must be empty', 'line 18 (ultimate creditor block) must be empty']],

  // Amount and currency.
  ['amount without decimals', payload({ 19: '1081' }), ['line 19 amount invalid: 1081']],
  ['amount with a comma', payload({ 19: '1,081.00' }), ['line 19 amount invalid: 1,081.00']],
  ['amount of ten digits', payload({ 19: '1000000000.00' }), ['line 19 amount invalid: 1000000000.00']],
  ['negative amount', payload({ 19: '-5.00' }), ['line 19 amount invalid: -5.00']],
  ['grouped amount', payload({ 19: '1’081.00' }),
    ['line 19 amount invalid: 1’081.00', 'character outside the SIX Latin set: "’"']],
  ['currency USD', payload({ 20: 'USD' }), ['line 20 currency must be CHF or EUR, got: USD']],

  // Debtor.
  ['debtor address type X', payload({ 21: 'X' }), ['line 21 debtor address type must be empty, S, or K']],
  ['debtor S without a name', payload({ 22: ' ' }), ['line 22 debtor name required when S']],
  ['debtor S with a three-letter country', payload({ 27: 'AUT' }), ['line 27 debtor country must be ISO-2 when S']],
  ['debtor S without a country', payload({ 27: '' }), ['line 27 debtor country must be ISO-2 when S']],
  ['no debtor type but debtor lines', payload({ 21: '' }), [22, 23, 24, 25, 26, 27].map(
    (n) => `line ${n} must be empty when no debtor`)],

  // Reference.
  ['unknown reference type', payload({ 28: 'XYZ' }),
    ['line 28 reference type must be QRR/SCOR/NON, got: XYZ', 'QR-IBAN requires QRR reference, got: XYZ']],
  ['QRR of 26 digits', payload({ 29: '00000000000000000020260001' }),
    ['line 29 QRR must be 27 digits, got: 00000000000000000020260001']],
  ['QRR with a letter', payload({ 29: '00000000000000000020260001A' }),
    ['line 29 QRR must be 27 digits, got: 00000000000000000020260001A']],
  ['SCOR without two digits', payload({ ...IBAN_SCOR, 29: 'RF1F20260001' }),
    ['line 29 SCOR must start with RF + 2 digits + alnum, got: RF1F20260001']],
  ['SCOR in lower case', payload({ ...IBAN_SCOR, 29: 'rf12f20260001' }),
    ['line 29 SCOR must start with RF + 2 digits + alnum, got: rf12f20260001']],
  ['SCOR of 22 base characters', payload({ ...IBAN_SCOR, 29: 'RF12' + x(22).toUpperCase() }),
    ['line 29 SCOR must start with RF + 2 digits + alnum, got: RF12' + x(22).toUpperCase()]],
  ['NON with a reference', payload({ 4: 'CH9300762011623852957', 28: 'NON' }),
    ['line 29 reference must be empty when NON']],
  ['QR-IBAN with SCOR', payload({ 28: 'SCOR', 29: 'RF12F20260001' }), ['QR-IBAN requires QRR reference, got: SCOR']],
  ['QR-IBAN with NON', payload({ 28: 'NON', 29: '' }), ['QR-IBAN requires QRR reference, got: NON']],
  ['IBAN with QRR', payload({ 4: 'CH9300762011623852957' }), ['Non-QR-IBAN cannot use QRR reference']],
  ['IBAN with an IID of letters and QRR', payload({ 4: 'CH91ABCDE123456789012' }),
    ['Non-QR-IBAN cannot use QRR reference']],

  // Message and trailer.
  ['message of 141', payload({ 30: x(141) }), ['line 30 unstructured message >140 chars']],
  ['trailer', payload({ 31: 'EPX' }), ['line 31 trailer must be "EPD", got: EPX']],

  // Character set: the first character outside it, as a JSON string.
  ['euro sign', payload({ 30: 'Fattura 10 €' }), ['character outside the SIX Latin set: "€"']],
  ['emoji, reported whole', payload({ 30: 'Grazie 😀' }), ['character outside the SIX Latin set: "😀"']],
  ['a tab', payload({ 23: 'Via\tNassa' }), ['character outside the SIX Latin set: "\\t"']],
  ['U+0100', payload({ 22: 'Āda' }), ['character outside the SIX Latin set: "Ā"']],
  ['only the first of several', payload({ 6: 'Dell’Acqua SA', 30: '€' }), ['character outside the SIX Latin set: "’"']],

  // Checking goes on after a failure.
  ['several faults at once', payload({ 1: 'XXX', 11: 'AUT', 31: '' }),
    ['line 1 must be "SPC", got "XXX"', 'line 11 creditor country must be ISO-2 uppercase',
      'line 31 trailer must be "EPD", got: ']],
];

test('validateQRBillPayload: every rule with its exact message', () => {
  for (const [what, text, errors] of CASES) {
    const result = validateQRBillPayload(text);
    assert.deepEqual(result, { ok: errors.length === 0, errors }, what);
  }
});

test('a one-line payload reports the line count and each missing element', () => {
  const { ok, errors } = validateQRBillPayload('SPC');
  assert.equal(ok, false);
  assert.equal(errors[0], 'too few lines (1, min 31)');
  assert.ok(errors.includes('line 2 must be "0200", got ""'));
  assert.ok(errors.includes('line 6 creditor name is required'));
  assert.ok(errors.includes('line 28 reference type must be QRR/SCOR/NON, got: '));
  assert.ok(errors.includes('line 31 trailer must be "EPD", got: '));
});
