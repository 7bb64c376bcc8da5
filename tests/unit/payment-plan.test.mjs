// Payment plans: distributing a total into instalments, their interest, the
// sums and the save check, and which instalments are overdue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

// Interest days must not depend on daylight saving: run in a zone that has it.
process.env.TZ = 'Europe/Zurich';

function load() {
  const { window } = loadScripts(['money/payment-plan.js', 'money/totals.js']);
  return window;
}

test('distributeInstallments: amounts add up, the last absorbs the rounding', () => {
  const w = load();
  const cases = [
    // [total, count, expected amounts]
    [100, 3, [33.33, 33.33, 33.34]],
    [0.1, 3, [0.03, 0.03, 0.04]],
    // Each share is rounded to the nearest cent, upward too: 16.666… is 16.67.
    [100, 6, [16.67, 16.67, 16.67, 16.67, 16.67, 16.65]],
    // 2.01 / 2 = 1.005 (1.00499999…), rounded without the epsilon: 1.00.
    [2.01, 2, [1, 1.01]],
    [1081, 1, [1081]],
    [0, 2, [0, 0]],
    // Count: its integer part, at least 1; a non-number is 1.
    [90, '3.7', [30, 30, 30]],
    [90, 0, [90]],
    [90, 'abc', [90]],
    [90, undefined, [90]],
    ['x', 2, [0, 0]],
  ];
  for (const [total, count, amounts] of cases) {
    const list = w.distributeInstallments(total, count, '2026-01-10', 'monthly');
    assert.deepEqual(Array.from(list, (i) => i.amount), amounts, `${total} in ${count}`);
    assert.deepEqual({ ...list[0] }, { date: '2026-01-10', amount: amounts[0], label: '', paid: false });
  }
});

test('distributeInstallments never makes an instalment against the sign of the total', () => {
  const w = load();
  // The plain rule would give 23 × 0.01 and a last instalment of -0.08.
  const tiny = Array.from(w.distributeInstallments(0.15, 24, '2026-01-10', 'monthly'), (i) => i.amount);
  assert.deepEqual(tiny, [...Array(23).fill(0), 0.15]);
  // Sweep: every total and count gives amounts of whole cents, none
  // negative, adding up to the total.
  for (let cents = 0; cents <= 400; cents += 7) {
    for (let n = 1; n <= 24; n++) {
      const list = w.distributeInstallments(cents / 100, n, '2026-01-10', 'weekly');
      assert.equal(list.length, n);
      assert.ok(list.every((i) => i.amount >= 0 && Math.abs(i.amount * 100 - Math.round(i.amount * 100)) < 1e-6), `${cents} in ${n}`);
      assert.ok(w.installmentsBalanced(list, cents / 100), `${cents} in ${n}`);
    }
  }
});

test('distributeInstallments: the dates of each interval', () => {
  const w = load();
  w.todayISO = () => '2026-05-20';
  const cases = [
    // Monthly counts from the first date each time, clamped to month ends.
    ['2026-01-31', 'monthly', 4, ['2026-01-31', '2026-02-28', '2026-03-31', '2026-04-30']],
    ['2024-01-31', 'monthly', 3, ['2024-01-31', '2024-02-29', '2024-03-31']],
    ['2026-11-15', 'monthly', 3, ['2026-11-15', '2026-12-15', '2027-01-15']],
    ['2026-03-25', 'weekly', 3, ['2026-03-25', '2026-04-01', '2026-04-08']],
    ['2026-03-20', 'biweekly', 3, ['2026-03-20', '2026-04-03', '2026-04-17']],
    ['2026-03-20', 'custom', 4, ['2026-03-20', '2026-03-20', '2026-03-20', '2026-03-20']],
    ['2026-03-20', undefined, 2, ['2026-03-20', '2026-03-20']],
    ['', 'weekly', 2, ['2026-05-20', '2026-05-27']],
  ];
  for (const [first, interval, n, dates] of cases) {
    const list = w.distributeInstallments(100, n, first, interval);
    assert.deepEqual(Array.from(list, (i) => i.date), dates, `${first} ${interval}`);
  }
});

