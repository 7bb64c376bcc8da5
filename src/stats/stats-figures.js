// The figures of the statistics view, computed from the documents of the
// vault on every draw: the year's totals, the month change, the top clients
// and the chart's periods, scale, grid and average. Templates count nowhere.
// Every function takes today's date ("YYYY-MM-DD") so that the figures
// follow the clock the caller reads.

import { fmtDate } from '../core/helpers.js';
import { calcInvoice } from '../money/totals.js';
import { MONEY_RECEIPTS, getInvoiceStatus, invoiceSettlement, paymentBook } from '../money/settlement.js';
import { state } from '../core/state.js';

// The documents that count, split into invoices and credit notes.
function statsDocuments(list) {
  const docs = (Array.isArray(list) ? list : []).filter((d) => d && !d.isTemplate);
  return {
    invoices: docs.filter((d) => d.kind !== 'credit_note'),
    credits: docs.filter((d) => d.kind === 'credit_note'),
  };
}

function _statsDate(doc) {
  return typeof doc.date === 'string' ? doc.date : '';
}

function _statsTotal(doc) {
  const v = Number(calcInvoice(doc, state.config).total);
  return Number.isFinite(v) ? v : 0;
}

function _statsSum(docs) {
  return docs.reduce((s, d) => s + _statsTotal(d), 0);
}

// The profile's currency: every sum of the view is in it; documents in
// another one are summed apart, never added to it.
function _statsCurrency() {
  const c = state.config && state.config.currency;
  return typeof c === 'string' && c !== '' ? c : 'CHF';
}

function _statsDocCurrency(doc) {
  return typeof doc.currency === 'string' && doc.currency !== '' ? doc.currency : _statsCurrency();
}

// The settlements of the invoices, each made once for a drawing.
function _statsSettlements(list) {
  const book = paymentBook(list, state.config);
  const memo = new Map();
  const of = (d) => {
    let s = memo.get(d);
    if (!s) {
      s = invoiceSettlement(d, book);
      memo.set(d, s);
    }
    return s;
  };
  return { book, of };
}

// The money an invoice received in a year ("YYYY"): its receipts dated in
// it that are money (bank credits, payments by hand, instalments).
function _statsCollectedIn(s, year) {
  let sum = 0;
  for (const r of s.receipts) if (MONEY_RECEIPTS.includes(r.via) && r.date.slice(0, 4) === year) sum += r.amount;
  return sum;
}

// The month before "YYYY-MM", across the turn of the year.
function _statsPrevMonth(ym) {
  const y = Number(ym.slice(0, 4));
  const m = Number(ym.slice(5, 7));
  return m === 1 ? `${y - 1}-12` : `${y}-${String(m - 1).padStart(2, '0')}`;
}

// A change in percent from `before` to `now`, or null when it does not
// exist (nothing to compare with).
function _statsChange(now, before) {
  return before > 0 ? ((now - before) / before) * 100 : null;
}

