// What an invoice has received, and when, and what it still owes: the
// settlement of the money layer, which every screen, document, message and
// the books take, worked on the cases users meet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import Accounting from '../../src/books/engine/accounting.js';
import { loadScripts } from '../helpers/page.mjs';

const CFG = { vatRate: 8.1, currency: 'CHF' };

function load() {
  const { window } = loadScripts(['money/settlement.js', 'qrbill/payload.js']);
  return window;
}

const plain = (v) => JSON.parse(JSON.stringify(v));
const oneLine = (price, rate = 8.1, extra = {}) => ({ id: 'i', number: 'F-2026-0001', date: '2026-03-01', status: 'open', items: [{ qty: 1, price, vatRate: rate }], ...extra });
const settle = (w, inv, others = [], day) => plain(w.invoiceSettlement(inv, w.paymentBook([inv, ...others], CFG), day));

test('received, still open and part paid, worked on 1’556.64, records of earlier versions included', () => {
  const w = load();
  const plan = (ticks, extra = {}) => ({ enabled: true, installments: ticks.map(([amount, paid]) => ({ date: '2026-05-01', amount, paid, paidAt: paid ? '2026-05-02T10:00:00+02:00' : null })), ...extra });
  // 1 × 1440.00 at 8.1 %: 1440.00 + 116.64 = 1556.64.
  const cases = [
    // [what, fields, received, due, still open, part paid, settled]
    ['nothing received', {}, 0, 1556.64, 1556.64, false, false],
    ['a bank part payment of an earlier version', { paidAmount: 500, paidAt: '2026-04-01' }, 500, 1056.64, 1056.64, true, false],
    ['a part payment in odd cents', { paidAmount: 0.1 + 0.2 }, 0.3, 1556.34, 1556.34, true, false],
    ['paid by hand after the part payment: the rest received', { paidAmount: 500, status: 'paid' }, 1556.64, 0, 0, false, true],
    ['paid by hand, nothing recorded', { status: 'paid' }, 1556.64, 0, 0, false, true],
    ['more received than the total', { paidAmount: 1600 }, 1600, 0, 0, false, true],
    ['a received amount that is no number', { paidAmount: 'abc' }, 0, 1556.64, 1556.64, false, false],
    ['a negative received amount', { paidAmount: -20 }, 0, 1556.64, 1556.64, false, false],
    ['two instalments of three ticked', { paymentSchedule: plan([[500, true], [500, true], [556.64, false]]) }, 1000, 556.64, 556.64, true, false],
    ['the larger of the ticks and a payment before the plan', { paidAmount: 700, paidAt: '2026-04-01', paymentSchedule: plan([[500, true], [1056.64, false]]) }, 700, 856.64, 856.64, true, false],
    ['a disabled plan ticks nothing', { paymentSchedule: plan([[500, true], [1056.64, false]], { enabled: false }) }, 0, 1556.64, 1556.64, false, false],
    ['receipts of its own, mirrored', { paidAmount: 800, receipts: [{ id: 'a', date: '2026-04-01', amount: 300, via: 'bank_import' }, { id: 'b', date: '2026-05-01', amount: 500, via: 'manual' }] }, 800, 756.64, 756.64, true, false],
    ['receipts no longer mirrored (changed by an earlier version): its paidAmount counts', { paidAmount: 200, receipts: [{ id: 'a', date: '2026-04-01', amount: 300, via: 'bank_import' }] }, 200, 1356.64, 1356.64, true, false],
  ];
  for (const [what, fields, received, due, open, part, settled] of cases) {
    const s = w.invoiceSettlement(oneLine(1440, 8.1, fields), w.paymentBook([], CFG));
    assert.equal(s.received, received, what + ': received');
    assert.equal(w.settlementDue(s), due, what + ': due');
    assert.equal(s.open, open, what + ': still open');
    assert.equal(w.settlementPartial(s), part, what + ': part paid');
    assert.equal(s.settled, settled, what + ': settled');
  }
  // A credit note receives nothing; without anything received a negative
  // total stays as it is.
  assert.equal(w.invoiceSettlement(oneLine(1440, 8.1, { kind: 'credit_note', status: 'paid', paidAmount: 500 }), w.paymentBook([], CFG)).received, 0);
  assert.equal(w.settlementDue(w.invoiceSettlement(oneLine(-50, 0), w.paymentBook([], CFG))), -50);
  assert.throws(() => w.invoiceSettlement(oneLine(10)), /book/);
});