test('installmentInterest: simple interest on a 360-day year from the invoice date', () => {
  const w = load();
  const inv = { date: '2026-01-01' };
  const cases = [
    // [instalment, rate, interest]
    [{ date: '2026-04-01', amount: 1000 }, 5, 12.5], // 90 days
    [{ date: '2025-12-01', amount: 1000 }, 5, 0], // before the invoice date
    [{ date: '2026-01-01', amount: 1000 }, 5, 0],
    [{ date: '2026-04-01', amount: 1000 }, '5', 12.5],
    [{ date: '2026-04-01', amount: 1000 }, 0, 0],
    [{ date: '2026-04-01', amount: 1000 }, -2, 0],
    [{ date: '2026-04-01', amount: 1000 }, 'x', 0],
    [{ date: '', amount: 1000 }, 5, 0],
    [{ date: '2026-04-01', amount: 'x' }, 5, 0],
    [null, 5, 0],
    // 7 × 0.03 × 60/360 = 0.034999999999999996: 0.03 without the epsilon.
    [{ date: '2026-03-02', amount: 7 }, 3, 0.03],
  ];
  for (const [inst, rate, interest] of cases) {
    assert.equal(w.installmentInterest(inv, inst, rate), interest, `${JSON.stringify(inst)} at ${rate}`);
  }
  assert.equal(w.installmentInterest({}, { date: '2026-04-01', amount: 1000 }, 5), 0);
  assert.equal(w.installmentInterest(null, { date: '2026-04-01', amount: 1000 }, 5), 0);
  // Across the spring and autumn clock changes the days stay whole: 36 days
  // each, 3600 × 10 % × 36/360 = 36.
  assert.equal(w.installmentInterest({ date: '2026-03-01' }, { date: '2026-04-06', amount: 3600 }, 10), 36);
  assert.equal(w.installmentInterest({ date: '2026-10-01' }, { date: '2026-11-06', amount: 3600 }, 10), 36);
});

test('scheduleInterestTotal sums the rounded interest of each instalment', () => {
  const w = load();
  const inv = { date: '2026-01-01' };
  // Each 10 × 2 % × 30/360 = 0.01666… is 0.02: three make 0.06 (the
  // unrounded sum would be 0.05).
  const three = [1, 2, 3].map(() => ({ date: '2026-01-31', amount: 10 }));
  const cases = [
    [{ interestRate: 2, installments: three }, 0.06],
    [{ interestRate: 5, installments: [{ date: '2026-04-01', amount: 1000 }, { date: '2025-06-01', amount: 1000 }] }, 12.5],
    [{ interestRate: 0, installments: three }, 0],
    [{ installments: three }, 0],
    [{ interestRate: 2 }, 0],
    [null, 0],
  ];
  for (const [ps, total] of cases) assert.equal(w.scheduleInterestTotal(inv, ps), total, JSON.stringify(ps));
});

test('installmentsSum and the whole-cent save check', () => {
  const w = load();
  assert.equal(w.installmentsSum([{ amount: 10 }, { amount: '5.5' }, { amount: 'x' }, null, {}]), 15.5);
  assert.equal(w.installmentsSum(undefined), 0);
  const cases = [
    // [amounts, total, balanced]
    [[33.33, 33.33, 33.34], 100, true],
    [[33.33, 33.33, 33.33], 100, false], // one cent short
    [[0.1, 0.2], 0.3, true], // 0.30000000000000004
    [[], 0, true],
    [[50], 100, false],
  ];
  for (const [amounts, total, balanced] of cases) {
    assert.equal(w.installmentsBalanced(amounts.map((amount) => ({ amount })), total), balanced, `${amounts} vs ${total}`);
  }
});

test('a plan counts only when enabled, with instalments, on an invoice; its overdue instalments', () => {
  const w = load();
  const inst = [{ date: '2026-04-01', amount: 50, paid: true }, { date: '2026-05-01', amount: 50 },
    { date: '', amount: 1 }, { date: '2026-06-01', amount: 50 }, null];
  const cases = [
    // [invoice, counts, overdue positions on 2026-05-15]
    [{ paymentSchedule: { enabled: true, installments: inst } }, true, [1]],
    [{ kind: 'invoice', paymentSchedule: { enabled: true, installments: inst } }, true, [1]],
    [{ kind: 'credit_note', paymentSchedule: { enabled: true, installments: inst } }, false, []],
    [{ paymentSchedule: { enabled: false, installments: inst } }, false, []],
    [{ paymentSchedule: { enabled: 'yes', installments: inst } }, false, []],
    [{ paymentSchedule: { enabled: true, installments: [] } }, false, []],
    [{ paymentSchedule: null }, false, []],
    [null, false, []],
  ];
  for (const [inv, counts, overdue] of cases) {
    assert.equal(w.paymentPlanCounts(inv), counts, JSON.stringify(inv));
    assert.deepEqual(Array.from(w.overdueInstallments(inv, '2026-05-15')), overdue, JSON.stringify(inv));
  }
  w.todayISO = () => '2026-07-01';
  assert.deepEqual(Array.from(w.overdueInstallments(cases[0][0])), [1, 3]);
});