// The figures of the head of the view, of the metric cards, of the month
// footer and of the top clients. `vatOfYear(year)` gives the VAT to declare
// from the books, or a non-number when they cannot tell. Collected is the
// money received in the year; outstanding and overdue what is still open on
// every invoice, whatever its year; the year's composition what its
// invoices received and still owe. Every sum is in the profile's currency;
// `foreign` holds the same sums of each other currency.
export function computeStatsFigures(list, clients, today, vatOfYear) {
  const { invoices, credits } = statsDocuments(list);
  const settle = _statsSettlements(list).of;
  const book = _statsSettlements(list).book;
  const currency = _statsCurrency();
  const home = (d) => _statsDocCurrency(d) === currency;
  const year = today.slice(0, 4);
  const lastYear = String(Number(year) - 1);
  const inYear = (y) => (d) => _statsDate(d).slice(0, 4) === y;
  const yearInv = invoices.filter(inYear(year));
  const paid = yearInv.filter((d) => settle(d).settled);
  const open = yearInv.filter((d) => !settle(d).settled);
  const overdue = open.filter((d) => getInvoiceStatus(d, today, book) === 'overdue');
  const yearCn = credits.filter(inYear(year)).filter(home);
  const collectedOf = (docs, y) => docs.reduce((sum, d) => sum + _statsCollectedIn(settle(d), y), 0);
  const homeInv = invoices.filter(home);
  const collected = collectedOf(homeInv, year);
  const creditTotal = _statsSum(yearCn);
  const lastNet = collectedOf(homeInv, lastYear);
  const openSum = (docs) => docs.reduce((sum, d) => sum + (settle(d).settled ? 0 : settle(d).open), 0);
  const stillOpen = homeInv.filter((d) => !settle(d).settled && settle(d).open > 0);
  const stillOverdue = stillOpen.filter((d) => getInvoiceStatus(d, today, book) === 'overdue');
  const foreign = [];
  for (const cur of [...new Set(invoices.map(_statsDocCurrency))].filter((c) => c !== currency).sort()) {
    const docs = invoices.filter((d) => _statsDocCurrency(d) === cur);
    foreign.push({ currency: cur, collected: collectedOf(docs, year), open: openSum(docs) });
  }

  let vat = null;
  try {
    const v = typeof vatOfYear === 'function' ? vatOfYear(Number(year)) : null;
    vat = typeof v === 'number' && Number.isFinite(v) ? v : null;
  } catch (_) {
    vat = null;
  }
  if (vat === null) {
    const vatOf = (docs) => docs.reduce((sum, d) => sum + (Number(calcInvoice(d, state.config).vat) || 0), 0);
    vat = vatOf(yearInv.filter(home)) - vatOf(yearCn);
  }

  const month = today.slice(0, 7);
  const prev = _statsPrevMonth(month);
  const inMonth = (ym) => homeInv.filter((d) => _statsDate(d).slice(0, 7) === ym);
  const thisMonth = inMonth(month);
  const lastMonth = inMonth(prev);
  const thisMonthSum = _statsSum(thisMonth);
  const lastMonthSum = _statsSum(lastMonth);

  return {
    year: Number(year),
    lastYear: Number(lastYear),
    hasDocuments: invoices.length + credits.length > 0,
    yearCount: yearInv.length,
    paidCount: paid.length,
    openCount: stillOpen.length,
    overdueCount: stillOverdue.length,
    collected,
    openTotal: openSum(stillOpen),
    overdueTotal: openSum(stillOverdue),
    mixOpen: openSum(open.filter(home)),
    mixOverdue: openSum(overdue.filter(home)),
    creditCount: credits.filter(inYear(year)).length,
    creditTotal,
    net: collected,
    lastNet,
    yearChange: _statsChange(collected, lastNet),
    vat,
    thisMonth: { sum: thisMonthSum, count: thisMonth.length },
    lastMonth: { sum: lastMonthSum, count: lastMonth.length },
    monthChange: thisMonthSum > 0 ? _statsChange(thisMonthSum, lastMonthSum) : null,
    average: homeInv.length ? _statsSum(homeInv) / homeInv.length : 0,
    topClients: statsTopClients(homeInv, year, clients, settle),
    foreign,
  };
}

// The five clients from whom the most money came in this year, from their
// invoices' receipts of the year. Clients that no longer exist are left out.
function statsTopClients(invoices, year, clients, settle) {
  const known = new Map((Array.isArray(clients) ? clients : []).filter((c) => c && c.id).map((c) => [c.id, c]));
  const sums = new Map();
  for (const d of invoices) {
    if (!known.has(d.clientId)) continue;
    const got = _statsCollectedIn(settle(d), year);
    if (got > 0) sums.set(d.clientId, (sums.get(d.clientId) || 0) + got);
  }
  return [...sums.entries()]
    .map(([id, sum]) => ({ client: known.get(id), sum }))
    .sort((a, b) => b.sum - a.sum)
    .slice(0, 5);
}

// ---- the chart's periods

function _statsIso(dt) {
  return `${String(dt.getUTCFullYear()).padStart(4, '0')}-${String(dt.getUTCMonth() + 1).padStart(2, '0')}-${String(dt.getUTCDate()).padStart(2, '0')}`;
}

function _statsUtc(iso) {
  return new Date(Date.UTC(Number(iso.slice(0, 4)), Number(iso.slice(5, 7)) - 1, Number(iso.slice(8, 10))));
}

