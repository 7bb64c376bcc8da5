// The reminders block of the invoice detail and the reminder screen.

import { attr, escapeHtml, escapeKeepingNumbers, fmtDate, fmtDateNumeric, fmtMoney } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { t } from '../shell/i18n.js';
import { shell } from '../shell/render.js';
import { formatQRAmount, invoiceUsesQRBill, transferIban } from '../qrbill/payload.js';
import { formatIBAN } from '../qrbill/references.js';
import { _docLogoImg, _docLogoSrc } from '../documents/appearance.js';
import { _docAccent, _docJoin } from '../documents/print-invoice.js';
import {
  _remCurrency,
  _remFee,
  _remIssuerLine,
  _remLegalBox,
  _remLines,
  _remOrigTotal,
  _remReceived,
  _remText,
  reminderBodyText,
  reminderClosingText,
  renderPrintReminder,
} from './reminder-letter.js';
import { reminderAmountDue } from '../documents/qr-slip.js';
import {
  _remConfig,
  _remFindInvoice,
  invoiceDaysOverdue,
  nextReminderLevel,
  remDaysWord,
  remOverdueLabel,
  reminderDaysFor,
  reminderDaysOf,
  reminderCanIssue,
  reminderFeeForInvoice,
  reminderIsDue,
  reminderLevelLabel,
  reminderSubject,
  reminderWaitText,
  _remSettled,
} from './reminder-rules.js';
import { invoiceClient } from '../core/invoice-client.js';

function _remByLevel(inv) {
  const list = Array.isArray(inv.reminders) ? inv.reminders.filter((r) => r && typeof r === 'object') : [];
  return list.slice().sort((a, b) => (Number(a.level) || 0) - (Number(b.level) || 0) || String(a.date || '').localeCompare(String(b.date || '')));
}

// The reminders block of the invoice detail: the history, then the next
// step. Nothing for a paid invoice without reminders.
export function _renderReminderPanelBody(inv) {
  const list = _remByLevel(inv);
  const settled = _remSettled(inv);
  if (settled && list.length === 0) return '';
  const cur = _remCurrency(inv);
  const due = reminderIsDue(inv);
  const rows = list
    .map((r) => {
      const fee = _remFee(r);
      return (
        `<button type="button" class="rem-row" data-testid="rem-row" onclick="openReminder(${jsArg(inv.id)}, ${jsArg(r.id)})">` +
        `<span class="rem-row-main"><strong>${escapeHtml(reminderLevelLabel(r.level))}</strong> · ${escapeHtml(fmtDate(r.date))}` +
        `<span class="rem-row-sub">${escapeHtml(t('rem.new_due'))} ${escapeHtml(fmtDate(r.dueDate))} · ${escapeHtml(t('rem.days_granted'))} ${escapeHtml(String(reminderDaysOf(r)))}</span></span>` +
        `<span class="rem-row-amounts"><span class="rem-row-fee">${fee > 0 ? escapeHtml('+ ' + fmtMoney(fee, cur)) : '—'}</span>` +
        `<span class="rem-row-total tabular">${escapeHtml(fmtMoney(reminderAmountDue(inv, r), cur))}</span></span></button>`
      );
    })
    .join('');
  const next = nextReminderLevel(inv);
  let action;
  if (next === 0) {
    action = `<p class="rem-next-note">${escapeHtml(t('rem.max_reached'))}</p>`;
  } else if (settled) {
    action = `<p class="rem-next-note">${escapeHtml(t('rem.paid_no_reminder'))}</p>`;
  } else {
    const days = reminderDaysFor(next);
    const fee = reminderFeeForInvoice(inv, next);
    const overdue = invoiceDaysOverdue(inv);
    const facts = [reminderLevelLabel(next), days + ' ' + remDaysWord(days)];
    if (fee > 0) facts.push(t('rem.fee') + ' ' + fmtMoney(fee, cur));
    if (overdue > 0) facts.push(remOverdueLabel(overdue));
    const label = escapeHtml(t('rem.gen_next', { level: reminderLevelLabel(next) }));
    action = `<p class="rem-next-note">${escapeKeepingNumbers(facts.join(' · '))}</p>`;
    if (reminderCanIssue(inv)) {
      action += `<button type="button" class="btn btn-ink rem-gen-next" onclick="createReminder(${jsArg(inv.id)})">${label}</button>`;
    } else {
      // Not yet past due: the action stays in view and says from when.
      const wait = reminderWaitText(inv);
      action +=
        `<button type="button" class="btn btn-ink rem-gen-next" disabled title="${attr(wait)}" aria-describedby="rem-wait">${label}</button>` +
        `<p class="rem-next-note rem-wait" id="rem-wait" data-testid="rem-wait">${escapeKeepingNumbers(wait)}</p>`;
    }
  }
  return (
    `<section class="card det-card rem-panel no-print" data-testid="rem-panel"><h2 class="det-card-title font-serif">${escapeHtml(t('rem.history'))}</h2>` +
    (due ? `<p class="rem-suggest">${escapeHtml(t('rem.suggest_now'))}</p>` : '') +
    (rows ? `<div class="rem-rows">${rows}</div>` : `<p class="inv-help">${escapeHtml(t('rem.none_yet'))}</p>`) +
    `<div class="rem-next">${action}</div></section>`
  );
}

