// The shared primitives: cent rounding, hybrid clocks, the calendar date
// check, the check digits of payment references and the VAT rates; their
// one home for the module files and the main script, and the build's check
// that the file stays a plain list of declarations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as P from '../../src/base/primitives.js';
import {
  round2, hlcParts, makeHlc, cmpHlc, maxHlc, nextHlc, daysInMonth, isCalendarDate, isoDayBefore,
  qrrChecksum, lettersToDigits, mod97, isValidQrr, isValidScor, generateScorReference,
  VAT_RATES, INVOICE_VAT_RATES, VAT_RATE_MOVES, VAT_RATE_TABLE, DEFAULT_VAT_RATE, vatInYears, vatRateInForce,
} from '../../src/base/primitives.js';
import Accounting from '../../src/books/engine/accounting.js';
import Merge from '../../src/sync/engine/merge.js';
import Camt from '../../src/bank/engine/camt053.js';
import * as Services from '../../src/services/engine/services.js';
import { assembleMainScript } from '../../scripts/build-page.mjs';
import { loadScripts } from '../helpers/page.mjs';

// ---- cent rounding

test('round2 rounds to cents with the epsilon and halves going up', () => {
  // Expected values worked out on the exact binary values: x + 2^-52 rounded
  // to a double, times 100 rounded to a double, then the nearest integer with
  // exact halves going up.
  const cases = [
    // 1.005 is stored as 1.00499999999999989...; the epsilon lifts it to the
    // next double, and 100.50000000000001 rounds up.
    [1.005, 1.01],
    // 2.675 is 2.67499999999999982...; the epsilon makes it 2.675000000000000266.
    [2.675, 2.68],
    // -2.675 plus the epsilon moves toward zero: -267.49999999999997 → -267.
    [-2.675, -2.67],
    // -112.5 exactly is a half: it goes up, to -112.
    [-1.125, -1.12],
    [0.1 + 0.2, 0.3],
    [1.115, 1.12],
    // -0.4999999999999778 rounds to zero, and the zero has no sign.
    [-0.005, 0],
    [1e-9, 0],
    [-1e-9, 0],
    [0.125, 0.13],
    [-0.125, -0.12],
    // At 10 the epsilon is below the spacing of doubles: 10.075 is
    // 10.074999999999999289... and stays below the half.
    [10.075, 10.07],
    [123456789.125, 123456789.13],
    [-123456789.125, -123456789.12],
    [1e20, 1e20],
    // Texts go through Number(); what is no number is 0.
    ['2.675', 2.68],
    ['', 0],
    [null, 0],
    ['abc', 0],
    [undefined, 0],
    [NaN, 0],
    [{}, 0],
    [Infinity, 0],
  ];
  for (const [x, want] of cases) {
    const got = round2(x);
    assert.ok(Object.is(got, want), `round2(${String(x)}) = ${got}, want ${want}`);
  }
});

// ---- hybrid clocks

test('clocks read millis and counter as numbers; what is no number reads as 0', () => {
  // [clock, [millis, counter]]
  const cases = [
    ['1700000000123.4', [1700000000123, 4]],
    ['7', [7, 0]],
    ['7.', [7, 0]],
    ['.3', [0, 3]],
    ['', [0, 0]],
    ['x.y', [0, 0]],
    ['1e3.2', [1000, 2]],
    ['-5.1', [-5, 1]],
    ['1.2.3', [1, 2]],
    [' 7 .1', [7, 1]],
    ['Infinity.1', [0, 1]],
    ['0x10.1', [16, 1]],
    [42, [42, 0]],
  ];
  for (const [c, want] of cases) assert.deepEqual(hlcParts(c), want, JSON.stringify(c));
});

test('cmpHlc orders odd clocks by what they read as', () => {
  // [a, b, sign]
  const cases = [
    [null, 'x.y', -1], // an unreadable clock is still a clock
    ['5.02', '5.2', 0],
    ['1e3.0', '999.9', 1],
    ['-5.0', '0.0', -1],
    ['1.2.3', '1.2', 0],
    ['1.2.3', '1.3', -1],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(cmpHlc(a, b), want, `${a} vs ${b}`);
    assert.equal(cmpHlc(b, a), -want || 0, `${b} vs ${a}`);
  }
});

test('nextHlc counts on without wrapping, and the next millisecond starts again at 0', () => {
  // [previous, wall, next]
  const cases = [
    ['1000.9', 1000, '1000.10'],
    ['1000.999999', 1000, '1000.1000000'],
    ['1000.999999', 1001, '1001.0'],
    ['1000.5', 'soon', '1000.6'],
    ['9e15.0', 1000, '9000000000000000.1'],
    ['5.2.3', 5, '5.3'],
    ['x.y', 5, '5.0'],
  ];
  for (const [prev, wall, want] of cases) assert.equal(nextHlc(prev, wall), want, `${prev} at ${wall}`);
  assert.equal(makeHlc(-1.5, 2), '-1.2');
});

