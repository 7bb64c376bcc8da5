// Payment reminders: the day rules that decide when one is suggested, the
// bounds of the settings, the levels, the batch from the invoice list and
// the freezing of an issued reminder.
//
// Local dates in Europe/Zurich with a fixed clock: the spring change of
// 29 March 2026 makes the night before 30 March one hour short.
process.env.TZ = 'Europe/Zurich';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

// 2026-03-10 12:00 in Zurich.
const NOON = Date.UTC(2026, 2, 10, 11, 0, 0);
// 2026-03-30 00:30 in Zurich (summer time), still 29 March in UTC.
const AFTER_DST = Date.UTC(2026, 2, 29, 22, 30, 0);

function fixClock(window, ms) {
  window.__fixedNow = ms;
  window.eval(`(() => {
    const Real = Date;
    class FixedDate extends Real {
      constructor(...a) { if (a.length) super(...a); else super(window.__fixedNow); }
      static now() { return window.__fixedNow; }
    }
    Date = FixedDate;
  })()`);
}

let page = null;
async function started(now = NOON) {
  if (!page) page = await loadStartedPage({ vault: { config: { ...SAMPLE_CONFIG } }, lang: 'it' });
  const { window } = page;
  fixClock(window, now);
  const { state } = window;
  state.config = { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957' };
  state.clients = [{ id: 'c1', name: 'Anna Bernasconi', street: 'Via Cantonale', number: '3', zip: '6500', city: 'Bellinzona', country: 'CH' }];
  state.invoices = [];
  state.selectedIds = [];
  state._confirm = null;
  state.view = 'invoices';
  return window;
}

let seq = 0;
function inv(fields = {}) {
  seq += 1;
  return {
    id: 'inv-' + seq,
    kind: 'invoice',
    number: 'F-2026-' + String(seq).padStart(4, '0'),
    date: '2026-02-01',
    dueDate: '2026-03-03',
    clientId: 'c1',
    status: 'open',
    items: [{ description: 'Consulenza', qty: 2, price: 500, vatRate: 0 }],
    reminders: [],
    ...fields,
  };
}

function rem(level, date, fields = {}) {
  return { id: 'r' + level + date, level, date, days: 10, dueDate: date, fee: 0, origTotal: 1000, total: 1000, ...fields };
}

const plan = (installments) => ({ enabled: true, installments });

test('when a reminder is suggested, by a fixed today in Zurich', async () => {
  const cases = [
    // [what, invoice fields, config, today, due?]
    ['due 5 days ago, default threshold', { dueDate: '2026-03-05' }, {}, NOON, true],
    ['due 4 days ago, default threshold', { dueDate: '2026-03-06' }, {}, NOON, false],
    ['due tomorrow, threshold 0', { dueDate: '2026-03-11' }, { reminderAfterDueDays: 0 }, NOON, false],
    // Due today is payable until the end of the day: no reminder yet.
    ['due today, threshold 0', { dueDate: '2026-03-10' }, { reminderAfterDueDays: 0 }, NOON, false],
    ['due yesterday, threshold 0', { dueDate: '2026-03-09' }, { reminderAfterDueDays: 0 }, NOON, true],
    ['threshold "0" as text stays 0', { dueDate: '2026-03-09' }, { reminderAfterDueDays: '0' }, NOON, true],
    ['paid invoice', { dueDate: '2026-01-05', status: 'paid' }, {}, NOON, false],
    ['template', { dueDate: '2026-01-05', isTemplate: true }, {}, NOON, false],
    ['credit note', { dueDate: '2026-01-05', kind: 'credit_note' }, {}, NOON, false],
    ['no due date', { dueDate: '' }, {}, NOON, false],
    ['plan: every past instalment paid, due date long gone',
      { dueDate: '2025-10-01', paymentSchedule: plan([{ date: '2025-11-01', amount: 500, paid: true }, { date: '2026-02-01', amount: 300, paid: true }, { date: '2026-04-01', amount: 200, paid: false }]) }, {}, NOON, false],
    ['plan: the oldest unpaid past instalment counts',
      { dueDate: '2026-04-30', paymentSchedule: plan([{ date: '2026-02-01', amount: 500, paid: true }, { date: '2026-03-04', amount: 500, paid: false }]) }, {}, NOON, true],
    ['plan: unpaid instalment 4 days past',
      { dueDate: '2026-01-01', paymentSchedule: plan([{ date: '2026-03-06', amount: 1000, paid: false }]) }, {}, NOON, false],
    ['latest reminder 10 days ago', { dueDate: '2026-01-05', reminders: [rem(1, '2026-02-28')] }, {}, NOON, true],
    ['latest reminder 9 days ago', { dueDate: '2026-01-05', reminders: [rem(1, '2026-03-01')] }, {}, NOON, false],
    ['the latest by date, not by position', { dueDate: '2026-01-05', reminders: [rem(2, '2026-03-05'), rem(1, '2026-02-01')] }, {}, NOON, false],
    ['latest reminder date unreadable', { dueDate: '2026-01-05', reminders: [rem(1, 'soon')] }, {}, NOON, false],
    ['level 3 issued', { dueDate: '2026-01-05', reminders: [rem(3, '2026-01-20')] }, {}, NOON, false],
    // Across the spring change: 25 March to 30 March is 5 days less one hour.
    ['due 5 days before, across the DST change', { dueDate: '2026-03-25' }, {}, AFTER_DST, true],
    ['reminder 10 days before, across the DST change', { dueDate: '2026-01-05', reminders: [rem(1, '2026-03-20')] }, {}, AFTER_DST, true],
  ];
  for (const [what, fields, config, now, expected] of cases) {
    const w = await started(now);
    Object.assign(w.state.config, config);
    assert.equal(w.reminderIsDue(inv(fields)), expected, what);
  }
});

test('days overdue and the local today around the DST change', async () => {
  const w = await started(AFTER_DST);
  assert.equal(w.todayISO(), '2026-03-30');
  assert.equal(w.daysSinceDue(inv({ dueDate: '2026-03-25' })), 5);
  assert.equal(w.daysSinceDue(inv({ dueDate: '2026-03-31' })), -1);
  assert.equal(w.daysSinceDue(inv({ dueDate: 'x' })), null);
  assert.equal(w.invoiceDaysOverdue(inv({ dueDate: '2026-03-31' })), 0);
  assert.equal(w.invoiceDaysOverdue(inv({ dueDate: '2026-03-25', status: 'paid' })), 0);
  assert.equal(w.invoiceDaysOverdue(inv({ dueDate: '2026-03-25' })), 5);
  assert.equal(w.remOverdueLabel(1), '1 giorno di ritardo');
  assert.equal(w.remOverdueLabel(5), '5 giorni di ritardo');
});

// A reminder is possible only once the invoice is past due on the day (it
// may be paid until the end of its due date) and while something is still
// owed; before that the engine refuses it, whichever way it is asked for.
test('a reminder of any level only for an invoice past due that still owes something', async () => {
  const w = await started();
  const cases = [
    // [what, invoice fields, may be issued, first day possible]
    ['due in 5 days', { dueDate: '2026-03-15' }, false, '2026-03-16'],
    ['due today', { dueDate: '2026-03-10' }, false, '2026-03-11'],
    ['due yesterday', { dueDate: '2026-03-09' }, true, '2026-03-10'],
    ['due yesterday, written with blanks', { dueDate: ' 2026-03-09 ' }, true, '2026-03-10'],
    ['marked paid, due long ago', { dueDate: '2026-01-05', status: 'paid' }, false, '2026-01-06'],
    ['all of it received, not marked paid', { dueDate: '2026-01-05', paidAmount: 1000 }, false, '2026-01-06'],
    ['partly paid and past due', { dueDate: '2026-01-05', paidAmount: 400 }, true, '2026-01-06'],
    ['second level, invoice not yet due', { dueDate: '2026-03-31', reminders: [rem(1, '2026-03-01')] }, false, '2026-04-01'],
    ['second level, past due', { dueDate: '2026-01-05', reminders: [rem(1, '2026-02-01')] }, true, '2026-01-06'],
    ['plan: the next unpaid instalment tomorrow', { dueDate: '2026-01-05', paymentSchedule: plan([{ date: '2026-02-01', amount: 500, paid: true }, { date: '2026-03-11', amount: 500, paid: false }]) }, false, '2026-03-12'],
    ['plan: an instalment unpaid since yesterday', { dueDate: '2026-06-30', paymentSchedule: plan([{ date: '2026-03-09', amount: 500, paid: false }, { date: '2026-06-30', amount: 500, paid: false }]) }, true, '2026-03-10'],
    ['no due date', { dueDate: '' }, false, null],
    ['template', { dueDate: '2026-01-05', isTemplate: true }, false, '2026-01-06'],
    ['credit note', { dueDate: '2026-01-05', kind: 'credit_note' }, false, null],
  ];
  for (const [what, fields, may, from] of cases) {
    const i = inv(fields);
    w.state.invoices = [i];
    assert.equal(w.reminderPossibleFrom(i), from, what + ': first day');
    assert.equal(w.reminderCanIssue(i), may, what);
    if (!may) assert.equal(w.reminderIsDue(i), false, what + ': never suggested');
    const before = i.reminders.length;
    const r = w._emitReminder(i);
    assert.equal(r !== null, may, what + ': the engine');
    assert.equal(i.reminders.length, before + (may ? 1 : 0), what + ': the record');
  }
  assert.equal(w.reminderWaitText(inv({ dueDate: '2026-03-15' })), 'Sollecito possibile dal 16.03.2026');
  assert.equal(w.reminderWaitText(inv({ dueDate: '' })), 'Sollecito possibile solo dopo la scadenza, e questa fattura non ne ha una.');
});

test('the day boundary: an invoice is payable until the end of its due date, by the page clock', async () => {
  // 23:59 on the due date in Zurich, then half a minute past midnight.
  const w = await started(Date.UTC(2026, 2, 10, 22, 59, 0));
  const i = inv({ dueDate: '2026-03-10' });
  w.state.invoices = [i];
  assert.equal(w.reminderCanIssue(i), false);
  assert.equal(w._emitReminder(i), null);
  fixClock(w, Date.UTC(2026, 2, 10, 23, 0, 30));
  assert.equal(w.reminderCanIssue(i), true);
  assert.equal(w._emitReminder(i).date, '2026-03-11');
});

test('no way around it: the button, the batch and the reminder due date', async () => {
  const w = await started();
  const early = inv({ dueDate: '2026-03-20' });
  const late = inv({ dueDate: '2026-03-01' });
  w.state.invoices = [early, late];
  w.createReminder(early.id);
  assert.equal(early.reminders.length, 0);
  assert.equal(w.state._confirm, null, 'no question for a reminder not made');

  // The batch counts and issues only the invoice past due.
  w.state.selectedIds = [early.id, late.id];
  w.state.view = 'invoices';
  w.render();
  const bulk = [...w.document.querySelectorAll('.inv-bar-btn')].map((b) => b.textContent);
  assert.ok(bulk.includes('Crea solleciti (1)'), bulk.join(' | '));
  w.createRemindersForSelected();
  assert.deepEqual([early.reminders.length, late.reminders.length], [0, 1]);
  w.state.selectedIds = [early.id];
  w.createRemindersForSelected();
  assert.equal(w.document.getElementById('toast').textContent, 'Nessun sollecito da creare per le fatture selezionate.');
  assert.equal(early.reminders.length, 0);

  // Its own due date is the days granted from today, never before the
  // invoice's: a missed instalment does not bring the last one forward.
  assert.equal(late.reminders[0].dueDate, '2026-03-20');
  const instalments = inv({ dueDate: '2026-06-30', paymentSchedule: plan([{ date: '2026-03-01', amount: 500, paid: false }, { date: '2026-06-30', amount: 500, paid: false }]) });
  w.state.invoices = [instalments];
  assert.equal(w._emitReminder(instalments).dueDate, '2026-06-30');
});

test('before the due date the reminder actions are shown disabled and say from when', async () => {
  const w = await started();
  const i = inv({ dueDate: '2026-03-15' });
  w.state.invoices = [i];
  w.state.currentInvoiceId = i.id;
  w.state.view = 'invoice-detail';
  w.state._moreMenu = i.id;
  const described = (el) => el.getAttribute('aria-describedby').split(' ').map((id) => w.document.getElementById(id).textContent).join(' ');
  const read = () => {
    w.render();
    const panel = w.document.querySelector('[data-testid="rem-panel"] .rem-gen-next');
    const menu = [...w.document.querySelectorAll('.det-menu [role="menuitem"]')].find((b) => /sollecito|Mahnung/.test(b.textContent));
    return { panel, menu };
  };
  let { panel, menu } = read();
  assert.equal(panel.disabled, true);
  assert.equal(panel.textContent, 'Crea 1° sollecito');
  assert.equal(panel.title, 'Sollecito possibile dal 16.03.2026');
  assert.equal(described(panel), 'Sollecito possibile dal 16.03.2026');
  assert.equal(w.document.querySelector('[data-testid="rem-wait"]').textContent, 'Sollecito possibile dal 16.03.2026', 'shown as text');
  assert.equal(menu.disabled, true);
  assert.equal(w.document.getElementById(menu.getAttribute('aria-labelledby')).textContent, 'Crea sollecito');
  assert.equal(menu.title, 'Sollecito possibile dal 16.03.2026');
  assert.equal(described(menu), 'Sollecito possibile dal 16.03.2026');
  assert.equal(panel.hasAttribute('onclick') || menu.hasAttribute('onclick'), false, 'no handler to reach');

  // In another language, the same date.
  w.state.lang = 'de';
  ({ panel } = read());
  assert.equal(described(panel), 'Mahnung möglich ab 16.03.2026');
  w.state.lang = 'it';

  // The day after the due date both are live and make the reminder.
  fixClock(w, Date.UTC(2026, 2, 16, 8, 0, 0));
  ({ panel, menu } = read());
  assert.equal(panel.disabled, false);
  assert.equal(panel.hasAttribute('aria-describedby'), false);
  assert.equal(menu.disabled, false);
  assert.equal(menu.textContent, 'Crea sollecito');
  assert.match(panel.getAttribute('onclick'), /^createReminder\(/);
  assert.match(menu.getAttribute('onclick'), /_detMenuRun\('reminder'\)/);
  w._detMenuRun('reminder');
  assert.equal(i.reminders.length, 1);
  w.state._confirm = null;
  w.state._moreMenu = null;
});

test('clampDays: defaults for missing values, bounds and rounding', async () => {
  const w = await started();
  const cases = [
    [[null, 10], 10], [['', 10], 10], [[undefined, 10], 10], [[true, 10], 10], [[[5], 10], 10],
    [['abc', 10], 10], [['0', 10], 1], [[0, 10], 1], [[400, 10], 365], [['7.6', 10], 8], [[-3, 10], 1],
    [['0', 5, 0], 0], [[-2, 5, 0], 0], [[null, 5, 0], 5], [[12, 30], 12],
  ];
  for (const [args, expected] of cases) assert.equal(w.clampDays(...args), expected, JSON.stringify(args));
});

test('fees and days of each level from the settings', async () => {
  const w = await started();
  w.state.config = { ...w.state.config, reminderFee1: 'abc', reminderFee2: null, reminderFee3: '', reminderDays2: 400 };
  assert.deepEqual([1, 2, 3].map((l) => w.reminderFeeFor(l)), [0, 30, 0]);
  w.state.config.reminderFee3 = 'abc';
  assert.equal(w.reminderFeeFor(3), 50);
  assert.deepEqual([1, 2, 3].map((l) => w.reminderDaysFor(l)), [10, 365, 10]);
});

test('the next level follows the highest issued level, not the count', async () => {
  const w = await started();
  const cases = [
    [[], 1], [[1], 2], [[1, 2], 3], [[1, 3], 0], [[3], 0], [[2], 3], [['x'], 1],
  ];
  for (const [levels, expected] of cases) {
    const i = inv({ reminders: levels.map((l, k) => rem(l, '2026-02-0' + (k + 1))) });
    assert.equal(w.nextReminderLevel(i), expected, JSON.stringify(levels));
  }
  assert.equal(w.nextReminderLevel(inv({ kind: 'credit_note' })), 0);
  const oneAndThree = inv({ reminders: [rem(1, '2026-02-01'), rem(3, '2026-02-11')] });
  assert.equal(w._emitReminder(oneAndThree), null);
  assert.equal(oneAndThree.reminders.length, 2);
});

test('an issued reminder is frozen: later edits of the invoice and the settings do not change it', async () => {
  const w = await started();
  w.state.config.reminderFee2 = 25;
  w.state.config.reminderText2 = '  Caro {name}, paghi {total}.  ';
  w.state.config.reminderDays2 = 14;
  const i = inv({ reminders: [rem(1, '2026-02-20')] });
  w.state.invoices = [i];
  const r = w._emitReminder(i);
  assert.equal(r.level, 2);
  assert.equal(r.date, '2026-03-10');
  assert.equal(r.days, 14);
  assert.equal(r.dueDate, '2026-03-24');
  assert.equal(r.fee, 25);
  assert.equal(r.origTotal, 1000);
  assert.equal(r.total, 1025);
  assert.equal(r.bodyTpl, 'Caro {name}, paghi {total}.');
  assert.equal(r.closingTpl, null);
  assert.equal(i.reminders.length, 2);

  i.items = [{ description: 'Consulenza', qty: 5, price: 500, vatRate: 0 }];
  w.state.config.reminderFee2 = 99;
  w.state.config.reminderText2 = '';
  const kept = i.reminders[1];
  assert.deepEqual([kept.origTotal, kept.total, kept.fee, kept.bodyTpl], [1000, 1025, 25, 'Caro {name}, paghi {total}.']);
  const body = w.reminderBodyText(i, w.state.clients[0], kept);
  assert.match(body, /^Caro Anna Bernasconi, paghi CHF 1.025\.00\.$|^Caro Anna Bernasconi, paghi CHF 1\u2019025\.00\.$/);
});

test('a reminder asks for what is still open plus the fee, and keeps what had come in', async () => {
  const w = await started();
  // [what, invoice fields, level, amounts]
  const cases = [
    ['nothing received', {}, 2, { invoiceTotal: 1000, received: 0, fee: 30, total: 1030 }],
    ['a bank part payment', { paidAmount: 400 }, 2, { invoiceTotal: 1000, received: 400, fee: 30, total: 630 }],
    ['instalments ticked off', { paymentSchedule: plan([{ date: '2026-02-01', amount: 300, paid: true }, { date: '2026-03-01', amount: 700 }]) },
      1, { invoiceTotal: 1000, received: 300, fee: 0, total: 700 }],
    ['everything received but not marked paid', { paidAmount: 1000 }, 3, { invoiceTotal: 1000, received: 1000, fee: 50, total: 50 }],
  ];
  for (const [what, fields, level, expected] of cases) {
    const i = inv(fields);
    assert.deepEqual({ ...w.reminderTotal(i, level) }, expected, what);
  }
  // The issued record carries the amount received by then, frozen like the rest.
  const i = inv({ paidAmount: 400 });
  const r = w._emitReminder(i);
  assert.deepEqual([r.origTotal, r.received, r.fee, r.total], [1000, 400, 0, 600]);
  i.paidAmount = 700;
  assert.deepEqual([r.origTotal, r.received, r.total], [1000, 400, 600]);
});

test('the batch over a paid, a level-3 and a fresh invoice issues exactly one', async () => {
  const w = await started();
  const paid = inv({ status: 'paid', dueDate: '2026-01-05' });
  const done = inv({ dueDate: '2026-01-05', reminders: [rem(1, '2026-01-20'), rem(2, '2026-02-01'), rem(3, '2026-02-15')] });
  const fresh = inv({ dueDate: '2026-03-01' });
  w.state.invoices = [paid, done, fresh];
  w.state.selectedIds = [paid.id, done.id, fresh.id];
  w.render();
  w.createRemindersForSelected();
  assert.equal(paid.reminders.length, 0);
  assert.equal(done.reminders.length, 3);
  assert.equal(fresh.reminders.length, 1);
  assert.equal(fresh.reminders[0].level, 1);
  assert.equal(w.document.getElementById('toast').textContent, 'Sollecito creato');
  assert.deepEqual([...w.state.selectedIds], [paid.id, done.id, fresh.id], 'the selection stays for the export');

  w.createRemindersForSelected();
  assert.equal(fresh.reminders.length, 2);
  w.state.selectedIds = [paid.id, done.id];
  w.createRemindersForSelected();
  assert.equal(w.document.getElementById('toast').textContent, 'Nessun sollecito da creare per le fatture selezionate.');
});

test('creating one reminder asks whether to print it; deleting one does not renumber the levels', async () => {
  const w = await started();
  const i = inv({ dueDate: '2026-03-01' });
  w.state.invoices = [i];
  w.createReminder(i.id);
  assert.equal(i.reminders.length, 1);
  assert.equal(w.state._confirm.title, 'Sollecito creato');
  assert.match(w.state._confirm.message, /^1° sollecito · CHF .*1000\.00|^1° sollecito · CHF 1.000\.00, nuova scadenza 20 mar 2026/);
  w.state._confirm = null;
  w.createReminder(i.id);
  const first = i.reminders[0].id;
  w.deleteReminder(i.id, first);
  w.executeConfirmModal();
  assert.deepEqual(i.reminders.map((r) => r.level), [2]);
  assert.equal(w.state.view, 'invoice-detail');
  assert.equal(w.nextReminderLevel(i), 3);
});

// ---- the letter

function letterDoc(w, html) {
  const box = w.document.createElement('div');
  box.innerHTML = html;
  return box;
}

test('a German client gets a German letter from an Italian interface; the screen shows it in Italian', async () => {
  const w = await started();
  const client = { id: 'c2', name: 'Müller AG', street: 'Bahnhofstrasse', number: '7', zip: '8001', city: 'Zürich', country: 'CH', preferredLang: 'de' };
  w.state.clients.push(client);
  const i = inv({ clientId: 'c2', clientSnapshot: client, dueDate: '2026-03-03' });
  w.state.invoices = [i];
  w._emitReminder(i);
  const r = i.reminders[0];
  const html = w.renderPrintReminder(i, client, r, r.total, null, '#1d3557');
  const text = letterDoc(w, html).textContent;
  assert.match(text, /1\. Mahnung/);
  assert.match(text, /Zahlungserinnerung/);
  assert.match(text, /Guten Tag Müller AG, bei der Durchsicht unserer offenen Posten/);
  assert.match(text, /Sollte die Zahlung bereits erfolgt sein/);
  assert.doesNotMatch(text, /Sollecito|Gentile/);
  assert.equal(w.eval('_pdfOverrideLang'), null, 'the document language is put back');
  w.state.view = 'reminder-detail';
  w.state.currentInvoiceId = i.id;
  w.state.currentReminderId = r.id;
  w.render();
  const screen = w.document.querySelector('[data-testid="rem-letter"]').textContent;
  assert.match(screen, /Gentile Müller AG/);
  assert.match(screen, /La preghiamo di considerare nullo/);
});

// The heading of each level and every date of the letter and of the
// invoice document, in each language a client can have.
test('letters by language: the last level is headed as a final notice, and every date reads day.month.year', async () => {
  const w = await started();
  const headings = {
    it: ['Sollecito di pagamento', 'Diffida di pagamento'],
    en: ['Payment reminder', 'Final reminder'],
    de: ['Zahlungserinnerung', 'Letzte Mahnung'],
    fr: ['Rappel de paiement', 'Mise en demeure'],
    es: ['Recordatorio de pago', 'Intimación de pago'],
  };
  // Day and month apart so that a swapped order shows.
  const numeric = /^\d{2}\.\d{2}\.\d{4}$/;
  const tables = w.eval('I18N');
  const monthNames = Object.keys(headings).flatMap((l) => tables[l].months);
  const wordDate = new RegExp(`\\b\\d{1,2}\\.? (?:${monthNames.join('|')})\\b`, 'i');
  for (const [lang, [mild, formal]] of Object.entries(headings)) {
    const client = { id: 'c-' + lang, name: 'Kunde ' + lang, street: 'Strada', number: '1', zip: '6900', city: 'Lugano', country: 'CH', preferredLang: lang };
    w.state.clients.push(client);
    const i = inv({ clientId: client.id, clientSnapshot: client, date: '2026-02-01', dueDate: '2026-03-03',
      reminders: [rem(1, '2026-02-01'), rem(2, '2026-02-05')] });
    w.state.invoices = [i];
    const r3 = w._emitReminder(i);
    assert.equal(r3.level, 3, lang);
    for (const [r, heading] of [[i.reminders[0], mild], [r3, formal]]) {
      const box = letterDoc(w, w.renderPrintReminder(i, client, { ...r, bodyTpl: 'Scadenza {due}, nuova scadenza {newdue}.' }, r.total, null, '#000'));
      const text = box.textContent;
      assert.ok(text.includes(heading), `${lang} level ${r.level}: headed ${heading}`);
      if (r.level === 3) assert.ok(!text.includes(mild), `${lang}: the final notice is not headed as a mild reminder`);
      assert.ok(box.querySelector('.rem-body').textContent.includes('Scadenza 03.03.2026, nuova scadenza '), lang);
      assert.doesNotMatch(text, wordDate, `${lang} level ${r.level}: no date with a month name`);
      const dates = text.match(/\d{1,2}[./ ](?:\d{1,2}|\p{L}{3,})\.?[./ ]\d{4}/gu) || [];
      assert.ok(dates.length >= 4 && dates.every((d) => numeric.test(d)), `${lang}: ${dates.join(', ')}`);
    }
    w.withDocumentLang(lang, () => {
      const doc = letterDoc(w, w.renderPrintInvoice(i, client, w.calcInvoice(i, w.state.config), w.state.config)).textContent;
      assert.doesNotMatch(doc, wordDate, `${lang} invoice document`);
      assert.ok(doc.includes('01.02.2026') && doc.includes('03.03.2026'), `${lang} invoice document dates`);
    });
  }
});

test('letter texts: user templates and client data are escaped before line breaks become markup', async () => {
  const w = await started();
  const client = { id: 'c3', name: '<img src=x onerror=alert(1)>' };
  const i = inv({ clientId: 'c3', clientSnapshot: client });
  const r = { ...rem(1, '2026-03-10'), bodyTpl: 'Ciao {name}\n<b>{invoice}</b> {foo} scade {due}', closingTpl: 'Saluti\n{name}' };
  const box = letterDoc(w, w.renderPrintReminder(i, client, r, 1000, null, '#000'));
  assert.equal(box.querySelector('img:not(.doc-logo)'), null);
  assert.equal(box.querySelector('b'), null);
  const body = box.querySelector('.rem-body');
  assert.equal(body.querySelectorAll('br').length, 1);
  assert.equal(body.textContent, `Ciao <img src=x onerror=alert(1)><b>${i.number}</b> {foo} scade 03.03.2026`);
  assert.equal(box.querySelector('.rem-closing').querySelectorAll('br').length, 1);
});

test('the fee row, the legal box and the payment part follow the reminder and the invoice', async () => {
  const w = await started();
  const client = w.state.clients[0];
  const cases = [
    // [level, fee, paid, fee row, legal box, QR part]
    [1, 0, false, false, false, true],
    [2, 30, false, true, false, true],
    [3, 50, false, true, true, true],
    [3, 50, true, true, true, false],
  ];
  for (const [level, fee, paid, feeRow, legal, qr] of cases) {
    const i = inv({ status: paid ? 'paid' : 'open' });
    const r = rem(level, '2026-03-10', { fee, total: 1000 + fee });
    const box = letterDoc(w, w.renderPrintReminder(i, client, r, r.total, null, '#000'));
    const what = `level ${level}, fee ${fee}, paid ${paid}`;
    assert.equal(box.textContent.includes('Spese di sollecito'), feeRow, what + ': fee row');
    assert.equal(Boolean(box.querySelector('.rem-legal')), legal, what + ': legal box');
    assert.equal(Boolean(box.querySelector('#qr-rem-print')), qr, what + ': QR part');
    assert.equal(Boolean(box.querySelector('.rem-bank')), !qr, what + ': bank block');
  }
});

test('the QR-bill of a reminder asks for its total, also for a discounted or migrated invoice', async () => {
  const w = await started();
  const client = w.state.clients[0];
  const cases = [
    inv({ discountPct: 10 }),
    inv({ importedTotals: { sub: 5000, vat: 0, total: 5000 } }),
  ];
  for (const i of cases) {
    const r = rem(2, '2026-03-10', { fee: 30, origTotal: 900, total: 930 });
    const payload = w.buildQRBillPayload(w._reminderQRInvoice(i, r), w.state.config, client).split('\n');
    assert.equal(payload[18], '930.00');
    const box = letterDoc(w, w.renderPrintReminder(i, client, r, w.reminderAmountDue(i, r), null, '#000'));
    assert.deepEqual(Array.from(box.querySelectorAll('.qr-amt .qr-p-val, .qr-amt .qr-r-val'), (e) => e.textContent), ['930.00', '930.00']);
  }
});

// The value printed under a heading of the payment section.
function slipValue(box, heading) {
  const head = Array.from(box.querySelectorAll('.qr-p-head')).find((h) => h.textContent === heading);
  return head ? head.nextElementSibling.textContent : null;
}

const moneyText = (box) => box.textContent.replace(/\u2019/g, "'");

test('the letter of a part-paid invoice: a received row, the open amount plus the fee, the same in its QR', async () => {
  const w = await started();
  const client = w.state.clients[0];
  // 1 × 1440.00 at 8.1 % = 1556.64; CHF 500.00 came in from the bank.
  const i = inv({ dueDate: '2026-01-05', items: [{ description: 'Progetto', qty: 1, price: 1440, vatRate: 8.1 }], paidAmount: 500,
    reminders: [rem(1, '2026-02-01', { origTotal: 1556.64, total: 1556.64 })] });
  w.state.invoices = [i];
  const r = w._emitReminder(i);
  assert.deepEqual([r.level, r.origTotal, r.received, r.fee, r.total], [2, 1556.64, 500, 30, 1086.64]);

  const payload = w.buildQRBillPayload(w._reminderQRInvoice(i, r), w.state.config, client).split('\n');
  assert.equal(payload[18], '1086.64', 'the QR asks for the open 1056.64 plus the fee');
  const box = letterDoc(w, w.renderPrintReminder(i, client, r, w.reminderAmountDue(i, r), null, '#000'));
  const rows = Array.from(box.querySelectorAll('.rem-amounts tr'), (tr) => tr.textContent.replace(/\u2019/g, "'"));
  assert.deepEqual(rows.slice(1), ["Importo fatturaCHF 1'556.64", 'Già ricevuto\u2212CHF 500.00', 'Spese di sollecitoCHF 30.00',
    "Totale dovutoCHF 1'086.64"]);
  // The body asks for no amount of its own: the table above says what is open.
  assert.doesNotMatch(moneyText(box.querySelector('.rem-body')), /1'556/);
  assert.deepEqual(Array.from(box.querySelectorAll('.qr-amt .qr-p-val, .qr-amt .qr-r-val'), (e) => e.textContent), ['1086.64', '1086.64']);

  // The screen and the invoice's history show the same.
  w.state.view = 'reminder-detail';
  w.state.currentInvoiceId = i.id;
  w.state.currentReminderId = r.id;
  w.render();
  assert.match(moneyText(w.document.querySelector('[data-testid="rem-letter"]')), /Già ricevuto\u2212CHF 500\.00.*Totale dovutoCHF 1'086\.64/);
  assert.match(w.document.querySelector('.rem-pay-amount').textContent, /CHF 1086\.64/);
  w.state.view = 'invoice-detail';
  w.render();
  const history = Array.from(w.document.querySelectorAll('[data-testid="rem-row"]'), (b) => b.textContent.replace(/\u2019/g, "'"));
  assert.match(history[1], /^2° sollecito.*CHF 1'086\.64$/);

  // A record from before the received amount was kept still loads and
  // prints as it was issued: no received row, its stored total.
  const old = { ...r, received: undefined, total: 1586.64 };
  delete old.received;
  const oldBox = letterDoc(w, w.renderPrintReminder(i, client, old, w.reminderAmountDue(i, old), null, '#000'));
  assert.equal(oldBox.textContent.includes('Già ricevuto'), false);
  assert.match(moneyText(oldBox.querySelector('.rem-total-row')), /CHF 1'586\.64/);
});

// Reminder records of older versions kept no total: theirs is what the
// invoice still has open plus the record's fee, on the letter and in its QR.
test('a reminder record without a stored total asks for what is still open plus its fee', async () => {
  const w = await started();
  const client = w.state.clients[0];
  const cases = [
    // [what, invoice fields, record fields, amount due]
    ['unpaid, no total', {}, { fee: 30 }, 1030],
    ['unpaid, a null total', {}, { fee: 25, total: null }, 1025],
    ['unpaid, an empty total', {}, { fee: 20, total: '' }, 1020],
    ['unpaid, no fee', {}, {}, 1000],
    ['part-paid', { items: [{ description: 'Progetto', qty: 1, price: 1440, vatRate: 8.1 }], paidAmount: 500 }, { fee: 30 }, 1086.64],
  ];
  for (const [what, fields, recFields, due] of cases) {
    const r = rem(2, '2026-03-10', { fee: 0, ...recFields });
    if (!('total' in recFields)) delete r.total;
    const i = inv({ ...fields, reminders: [r] });
    w.state.invoices = [i];
    assert.equal(w.reminderAmountDue(i, r), due, what);
    const payload = w.buildQRBillPayload(w._reminderQRInvoice(i, r), w.state.config, client).split('\n');
    assert.equal(payload[18], due.toFixed(2), what);
    const box = letterDoc(w, w.renderPrintReminder(i, client, r, w.reminderAmountDue(i, r), null, '#000'));
    assert.deepEqual(Array.from(box.querySelectorAll('.qr-amt .qr-p-val, .qr-amt .qr-r-val'), (e) => e.textContent),
      [due.toFixed(2), due.toFixed(2)], what);
  }
});

test('the payment part prints as additional information exactly what its code carries', async () => {
  const w = await started();
  const I18N = w.eval('I18N');
  const german = { id: 'c2', name: 'Keller AG', street: 'Bahnhofstrasse', number: '7', zip: '3011', city: 'Bern', country: 'CH', preferredLang: 'de' };
  const cases = [
    // [what, invoice, client, document language, printed text]
    ['Italian client', inv({ number: 'F-2026-0101', _issuedNumber: 'F-2026-0101' }), w.state.clients[0], 'it', 'Fattura F-2026-0101'],
    ['renumbered after issue', inv({ number: 'F-2026-0777', _issuedNumber: 'F-2026-0102' }), w.state.clients[0], 'it', 'Fattura F-2026-0102'],
    ['German client', inv({ number: 'F-2026-0103', _issuedNumber: 'F-2026-0103', clientId: 'c2', clientSnapshot: german }), german, 'de',
      'Rechnung F-2026-0103'],
  ];
  for (const [what, i, client, lang, text] of cases) {
    const r = rem(2, '2026-03-10', { fee: 30, total: 1030 });
    const code = w.buildQRBillPayload(w._reminderQRInvoice(i, r), w.state.config, client).split('\n');
    assert.equal(code[29], text, what + ': the code');
    const box = letterDoc(w, w.renderPrintReminder(i, client, r, 1030, null, '#000'));
    assert.equal(slipValue(box, I18N[lang]['qr.additional_info']), code[29], what + ': the print');
  }
});

test('a fee is only charged in the currency it was set in: a euro invoice of a franc profile gets none, nor a word of one', async () => {
  const w = await started();
  w.state.config.currency = 'CHF';
  const client = w.state.clients[0];
  // [what, currency, level, fee charged]
  const cases = [
    ['franc invoice, level 2', 'CHF', 2, 30],
    ['currency written in lower case', 'chf', 2, 30],
    ['no currency: the profile\'s', undefined, 3, 50],
    ['euro invoice, level 2', 'EUR', 2, 0],
    ['euro invoice, level 3', 'EUR', 3, 0],
  ];
  for (const [what, currency, level, fee] of cases) {
    const earlier = [1, 2].filter((l) => l < level).map((l) => rem(l, '2026-02-0' + l));
    const i = inv({ currency, dueDate: '2026-01-05', reminders: earlier });
    w.state.invoices = [i];
    assert.equal(w.reminderFeeForInvoice(i, level), fee, what);
    // The panel offers the next level with the fee it will charge.
    w.state.view = 'invoice-detail';
    w.state.currentInvoiceId = i.id;
    w.render();
    assert.equal(w.document.querySelector('.rem-next-note').textContent.includes('Spese'), fee > 0, what + ': panel');
    const r = w._emitReminder(i);
    assert.deepEqual([r.fee, r.total], [fee, 1000 + fee], what);
    const box = letterDoc(w, w.renderPrintReminder(i, client, r, r.total, null, '#000'));
    const text = box.textContent;
    assert.equal(text.includes('Spese di sollecito'), fee > 0, what + ': fee row');
    const body = box.querySelector('.rem-body').textContent;
    assert.equal(/amministrativ/.test(body), fee > 0, what + ': the body mentions a fee only when one is charged');
    if (fee === 0) assert.doesNotMatch(text, /EUR 30|EUR 50/, what);
  }
});

test('the transfer block and the payment card name no QR-IBAN without its QR reference', async () => {
  const w = await started();
  const client = w.state.clients[0];
  const QR_IBAN = 'CH4431999123000889012';
  const IBAN = 'CH9300762011623852957';
  const grouped = (a) => a.replace(/(.{4})/g, '$1 ').trim();
  // [what, profile accounts, invoice fields, account named or null for no block]
  const cases = [
    ['paid, both accounts', { qrIban: QR_IBAN, iban: IBAN }, { status: 'paid' }, IBAN],
    ['paid, only a QR-IBAN', { qrIban: QR_IBAN, iban: '' }, { status: 'paid' }, null],
    ['no QR-bill wanted, both accounts', { qrIban: QR_IBAN, iban: IBAN }, { includeQR: false }, IBAN],
    ['no QR-bill wanted, only a QR-IBAN', { qrIban: QR_IBAN, iban: '' }, { includeQR: false }, null],
  ];
  for (const [what, accounts, fields, account] of cases) {
    Object.assign(w.state.config, accounts);
    const i = inv({ dueDate: '2026-01-05', ...fields, reminders: [rem(1, '2026-02-01')] });
    w.state.invoices = [i];
    const r = i.reminders[0];
    const box = letterDoc(w, w.renderPrintReminder(i, client, r, 1000, null, '#000'));
    assert.equal(box.querySelector('#qr-rem-print'), null, what);
    const bank = box.querySelector('.rem-bank');
    assert.equal(bank ? bank.textContent.includes(grouped(account || 'none')) : null, account ? true : null, what + ': the block');
    assert.equal(box.textContent.includes(grouped(QR_IBAN)), false, what + ': no QR-IBAN on the letter');
    w.state.view = 'reminder-detail';
    w.state.currentInvoiceId = i.id;
    w.state.currentReminderId = r.id;
    w.render();
    const card = w.document.querySelector('.rem-pay');
    assert.equal(card ? card.textContent.includes(grouped(account || 'none')) : null, account ? true : null, what + ': the card');
    assert.equal(w.document.querySelector('.det-grid').textContent.includes(grouped(QR_IBAN)), false, what + ': no QR-IBAN on the screen');
  }
});

test('the detail block lists the reminders by level and offers the next one', async () => {
  const w = await started();
  const i = inv({ dueDate: '2026-01-05', reminders: [rem(2, '2026-02-20', { fee: 30, total: 1030 }), rem(1, '2026-02-01')] });
  w.state.invoices = [i];
  w.state.currentInvoiceId = i.id;
  w.state.view = 'invoice-detail';
  w.render();
  const panel = w.document.querySelector('[data-testid="rem-panel"]');
  const rows = Array.from(panel.querySelectorAll('[data-testid="rem-row"]'), (b) => b.textContent);
  assert.match(rows[0], /^1° sollecito/);
  assert.match(rows[1], /^2° sollecito.*\+ CHF 30\.00/);
  assert.match(panel.textContent, /3° sollecito \(Diffida\) · 10 giorni · Spese CHF 50\.00/);
  assert.match(panel.textContent, /Crea 3° sollecito \(Diffida\)/);
  i.reminders.push(rem(3, '2026-03-01'));
  w.render();
  assert.match(w.document.querySelector('[data-testid="rem-panel"]').textContent, /Raggiunto il numero massimo/);
});

// ---- the terms block of the preferences

function termsBlock(w) {
  const host = w.document.getElementById('terms-host') || w.document.body.appendChild(w.document.createElement('div'));
  host.id = 'terms-host';
  host.innerHTML = w.renderReminderTermsSection();
  return host;
}

function spyTerms(w) {
  const seen = { saves: 0, renders: 0, toasts: [] };
  const orig = { saveState: w.saveState, render: w.render, toast: w.toast };
  w.saveState = () => { seen.saves += 1; return Promise.resolve(true); };
  w.render = () => { seen.renders += 1; };
  w.toast = (msg, kind) => { seen.toasts.push([msg, kind || '']); };
  seen.restore = () => Object.assign(w, orig);
  return seen;
}

test('terms: each numeric field stores its bounded value, shows it, saves and never re-renders', async () => {
  const w = await started();
  const cases = [
    // handler, extra argument, key, typed, stored
    ['onChangeReminderFee', 2, 'reminderFee2', '-3', 0],
    ['onChangeReminderFee', 2, 'reminderFee2', '12.345', 12.35],
    ['onChangeReminderFee', 1, 'reminderFee1', 'abc', 0],
    ['onChangeReminderFee', 3, 'reminderFee3', '7,5', 7.5],
    ['onChangeReminderDays', 1, 'reminderDays1', '0', 1],
    ['onChangeReminderDays', 3, 'reminderDays3', '400', 365],
    ['onChangeReminderDays', 2, 'reminderDays2', '7.6', 8],
    ['onChangePaymentDaysPref', undefined, 'paymentDays', '45', 45],
    ['onChangeReminderSuggest', 'reminderAfterDueDays', 'reminderAfterDueDays', '0', 0],
    ['onChangeReminderSuggest', 'reminderIntervalDays', 'reminderIntervalDays', '-4', 0],
  ];
  for (const [fn, extra, key, typed, stored] of cases) {
    termsBlock(w);
    const seen = spyTerms(w);
    const input = w.document.getElementById('pref-' + key);
    assert.ok(input, key + ' has its field');
    input.value = typed;
    w[fn](typed, input, extra);
    seen.restore();
    assert.equal(w.state.config[key], stored, `${fn}(${typed})`);
    assert.equal(input.value, String(stored), `${key} shows what was stored`);
    assert.equal(seen.saves, 1);
    assert.equal(seen.renders, 0);
    assert.deepEqual(seen.toasts, [['Salvato', '']]);
  }
  // An empty field changes nothing and shows the stored value again.
  w.state.config.reminderFee2 = 12.35;
  termsBlock(w);
  const seen = spyTerms(w);
  const fee = w.document.getElementById('pref-reminderFee2');
  fee.value = '';
  w.onChangeReminderFee('', fee, 2);
  seen.restore();
  assert.equal(w.state.config.reminderFee2, 12.35);
  assert.equal(fee.value, '12.35');
  assert.equal(seen.saves, 0);
});

test('terms: letter texts store trimmed, refresh the preview and the reset buttons in place', async () => {
  const w = await started();
  w.state.config.invoicePrefix = 'RE';
  w.state.config.reminderFee2 = 25;
  w.state.config.reminderDays2 = 14;
  const host = termsBlock(w);
  const reset = host.querySelector('#pref-reminderText2-reset');
  assert.equal(reset.disabled, true, 'nothing to reset while the standard text is used');
  // The standard previews: the first client greeted on level 1; level 2
  // with its days and its fee.
  assert.match(host.querySelector('#pref-reminderPreview1').textContent, /^Gentile Anna Bernasconi,/);
  const std = host.querySelector('#pref-reminderPreview2').textContent;
  assert.match(std, /entro 14 giorni dalla presente\. Le addebitiamo una tassa amministrativa\.$/);

  const seen = spyTerms(w);
  w.onChangeReminderText('  Caro {name}, fattura {invoice}: <b>{total}</b>\nGrazie  ', 2);
  assert.equal(w.state.config.reminderText2, 'Caro {name}, fattura {invoice}: <b>{total}</b>\nGrazie');
  const preview = host.querySelector('#pref-reminderPreview2');
  // The text escaped, its numbers each kept on one line.
  assert.match(preview.innerHTML.replace(/<span class="num-whole">([^<]*)<\/span>/g, '$1'), /^Caro Anna Bernasconi, fattura RE-2026-0001: &lt;b&gt;CHF 1.025\.00&lt;\/b&gt;<br>Grazie$/);
  assert.deepEqual(Array.from(preview.querySelectorAll('.num-whole'), (el) => el.textContent), ['RE-2026-0001:', 'CHF 1’025.00']);
  assert.equal(reset.disabled, false);
  w.onChangeReminderClosing('  Saluti  ');
  assert.equal(w.state.config.reminderClosing, 'Saluti');
  assert.equal(host.querySelector('#pref-reminderClosing-reset').disabled, false);
  assert.equal(seen.toasts.length, 2);

  // Reset: empty text, empty area, no toast, still no render.
  w.resetReminderText(2);
  w.resetReminderClosing();
  seen.restore();
  assert.equal(w.state.config.reminderText2, '');
  assert.equal(w.state.config.reminderClosing, '');
  assert.equal(host.querySelector('#pref-reminderText2').value, '');
  assert.equal(reset.disabled, true);
  assert.equal(host.querySelector('#pref-reminderClosing-reset').disabled, true);
  assert.match(preview.textContent, /^Nonostante il nostro precedente sollecito/);
  assert.equal(seen.toasts.length, 2);
  assert.equal(seen.saves, 4);
  assert.equal(seen.renders, 0);
});

test('terms: the preview without clients names the company, and a read-only device changes nothing', async () => {
  const w = await started();
  w.state.clients = [];
  w.state.config.name = 'Studio <Rossi>';
  assert.match(w.reminderPreviewText(1), /^Gentile Studio <Rossi>,/);
  assert.match(termsBlock(w).querySelector('#pref-reminderPreview1').innerHTML, /Gentile Studio &lt;Rossi&gt;,/);

  w.Tarnel.Sync = { isEnabled: () => true, isPrimary: () => false };
  try {
    const seen = spyTerms(w);
    const input = w.document.getElementById('pref-reminderFee1');
    input.value = '99';
    w.onChangeReminderFee('99', input, 1);
    w.onChangeReminderText('Nuovo', 1);
    w.resetReminderClosing();
    seen.restore();
    assert.equal(w.state.config.reminderFee1, undefined);
    assert.equal(w.state.config.reminderText1, undefined);
    assert.equal(input.value, '0', 'the field shows the stored fee again');
    assert.equal(seen.saves, 0);
    assert.equal(seen.toasts.length, 3);
    assert.ok(seen.toasts.every(([, kind]) => kind === 'err'));
  } finally {
    delete w.Tarnel.Sync;
  }
});
