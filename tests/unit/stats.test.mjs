// The statistics figures and the chart's arithmetic, on a fixed clock in
// Europe/Zurich: templates count nowhere, the average runs over the periods
// shown, the scale and its grid labels, the year and month changes, the top
// clients with credit notes, the week start and the number of year periods.
process.env.TZ = 'Europe/Zurich';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

const { window: w } = loadScripts(['stats/stats-figures.js']);

// Replaces the page's clock: `new Date()` and Date.now() give `ms`.
function fixClock(ms) {
  w.__fixedNow = ms;
  w.eval(`(() => {
    const Real = Date;
    class FixedDate extends Real {
      constructor(...a) { if (a.length) super(...a); else super(window.__fixedNow); }
      static now() { return window.__fixedNow; }
    }
    Date = FixedDate;
  })()`);
}

// 10 March 2026, 00:30 in Zurich (still 9 March in UTC).
fixClock(Date.UTC(2026, 2, 9, 23, 30, 0));
const TODAY = w.todayISO();

let seq = 0;
function doc(fields = {}) {
  seq += 1;
  const { amount = 100, ...rest } = fields;
  return {
    id: 'd' + seq, kind: 'invoice', date: '2026-03-01', dueDate: '2099-12-31', clientId: 'c1', status: 'open',
    items: [{ description: 'x', qty: 1, price: amount, vatRate: 0 }],
    ...rest,
  };
}
const CLIENTS = [{ id: 'c1', name: 'Alfa' }, { id: 'c2', name: 'Beta' }, { id: 'c3', name: 'Gamma' }];
const figures = (docs, vat) => w.computeStatsFigures(docs, CLIENTS, TODAY, vat);

test('the fixed clock reads the Zurich date', () => {
  assert.equal(TODAY, '2026-03-10');
});

test('a template changes no figure, period or top client, and alone leaves no data', () => {
  const docs = [doc({ status: 'paid', amount: 300 }), doc({ status: 'paid', amount: 200, clientId: 'c2', date: '2026-02-03' })];
  const template = doc({ isTemplate: true, status: 'paid', amount: 9000, date: '2026-03-05' });
  for (const gran of ['week', 'month', 'year']) {
    assert.equal(JSON.stringify(w.statsPeriods(gran, [...docs, template], TODAY)), JSON.stringify(w.statsPeriods(gran, docs, TODAY)), gran);
  }
  assert.deepEqual(JSON.parse(JSON.stringify(figures([...docs, template]))), JSON.parse(JSON.stringify(figures(docs))));
  assert.equal(figures([template]).hasDocuments, false);
  assert.equal(figures([]).hasDocuments, false);
});

test('outstanding and overdue count only what is still open of a part-paid invoice', () => {
  const f = figures([
    doc({ amount: 1000, paidAmount: 400, dueDate: '2026-03-01' }),
    doc({ amount: 300, paidAmount: 100 }),
    doc({ amount: 50 }),
  ]);
  assert.deepEqual([f.openCount, f.openTotal, f.overdueCount, f.overdueTotal], [3, 850, 1, 600]);
});

test('the average line runs over the periods shown', () => {
  const periods = w.statsPeriods('year', [doc({ status: 'paid', amount: 5000 })], TODAY);
  assert.equal(periods.length, 5);
  assert.equal(w.statsAverage(periods), 1000);
});

test('scale and grid labels', () => {
  const cases = [
    { max: 0, top: 1000, labels: ['0', '250', '500', '750', '1k'] },
    { max: 800, top: 1000, labels: ['0', '250', '500', '750', '1k'] },
    { max: 1000, top: 1000, labels: ['0', '250', '500', '750', '1k'] },
    { max: 1001, top: 2000, labels: ['0', '500', '1k', '1.5k', '2k'] },
    { max: 4200, top: 5000, labels: ['0', '1.3k', '2.5k', '3.8k', '5k'] },
    { max: 6000, top: 6000, labels: ['0', '1.5k', '3k', '4.5k', '6k'] },
    { max: 39500, top: 40000, labels: ['0', '10k', '20k', '30k', '40k'] },
  ];
  for (const c of cases) {
    const top = w.statsScaleTop([{ total: c.max }, { total: c.max / 2 }]);
    assert.equal(top, c.top, `max ${c.max}`);
    const labels = [...w.statsGrid(top)].map((g) => g.label);
    assert.deepEqual(labels, c.labels, `max ${c.max}`);
    assert.equal(new Set(labels).size, labels.length, `distinct labels for max ${c.max}`);
  }
});

test('the year change: hidden when nothing came in last year, flat below half a percent', () => {
  const lastYearPaid = (amount) => doc({ status: 'paid', amount, date: '2025-06-01' });
  const cases = [
    { docs: [doc({ status: 'paid', amount: 1003 }), lastYearPaid(1000)], text: '→ 0%' },
    { docs: [doc({ status: 'paid', amount: 1500 }), lastYearPaid(1000)], text: '↑ +50.0%' },
    { docs: [doc({ status: 'paid', amount: 250 }), lastYearPaid(1000)], text: '↓ -75.0%' },
    { docs: [doc({ status: 'paid', amount: 500 })], text: null },
    // An invoice of last year still open brought nothing in.
    { docs: [doc({ status: 'paid', amount: 500 }), doc({ status: 'open', amount: 100, date: '2025-06-01' })], text: null },
    // A credit note takes nothing off money that came in.
    { docs: [doc({ status: 'paid', amount: 500 }), lastYearPaid(100), doc({ kind: 'credit_note', amount: 300, date: '2025-07-01' })], text: '↑ +400.0%' },
  ];
  for (const [i, c] of cases.entries()) {
    const f = figures(c.docs);
    const shown = w.statsChangeText(f.yearChange);
    assert.equal(shown ? shown.text : null, c.text, `case ${i}`);
  }
});