test('getInvoiceStatus: paid, open or overdue, by the due date or the instalments, settled by what came in', () => {
  const w = load();
  const today = '2026-05-15';
  const book = w.paymentBook([], CFG);
  const plan = (installments, extra = {}) => ({ enabled: true, installments, ...extra });
  const cases = [
    ['paid', { status: 'paid', dueDate: '2026-01-01' }, 'paid'],
    ['credit note', { kind: 'credit_note', status: 'paid' }, 'paid'],
    ['due in the future', { status: 'open', dueDate: '2026-06-01' }, 'open'],
    ['due today', { status: 'open', dueDate: today }, 'open'],
    ['due yesterday', { status: 'open', dueDate: '2026-05-14' }, 'overdue'],
    ['no due date', { status: 'open', dueDate: '' }, 'open'],
    ['past due but all of it received', { status: 'open', dueDate: '2026-01-01', paidAmount: 1081, paidAt: '2026-02-01' }, 'paid'],
    ['plan with future instalments, past due date', { status: 'open', dueDate: '2026-01-01', paymentSchedule: plan([{ date: '2026-06-01', amount: 540.5 }, { date: '2026-07-01', amount: 540.5 }]) }, 'open'],
    ['plan with one unpaid past instalment', { status: 'open', dueDate: '2026-12-31', paymentSchedule: plan([{ date: '2026-05-01', amount: 540.5 }, { date: '2026-07-01', amount: 540.5 }]) }, 'overdue'],
    ['plan whose past instalment is paid', { status: 'open', dueDate: '2026-01-01', paymentSchedule: plan([{ date: '2026-05-01', amount: 540.5, paid: true }, { date: '2026-07-01', amount: 540.5 }]) }, 'open'],
    ['plan instalment without a date', { status: 'open', dueDate: '2026-01-01', paymentSchedule: plan([{ date: '', amount: 1081 }]) }, 'open'],
    ['disabled plan: the due date counts', { status: 'open', dueDate: '2026-01-01', paymentSchedule: plan([{ date: '2026-06-01', amount: 1081 }], { enabled: false }) }, 'overdue'],
    ['plan without instalments: the due date counts', { status: 'open', dueDate: '2026-01-01', paymentSchedule: plan([]) }, 'overdue'],
    ['plan on a credit note is ignored', { kind: 'credit_note', status: 'open', dueDate: '2026-01-01', paymentSchedule: plan([{ date: '2026-06-01', amount: 50 }]) }, 'overdue'],
  ];
  for (const [name, fields, expected] of cases) assert.equal(w.getInvoiceStatus(oneLine(1000, 8.1, fields), today, book), expected, name);
  // Without a day given, today is the local date.
  w.todayISO = () => '2026-01-02';
  assert.equal(w.getInvoiceStatus(oneLine(1000, 8.1, { dueDate: '2026-01-01' }), undefined, book), 'overdue');
  assert.equal(w.getInvoiceStatus(oneLine(1000, 8.1, { dueDate: '2026-01-02' }), undefined, book), 'open');
});

// The books of one invoice through the page's books calc.
function books(w, invoices, asOf) {
  const calc = w.booksCalc(w.paymentBook(invoices, CFG));
  const { entries } = Accounting.allEntries({ invoices, config: CFG, journal: [] }, calc);
  const bal = Accounting.accountBalances(entries, null, asOf);
  return { bank: bal['1020'] || 0, receivables: bal['1100'] || 0, entries };
}

test('a rest paid the next January leaves the December part in the year before: 1’751.22', () => {
  const w = load();
  // 1620.00 + 8.1 % = 1751.22.
  const inv = oneLine(1620, 8.1, { date: '2026-11-20' });
  w.addReceipt(inv, { id: 'r1', date: '2026-12-15', amount: 700, via: 'bank_import' }, w.paymentBook([inv], CFG));
  assert.equal(inv.status, 'open');
  const before = books(w, [inv], '2026-12-31');
  assert.deepEqual([before.bank, before.receivables], [700, 1051.22]);
  w.addReceipt(inv, { id: 'r2', date: '2027-01-20', amount: 1051.22, via: 'bank_import' }, w.paymentBook([inv], CFG));
  assert.deepEqual([inv.status, inv.paidAmount, inv.paidAt], ['paid', 1751.22, '2027-01-20']);
  const after = books(w, [inv], '2026-12-31');
  assert.deepEqual([after.bank, after.receivables], [700, 1051.22], 'the closed year is as it was');
  const jan = books(w, [inv], '2027-01-31');
  assert.deepEqual([jan.bank, jan.receivables], [1751.22, 0]);
  assert.deepEqual(plain(jan.entries.filter((e) => e.source === 'payment').map((e) => [e.id, e.date])), [['drv-pay-i-r1', '2026-12-15'], ['drv-pay-i-r2', '2027-01-20']]);
});

test('ticked instalments reach the books on the days they were ticked: 1’621.50 in three', () => {
  const w = load();
  const inst = (date, paidAt) => ({ date, amount: 540.5, label: '', paid: !!paidAt, paidAt: paidAt || null });
  // 1500.00 + 8.1 % = 1621.50.
  const inv = oneLine(1500, 8.1, {
    date: '2026-09-30',
    paymentSchedule: { enabled: true, installments: [inst('2026-10-30', '2026-10-30T09:00:00+01:00'), inst('2026-11-30', '2026-11-30T09:00:00+01:00'), inst('2026-12-30')] },
  });
  const b = books(w, [inv], '2026-12-31');
  assert.deepEqual([b.bank, b.receivables], [1081, 540.5]);
  assert.deepEqual(plain(b.entries.filter((e) => e.source === 'payment').map((e) => [e.date, e.lines[0].debit])), [['2026-10-30', 540.5], ['2026-11-30', 540.5]]);
  assert.equal(books(w, [inv], '2026-11-15').bank, 540.5);
});

