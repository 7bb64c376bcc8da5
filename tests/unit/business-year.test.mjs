// A business year as a user meets it, through the page's own actions on a
// clock that moves: invoices over four quarters, a bank part payment and
// its rest paid the next January, a plan with two instalments ticked, a
// credit note set against an invoice, a part payment and the rest marked
// paid by hand, a euro invoice, an expense and four bank statements. At
// 31.12. the books' receivables, the list's open total, the statistics'
// outstanding and the client cards' open amounts are one figure, and the
// bank account agrees with every statement's closing balance; the rest paid
// in January changes nothing of the year before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import Camt from '../../src/bank/engine/camt053.js';
import Accounting from '../../src/books/engine/accounting.js';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

const IBAN = 'CH9300762011623852957';
const plain = (v) => JSON.parse(JSON.stringify(v));
const line = (price, vatRate = 8.1) => [{ description: 'Prestazione', qty: 1, price, vatRate }];
const doc = (id, number, date, dueDate, clientId, items, extra = {}) => ({
  id, kind: 'invoice', number, _issuedNumber: number, date, dueDate, clientId, status: 'open', items, createdAt: date + 'T09:00:00Z', ...extra,
});

const CLIENTS = [
  { id: 'c1', name: 'Bernasconi SA', city: 'Bellinzona', country: 'CH' },
  { id: 'c2', name: 'Fontana Sagl', city: 'Lugano', country: 'CH' },
  { id: 'c3', name: 'Keller GmbH', city: 'Como', country: 'IT' },
];

const plan = (first) => ({
  enabled: true, count: 3, interval: 'monthly', firstDate: first,
  installments: ['2026-10-30', '2026-11-30', '2026-12-30'].map((date) => ({ date, amount: 540.5, label: '', paid: false })),
});

const INVOICES = [
  // 1620.00 + 8.1 % = 1751.22: 700.00 in December, the rest in January.
  doc('A', 'F-2026-0001', '2026-02-10', '2026-03-12', 'c1', line(1620)),
  // 1500.00 + 8.1 % = 1621.50 in three instalments of 540.50.
  doc('B', 'F-2026-0002', '2026-09-30', '2026-10-30', 'c2', line(1500), { paymentSchedule: plan('2026-10-30') }),
  // 900.00 + 8.1 % = 972.90, a credit note of 324.30 against it.
  doc('C', 'F-2026-0003', '2026-05-04', '2026-06-03', 'c2', line(900)),
  doc('CN', 'NC-2026-0001', '2026-05-20', '', 'c2', line(300), { kind: 'credit_note', status: 'paid', relatedInvoiceId: 'C', relatedInvoiceNumber: 'F-2026-0003' }),
  // 1081.00 paid in full.
  doc('D', 'F-2026-0004', '2026-03-15', '2026-04-14', 'c1', line(1000)),
  // 540.50: 200.00 from the bank, the rest marked paid by hand.
  doc('E', 'F-2026-0005', '2026-07-01', '2026-07-31', 'c1', line(500)),
  // A euro invoice, paid by hand: never in the franc figures.
  doc('F', 'F-2026-0006', '2026-06-15', '2026-07-15', 'c3', line(640, 0), { currency: 'EUR' }),
  // 2162.00, still open and overdue at the end of the year.
  doc('G', 'F-2026-0007', '2026-11-20', '2026-12-20', 'c2', line(2000)),
];

