// What an invoice has received, and when, and what it still owes: the one
// answer every screen, document, message and the books take.
//
// The receipts of an invoice, each with its own date and amount:
//   - money received, kept on the record in `receipts` ({id, date, amount,
//     via "bank_import" or "manual", ref, fp, at}): bank credits and
//     payments marked by hand. `paidAmount` mirrors their sum and `paidAt`,
//     `paidVia`, `paidRef` the latest, so that a device on an earlier
//     version reads the same payment. A record without the list (written
//     by an earlier version), or whose `paidAmount` no longer mirrors it
//     (changed by such a device), reads its `paidAmount` as one receipt on
//     the day of `paidAt`;
//   - with a plan that counts, the instalments ticked off, each on the day
//     it was ticked. A plan covers the whole total, so money recorded
//     before it was agreed is one of its instalments, not an amount on top
//     of them: what has come in by a day is the larger of the money and
//     the instalments ticked by then;
//   - the credit notes set against it (by id, else by number), on their
//     dates, in its currency;
//   - for an invoice marked paid, the rest that the receipts above leave
//     open, on the day it was marked paid: the user said it is settled.
//     Where a bank statement settled it within the matching tolerance, that
//     rest (or the few cents paid too much) is a settlement difference,
//     which the books post to the rounding account, not to the bank.
//
// Nothing here reads the page's state: the invoices and the profile come
// in as a book (`paymentBook`), made once for a batch of questions.

import { round2 } from '../base/primitives.js';
import { todayISO } from '../core/helpers.js';
import { overdueInstallments, paymentPlanCounts } from './payment-plan.js';
import { calcInvoice } from './totals.js';

// Two amounts within this many cents are one payment (bank matching).
const SETTLE_TOLERANCE_CENTS = 5;

// The kinds of receipt that are money in the bank.
export const MONEY_RECEIPTS = Object.freeze(['bank_import', 'manual', 'installment']);

const cents = (x) => {
  const v = Number(x);
  return Number.isFinite(v) ? Math.round(round2(v) * 100) : 0;
};
const money = (c) => (c === 0 ? 0 : c / 100);
const day10 = (v) => (typeof v === 'string' && v.length >= 10 ? v.slice(0, 10) : '');

function isCreditNote(inv) {
  return !!inv && inv.kind === 'credit_note';
}

function docCurrency(inv, config) {
  if (inv && typeof inv.currency === 'string' && inv.currency !== '') return inv.currency;
  return config && typeof config.currency === 'string' && config.currency !== '' ? config.currency : 'CHF';
}

// ---- the book

// What makes a credit note count against an invoice: a change of any of
// these makes a new book.
function creditSignature(cn) {
  return [cn.kind, cn.isTemplate, cn.relatedInvoiceId, cn.relatedInvoiceNumber, cn.date, cn.currency].map(String).join('\u0000');
}

// The books made for a list of invoices, kept while the list holds the same
// records at the same places as far as the credit notes tell: a record
// added or removed changes its length, a saved record is a new object.
const madeBooks = new WeakMap();

// The documents a settlement is read against: the profile and the credit
// notes by the id of the invoice they are set against (its id, else its
// number among the invoices when the credit note names no id that exists).
// Made once for a list and kept while its credit notes are the same.
export function paymentBook(invoices, config) {
  const list = Array.isArray(invoices) ? invoices : [];
  const cfg = config === undefined ? null : config;
  const kept = madeBooks.get(list);
  if (kept && kept.config === cfg && kept.length === list.length && kept.credits.every(([i, cn, sig]) => list[i] === cn && creditSignature(cn) === sig)) {
    return kept.book;
  }
  const byId = new Map();
  const byNumber = new Map();
  const credits = [];
  list.forEach((inv, i) => {
    if (!inv || typeof inv !== 'object') return;
    if (isCreditNote(inv)) credits.push([i, inv, creditSignature(inv)]);
    if (inv.isTemplate || isCreditNote(inv)) return;
    if (inv.id !== undefined && inv.id !== null && !byId.has(String(inv.id))) byId.set(String(inv.id), inv);
    const n = inv.number === undefined || inv.number === null ? '' : String(inv.number);
    if (n !== '' && !byNumber.has(n)) byNumber.set(n, inv);
  });
  const creditsFor = new Map();
  for (const [, cn] of credits) {
    if (cn.isTemplate) continue;
    let target = null;
    const rid = cn.relatedInvoiceId;
    if (rid !== undefined && rid !== null && rid !== '') target = byId.get(String(rid)) || null;
    if (!target && typeof cn.relatedInvoiceNumber === 'string' && cn.relatedInvoiceNumber.trim() !== '') {
      target = byNumber.get(cn.relatedInvoiceNumber.trim()) || null;
    }
    if (!target) continue;
    const key = String(target.id);
    if (!creditsFor.has(key)) creditsFor.set(key, []);
    creditsFor.get(key).push(cn);
  }
  const book = { config: cfg, invoices: list, creditsFor, _book: true };
  if (Array.isArray(invoices)) madeBooks.set(list, { config: cfg, length: list.length, credits, book });
  return book;
}