test('whatever a stored clock holds, the next one is later in the order the merge uses', () => {
  // The deletion records and the books' field clocks read clocks the way
  // the merge compares them; a next clock that the merge took for earlier
  // would lose a deletion or a cleared setting.
  const clocks = ['1700000000000.3', '9999999999999.4', '9e15.0', '1e3.7', '5.2.3', ' 1700000000000.1', '-5.0',
    '1700000000000.1e2', 'x.y', '7', ''];
  for (const c of clocks) {
    for (const wall of [0, 1700000000000, 1800000000000]) {
      const next = nextHlc(c, wall);
      assert.match(next, /^-?\d+\.\d+$/, `${JSON.stringify(c)} at ${wall}`);
      assert.equal(cmpHlc(next, c), 1, `${JSON.stringify(c)} at ${wall}: ${next}`);
      assert.equal(maxHlc(c, next), next);
    }
  }
});

// ---- calendar dates

test('isCalendarDate knows leap years and the length of every month', () => {
  const cases = [
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2000-02-29', true], // divisible by 400
    ['1900-02-29', false], // divisible by 100 only
    ['2100-02-28', true],
    ['0000-02-29', true],
    ['2025-04-30', true],
    ['2025-04-31', false],
    ['2025-06-31', false],
    ['2025-09-31', false],
    ['2025-11-31', false],
    ['2025-12-31', true],
    ['2025-01-31', true],
    ['2025-00-10', false],
    ['2025-13-01', false],
    ['2025-01-00', false],
    ['2025-1-01', false],
    [' 2025-01-01', false],
    ['2025-01-01T00:00', false],
    ['20250101', false],
    [20250101, false],
    [null, false],
  ];
  for (const [s, want] of cases) assert.equal(isCalendarDate(s), want, JSON.stringify(s));
  const lengths = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  for (let m = 1; m <= 12; m++) {
    assert.equal(daysInMonth(2025, m), lengths[m - 1], `2025-${m}`);
    assert.equal(daysInMonth(2024, m), m === 2 ? 29 : lengths[m - 1], `2024-${m}`);
  }
});

test('isoDayBefore steps back over month, year and leap-day ends; no day for what is no date', () => {
  const cases = [
    ['2026-01-01', '2025-12-31'], ['2024-03-01', '2024-02-29'], ['2025-03-01', '2025-02-28'], ['2000-03-01', '2000-02-29'],
    ['1900-03-01', '1900-02-28'], ['2025-05-01', '2025-04-30'], ['2025-07-15', '2025-07-14'], ['0001-01-01', '0000-12-31'],
    ['0000-01-01', null], ['2025-02-30', null], ['2025-1-01', null], ['', null], [null, null], [20260101, null],
  ];
  for (const [s, want] of cases) assert.equal(isoDayBefore(s), want, JSON.stringify(s));
});

// ---- payment references

test('mod97 works digit by digit on numbers of any length, and only on digits', () => {
  const cases = [
    ['', 0],
    ['96', 96],
    ['97', 0],
    ['98', 1],
    // CH93 0076 2011 6238 5295 7 with its first four characters at the end.
    [lettersToDigits('00762011623852957CH93'), 1],
    // 10^40 mod 97: far beyond the exact integers of a double.
    ['1' + '0'.repeat(40), Number(10n ** 40n % 97n)],
    ['12 34', NaN],
    ['12A4', NaN],
  ];
  for (const [digits, want] of cases) assert.ok(Object.is(mod97(digits), want), `${digits}: ${mod97(digits)}`);
  assert.equal(lettersToDigits('RF00AZ9'), '27150010359');
});

test('a changed digit of a reference is always caught', () => {
  const refs = ['RF18539007547034', generateScorReference('F-2026-0001'), generateScorReference('NC-2026-0041'),
    '210000000003139471430009017', '000000000000000000202600013'];
  for (const ref of refs) {
    assert.equal(ref.startsWith('RF') ? isValidScor(ref) : isValidQrr(ref), true, ref);
    for (let i = ref.startsWith('RF') ? 2 : 0; i < ref.length; i++) {
      if (!/\d/.test(ref[i])) continue;
      for (let d = 0; d <= 9; d++) {
        if (String(d) === ref[i]) continue;
        const wrong = ref.slice(0, i) + d + ref.slice(i + 1);
        assert.equal(isValidScor(wrong) || isValidQrr(wrong), false, `${ref} with ${d} at ${i}`);
      }
    }
  }
  // The check digits of a QR reference are those of qrrChecksum.
  assert.equal(qrrChecksum('21000000000313947143000901'), 7);
});

