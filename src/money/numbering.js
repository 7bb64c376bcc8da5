// Invoice numbering: two series per calendar year, PREFIX-YEAR-NNNN, one for
// invoices (invoicePrefix, "F") and one for credit notes (creditPrefix,
// "NC"). The final number is given at a new document's first save, bumped
// past every number in use and, for invoices, past every QR reference in use:
// references derive from numbers (invoiceRefNumber, generateQRRReference),
// and two invoices must never share one.
// The profile's counter (nextNumber / nextNumberYear, nextCreditNumber /
// nextCreditNumberYear) is a floor for its own year only.
//
// What numbering reads of the books is handed to it as `book`: its
// `config` (the company profile, whose counters advance) and its
// `invoices` (every record, templates included). The page passes its state.

import { qrrChecksum } from '../base/primitives.js';
import { todayISO } from '../core/helpers.js';

function _numConfig(book) {
  return book && book.config ? book.config : null;
}

function _numList(book) {
  return book && Array.isArray(book.invoices) ? book.invoices : [];
}

function _numText(v) {
  return v === undefined || v === null ? '' : String(v);
}

function _numCurrentYear() {
  return Number(todayISO().slice(0, 4));
}

// The year of a document date: its first four characters when they read as
// 2000 to 2999, else the current local year.
function _numYearOf(dateISO) {
  const y = Number.parseInt(_numText(dateISO).slice(0, 4), 10);
  return y >= 2000 && y <= 2999 ? y : _numCurrentYear();
}

// The series of a kind: "credit_note" selects the credit notes, anything
// else the invoices.
function _numSeries(cfg, kind) {
  if (kind === 'credit_note') {
    return { credit: true, prefix: _numText(cfg && cfg.creditPrefix) || 'NC', valueKey: 'nextCreditNumber', yearKey: 'nextCreditNumberYear' };
  }
  return { credit: false, prefix: _numText(cfg && cfg.invoicePrefix) || 'F', valueKey: 'nextNumber', yearKey: 'nextNumberYear' };
}