async function year() {
  let now = Date.parse('2026-04-01T12:00:00Z');
  const { window: w } = await loadStartedPage({
    vault: {
      config: { ...SAMPLE_CONFIG, iban: IBAN, currency: 'CHF', vatRate: 8.1, accounting: { enabled: true, accounts: null } },
      clients: CLIENTS,
      invoices: INVOICES,
      accounts: Accounting.defaultChart('it').map((a) => ({ ...a, id: 'acct-' + a.number })),
      openings: { date: '2026-01-01', balances: { 1020: 5000, 2800: -5000 } },
      journal: [],
    },
    lang: 'it',
    before(win) {
      const At = win.Date;
      win.Date = class extends At {
        constructor(...a) {
          super(...(a.length ? a : [now]));
        }
        static now() {
          return now;
        }
      };
    },
  });
  w.Tarnel.Accounting = Accounting;
  w.Tarnel.Camt = Camt;
  const at = (iso) => {
    now = Date.parse(iso + 'T12:00:00Z');
  };
  const confirm = () => {
    const btn = w.document.querySelector('#confirm-btn');
    assert.ok(btn, 'a question is asked');
    btn.click();
  };
  const ref = (number) => w.generateQRRReference(number);
  const credit = (date, amount, reference) => ({
    date, valueDate: date, amount, currency: 'CHF', direction: 'CRDT', reference, referenceIsFreeText: false,
    description: 'Pagamento', payer: { name: 'Cliente' }, acctIban: IBAN,
  });
  const statement = (from, to, entries, closing) => {
    const account = { iban: IBAN, owner: 'Studio Rossi Sagl', currency: 'CHF' };
    const closingBalance = { amount: closing, currency: 'CHF', date: to };
    return { account, period: { from, to }, closingBalance, statements: [{ account, period: { from, to }, closingBalance }], skippedInvalid: 0, entries };
  };
  // Opens a statement, applies what is ticked (answering the question for
  // part payments), and says what the modal showed of each credit.
  const reconcile = async (stmt, { partial = false } = {}) => {
    w.camtOpenStatement(stmt);
    const m = w.state._camtModal;
    const rows = plain(m.matches.map((r, i) => [r.confidence, r.invoice ? r.invoice.number : r.appliedTo || null, m.selections[i]]));
    const check = plain(w.camtBalanceCheck(m.stmt));
    return { rows, check, apply: async () => {
      const done = w.applyCamtSelections();
      if (partial) confirm();
      await done;
      await new Promise((r) => setTimeout(r, 0));
    } };
  };
  const tick = (i) => m_tick(w, i);
  return { w, at, confirm, ref, credit, statement, reconcile, tick };
}

function m_tick(w, i) {
  w.openInvoice('B');
  w.toggleInstallmentPaid('B', i);
}

const chfFigures = (w, today) => {
  const invoices = w.state.invoices;
  const list = w.invoiceListStats(invoices.filter((d) => !d.isTemplate), 'CHF', today);
  const stats = w.computeStatsFigures(invoices, w.state.clients, today, () => null);
  const cards = w.state.clients.map((c) => w.clientDetailTotals(w.clientDocuments(c.id, invoices), today));
  return {
    books: w.accAccountBalances(today)['1100'],
    list: list.open,
    stats: Math.round(stats.openTotal * 100) / 100,
    cards: Math.round(cards.reduce((s, c) => s + c.open, 0) * 100) / 100,
  };
};