// ---- VAT rates

test('the rates a document may carry are those in force and the ones they replaced', () => {
  assert.ok(Object.isFrozen(VAT_RATES) && Object.isFrozen(INVOICE_VAT_RATES) && Object.isFrozen(VAT_RATE_MOVES));
  const moved = Object.keys(VAT_RATE_MOVES).map(Number);
  assert.deepEqual([...INVOICE_VAT_RATES], [...VAT_RATES, ...moved].sort((a, b) => a - b));
  for (const [old, now] of Object.entries(VAT_RATE_MOVES)) {
    assert.ok(!VAT_RATES.includes(Number(old)) && VAT_RATES.includes(now), `${old} → ${now}`);
  }
});

test('the rate lists follow the table: one rate of each kind a year, the 2023 ones moving to those in force', () => {
  // [kind, the rate of 2018 to 2023, the rate from 2024]
  const kinds = [
    ['standard', 7.7, 8.1],
    ['reduced', 2.5, 2.6],
    ['accommodation', 3.7, 3.8],
    ['exempt', 0, 0],
  ];
  for (const [kind, old, now] of kinds) {
    for (let year = 2018; year <= 2030; year++) {
      const rows = VAT_RATE_TABLE.filter((r) => r.kind === kind && vatInYears(r, year));
      assert.deepEqual(rows.map((r) => r.rate), [year <= 2023 ? old : now], `${kind} ${year}`);
    }
    assert.equal(vatRateInForce(kind), now, kind);
  }
  assert.equal(vatRateInForce('luxury'), null);
  assert.deepEqual([...VAT_RATES], [0, 2.6, 3.8, 8.1]);
  assert.deepEqual([...INVOICE_VAT_RATES], [0, 2.5, 2.6, 3.7, 3.8, 7.7, 8.1]);
  assert.deepEqual({ ...VAT_RATE_MOVES }, { 7.7: 8.1, 2.5: 2.6, 3.7: 3.8 });
  assert.equal(DEFAULT_VAT_RATE, 8.1);
  // Bounds: null is open, both years are included.
  const cases = [
    [{ from: 2018, until: 2023 }, [[2017, false], [2018, true], [2023, true], [2024, false]]],
    [{ from: null, until: 2023 }, [[1995, true], [2024, false]]],
    [{ from: 2024, until: null }, [[2023, false], [2099, true]]],
  ];
  for (const [row, years] of cases) {
    for (const [year, want] of years) assert.equal(vatInYears(row, year), want, `${JSON.stringify(row)} ${year}`);
  }
  // The expense form offers the standard, the reduced and the accommodation
  // rate in force, in that order.
  const { window } = loadScripts(['books/journal-screen.js']);
  assert.deepEqual(JSON.parse(JSON.stringify(window.eval('ACC_SPESA_VAT_RATES'))), ['8.1', '2.6', '3.8']);
});

// ---- one home

test('the module files hand out the primitives themselves, not copies', () => {
  const cases = [
    ['Accounting.round2', Accounting.round2, round2],
    ['Merge.makeHlc', Merge.makeHlc, makeHlc],
    ['Merge.cmpHlc', Merge.cmpHlc, cmpHlc],
    ['Merge.maxHlc', Merge.maxHlc, maxHlc],
    ['Merge.nextHlc', Merge.nextHlc, nextHlc],
    ['Camt.isValidQrr', Camt.isValidQrr, isValidQrr],
    ['Camt.isValidScor', Camt.isValidScor, isValidScor],
    ['Camt.scorReferenceFor', Camt.scorReferenceFor, generateScorReference],
    ['Services.VAT_RATES', Services.VAT_RATES, VAT_RATES],
  ];
  for (const [name, got, want] of cases) assert.equal(got, want, name);
});

test('the main script has every primitive as a global, and one copy of it', () => {
  const { window } = loadScripts(['base/primitives.js']);
  for (const [name, value] of Object.entries(P)) {
    const global = window.eval(name);
    if (typeof value === 'function') assert.deepEqual([typeof global, global.name, global.length], ['function', value.name, value.length], name);
    else assert.deepEqual(JSON.parse(JSON.stringify(global)), JSON.parse(JSON.stringify(value)), name);
  }
  const main = assembleMainScript();
  assert.equal(main.split('function round2(').length, 2, 'the primitives are part of the main script once');
});
