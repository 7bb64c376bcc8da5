// Primitives that the main script and the module files share: cent rounding,
// the hybrid clocks of the sync, long work in slices, the calendar date
// check, the check digits of payment references and the Swiss VAT rates.
//
// The main script's modules and the module files import them from here. The
// file imports nothing and holds no state.

// ---- money

// Rounds to cents: add the machine epsilon (2^-52), scale by 100, round to
// the nearest integer with halves going toward positive infinity (Math.round
// decides on the exact double), scale back. Stored amounts, totals, the books
// and seals depend on exactly this rule. A value that is not a finite number
// gives 0; -0 reads as 0.
export function round2(x) {
  const v = Number(x);
  if (!Number.isFinite(v)) return 0;
  const r = Math.round((v + Number.EPSILON) * 100) / 100;
  return r === 0 ? 0 : r;
}

// ---- hybrid clocks
// A clock is the text "millis.counter": milliseconds since 1970 (UTC) and a
// counter, joined by a full stop. Clocks order by millis, then counter, both
// as numbers; a missing clock comes before every other.

// True for a missing clock: undefined, null or empty text.
export function isEmptyHlc(c) {
  return c === undefined || c === null || c === '';
}

// [millis, counter] of a clock: the text before the first full stop and the
// text after it up to the next one, each read as a number. What reads as no
// finite number is 0, and so is a missing counter.
export function hlcParts(c) {
  const text = String(c);
  const dot = text.indexOf('.');
  const num = (s) => {
    const n = Number(s);
    return Number.isFinite(n) ? n : 0;
  };
  if (dot < 0) return [num(text), 0];
  return [num(text.slice(0, dot)), num(text.slice(dot + 1).split('.')[0])];
}

// The clock of the whole milliseconds of `millis` and `counter` (0 when
// missing).
export function makeHlc(millis, counter) {
  const whole = Math.trunc(Number(millis) || 0);
  return whole + '.' + (counter === undefined || counter === null ? 0 : counter);
}

// -1, 0 or 1 as clock a is earlier than, equal to or later than clock b.
export function cmpHlc(a, b) {
  const ea = isEmptyHlc(a);
  const eb = isEmptyHlc(b);
  if (ea || eb) return ea && eb ? 0 : ea ? -1 : 1;
  const [am, ac] = hlcParts(a);
  const [bm, bc] = hlcParts(b);
  if (am !== bm) return am < bm ? -1 : 1;
  if (ac !== bc) return ac < bc ? -1 : 1;
  return 0;
}

// The later of two clocks; a missing one gives way to the other.
export function maxHlc(a, b) {
  if (isEmptyHlc(a)) return b;
  if (isEmptyHlc(b)) return a;
  return cmpHlc(a, b) >= 0 ? a : b;
}

// A clock strictly later than `prevTip`: the wall time with counter 0 when
// it is later than the previous millis (or there is no previous clock), else
// the previous millis with the next counter, so that a device whose clock
// runs behind still counts upwards.
export function nextHlc(prevTip, wallMillis) {
  const wall = Math.trunc(Number(wallMillis) || 0);
  if (isEmptyHlc(prevTip)) return makeHlc(wall, 0);
  const [pm, pc] = hlcParts(prevTip);
  if (wall > pm) return makeHlc(wall, 0);
  return makeHlc(pm, pc + 1);
}

// ---- work in slices

// The longest stretch of sliced work between two turns of the window.
const SLICE_MS = 8;

// A runner of long work in slices: `due()` once a slice has run `ms`,
// `pause()` gives the window a turn (`turn`, by default a task of its own
// after every timer and input waiting).
export function createWindowSlicer({ ms = SLICE_MS, turn } = {}) {
  const clock = () => (globalThis.performance ? globalThis.performance.now() : Date.now());
  const wait = turn || (() => new Promise((r) => globalThis.setTimeout(r, 0)));
  let since = clock();
  return {
    due: () => clock() - since >= ms,
    async pause() {
      await wait();
      since = clock();
    },
  };
}

// ---- calendar dates

// The number of days of month m (1 to 12) of year y in the Gregorian
// calendar.
export function daysInMonth(y, m) {
  if (m === 2) return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0 ? 29 : 28;
  return m === 4 || m === 6 || m === 9 || m === 11 ? 30 : 31;
}

// True for a "YYYY-MM-DD" text naming a real calendar day. Checked by hand:
// the platforms' date parsers differ on days such as 30 February.
export function isCalendarDate(s) {
  if (typeof s !== 'string') return false;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (!m) return false;
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  return mo >= 1 && mo <= 12 && d >= 1 && d <= daysInMonth(y, mo);
}

// The calendar day before a "YYYY-MM-DD" date, in the same form; null for
// a text that names no calendar day.
export function isoDayBefore(s) {
  if (!isCalendarDate(s)) return null;
  let y = Number(s.slice(0, 4));
  let m = Number(s.slice(5, 7));
  let d = Number(s.slice(8, 10)) - 1;
  if (d === 0) {
    m -= 1;
    if (m === 0) {
      m = 12;
      y -= 1;
      if (y < 0) return null;
    }
    d = daysInMonth(y, m);
  }
  return String(y).padStart(4, '0') + '-' + String(m).padStart(2, '0') + '-' + String(d).padStart(2, '0');
}

// ---- payment references