export function _remCurrent() {
  const inv = _remFindInvoice(state.currentInvoiceId);
  const rem = inv && Array.isArray(inv.reminders) ? inv.reminders.find((r) => r && r.id === state.currentReminderId) : null;
  return { inv, rem: rem || null };
}

// The letter as the screen shows it, in the interface language.
function _remScreenLetter(inv, client, rem, totalDue) {
  const cfg = _remConfig();
  const cur = _remCurrency(inv);
  const accent = _docAccent(cfg);
  const logo = _docLogoImg(_docLogoSrc(cfg), 18, 50, 'rem-screen-logo');
  const c = client || {};
  const fee = _remFee(rem);
  const received = _remReceived(rem);
  const line = (label, value, cls) => `<tr${cls ? ` class="${cls}"` : ''}><td>${escapeHtml(label)}</td><td class="tabular">${value}</td></tr>`;
  return (
    '<section class="card rem-letter" data-testid="rem-letter">' +
    '<div class="rem-letter-head"><div>' +
    logo +
    `<div class="rem-letter-company font-serif" style="color:${accent}">${escapeHtml(_remText(cfg.name))}</div>` +
    (cfg.slogan ? `<div class="rem-letter-slogan">${escapeHtml(cfg.slogan)}</div>` : '') +
    `<div>${escapeHtml(_remIssuerLine(cfg))}</div></div>` +
    `<div class="rem-letter-meta"><div class="rem-letter-level">${escapeHtml(reminderLevelLabel(rem.level))}</div>` +
    `<div>${escapeHtml(t('invoice.number'))} ${escapeHtml(_remText(inv.number))}</div>` +
    `<div>${escapeHtml(t('invoice.date'))} ${escapeHtml(fmtDateNumeric(rem.date))}</div>` +
    `<div>${escapeHtml(t('rem.new_due'))} ${escapeHtml(fmtDateNumeric(rem.dueDate))}</div></div></div>` +
    `<div class="rem-letter-client"><div class="lbl">${escapeHtml(t('invoice.bill_to'))}</div><strong>${escapeHtml(_remText(c.name))}</strong>` +
    `<div>${[_docJoin(c.street, c.number), _docJoin(c.zip, c.city)]
      .filter((x) => x)
      .map(escapeHtml)
      .join('<br>')}</div></div>` +
    `<div class="rem-letter-body" data-testid="rem-body">${_remLines(reminderBodyText(inv, client, rem))}</div>` +
    '<table class="rem-letter-table"><tbody>' +
    line(t('rem.original_invoice'), escapeHtml(_remText(inv.number) + ' · ' + fmtDateNumeric(inv.date))) +
    line(t('rem.original_due'), escapeHtml(fmtDateNumeric(inv.dueDate))) +
    line(t('rem.original_amount'), escapeHtml(fmtMoney(_remOrigTotal(inv, rem), cur))) +
    (received > 0 ? line(t('rem.received_amount'), escapeHtml('\u2212' + fmtMoney(received, cur))) : '') +
    (fee > 0 ? line(t('rem.fee_amount'), escapeHtml(fmtMoney(fee, cur))) : '') +
    `<tr class="rem-letter-total"><td>${escapeHtml(t('rem.total_due'))}</td><td class="tabular" style="color:${accent}">${escapeHtml(fmtMoney(totalDue, cur))}</td></tr>` +
    '</tbody></table>' +
    `<div class="rem-letter-closing">${_remLines(reminderClosingText(inv, client, rem))}</div>` +
    (Number(rem.level) === 3 ? _remLegalBox() : '') +
    '</section>'
  );
}