// The credit notes set against an invoice.
function creditsOf(b, inv) {
  return inv && inv.id !== undefined && inv.id !== null ? b.creditsFor.get(String(inv.id)) || [] : [];
}

function bookOf(book) {
  if (book && book._book === true) return book;
  if (!book || typeof book !== 'object') throw new TypeError('the book of the invoices is missing');
  return paymentBook(book.invoices, book.config);
}

// ---- the receipts

// The money receipts kept on the record, or the one its earlier fields
// stand for. `legacy` is true for the latter.
function storedReceipts(inv) {
  const mirror = cents(inv.paidAmount);
  if (Array.isArray(inv.receipts)) {
    const list = inv.receipts
      .filter((r) => r && typeof r === 'object' && day10(r.date) !== '' && cents(r.amount) > 0)
      .map((r) => ({
        id: String(r.id === undefined || r.id === null ? '' : r.id),
        date: day10(r.date),
        amount: money(cents(r.amount)),
        via: r.via === 'manual' ? 'manual' : 'bank_import',
        ref: r.ref === undefined ? null : r.ref,
      }));
    const sum = list.reduce((s, r) => s + cents(r.amount), 0);
    if (sum === Math.max(0, mirror)) return { list, legacy: false };
  }
  // Earlier versions recorded only bank credits in paidAmount.
  if (mirror > 0) {
    return {
      list: [
        { id: '0', date: day10(inv.paidAt) || day10(inv.date), amount: money(mirror), via: 'bank_import', ref: inv.paidRef === undefined ? null : inv.paidRef },
      ],
      legacy: true,
    };
  }
  return { list: [], legacy: true };
}

// The instalments ticked off, each on its day.
function tickedInstallments(inv) {
  if (!paymentPlanCounts(inv)) return [];
  const out = [];
  inv.paymentSchedule.installments.forEach((inst, i) => {
    if (!inst || !inst.paid || cents(inst.amount) <= 0) return;
    out.push({ id: 'i' + i, date: day10(inst.paidAt) || day10(inv.paidAt) || day10(inv.date), amount: money(cents(inst.amount)), via: 'installment' });
  });
  return out;
}

// With a plan, what has come in by each day is the larger of the money and
// the instalments ticked by then: one receipt per day on which that grows.
function planSteps(moneyList, ticks) {
  const days = [...new Set(moneyList.concat(ticks).map((r) => r.date))].sort();
  const out = [];
  let level = 0;
  for (const d of days) {
    const m = moneyList.filter((r) => r.date <= d).reduce((s, r) => s + cents(r.amount), 0);
    const k = ticks.filter((r) => r.date <= d).reduce((s, r) => s + cents(r.amount), 0);
    const now = Math.max(m, k);
    if (now > level) {
      const there = moneyList.concat(ticks).filter((r) => r.date === d);
      const last = there[there.length - 1];
      const fromTicks = k >= m;
      out.push({ id: last.id, date: d, amount: money(now - level), via: fromTicks ? 'installment' : last.via, ref: last.ref === undefined ? null : last.ref });
      level = now;
    }
  }
  return out;
}

function byDate(a, b) {
  return a.date < b.date ? -1 : a.date > b.date ? 1 : 0;
}

// ---- the settlement

