// Payment reminders: the settings with their defaults, the level and due
// rules, and issuing and deleting the reminders of an invoice. A reminder is
// frozen inside its invoice when it is issued (level, dates, days, fee,
// totals, the amount received by then and the texts of that day): later
// edits of the invoice or of the settings never change a letter the client
// has already received. Records issued before the received amount was kept
// read as having received nothing.

import { isCalendarDate, round2 } from '../base/primitives.js';
import { addDays, fmtDate, fmtDateNumeric, fmtMoney, todayISO, uid2 } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { goto, render } from '../shell/render.js';
import { overdueInstallments, paymentPlanCounts } from '../money/payment-plan.js';
import { calcInvoice } from '../money/totals.js';
import { invoiceSettlement, paymentBook, settlementDue } from '../money/settlement.js';
import { printReminder } from '../documents/print-actions.js';

const _REM_FEE_DEFAULTS = Object.freeze([0, 30, 50]);
const _REM_DAY_MS = 86400000;

// Whole days between `min` (1 when not given) and 365. Absent, null, empty
// text, booleans and lists give the default; so does anything that is no
// finite number once rounded.
export function clampDays(value, fallback, min) {
  const low = min === undefined || min === null ? 1 : min;
  if (value === undefined || value === null || value === '' || typeof value === 'boolean' || Array.isArray(value)) {
    return fallback;
  }
  const n = Math.round(Number(value));
  if (!Number.isFinite(n)) return fallback;
  return Math.min(365, Math.max(low, n));
}

export function _remLevel(level) {
  const n = Number(level);
  return n === 2 || n === 3 ? n : 1;
}

export function _remConfig() {
  return (state && state.config) || {};
}

export function reminderDaysFor(level) {
  return clampDays(_remConfig()['reminderDays' + _remLevel(level)], 10);
}

// The configured fee of a level; absent, null or unreadable settings give
// the level's default (empty text counts as 0).
export function reminderFeeFor(level) {
  const l = _remLevel(level);
  const v = _remConfig()['reminderFee' + l];
  if (v !== undefined && v !== null && typeof v !== 'boolean' && !Array.isArray(v)) {
    const n = Number(v);
    if (Number.isFinite(n)) return n;
  }
  return _REM_FEE_DEFAULTS[l - 1];
}

export function reminderTplFor(level) {
  const v = _remConfig()['reminderText' + _remLevel(level)];
  return typeof v === 'string' ? v.trim() : '';
}

export function reminderDaysOf(rem) {
  const d = rem ? Number(rem.days) : NaN;
  return rem && rem.days !== null && rem.days !== '' && Number.isFinite(d) ? d : 10;
}

// The company's currency: the one the fees are set in.
export function _remCompanyCurrency() {
  const c = _remConfig().currency;
  return (typeof c === 'string' && c.trim().toUpperCase()) || 'CHF';
}

// The fee a reminder of `level` charges on the invoice. A fee is only ever
// charged in the currency it was set in: a document in another currency
// gets none.
export function reminderFeeForInvoice(inv, level) {
  const own = inv && typeof inv.currency === 'string' ? inv.currency.trim().toUpperCase() : '';
  if (own !== '' && own !== _remCompanyCurrency()) return 0;
  return reminderFeeFor(level);
}

// The amounts a reminder of `level` would ask for today: the invoice total,
// what the invoice has received so far (a part payment, paid instalments),
// the fee, and the total due: what is still open plus the fee.
export function reminderTotal(inv, level) {
  const totals = calcInvoice(inv, state.config);
  const invoiceTotal = round2(Number(totals.total) || 0);
  const s = _remSettlement(inv, totals);
  const received = round2(s.received + s.credited);
  const open = round2(Number(settlementDue(s)) || 0);
  const fee = reminderFeeForInvoice(inv, level);
  return { invoiceTotal, received, fee, total: round2(open + fee) };
}

// What the invoice has received and still owes.
function _remSettlement(inv, totals) {
  return invoiceSettlement(inv, paymentBook(state.invoices, state.config), undefined, totals);
}

// Nothing is owed on it any more: marked paid, or covered by what came in.
export function _remSettled(inv) {
  return !!inv && (inv.status === 'paid' || _remSettlement(inv).settled);
}

