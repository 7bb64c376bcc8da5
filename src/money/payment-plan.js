// Payment plans: an invoice split into instalments with their own due dates,
// optionally with simple interest. The plan is an agreement printed on the
// document, not a set of bills: the invoice keeps one total and one payment
// reference, its overdue state follows the instalments, and the user ticks
// instalments off by hand.
//
// Everything here is a pure computation on the records it is given. Amounts
// are rounded without the epsilon (roundCentsNoEps); the save check compares
// whole cents. Interest is informational only: it is not part of the invoice
// totals, the QR-bill amount, the VAT or the postings.

import { addDays, addMonths, todayISO } from '../core/helpers.js';
import { roundCentsNoEps } from './cents.js';

const _PLAN_DAY_MS = 86400000;

// Whether an invoice's plan counts (for the status, the QR amount, the save
// check and the tracker): not a credit note, enabled, at least one
// instalment. A disabled plan keeps its rows but counts nowhere.
export function paymentPlanCounts(inv) {
  if (!inv || inv.kind === 'credit_note') return false;
  const ps = inv.paymentSchedule;
  return !!ps && ps.enabled === true && Array.isArray(ps.installments) && ps.installments.length > 0;
}

// The amounts of `count` instalments of `total`, from `firstDate` (today when
// empty) at the given interval: "monthly" (same day of the month, clamped to
// shorter months, always counted from the first date), "biweekly", "weekly",
// or anything else ("custom"): every instalment on the first date. Each
// amount is total / count in cents; the last absorbs the rounding, so the
// amounts always add up to the total.
export function distributeInstallments(total, count, firstDate, interval) {
  let n = Math.trunc(Number(count));
  if (!Number.isFinite(n) || n < 1) n = 1;
  const t = Number.isFinite(Number(total)) ? Number(total) : 0;

  const amounts = [];
  const each = roundCentsNoEps(t / n);
  let sum = 0;
  for (let i = 0; i < n - 1; i++) {
    amounts.push(each);
    sum += each;
  }
  amounts.push(roundCentsNoEps(t - sum));

  // With a tiny total in many instalments the rounded shares can exceed the
  // total (0.15 in 24 would leave -0.08 for the last). An instalment never
  // goes against the sign of the total: share the whole cents instead, the
  // last taking what remains.
  if ((t >= 0 && amounts[n - 1] < 0) || (t < 0 && amounts[n - 1] > 0)) {
    const cents = Math.round(t * 100);
    const share = Math.trunc(cents / n);
    for (let i = 0; i < n - 1; i++) amounts[i] = share / 100 + 0; // + 0: no -0
    amounts[n - 1] = (cents - share * (n - 1)) / 100;
  }

  const start = typeof firstDate === 'string' && firstDate !== '' ? firstDate : todayISO();
  const list = [];
  for (let i = 0; i < n; i++) {
    let date;
    if (interval === 'monthly') date = addMonths(start, i);
    else if (interval === 'biweekly') date = addDays(start, 14 * i);
    else if (interval === 'weekly') date = addDays(start, 7 * i);
    else date = start;
    list.push({ date, amount: amounts[i], label: '', paid: false });
  }
  return list;
}

// Milliseconds of a "YYYY-MM-DD" date at midnight UTC; NaN when unreadable.
function _planUtcDay(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(typeof iso === 'string' ? iso : '');
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : NaN;
}

// Simple interest of one instalment at a yearly rate in percent, on a year of
// 360 days from the invoice date to the instalment's date (none before the
// invoice date): amount × rate/100 × days/360, in cents.
export function installmentInterest(inv, inst, rate) {
  const r = Number(rate);
  if (!(r > 0)) return 0;
  if (!inst || !inst.date || !inv || !inv.date) return 0;
  // Both dates at midnight UTC, so that no daylight-saving change makes a
  // day of 23 or 25 hours.
  const span = Math.round((_planUtcDay(inst.date) - _planUtcDay(inv.date)) / _PLAN_DAY_MS);
  if (!Number.isFinite(span)) return 0;
  const days = Math.max(0, span);
  const amount = Number.isFinite(Number(inst.amount)) ? Number(inst.amount) : 0;
  return roundCentsNoEps(amount * (r / 100) * (days / 360));
}

// The interest of a whole plan at its own rate, in cents.
export function scheduleInterestTotal(inv, ps) {
  if (!ps || !Array.isArray(ps.installments)) return 0;
  const rate = Number(ps.interestRate);
  if (!(rate > 0)) return 0;
  let sum = 0;
  for (const inst of ps.installments) sum += installmentInterest(inv, inst, rate);
  return roundCentsNoEps(sum);
}

// The sum of the instalment amounts, not rounded; non-numeric amounts count
// as 0, a missing list gives 0.
export function installmentsSum(installments) {
  if (!Array.isArray(installments)) return 0;
  let sum = 0;
  for (const inst of installments) {
    const a = Number(inst ? inst.amount : undefined);
    if (Number.isFinite(a)) sum += a;
  }
  return sum;
}

// An amount in whole cents: × 100, rounded to the nearest integer.
function wholeCents(x) {
  const v = Number(x);
  return Number.isFinite(v) ? Math.round(v * 100) : 0;
}

// The save check: the instalments add up to the total in whole cents.
export function installmentsBalanced(installments, total) {
  return wholeCents(installmentsSum(installments)) === wholeCents(total);
}

// The positions of the instalments that are overdue on `today` (the local
// date when not given): not paid, with a date before today. Empty when the
// plan does not count.
export function overdueInstallments(inv, today) {
  if (!paymentPlanCounts(inv)) return [];
  const day = typeof today === 'string' && today ? today : todayISO();
  const out = [];
  inv.paymentSchedule.installments.forEach((inst, i) => {
    if (inst && !inst.paid && typeof inst.date === 'string' && inst.date !== '' && inst.date < day) out.push(i);
  });
  return out;
}