// What an invoice has received and still owes, as of the end of `day`
// ("YYYY-MM-DD"; every receipt when not given). `book` is paymentBook(…)
// (or {invoices, config}); `totals` may be given when already computed.
//   total      the invoice's total (never signed)
//   currency   the document's currency
//   receipts   [{id, date, amount, via, ref?, creditNoteId?}] by date: via
//              "bank_import", "manual", "installment" (money), "credit_note"
//              or "difference" (a settlement difference, may be negative)
//   received   the money received
//   credited   what the credit notes set against it took off
//   open       what is still owed, never below 0
//   over       what came in beyond the total (a credit to the client)
//   settled    nothing is owed: marked paid, or receipts cover the total
export function invoiceSettlement(inv, book, day, totals) {
  const b = bookOf(book);
  const t = totals && typeof totals === 'object' ? totals : calcInvoice(inv, b.config);
  const total = Number(t.total);
  const T = cents(total);
  const currency = docCurrency(inv, b.config);
  const none = { total: Number.isFinite(total) ? total : 0, currency, receipts: [], received: 0, credited: 0, open: 0, over: 0, settled: true };
  if (!inv || typeof inv !== 'object') return { ...none, settled: false };
  if (isCreditNote(inv)) return none;

  const stored = storedReceipts(inv);
  const ticks = tickedInstallments(inv);
  let receipts = ticks.length ? planSteps(stored.list, ticks) : stored.list.slice();
  for (const cn of creditsOf(b, inv)) {
    if (docCurrency(cn, b.config) !== currency || day10(cn.date) === '') continue;
    const c = cents(calcInvoice(cn, b.config).total);
    if (c <= 0) continue;
    receipts.push({ id: 'cn-' + String(cn.id), date: day10(cn.date), amount: money(c), via: 'credit_note', creditNoteId: cn.id });
  }

  // Marked paid: the rest is received on the day it was marked, less the
  // credit notes known by then.
  if (inv.status === 'paid') {
    const paidDay = day10(inv.paidAt) || day10(inv.date);
    const covered = receipts.filter((r) => r.via !== 'credit_note' || r.date <= paidDay).reduce((s, r) => s + cents(r.amount), 0);
    const rest = T - covered;
    const bank = inv.paidVia === 'bank_import';
    if (rest !== 0 && bank && Math.abs(rest) <= SETTLE_TOLERANCE_CENTS) {
      receipts.push({ id: 'diff', date: paidDay, amount: money(rest), via: 'difference' });
    } else if (rest > 0) {
      receipts.push({ id: stored.legacy && stored.list.length === 0 && ticks.length === 0 ? '0' : 'rest', date: paidDay, amount: money(rest), via: 'manual' });
    }
  }

  receipts.sort(byDate);
  if (typeof day === 'string' && day !== '') receipts = receipts.filter((r) => r.date <= day);
  let rec = 0;
  let cred = 0;
  let diff = 0;
  for (const r of receipts) {
    if (r.via === 'credit_note') cred += cents(r.amount);
    else if (r.via === 'difference') diff += cents(r.amount);
    else rec += cents(r.amount);
  }
  const covered = rec + cred + diff;
  const open = Math.max(0, T - covered);
  const paidDay = day10(inv.paidAt) || day10(inv.date);
  const markedPaid = inv.status === 'paid' && (typeof day !== 'string' || day === '' || paidDay <= day);
  return {
    total: none.total,
    currency,
    receipts,
    received: money(rec),
    credited: money(cred),
    open: money(open),
    over: money(Math.max(0, covered - Math.max(0, T))),
    settled: markedPaid || (covered > 0 && open === 0),
  };
}

// What a payment of the invoice is asked for (the QR-bill, the messages,
// the reminders): what is still open once anything came in, else the total
// as it stands (a negative total stays negative: the QR-bill validator then
// refuses it). Nothing for a settled invoice.
export function settlementDue(s) {
  if (s.settled) return 0;
  return s.received + s.credited > 0 ? s.open : s.total;
}

// An invoice that is not settled but has received part of its total, or
// has a credit note set against it.
export function settlementPartial(s) {
  return !s.settled && s.received + s.credited > 0;
}

// ---- status

// Whether anything can have come in for an invoice: a quick test that
// spares the totals of the many invoices that have received nothing.
function mayHaveReceipts(inv, b) {
  if (Array.isArray(inv.receipts) && inv.receipts.length) return true;
  if (cents(inv.paidAmount) > 0 || creditsOf(b, inv).length) return true;
  return paymentPlanCounts(inv) && inv.paymentSchedule.installments.some((i) => i && i.paid);
}