// Carry table of the recursive modulo 10 (Swiss payment standards): row 0
// below, row k is row 0 rotated left by k places, so entry [c][d] is row 0
// at position (c + d) mod 10.
export const QRR_CARRY_TABLE = Object.freeze([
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

// The check digit (0-9) of the recursive modulo 10 over the decimal digits
// of the text, left to right; other characters are passed over.
export function qrrChecksum(digits) {
  let carry = 0;
  for (const ch of String(digits === null || digits === undefined ? '' : digits)) {
    if (ch >= '0' && ch <= '9') carry = QRR_CARRY_TABLE[carry][ch.charCodeAt(0) - 48];
  }
  return (10 - carry) % 10;
}

// Capital letters become their numbers (A = 10 … Z = 35), everything else
// stays, as ISO 7064 MOD 97-10 requires for IBANs and creditor references.
export function lettersToDigits(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    out += c >= 65 && c <= 90 ? String(c - 55) : text[i];
  }
  return out;
}

// The remainder modulo 97 of a decimal number of any length written as
// text, worked digit by digit; NaN when the text holds anything but digits.
export function mod97(digits) {
  let rest = 0;
  for (let i = 0; i < digits.length; i++) {
    const d = digits.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return NaN;
    rest = (rest * 10 + d) % 97;
  }
  return rest;
}

// Whether the text (white space ignored) is a 27-digit QR reference whose
// last digit is the recursive modulo-10 check digit of the first 26.
export function isValidQrr(ref) {
  const s = ref === null || ref === undefined ? '' : String(ref).replace(/\s+/g, '');
  return /^\d{27}$/.test(s) && qrrChecksum(s.slice(0, 26)) === s.charCodeAt(26) - 48;
}

// Whether the text (white space ignored, any case) is an ISO 11649 creditor
// reference: RF, two check digits, 1 to 21 letters or digits, remainder 1
// modulo 97 with the first four characters moved to the end.
export function isValidScor(ref) {
  const s = ref === null || ref === undefined ? '' : String(ref).replace(/\s+/g, '').toUpperCase();
  return /^RF\d{2}[A-Z0-9]{1,21}$/.test(s) && mod97(lettersToDigits(s.slice(4) + s.slice(0, 4))) === 1;
}

// The ISO 11649 creditor reference of a reference number: "RF", two check
// digits and the number's letters and digits upper-cased ("0" when it has
// none). A base longer than 21 characters has no creditor reference (null);
// it is never cut, since a cut reference would match other documents.
export function generateScorReference(refNumber) {
  let base = String(refNumber === null || refNumber === undefined ? '' : refNumber)
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '');
  if (base === '') base = '0';
  if (base.length > 21) return null;
  const r = mod97(lettersToDigits(base + 'RF00'));
  return 'RF' + String(98 - r).padStart(2, '0') + base;
}

// ---- Swiss VAT rates, in percent

// Every Swiss VAT rate: its kind (standard, reduced, accommodation or
// exempt), the years it applies, from and until, both included (null: no
// bound), and the code of its row on the federal VAT return form. A rate
// that is no longer in force keeps its own code, which the form of a later
// year still carries. Of each kind one rate applies in a year, and the rate
// without an end year is the one in force. The lists below all derive from
// here.
export const VAT_RATE_TABLE = Object.freeze([
  Object.freeze({ rate: 8.1, kind: 'standard', from: 2024, until: null, formCode: '303' }),
  Object.freeze({ rate: 2.6, kind: 'reduced', from: 2024, until: null, formCode: '313' }),
  Object.freeze({ rate: 3.8, kind: 'accommodation', from: 2024, until: null, formCode: '343' }),
  Object.freeze({ rate: 7.7, kind: 'standard', from: 2018, until: 2023, formCode: '302' }),
  Object.freeze({ rate: 2.5, kind: 'reduced', from: 2018, until: 2023, formCode: '312' }),
  Object.freeze({ rate: 3.7, kind: 'accommodation', from: 2018, until: 2023, formCode: '342' }),
  Object.freeze({ rate: 0, kind: 'exempt', from: null, until: null, formCode: '220' }),
]);

// True when `year` lies within the years of `row` (its from and until, null
// for no bound).
export function vatInYears(row, year) {
  return (row.from === null || year >= row.from) && (row.until === null || year <= row.until);
}

// The rate in force of a kind, or null for a kind the table lacks.
export function vatRateInForce(kind) {
  const row = VAT_RATE_TABLE.find((r) => r.kind === kind && r.until === null);
  return row ? row.rate : null;
}

// The rates in force, from the lowest: exempt, reduced, accommodation,
// standard.
export const VAT_RATES = Object.freeze(
  VAT_RATE_TABLE.filter((r) => r.until === null)
    .map((r) => r.rate)
    .sort((a, b) => a - b),
);

// The rates a document may carry: every rate of the table, those no longer
// in force too, since a dated document keeps the rate of its day. From the
// lowest, each once.
export const INVOICE_VAT_RATES = Object.freeze(
  VAT_RATE_TABLE.map((r) => r.rate)
    .filter((rate, i, all) => all.indexOf(rate) === i)
    .sort((a, b) => a - b),
);

// Each rate no longer in force with the rate in force of its kind, which
// replaced it.
export const VAT_RATE_MOVES = Object.freeze(
  Object.fromEntries(VAT_RATE_TABLE.filter((r) => r.until !== null && vatRateInForce(r.kind) !== null).map((r) => [r.rate, vatRateInForce(r.kind)])),
);

// The standard rate in force: the rate of a new profile, service or line
// when nothing else gives one.
export const DEFAULT_VAT_RATE = vatRateInForce('standard');