// The payment card names the account as the letter does: with a QR-bill
// the one that collects, else only an account that takes a plain transfer;
// without either there is nothing to pay to and no card.
function _remPaymentCard(inv, totalDue) {
  const cfg = _remConfig();
  const usesQR = invoiceUsesQRBill(inv, cfg);
  const iban = transferIban(cfg, inv);
  if (!usesQR && !iban) return '';
  return (
    '<section class="card det-card rem-pay">' +
    (usesQR ? '<div id="qr-rem-screen" class="rem-qr-screen"></div>' : '') +
    `<div class="lbl">${escapeHtml(t(usesQR ? 'invoice.payment_qrbill' : 'invoice.payment_bank'))}</div>` +
    `<div class="rem-pay-amount font-serif tabular">${escapeHtml(_remCurrency(inv) + ' ' + formatQRAmount(totalDue))}</div>` +
    `<div class="font-mono">${escapeHtml(formatIBAN(iban))}</div>` +
    `<div>${escapeHtml(_remText(cfg.name))}</div></section>`
  );
}

export function renderReminderDetail() {
  const { inv, rem } = _remCurrent();
  if (!inv || !rem) return shell('');
  const client = invoiceClient(inv);
  const totalDue = reminderAmountDue(inv, rem);
  const invId = jsArg(inv.id);
  const remId = jsArg(rem.id);
  const siblings = _remByLevel(inv)
    .map(
      (r) =>
        `<button type="button" class="btn ${r.id === rem.id ? 'btn-ink' : 'btn-ghost'} rem-sibling"` +
        ` onclick="openReminder(${invId}, ${jsArg(r.id)})">${escapeHtml(reminderLevelLabel(r.level))}</button>`,
    )
    .join('');
  const cfg = _remConfig();
  const printCopy = `<div class="print-page">${renderPrintReminder(inv, client, rem, totalDue, null, cfg.brandColor || '#0e0e0c')}</div>`;
  return shell(`<div class="screen-page rem-page fade-up" data-testid="rem-detail">
<div class="det-actions no-print"><button type="button" class="btn btn-ghost" onclick="openInvoice(${invId})">← ${escapeHtml(t('common.back'))}</button>
<div class="det-actions-right"><button type="button" class="btn btn-ghost det-menu-red" onclick="deleteReminder(${invId}, ${remId})">${escapeHtml(t('common.delete'))}</button>
<button type="button" class="btn btn-ink" data-testid="rem-print" onclick="printReminder(${invId}, ${remId})">${lucide('printer', 14)} ${escapeHtml(t('rem.print'))}</button></div></div>
<div class="rem-heading no-print"><div class="lbl">${escapeHtml(reminderLevelLabel(rem.level))}</div><h1 class="font-serif">${escapeHtml(reminderSubject(rem.level))}</h1>
<div class="det-dates"><button type="button" class="inv-link" onclick="openInvoice(${invId})">${escapeHtml(t('invoice.number'))} ${escapeHtml(_remText(inv.number))}</button> · ${escapeHtml(fmtDate(rem.date))} · ${escapeHtml(t('rem.days_granted'))} ${escapeHtml(String(reminderDaysOf(rem)))}</div></div>
<div class="rem-siblings no-print">${siblings}<button type="button" class="btn btn-ghost" onclick="openInvoice(${invId})">${escapeHtml(t('rem.open_invoice'))}</button></div>
<div class="det-grid no-print"><div class="det-main">${_remScreenLetter(inv, client, rem, totalDue)}</div>
<div class="det-side">${_remPaymentCard(inv, totalDue)}</div></div></div>${printCopy}`);
}