test('the month change exists only with invoices this month and last month', () => {
  const cases = [
    { docs: [doc({ date: '2026-03-02', amount: 200 }), doc({ date: '2026-02-10', amount: 100 })], text: '↑ +100.0%' },
    { docs: [doc({ date: '2026-03-02', amount: 200 })], text: null },
    { docs: [doc({ date: '2026-02-10', amount: 100 })], text: null },
    { docs: [doc({ date: '2025-03-02', amount: 100 })], text: null },
  ];
  for (const [i, c] of cases.entries()) {
    const shown = w.statsChangeText(figures(c.docs).monthChange);
    assert.equal(shown ? shown.text : null, c.text, `case ${i}`);
  }
  // In January the previous month is December of the year before.
  const jan = w.computeStatsFigures([doc({ date: '2026-01-05', amount: 100 }), doc({ date: '2025-12-20', amount: 400 })], CLIENTS, '2026-01-15');
  assert.deepEqual([jan.thisMonth.sum, jan.lastMonth.sum], [100, 400]);
});

test('top clients: the money that came in from each this year; credit notes and open invoices rank nobody', () => {
  const f = figures([
    doc({ clientId: 'c1', status: 'paid', amount: 300 }),
    doc({ clientId: 'c1', kind: 'credit_note', amount: 500 }),
    doc({ clientId: 'c2', status: 'paid', amount: 100 }),
    doc({ clientId: 'c3', kind: 'credit_note', amount: 50 }),
    doc({ clientId: 'c3', status: 'open', amount: 900 }),
    doc({ clientId: 'gone', status: 'paid', amount: 700 }),
  ]);
  assert.deepEqual([...f.topClients].map((r) => [r.client.id, r.sum]), [['c1', 300], ['c2', 100]]);
});

test('the week view starts on Monday: on a Monday that day, on a Sunday six days before', () => {
  const cases = [
    { today: '2026-03-09', first: '22.12', last: '09.03', in: '2026-03-09', out: '2026-03-08' },
    { today: '2026-03-15', first: '22.12', last: '09.03', in: '2026-03-15', out: '2026-03-08' },
    { today: '2026-01-04', first: '13.10', last: '29.12', in: '2026-01-04', out: '2025-12-28' },
  ];
  for (const c of cases) {
    const periods = w.statsPeriods('week', [doc({ date: c.in, amount: 10 }), doc({ date: c.out, amount: 1 })], c.today);
    assert.equal(periods.length, 12);
    assert.equal(periods[0].label, c.first, c.today);
    assert.equal(periods[11].label, c.last, c.today);
    assert.equal(periods[11].total, 10, c.today);
    assert.equal(periods[10].total, 1, c.today);
  }
  assert.equal(w.statsPeriods('week', [], '2026-01-04')[11].year, 2025);
});

test('the year view shows five to eight years', () => {
  const cases = [
    { dates: ['2026-02-01'], n: 5, first: '2022' },
    { dates: ['2026-02-01', '2023-05-01'], n: 5, first: '2022' },
    { dates: ['2020-05-01'], n: 7, first: '2020' },
    { dates: ['2014-05-01', '2026-01-01'], n: 8, first: '2019' },
    { dates: ['1999-01-01'], n: 5, first: '2022' },
  ];
  for (const c of cases) {
    const periods = w.statsPeriods('year', c.dates.map((date) => doc({ date })), TODAY);
    assert.equal(periods.length, c.n, c.dates.join());
    assert.equal(periods[0].label, c.first, c.dates.join());
    assert.ok(periods[periods.length - 1].current);
  }
});

test('month periods split by derived status and carry credit notes apart', () => {
  const periods = w.statsPeriods('month', [
    doc({ status: 'paid', amount: 100 }),
    doc({ amount: 40, dueDate: '2026-03-05' }),
    doc({ amount: 60 }),
    doc({ kind: 'credit_note', amount: 25 }),
    doc({ date: '2025-04-01', amount: 7 }),
    doc({ date: '2025-03-31', amount: 1000 }),
  ], TODAY);
  assert.equal(periods.length, 12);
  const now = periods[11];
  assert.deepEqual([now.paid, now.overdue, now.open, now.total, now.credit, now.count], [100, 40, 60, 200, 25, 3]);
  assert.equal(periods[0].total, 7);
  assert.equal(periods.reduce((s, p) => s + p.total, 0), 207);
});

test('VAT to declare comes from the books, else from the documents', () => {
  const docs = [doc({ status: 'paid', items: [{ description: 'x', qty: 1, price: 100, vatRate: 8.1 }] })];
  assert.equal(figures(docs, () => 42).vat, 42);
  assert.equal(figures(docs, () => { throw new Error('no books'); }).vat, 8.1);
  assert.equal(figures(docs, () => undefined).vat, 8.1);
});
