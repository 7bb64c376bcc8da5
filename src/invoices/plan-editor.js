// The payment plan on screen: its block in the invoice form with the draft
// actions, and the tracker on the detail screen where instalments are
// ticked off by hand.

import { addMonths, attr, escapeHtml, fmtDate, fmtMoney, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { dateFieldHtml } from '../shell/validators.js';
import { _draftCurrency, _markDraftDirty } from './drafts.js';
import { _invDateLocked } from './closed-period.js';
import { localDateTimeISO } from '../money/local-time.js';
import {
  distributeInstallments,
  installmentInterest,
  installmentsBalanced,
  installmentsSum,
  paymentPlanCounts,
  scheduleInterestTotal,
} from '../money/payment-plan.js';
import { roundCentsNoEps } from '../money/cents.js';
import { calcInvoice } from '../money/totals.js';
import { _accLockConfirm } from '../books/journal.js';

const _PLAN_GREEN = '#1f7a3a';
const _PLAN_INTERVALS = Object.freeze({
  monthly: 'inst.interval_monthly',
  biweekly: 'inst.interval_biweekly',
  weekly: 'inst.interval_weekly',
  custom: 'inst.interval_custom',
});

function _ensureSchedule() {
  const d = state.draftInvoice;
  if (!d) return null;
  if (!d.paymentSchedule || typeof d.paymentSchedule !== 'object') {
    d.paymentSchedule = {
      enabled: false,
      count: 2,
      firstDate: d.dueDate || todayISO(),
      interval: 'monthly',
      installments: [],
    };
  }
  if (!Array.isArray(d.paymentSchedule.installments)) d.paymentSchedule.installments = [];
  return d.paymentSchedule;
}

export function toggleInstallments(checked) {
  const ps = _ensureSchedule();
  if (!ps) return;
  const wasOn = ps.enabled === true;
  ps.enabled = !!checked;
  if (ps.enabled && ps.installments.length === 0) {
    ps.installments = distributeInstallments(calcInvoice(state.draftInvoice, state.config).total, ps.count || 2, ps.firstDate, ps.interval || 'monthly');
  }
  _markDraftDirty();
  if (ps.enabled && !wasOn) {
    // askConfirm draws the form with the notice above it.
    askConfirm({
      title: t('inst.camt_notice_title'),
      message: t('inst.camt_notice_body'),
      confirmLabel: t('common.understood'),
      cancelLabel: null,
    });
    return;
  }
  render();
}

export function updateInstallmentsMeta(field, value) {
  const ps = _ensureSchedule();
  if (!ps) return;
  if (field === 'count') {
    const n = Math.trunc(Number(value));
    ps.count = Number.isFinite(n) ? Math.min(24, Math.max(1, n)) : 1;
  } else if (field === 'firstDate') {
    ps.firstDate = value === null || value === undefined ? '' : String(value);
  } else if (field === 'interval') {
    ps.interval = value ? String(value) : 'monthly';
  } else if (field === 'interestRate') {
    let r = Number(value);
    if (!Number.isFinite(r) || r < 0) r = 0;
    if (r > 10) {
      r = 10;
      toast(t('inst.interest_capped'), 'err');
    }
    ps.interestRate = Math.round(r * 100) / 100;
  } else {
    return;
  }
  _markDraftDirty();
  if (field === 'interestRate') render();
}

export function distributeInstallmentsAction() {
  const ps = _ensureSchedule();
  if (!ps) return;
  ps.installments = distributeInstallments(
    calcInvoice(state.draftInvoice, state.config).total,
    ps.count || 2,
    ps.firstDate || todayISO(),
    ps.interval || 'monthly',
  );
  _markDraftDirty();
  render();
}

export function addInstallmentRow() {
  const ps = _ensureSchedule();
  if (!ps) return;
  const last = ps.installments[ps.installments.length - 1];
  const date = last && last.date ? addMonths(last.date, 1) : ps.firstDate || todayISO();
  ps.installments.push({ date, amount: 0, label: '', paid: false });
  _markDraftDirty();
  render();
}

export function removeInstallmentRow(i) {
  const ps = _ensureSchedule();
  if (!ps || !ps.installments[i]) return;
  ps.installments.splice(i, 1);
  _markDraftDirty();
  render();
}

export function updateInstallment(i, field, value) {
  const ps = _ensureSchedule();
  const inst = ps ? ps.installments[i] : null;
  if (!inst) return;
  if (field === 'amount') {
    const a = Number(value);
    inst.amount = Number.isFinite(a) && String(value).trim() !== '' ? a : 0;
  } else if (field === 'date' || field === 'label') {
    inst[field] = value === null || value === undefined ? '' : String(value);
  } else {
    return;
  }
  _markDraftDirty();
}

// ---- ticking instalments off on a saved invoice

export function toggleInstallmentPaid(invId, idx) {
  const inv = (state.invoices || []).find((i) => i && i.id === invId);
  const ps = inv && inv.paymentSchedule;
  const list = ps && Array.isArray(ps.installments) ? ps.installments : null;
  const inst = list ? list[idx] : null;
  if (!inst) return;
  // Un-ticking reopens an invoice that the instalments marked paid; a
  // payment dated in the closed period is reopened only when the user says
  // so, as with every other reopening.
  const allPaidAfter = list.every((x) => (x === inst ? !inst.paid : x && x.paid));
  const reopens = !allPaidAfter && inv.status === 'paid' && inv.paidVia === 'installments';
  // A tick is a receipt of today, an un-tick takes back the receipt of the
  // day it was ticked: either in the closed period asks first.
  const receiptDay = inst.paid ? inst.paidAt : localDateTimeISO();
  if (_invDateLocked(receiptDay) || (reopens && _invDateLocked(inv.paidAt))) {
    _accLockConfirm(() => _toggleInstallmentNow(inv, list, inst));
    return;
  }
  _toggleInstallmentNow(inv, list, inst);
}

function _toggleInstallmentNow(inv, list, inst) {
  inst.paid = !inst.paid;
  inst.paidAt = inst.paid ? localDateTimeISO() : null;
  const allPaid = list.every((x) => x && x.paid);
  let flipped = false;
  if (allPaid && inv.status !== 'paid') {
    inv.status = 'paid';
    inv.paidAt = inst.paidAt;
    inv.paidVia = 'installments';
    flipped = true;
  } else if (!allPaid && inv.status === 'paid' && inv.paidVia === 'installments') {
    // Only the automatic flip is undone; a manual or bank payment stays.
    inv.status = 'open';
    inv.paidAt = null;
    inv.paidVia = null;
  }
  saveState();
  render();
  if (flipped) toast(t('inst.all_paid_toast'), 'ok');
}

// ---- markup

function _planLabel(inst, i) {
  return inst && inst.label ? inst.label : t('inst.label_rate_n', { n: i + 1 });
}

function _planInterestLines(inv, ps, total, cur) {
  const rate = Number(ps.interestRate);
  if (!(rate > 0)) return '';
  const interest = scheduleInterestTotal(inv, ps);
  return (
    `<p class="plan-interest">${escapeHtml(t('inst.interest_line', { rate: String(rate), amount: fmtMoney(interest, cur) }))}` +
    ` · ${escapeHtml(t('inst.total_with_interest', { total: fmtMoney(roundCentsNoEps(total + interest), cur) }))}</p>`
  );
}

function _planSumCheck(ps, total, cur) {
  const sum = installmentsSum(ps.installments);
  if (installmentsBalanced(ps.installments, total)) {
    return `<p class="plan-sum" style="color:${_PLAN_GREEN}">✓ ${escapeHtml(t('inst.sum_match'))}</p>`;
  }
  return `<p class="plan-sum plan-sum-off">⚠ ${escapeHtml(t('inst.sum_mismatch', { sum: fmtMoney(sum, cur), total: fmtMoney(total, cur) }))}</p>`;
}

// The plan block of the invoice form.
export function renderPaymentPlanBlock(d) {
  const ps = d.paymentSchedule && typeof d.paymentSchedule === 'object' ? d.paymentSchedule : null;
  const on = !!(ps && ps.enabled === true);
  let body = '';
  if (on) {
    const cur = _draftCurrency(d);
    const total = calcInvoice(d, state.config).total;
    const list = Array.isArray(ps.installments) ? ps.installments : [];
    const interval = ps.interval || 'monthly';
    const intervals = Object.entries(_PLAN_INTERVALS)
      .map(([v, key]) => `<option value="${v}"${v === interval ? ' selected' : ''}>${escapeHtml(t(key))}</option>`)
      .join('');
    const rate = Number(ps.interestRate);
    const rows = list
      .map(
        (inst, i) => `<tr>
<td class="plan-n font-mono">${i + 1}</td>
<td>${dateFieldHtml({ value: inst.date, onDate: `updateInstallment(${i}, 'date', v)` })}</td>
<td><input type="number" step="0.01" min="0" class="tabular" value="${attr(String(inst.amount ?? ''))}" oninput="updateInstallment(${i}, 'amount', this.value)"></td>
<td><input value="${attr(inst.label || '')}" placeholder="${attr(t('inst.label_rate_n', { n: i + 1 }))}" oninput="updateInstallment(${i}, 'label', this.value)"></td>
<td><button type="button" class="inv-rm" title="${attr(t('inst.remove_row'))}" aria-label="${attr(t('inst.remove_row'))}" onclick="removeInstallmentRow(${i})">${lucide('x', 14)}</button></td>
</tr>`,
      )
      .join('');
    body = `<p class="plan-note">${escapeHtml(t('inst.camt_note'))}</p>
<div class="plan-meta">
<div class="inv-field"><label class="lbl" for="plan-count">${escapeHtml(t('inst.count'))}</label>
<input id="plan-count" type="number" min="2" max="24" value="${attr(String(ps.count || 2))}" oninput="updateInstallmentsMeta('count', this.value)"></div>
<div class="inv-field"><label class="lbl" for="plan-first">${escapeHtml(t('inst.first_date'))}</label>
${dateFieldHtml({ id: 'plan-first', value: ps.firstDate || d.dueDate || todayISO(), onDate: "updateInstallmentsMeta('firstDate', v)" })}</div>
<div class="inv-field"><label class="lbl" for="plan-interval">${escapeHtml(t('inst.interval'))}</label>
<select id="plan-interval" onchange="updateInstallmentsMeta('interval', this.value)">${intervals}</select></div>
<div class="inv-field"><label class="lbl" for="plan-rate">${escapeHtml(t('inst.interest_label'))}</label>
<input id="plan-rate" type="number" min="0" max="10" step="0.25" placeholder="0" value="${attr(rate > 0 ? String(rate) : '')}" onchange="updateInstallmentsMeta('interestRate', this.value)"></div>
<div class="plan-distribute"><button type="button" class="btn btn-ghost" onclick="distributeInstallmentsAction()">${escapeHtml(t('inst.distribute'))}</button></div>
</div>
${rate > 0 ? `<p class="inv-help">${escapeHtml(t('inst.interest_hint'))}</p>` : ''}
<table class="plan-table"><tbody>${rows}</tbody></table>
<button type="button" class="btn btn-ghost" onclick="addInstallmentRow()">+ ${escapeHtml(t('inst.add_row'))}</button>
${_planSumCheck(ps, total, cur)}
${_planInterestLines(d, ps, total, cur)}`;
  }
  return `<section class="card inv-card plan-card">
<label class="inv-switch"><input type="checkbox"${on ? ' checked' : ''} onchange="toggleInstallments(this.checked)"><span>${escapeHtml(t('inst.enable'))}</span></label>
<p class="inv-help">${escapeHtml(t('inst.enable_hint'))}</p>${body}</section>`;
}

// The tracker of the detail screen, for an invoice whose plan counts.
export function renderPaymentPlanTracker(inv) {
  if (!paymentPlanCounts(inv)) return '';
  const ps = inv.paymentSchedule;
  const list = ps.installments;
  const cur = inv.currency || (state.config && state.config.currency) || 'CHF';
  const rate = Number(ps.interestRate);
  const paidCount = list.filter((x) => x && x.paid).length;
  const paidSum = list.reduce((s, x) => s + (x && x.paid && Number.isFinite(Number(x.amount)) ? Number(x.amount) : 0), 0);
  const rows = list
    .map((inst, i) => {
      const interest = rate > 0 ? installmentInterest(inv, inst, rate) : 0;
      const btn = inst.paid
        ? `<button type="button" class="plan-tick plan-tick-on" title="${attr(t('inst.mark_unpaid'))}" onclick="toggleInstallmentPaid(${jsArg(inv.id)}, ${i})">✓ ${escapeHtml(t('inst.paid'))}</button>`
        : `<button type="button" class="plan-tick" title="${attr(t('inst.mark_paid'))}" onclick="toggleInstallmentPaid(${jsArg(inv.id)}, ${i})">${escapeHtml(t('inst.mark_paid'))}</button>`;
      return `<tr class="${inst.paid ? 'plan-row-paid' : ''}"><td class="plan-n font-mono">${i + 1}</td>
<td>${escapeHtml(fmtDate(inst.date))}</td><td>${escapeHtml(_planLabel(inst, i))}</td>
<td class="tabular plan-amt">${escapeHtml(fmtMoney(inst.amount, cur))}${interest > 0 ? `<div class="plan-int">+${escapeHtml(fmtMoney(interest, cur))}</div>` : ''}</td>
<td class="plan-btn-cell">${btn}</td></tr>`;
    })
    .join('');
  return `<section class="card det-card plan-tracker">
<div class="det-card-head"><h2 class="det-card-title font-serif">${escapeHtml(t('inst.tracking_title'))}</h2>
<span class="font-mono plan-progress">${escapeHtml(t('inst.progress', { paid: String(paidCount), total: String(list.length) }))}</span></div>
<p class="plan-paid-sum tabular">${escapeHtml(fmtMoney(paidSum, cur))} / ${escapeHtml(fmtMoney(installmentsSum(list), cur))}</p>
${_planInterestLines(inv, ps, calcInvoice(inv, state.config).total, cur)}
<table class="plan-table plan-track"><tbody>${rows}</tbody></table></section>`;
}