// The periods of a granularity, oldest first, the current one last: each
// with its label, its year and the test that puts a date into it.
function _statsPeriodFrames(gran, docs, today) {
  const frames = [];
  if (gran === 'week') {
    const day = _statsUtc(today);
    const monday = new Date(day.getTime() - ((day.getUTCDay() + 6) % 7) * 86400000);
    for (let i = 11; i >= 0; i -= 1) {
      const start = new Date(monday.getTime() - i * 7 * 86400000);
      const from = _statsIso(start);
      const to = _statsIso(new Date(start.getTime() + 6 * 86400000));
      frames.push({
        label: `${from.slice(8, 10)}.${from.slice(5, 7)}`,
        year: Number(from.slice(0, 4)),
        holds: (date) => date.slice(0, 10) >= from && date.slice(0, 10) <= to,
      });
    }
    return frames;
  }
  const year = Number(today.slice(0, 4));
  if (gran === 'year') {
    const years = docs.map((d) => Number(_statsDate(d).slice(0, 4))).filter((y) => Number.isInteger(y) && y > 2000 && y < year);
    const earliest = years.length ? Math.min(...years) : year;
    const n = Math.min(8, Math.max(5, year - earliest + 1));
    for (let y = year - n + 1; y <= year; y += 1) {
      const key = String(y);
      frames.push({ label: key, year: y, holds: (date) => date.slice(0, 4) === key });
    }
    return frames;
  }
  let ym = today.slice(0, 7);
  const months = [ym];
  for (let i = 0; i < 11; i += 1) {
    ym = _statsPrevMonth(ym);
    months.unshift(ym);
  }
  for (const key of months) {
    frames.push({
      label: fmtDate(`${key}-01`).split(' ')[1] || key.slice(5, 7),
      year: Number(key.slice(0, 4)),
      holds: (date) => date.slice(0, 7) === key,
    });
  }
  return frames;
}

// The chart's periods: per period the paid, open and overdue amounts of its
// invoices (what came in, and what is still open by derived status), their
// sum, its credit total and the counts; documents in the profile's
// currency only.
export function statsPeriods(gran, list, today) {
  const { invoices, credits } = statsDocuments(list);
  const { book, of } = _statsSettlements(list);
  const currency = _statsCurrency();
  const home = (d) => _statsDocCurrency(d) === currency;
  const frames = _statsPeriodFrames(gran, invoices.concat(credits), today);
  return frames.map((f, i) => {
    const p = { label: f.label, year: f.year, current: i === frames.length - 1, paid: 0, open: 0, overdue: 0, total: 0, credit: 0, count: 0, creditCount: 0 };
    for (const d of invoices) {
      if (!home(d) || !f.holds(_statsDate(d))) continue;
      const v = _statsTotal(d);
      const s = of(d);
      const owed = s.settled ? 0 : Math.min(v, s.open);
      p.paid += v - owed;
      if (owed > 0) p[getInvoiceStatus(d, today, book) === 'overdue' ? 'overdue' : 'open'] += owed;
      p.total += v;
      p.count += 1;
    }
    for (const d of credits) {
      if (!home(d) || !f.holds(_statsDate(d))) continue;
      p.credit += _statsTotal(d);
      p.creditCount += 1;
    }
    return p;
  });
}

// The top of the scale: at least 1,000, else the largest period total
// rounded up to the next thousand.
export function statsScaleTop(periods) {
  const max = Math.max(1, ...periods.map((p) => p.total));
  return max <= 1000 ? 1000 : Math.ceil(max / 1000) * 1000;
}

// The label of a grid line. Thousands below 10,000 keep their decimal
// ("1.5k", "2k") so that no two lines of a scale read the same.
function statsGridLabel(value) {
  if (value === 0) return '0';
  if (value >= 1000) {
    const k = value / 1000;
    return (k < 10 ? String(Math.round(k * 10) / 10) : String(Math.round(k))) + 'k';
  }
  return String(Math.round(value));
}

// The five grid lines from the bottom, with their labels.
export function statsGrid(top) {
  return [0, 0.25, 0.5, 0.75, 1].map((f) => ({ value: top * f, label: statsGridLabel(top * f) }));
}

// The mean of the period totals over the periods shown.
export function statsAverage(periods) {
  return periods.length ? periods.reduce((s, p) => s + p.total, 0) / periods.length : 0;
}

// How a change in percent is shown: nothing without one, "→ 0%" below half
// a percent, else up or down with one decimal.
export function statsChangeText(change) {
  if (change === null || change === undefined || !Number.isFinite(change)) return null;
  if (Math.abs(change) < 0.5) return { dir: 'flat', text: '→ 0%' };
  return change > 0 ? { dir: 'up', text: `↑ +${change.toFixed(1)}%` } : { dir: 'down', text: `↓ ${change.toFixed(1)}%` };
}