test('a year: receivables, open items, statistics and client cards are one figure; the bank agrees with every statement', async () => {
  const { w, at, ref, credit, statement, reconcile, tick } = await year();

  // Second quarter: invoice D paid in full, the credited invoice C paid net.
  at('2026-07-02');
  let q = await reconcile(statement('2026-04-01', '2026-06-30', [credit('2026-04-10', 1081, ref('F-2026-0004')), credit('2026-06-10', 648.6, ref('F-2026-0003'))], 6729.6));
  assert.deepEqual(q.rows, [['exact', 'F-2026-0004', true], ['exact', 'F-2026-0003', true]], 'the rest of a credited invoice is an exact match');
  await q.apply();
  const C = w.state.invoices.find((d) => d.id === 'C');
  assert.equal(C.status, 'paid');
  assert.equal(w.getInvoiceStatus(C, '2026-12-31', w.paymentBook(w.state.invoices, w.state.config)), 'paid');
  assert.equal(w.camtBalanceCheck(statement('2026-04-01', '2026-06-30', [], 6729.6)).agree, true);

  // Invoice E: 200.00 arrives, the rest is marked paid by hand on 20.8.;
  // the statement's credit for that rest then names the paid invoice.
  at('2026-08-06');
  q = await reconcile(statement('2026-08-01', '2026-08-06', [credit('2026-08-05', 200, ref('F-2026-0005'))], 6929.6), { partial: true });
  assert.deepEqual(q.rows, [['partial', 'F-2026-0005', false]]);
  w.toggleCamtSelection(0);
  await q.apply();
  at('2026-08-20');
  w.openInvoice('E');
  w.togglePaid('E');
  // The euro invoice is paid by hand too.
  at('2026-07-10');
  w.togglePaid('F');
  at('2026-10-01');
  q = await reconcile(statement('2026-07-01', '2026-09-30', [credit('2026-08-05', 200, ref('F-2026-0005')), credit('2026-08-20', 340.5, ref('F-2026-0005'))], 7270.1));
  assert.deepEqual(q.rows, [['applied', 'F-2026-0005', false], ['paid', 'F-2026-0005', false]], 'a credit for an invoice paid by hand is shown as paid');
  assert.deepEqual([q.check.book, q.check.agree], [7270.1, true]);

  // The plan: two instalments ticked on the days they came in.
  at('2026-10-30');
  tick(0);
  at('2026-11-30');
  tick(1);
  // An expense of 120.00 paid from the bank.
  w.state.journal.push({ id: 'je-1', date: '2026-12-05', doc: '', description: 'Materiale', lines: [{ account: '6500', debit: 120, credit: 0 }, { account: '1020', debit: 0, credit: 120 }], source: 'manual', n: 1 });
  // Invoice A: 700.00 on 15.12.
  at('2026-12-31');
  q = await reconcile(
    statement('2026-10-01', '2026-12-31', [credit('2026-10-30', 540.5, ref('F-2026-0002')), credit('2026-11-30', 540.5, ref('F-2026-0002')), credit('2026-12-15', 700, ref('F-2026-0001'))], 8931.1),
    { partial: true },
  );
  assert.deepEqual(q.rows[2], ['partial', 'F-2026-0001', false]);
  w.toggleCamtSelection(2);
  await q.apply();
  const A = w.state.invoices.find((d) => d.id === 'A');
  assert.deepEqual([A.status, A.paidAmount], ['open', 700]);

  // 31.12.: one figure, 1051.22 + 540.50 + 2162.00.
  const figures = chfFigures(w, '2026-12-31');
  assert.deepEqual(figures, { books: 3753.72, list: 3753.72, stats: 3753.72, cards: 3753.72 });
  const bank = (day) => w.accAccountBalances(day)['1020'];
  assert.deepEqual([bank('2026-06-30'), bank('2026-09-30'), bank('2026-12-31')], [6729.6, 7270.1, 8931.1]);
  assert.equal(w.camtBalanceCheck(statement('2026-10-01', '2026-12-31', [], 8931.1)).agree, true);
  // The euro invoice is a line of its own in the statistics.
  const stats = w.computeStatsFigures(w.state.invoices, w.state.clients, '2026-12-31', () => null);
  assert.deepEqual(plain(stats.foreign), [{ currency: 'EUR', collected: 640, open: 0 }]);
  assert.equal(Math.round(stats.collected * 100) / 100, 1081 + 648.6 + 200 + 340.5 + 540.5 + 540.5 + 700);
  // Every rest is overdue by then: A since March, B's third instalment since
  // 30.12., G since 20.12.
  assert.equal(Math.round(stats.overdueTotal * 100) / 100, 3753.72);

  // The year is closed; in January the rest of A arrives, an exact match
  // for what is still open, dated after the closed period.
  w.accSetLock('2026-12-31');
  at('2027-01-21');
  q = await reconcile(statement('2027-01-01', '2027-01-31', [credit('2027-01-20', 1051.22, ref('F-2026-0001'))], 9982.32));
  assert.deepEqual(q.rows, [['exact', 'F-2026-0001', true]]);
  await q.apply();
  assert.equal(w.document.querySelector('#confirm-btn'), null, 'no closed-period question for a January receipt');
  assert.equal(A.status, 'paid');
  // The closed year is as it was: the December part stays in December.
  assert.equal(w.accAccountBalances('2026-12-31')['1100'], 3753.72);
  assert.equal(bank('2026-12-31'), 8931.1);
  assert.equal(bank('2027-01-31'), 9982.32);
  const jan = chfFigures(w, '2027-01-31');
  assert.deepEqual(jan, { books: 2702.5, list: 2702.5, stats: 2702.5, cards: 2702.5 });
  const payA = w.accAllEntries().entries.filter((e) => e.source === 'payment' && e.sourceId === 'A').map((e) => [e.date, e.lines[0].debit]);
  assert.deepEqual(plain(payA), [['2026-12-15', 700], ['2027-01-20', 1051.22]]);
});