// "paid", "overdue" or "open". Overdue is derived, never stored: with a plan
// that counts it follows the instalments alone, else the due date. A
// settled invoice reads "paid". `today` ("YYYY-MM-DD") defaults to the
// local date.
export function getInvoiceStatus(inv, today, book) {
  if (!inv) return 'open';
  if (inv.status === 'paid') return 'paid';
  const day = typeof today === 'string' && today ? today : todayISO();
  const b = bookOf(book);
  if (!isCreditNote(inv) && mayHaveReceipts(inv, b) && invoiceSettlement(inv, b, day).settled) return 'paid';
  if (paymentPlanCounts(inv)) {
    return overdueInstallments(inv, day).length > 0 ? 'overdue' : 'open';
  }
  const due = inv.dueDate;
  if (typeof due === 'string' && due !== '' && due < day) return 'overdue';
  return 'open';
}

// ---- writing receipts

// The record's money receipts as a list of its own, the one its earlier
// fields stand for taken over (under the id "0", which the books' entry of
// that payment has always had).
function ownReceipts(inv) {
  const { list } = storedReceipts(inv);
  return list.map((r) => ({ ...r }));
}

// Writes the mirror of the receipts into the fields earlier versions read.
function writeMirror(inv, list, last) {
  inv.receipts = list;
  const sum = list.reduce((s, r) => s + cents(r.amount), 0);
  inv.paidAmount = money(sum);
  if (last) {
    inv.paidAt = last.at || last.date;
    inv.paidVia = last.via;
    inv.paidRef = last.ref === undefined ? null : last.ref;
  }
}

// Adds a money receipt to an invoice: {id, date, amount, via, ref, fp, at}.
// The status follows: paid once nothing is owed (within the bank's
// tolerance for a bank credit), else open.
export function addReceipt(inv, receipt, book) {
  const list = ownReceipts(inv);
  const r = {
    id: String(receipt.id),
    date: day10(receipt.date),
    amount: money(cents(receipt.amount)),
    via: receipt.via === 'manual' ? 'manual' : 'bank_import',
    ref: receipt.ref === undefined ? null : receipt.ref,
  };
  if (receipt.fp) r.fp = String(receipt.fp);
  if (receipt.at) r.at = String(receipt.at);
  list.push(r);
  writeMirror(inv, list, r);
  inv.status = 'open';
  const s = invoiceSettlement(inv, book);
  const tolerance = r.via === 'bank_import' ? SETTLE_TOLERANCE_CENTS : 0;
  if (cents(s.open) <= tolerance) inv.status = 'paid';
  return r;
}

// Marks an invoice paid by hand on `at` (a local date-time): what is still
// open becomes a receipt of that day. Returns the receipt, or null when
// nothing was open.
export function markPaidByHand(inv, at, id, book) {
  const s = invoiceSettlement(inv, book);
  let r = null;
  if (s.open > 0) {
    const list = ownReceipts(inv);
    r = { id: String(id), date: day10(at), amount: s.open, via: 'manual', ref: null, at: String(at) };
    list.push(r);
    writeMirror(inv, list, r);
  }
  inv.status = 'paid';
  inv.paidAt = String(at);
  inv.paidVia = 'manual';
  return r;
}

// Marks a paid invoice open again: the payments marked by hand no longer
// count, nor does a bank payment that covered the whole total (so that a
// full payment no longer counts as received), while a part payment stays
// recorded and the invoice stays due for the rest.
export function reopenInvoice(inv, book) {
  let list = ownReceipts(inv).filter((r) => r.via !== 'manual');
  const total = cents(calcInvoice(inv, bookOf(book).config).total);
  if (list.length && list.reduce((s, r) => s + cents(r.amount), 0) >= total) list = [];
  inv.status = 'open';
  writeMirror(inv, list, null);
  inv.paidAt = null;
  inv.paidVia = null;
  inv.paidRef = null;
  if (list.length) {
    const last = list[list.length - 1];
    inv.paidAt = last.at || last.date;
    inv.paidVia = last.via;
    inv.paidRef = last.ref === undefined ? null : last.ref;
  }
}

// ---- the books

// The totals function the books take: calcInvoice's totals with the dated
// receipts of the invoice, which the books post each on its day.
export function booksCalc(book) {
  const b = bookOf(book);
  return (inv, cfg) => {
    const totals = calcInvoice(inv, cfg);
    if (!inv || typeof inv !== 'object' || isCreditNote(inv)) return totals;
    return { ...totals, receipts: invoiceSettlement(inv, b, null, totals).receipts };
  };
}