function _remHighestLevel(inv) {
  let level = 0;
  for (const r of Array.isArray(inv && inv.reminders) ? inv.reminders : []) {
    const l = Number(r && r.level);
    if (Number.isFinite(l) && l > level) level = l;
  }
  return level;
}

// The level of the next reminder, 0 when none may follow. It follows the
// highest level issued, not the count: a deleted level is not issued again.
export function nextReminderLevel(inv) {
  if (!inv || inv.kind === 'credit_note') return 0;
  const highest = _remHighestLevel(inv);
  return highest >= 3 ? 0 : highest + 1;
}

// Local midnight of a date text, or null.
function _remMidnight(iso) {
  if (typeof iso !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso.trim());
  if (!m || !isCalendarDate(m[0])) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
}

// Whole days from `from` to today, both taken at local midnight; rounded,
// so that a day of a daylight-saving change counts as one. null when `from`
// does not parse.
function _remDaysSince(from) {
  const start = _remMidnight(from);
  const today = _remMidnight(todayISO());
  if (start === null || today === null) return null;
  return Math.round((today - start) / _REM_DAY_MS);
}

// Whole days since the invoice fell due (negative while not yet due), or
// null. With a payment plan, from the oldest unpaid instalment already past:
// a client who pays the instalments on time is never overdue.
export function daysSinceDue(inv) {
  if (!inv || inv.kind === 'credit_note') return null;
  if (paymentPlanCounts(inv)) {
    const late = overdueInstallments(inv, todayISO())
      .map((i) => inv.paymentSchedule.installments[i].date)
      .sort();
    return late.length ? _remDaysSince(late[0]) : null;
  }
  return _remDaysSince(inv.dueDate);
}

export function invoiceDaysOverdue(inv) {
  if (!inv || _remSettled(inv)) return 0;
  const d = daysSinceDue(inv);
  return d === null ? 0 : Math.max(0, d);
}

// The first day a reminder may be issued: the day after the invoice fell
// due, since it may be paid until the end of its due date; with a payment
// plan, the day after its oldest unpaid instalment. null when it has no
// date to fall due by.
export function reminderPossibleFrom(inv) {
  if (!inv || inv.kind === 'credit_note') return null;
  let due = inv.dueDate;
  if (paymentPlanCounts(inv)) {
    due = inv.paymentSchedule.installments
      .filter((i) => i && !i.paid && _remMidnight(i.date) !== null)
      .map((i) => i.date.trim())
      .sort()[0];
  }
  return _remMidnight(due) === null ? null : addDays(due.trim(), 1);
}

// Whether a reminder (of any level) may be issued today: only for an
// invoice that still owes something and is past its due date.
export function reminderCanIssue(inv) {
  if (!inv || inv.isTemplate || nextReminderLevel(inv) === 0 || _remSettled(inv)) return false;
  const from = reminderPossibleFrom(inv);
  return from !== null && todayISO() >= from;
}

// What the reminder action says while the invoice is not yet past due.
export function reminderWaitText(inv) {
  const from = reminderPossibleFrom(inv);
  return from === null ? t('rem.needs_due_date') : t('rem.possible_from', { date: fmtDateNumeric(from) });
}

export function remOverdueLabel(n) {
  return t(n === 1 ? 'rem.overdue_days_one' : 'rem.overdue_days', { n: String(n) });
}

export function remDaysWord(n) {
  return t(n === 1 ? 'rem.day_one' : 'client.days');
}

function _remSortedByDate(inv) {
  const list = Array.isArray(inv.reminders) ? inv.reminders.filter((r) => r && typeof r === 'object') : [];
  return list.slice().sort((a, b) => String(a.date || '').localeCompare(String(b.date || '')));
}

// Whether the list should suggest a reminder for the invoice now.
export function reminderIsDue(inv) {
  if (!reminderCanIssue(inv)) return false;
  const cfg = _remConfig();
  const sorted = _remSortedByDate(inv);
  if (sorted.length === 0) {
    // Never before the day after the due date, even with a threshold of 0.
    const days = daysSinceDue(inv);
    return days !== null && days >= clampDays(cfg.reminderAfterDueDays, 5, 0);
  }
  const since = _remDaysSince(sorted[sorted.length - 1].date);
  return since !== null && since >= clampDays(cfg.reminderIntervalDays, 10, 0);
}