test('a credit note lowers what its invoice owes: 972.90 less 324.30, paid with 648.60', () => {
  const w = load();
  const cfg = { ...CFG, name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH', qrIban: 'CH4431999123000889012' };
  // 900.00 + 8.1 % = 972.90; 300.00 + 8.1 % = 324.30.
  const inv = oneLine(900, 8.1, { dueDate: '2026-03-31' });
  const cn = { id: 'cn', kind: 'credit_note', status: 'paid', number: 'NC-2026-0001', date: '2026-03-10', relatedInvoiceId: 'i', items: [{ qty: 1, price: 300, vatRate: 8.1 }] };
  let s = settle(w, inv, [cn]);
  assert.deepEqual([s.credited, s.open, w.settlementDue(s)], [324.3, 648.6, 648.6]);
  assert.equal(w.buildQRBillPayload(inv, cfg, null, w.paymentBook([inv, cn], cfg)).split('\n')[18], '648.60', 'the QR-bill asks for the rest');
  // The client pays the rest: settled, nothing asked, not overdue.
  w.addReceipt(inv, { id: 'r', date: '2026-04-05', amount: 648.6, via: 'bank_import' }, w.paymentBook([inv, cn], CFG));
  s = settle(w, inv, [cn]);
  assert.deepEqual([inv.status, s.open, s.over, s.settled], ['paid', 0, 0, true]);
  assert.equal(w.getInvoiceStatus({ ...inv, status: 'open' }, '2026-06-01', w.paymentBook([inv, cn], CFG)), 'paid', 'settled by its receipts alone');
  assert.equal(w.invoiceUsesQRBill(inv, cfg, w.paymentBook([inv, cn], cfg)), false);
  // The books: the credit note's own entry lowers the receivables, the
  // payment is the money that came in.
  const b = books(w, [inv, cn]);
  assert.deepEqual([b.bank, b.receivables], [648.6, 0]);
  // Found by number when it names no id; not in another currency.
  assert.equal(settle(w, oneLine(900), [{ ...cn, relatedInvoiceId: null, relatedInvoiceNumber: 'F-2026-0001' }]).credited, 324.3);
  assert.equal(settle(w, oneLine(900), [{ ...cn, currency: 'EUR' }]).credited, 0);
  // A credit note larger than what is open leaves a credit to the client,
  // never a negative amount to pay.
  const big = { ...cn, items: [{ qty: 1, price: 1000, vatRate: 8.1 }] };
  s = settle(w, oneLine(900), [big]);
  assert.deepEqual([s.open, s.over, s.settled, w.settlementDue(s)], [0, 108.1, true, 0]);
  assert.equal(w.buildQRBillPayload(oneLine(900), cfg, null, w.paymentBook([oneLine(900), big], cfg)).split('\n')[18], '', 'no amount asked');
});

test('an invoice that received more than its total says so and asks for nothing', () => {
  const w = load();
  // Paid by hand at 1081.00, then its total edited to 972.90.
  const inv = oneLine(1000, 8.1);
  w.markPaidByHand(inv, '2026-03-20T10:00:00+01:00', 'm1', w.paymentBook([inv], CFG));
  assert.deepEqual(plain(inv.receipts), [{ id: 'm1', date: '2026-03-20', amount: 1081, via: 'manual', ref: null, at: '2026-03-20T10:00:00+01:00' }]);
  inv.items[0].price = 900;
  const s = settle(w, inv);
  assert.deepEqual([s.received, s.open, s.over, w.settlementDue(s)], [1081, 0, 108.1, 0]);
  // Reopened, the payment by hand no longer counts; a bank part payment stays.
  w.addReceipt(inv, { id: 'b1', date: '2026-03-25', amount: 100, via: 'bank_import' }, w.paymentBook([inv], CFG));
  w.reopenInvoice(inv, w.paymentBook([inv], CFG));
  assert.deepEqual(plain([inv.status, inv.paidAmount, inv.receipts.map((r) => r.id)]), ['open', 100, ['b1']]);
});

test('what a bank credit leaves within the tolerance is a settlement difference, not money in the bank', () => {
  const w = load();
  const inv = oneLine(1000, 8.1);
  w.addReceipt(inv, { id: 'b', date: '2026-04-01', amount: 1080.97, via: 'bank_import' }, w.paymentBook([inv], CFG));
  assert.equal(inv.status, 'paid');
  const s = settle(w, inv);
  assert.deepEqual(s.receipts.map((r) => [r.via, r.amount]), [['bank_import', 1080.97], ['difference', 0.03]]);
  const b = books(w, [inv]);
  assert.deepEqual([b.bank, b.receivables], [1080.97, 0]);
});
