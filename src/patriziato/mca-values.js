// Patriziato books: the page's access to the MCA2 engine and chart, and the
// value functions the MCA2 statements are drawn from (consuntivo of a year,
// results of earlier years, budget). As in SME books nothing is closed by
// an entry: the year's result and the earlier results reach equity (2990,
// 2999) by computation.

import { isoDayBefore, round2 } from '../base/primitives.js';
import { todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { accEngine } from '../books/accounts.js';
import { _accCalc, _drvLabels } from '../books/journal.js';

// The MCA2 engine module, or null while the modules are still loading.
export function mcaEngine() {
  const T = window.Tarnel;
  return (T && T.Mca2) || null;
}

// The MCA2 chart rows, or an empty list while the chart module is absent.
export function mcaPiano() {
  const T = window.Tarnel;
  const piano = T && T.Mca2Piano && T.Mca2Piano.MCA2_PIANO;
  return Array.isArray(piano) ? piano : [];
}

// Every entry of the books: the postings derived from invoices and the
// stored journal, with the derived entries' descriptions in the interface
// language. Without the accounting engine, the stored journal alone.
export function _mcaAllEntries() {
  const journal = Array.isArray(state.journal) ? state.journal : [];
  const acc = accEngine();
  if (!acc) return journal.slice();
  return acc.allEntries(state, _accCalc(), _drvLabels()).entries;
}

export function _mcaOpenings() {
  const op = state.openings;
  return op && typeof op === 'object' ? op : null;
}

// Whether the openings count for a year ending on `yearEnd`: a balance map,
// and no date or one on or before the year's end.
export function _mcaOpeningsApply(op, yearEnd) {
  return !!(op && op.balances && typeof op.balances === 'object' && (!op.date || op.date <= yearEnd));
}

// Whether the openings hold the closing balances of a year ending on
// `yearEnd`: they are dated the day after it, so the year's balance sheet
// is the openings, its result and the earlier results contained in them.
function _mcaOpeningsHoldYear(op, yearEnd) {
  return !!(op && op.balances && typeof op.balances === 'object' && op.date && String(op.date) > yearEnd && isoDayBefore(String(op.date)) === yearEnd);
}

function _mcaYearOf(text) {
  const m = /^(\d{4})/.exec(typeof text === 'string' ? text : '');
  return m ? Number(m[1]) : null;
}

// The years of the books, newest first: those of every entry, of the
// budget and of the openings date; the current year when there are none.
export function mcaYears() {
  const years = new Set();
  for (const e of _mcaAllEntries()) {
    const y = e ? _mcaYearOf(e.date) : null;
    if (y !== null) years.add(y);
  }
  const budget = state.budget && typeof state.budget === 'object' ? state.budget : {};
  for (const key of Object.keys(budget)) {
    if (key === '_fieldRev') continue;
    if (/^\d{4}$/.test(key)) years.add(Number(key));
  }
  const op = _mcaOpenings();
  const oy = op ? _mcaYearOf(op.date) : null;
  if (oy !== null) years.add(oy);
  if (years.size === 0) years.add(_mcaYearOf(todayISO()));
  return [...years].sort((a, b) => b - a);
}

// The distinct codes of the accounts on any line of any entry (derived
// ones included) and of every opening balance, in order of first use.
export function _mcaContiInUso() {
  const codes = new Set();
  for (const e of _mcaAllEntries()) {
    for (const line of e && Array.isArray(e.lines) ? e.lines : []) {
      if (line && line.account !== undefined && line.account !== null && String(line.account) !== '') {
        codes.add(String(line.account));
      }
    }
  }
  const op = _mcaOpenings();
  if (op && op.balances && typeof op.balances === 'object') {
    for (const code of Object.keys(op.balances)) codes.add(code);
  }
  return [...codes];
}

// The value function of the consuntivo of a year: balance-sheet accounts
// at 31 December, shown positive on both sides, 2990 with the year's result
// and 2999 with the earlier results added to what is booked on them; every
// other account its flow of the year. Flows start at the openings date when
// the books were opened during the year, so that the balance sheet and the
// current accounts share one cut. A year whose closing balances the
// openings hold shows them on the balance sheet with no result added.
export function mcaConsuntivoValues(year) {
  const eng = mcaEngine();
  if (!eng) return () => 0;
  const y = Number(year);
  const start = `${y}-01-01`;
  const end = `${y}-12-31`;
  const op = _mcaOpenings();
  const from = _mcaOpeningsApply(op, end) && op.date && op.date > start ? op.date : start;
  const entries = _mcaAllEntries();
  const flows = eng.flowByGroup(entries, from, end);
  const balances = eng.mca2Balances(entries, op, null, end);
  const held = _mcaOpeningsHoldYear(op, end);
  const result = held ? 0 : eng.riassunto(flows).risultatoEsercizio;
  const prior = held ? 0 : _mcaPriorResults(y, entries);
  return (code) => {
    const key = String(code);
    if (eng.mca2Section(key) === 'bilancio') {
      const b = balances[key] || 0;
      let v = key[0] === '2' ? -b : b;
      const base = key.split('.')[0];
      if (base === '2990') v = round2(v + result);
      else if (base === '2999') v = round2(v + prior);
      return v === 0 ? 0 : v;
    }
    return flows[key] || 0;
  };
}

// The accumulated results of the years before `year`: from the openings
// date (when they apply and carry one) to the end of the previous year;
// 0 when the earlier years lie inside the openings. `entries` may pass the
// books' entries when the caller holds them already.
export function _mcaPriorResults(year, entries) {
  const eng = mcaEngine();
  if (!eng) return 0;
  const y = Number(year);
  const end = `${y - 1}-12-31`;
  const op = _mcaOpenings();
  const from = _mcaOpeningsApply(op, `${y}-12-31`) && op.date ? op.date : null;
  if (from && from > end) return 0;
  const list = Array.isArray(entries) ? entries : _mcaAllEntries();
  return round2(eng.riassunto(eng.flowByGroup(list, from, end)).risultatoEsercizio);
}

// The value function of the budget of a year: the stored amount of the
// account, else 0.
export function mcaBudgetValues(year) {
  const budget = state.budget && typeof state.budget === 'object' ? state.budget : {};
  const amounts = budget[String(year)];
  const map = amounts && typeof amounts === 'object' ? amounts : {};
  return (code) => {
    const v = map[String(code)];
    return typeof v === 'number' && Number.isFinite(v) ? v : 0;
  };
}