// The prefix as a literal inside a regular expression ("F." must not match
// "FX-…").
function _numRegexLiteral(text) {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

// The highest sequence number among the records of a series and year whose
// number is exactly PREFIX-YEAR-digits; templates count, records without a
// kind are invoices. 0 when there is none.
function _numSeriesMax(book, series, year) {
  const re = new RegExp('^' + _numRegexLiteral(series.prefix) + '-' + year + '-(\\d+)$');
  let max = 0;
  for (const rec of _numList(book)) {
    if (!rec || (rec.kind === 'credit_note') !== series.credit) continue;
    const m = re.exec(_numText(rec.number));
    if (m) max = Math.max(max, Number.parseInt(m[1], 10));
  }
  return max;
}

// The year the series' counter belongs to: its year field when set (not 0),
// else the current year.
function _numCounterYear(cfg, series) {
  const y = Number(cfg[series.yearKey]);
  return Number.isFinite(y) && y !== 0 ? y : _numCurrentYear();
}

// The counter's floor for a year: its value when it belongs to that year,
// else 1.
function _numCounterFloor(cfg, series, year) {
  if (_numCounterYear(cfg, series) !== year) return 1;
  const v = Math.trunc(Number(cfg[series.valueKey]));
  return Number.isFinite(v) && v >= 1 ? v : 1;
}

// The next number of a series for a document date (optional; the current
// year without one). Looks only at numbers and counters; reference clashes
// are settled at save.
export function nextInvoiceNumber(book, kind, dateISO) {
  const year = _numYearOf(dateISO);
  const cfg = _numConfig(book) || {};
  const series = _numSeries(cfg, kind);
  const seq = Math.max(_numSeriesMax(book, series, year) + 1, _numCounterFloor(cfg, series, year));
  return series.prefix + '-' + year + '-' + String(seq).padStart(4, '0');
}

// The number payment references derive from: the number frozen at issue,
// else the current number (a draft), else empty text. A later renumbering
// never changes an issued document's references.
export function invoiceRefNumber(inv) {
  if (!inv) return '';
  return _numText(inv._issuedNumber || inv.number || '');
}

// The 27-digit QR reference of a reference number: its decimal digits ("0"
// when it has none), padded on the left with zeros to 26 (the last 26 kept
// when longer), then the check digit.
export function generateQRRReference(refNumber) {
  let digits = String(refNumber === null || refNumber === undefined ? '' : refNumber).replace(/[^0-9]/g, '');
  if (digits === '') digits = '0';
  digits = digits.length > 26 ? digits.slice(-26) : digits.padStart(26, '0');
  return digits + String(qrrChecksum(digits));
}

// Whether number n clashes for document doc: another record (any other id,
// templates included) has exactly n, or, for an invoice, another record that
// is not a credit note has the QR reference of refNumber. An empty number
// is no number: it clashes with nothing, and a record whose reference number
// is empty (a template saved without number) holds no reference.
function _numClashes(book, doc, n, refNumber) {
  const ref = doc.kind === 'credit_note' || refNumber === '' ? null : generateQRRReference(refNumber);
  return _numList(book).some((rec) => {
    if (!rec || rec.id === doc.id) return false;
    if (n !== '' && _numText(rec.number) === n) return true;
    if (ref === null || rec.kind === 'credit_note') return false;
    const other = _numText(invoiceRefNumber(rec));
    return other !== '' && generateQRRReference(other) === ref;
  });
}

// The next candidate after a clash: trailing "-digits" plus one, keeping at
// least their width (F-2026-9999 becomes F-2026-10000); otherwise "-" and
// the count of tries appended.
function _numBump(candidate, tries) {
  const m = /-(\d+)$/.exec(candidate);
  if (!m) return candidate + '-' + tries;
  const next = (BigInt(m[1]) + 1n).toString().padStart(m[1].length, '0');
  return candidate.slice(0, candidate.length - m[1].length) + next;
}

// Moves the series' counter past an automatically given number ending in
// "-YYYY-digits": the counter becomes digits + 1 for that year. A counter
// that still holds a floor above the numbers issued in its own year (a series
// continued from elsewhere) is not moved by a document of another year, so
// that the floor is not lost and the numbers issued elsewhere not repeated.
function _numAdvanceCounter(book, kind, number) {
  const cfg = _numConfig(book);
  if (!cfg) return;
  const m = /-(\d{4})-(\d+)$/.exec(number);
  if (!m) return;
  const series = _numSeries(cfg, kind);
  const year = Number(m[1]);
  const heldYear = _numCounterYear(cfg, series);
  if (year !== heldYear && _numCounterFloor(cfg, series, heldYear) > _numSeriesMax(book, series, heldYear) + 1) return;
  cfg[series.valueKey] = Number(m[2]) + 1;
  cfg[series.yearKey] = year;
}

// Gives a new document (not yet in the list) its final number at its first
// save and returns it. A number the user typed (not provisional) stays when
// it is free; otherwise the next number of the series of the document's
// year, bumped past clashes, and the counter follows. Removes
// _numberProvisional and freezes _issuedNumber when the draft has none.
export function assignInvoiceNumber(book, draft) {
  const typed = _numText(draft.number).trim();
  let number;
  if (typed !== '' && draft._numberProvisional === false && !_numClashes(book, draft, typed, typed)) {
    number = typed;
  } else {
    number = nextInvoiceNumber(book, draft.kind, draft.date);
    for (let tries = 1; tries <= 100000 && _numClashes(book, draft, number, number); tries++) {
      number = _numBump(number, tries);
    }
    _numAdvanceCounter(book, draft.kind, number);
  }
  draft.number = number;
  delete draft._numberProvisional;
  if (_numText(draft._issuedNumber) === '') draft._issuedNumber = String(number);
  return number;
}

// The duplicate check when an existing document is saved again: true when
// another record has exactly its number or, when neither is a credit note,
// the same QR reference of the frozen reference numbers (invoiceRefNumber).
// Editing the visible number does not change a reference. The caller refuses
// the save with invoice.num_duplicate; nothing is renumbered.
export function invoiceNumberDuplicate(book, inv) {
  if (!inv) return false;
  return _numClashes(book, inv, _numText(inv.number), _numText(invoiceRefNumber(inv)));
}