// Creates the next reminder of the invoice and appends it; the record, or
// null when none may be issued: not for an invoice settled or not yet past
// due, whichever way it is asked for. No save and no message.
export function _emitReminder(inv) {
  if (!reminderCanIssue(inv)) return null;
  const level = Math.min(3, _remHighestLevel(inv) + 1);
  const amounts = reminderTotal(inv, level);
  const days = reminderDaysFor(level);
  const body = reminderTplFor(level);
  const closingRaw = _remConfig().reminderClosing;
  const closing = typeof closingRaw === 'string' ? closingRaw.trim() : '';
  const today = todayISO();
  // The reminder never asks for payment earlier than the invoice itself.
  const granted = addDays(today, days);
  const invoiceDue = _remMidnight(inv.dueDate) === null ? '' : inv.dueDate.trim();
  const rem = {
    id: uid2(),
    level,
    date: today,
    days,
    bodyTpl: body || null,
    closingTpl: closing || null,
    dueDate: invoiceDue > granted ? invoiceDue : granted,
    fee: amounts.fee,
    origTotal: amounts.invoiceTotal,
    received: amounts.received,
    total: amounts.total,
    createdAt: new Date().toISOString(),
  };
  inv.reminders = (Array.isArray(inv.reminders) ? inv.reminders : []).concat([rem]);
  return rem;
}

export function _remFindInvoice(id) {
  return (Array.isArray(state.invoices) ? state.invoices : []).find((i) => i && i.id === id) || null;
}

export function reminderLevelLabel(level) {
  return t(['rem.level1', 'rem.level2', 'rem.level3'][_remLevel(level) - 1]);
}

// The heading of a letter: the payment reminder, and on the last level,
// which announces debt enforcement, the formal heading of a final notice.
export function reminderSubject(level) {
  return t(_remLevel(level) === 3 ? 'rem.subject_l3' : 'rem.subject_pre');
}

export function createReminder(invId) {
  const inv = _remFindInvoice(invId);
  if (!inv) return;
  const rem = _emitReminder(inv);
  if (!rem) return;
  Promise.resolve(saveState()).catch((e) => console.error('Save after the reminder failed', e));
  render();
  askConfirm({
    title: t('rem.created'),
    message: t('rem.created_body', {
      level: reminderLevelLabel(rem.level),
      total: fmtMoney(rem.total, inv.currency || _remConfig().currency),
      due: fmtDate(rem.dueDate),
    }),
    confirmLabel: t('rem.print'),
    cancelLabel: t('rem.later'),
    onConfirm: () => printReminder(inv.id, rem.id),
  });
}

// One reminder for each selected invoice that can take one; paid ones are
// skipped. The selection stays for the batch export that usually follows.
export function createRemindersForSelected() {
  const ids = Array.isArray(state.selectedIds) ? state.selectedIds : [];
  if (ids.length === 0) return;
  const issued = [];
  for (const id of ids) {
    const inv = (state.invoices || []).find((i) => i && String(i.id) === String(id));
    if (!inv || _remSettled(inv)) continue;
    const rem = _emitReminder(inv);
    if (rem) issued.push(rem);
  }
  if (issued.length === 0) {
    toast(t('rem.none_created'), 'err');
    return;
  }
  Promise.resolve(saveState()).catch((e) => console.error('Save after the reminders failed', e));
  toast(issued.length === 1 ? t('rem.created') : t('rem.created_many', { n: String(issued.length) }));
  render();
}

export function openReminder(invId, remId) {
  state.currentInvoiceId = invId;
  state.currentReminderId = remId;
  goto('reminder-detail');
}

export function deleteReminder(invId, remId) {
  askConfirm({
    title: t('rem.delete_confirm'),
    message: t('rem.delete_confirm'),
    confirmLabel: t('common.delete'),
    danger: true,
    onConfirm: () => {
      const inv = _remFindInvoice(invId);
      if (inv) {
        inv.reminders = (Array.isArray(inv.reminders) ? inv.reminders : []).filter((r) => !(r && r.id === remId));
        Promise.resolve(saveState()).catch((e) => console.error('Save after deleting the reminder failed', e));
      }
      state.currentReminderId = null;
      state.currentInvoiceId = invId;
      state.view = 'invoice-detail';
      toast(t('toast.reminder_deleted'));
      render();
    },
  });
}
