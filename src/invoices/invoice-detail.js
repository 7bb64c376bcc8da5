// The detail screen of one saved document (view "invoice-detail"): its
// status and total, a preview of the document, the plan tracker, the
// payment data with the QR-bill, the ways to send it, and beneath it the
// printable A4 document. From here the user edits, prints, marks paid or
// open, copies and deletes.

import { _recordTombstone, attr, escapeHtml, escapeKeepingNumbers, fmtDate, fmtMoney, fmtMoneySigned, uid2 } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { I18N } from 'generated:i18n-tables';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { t } from '../shell/i18n.js';
import { confirmDialog, toast } from '../shell/modals.js';
import { render, shell } from '../shell/render.js';
import {
  billingIban,
  buildQRBillPayload,
  formatQRAmount,
  invoiceUsesQRBill,
  qrBillMessage,
  qrCheckErrorTexts,
  transferIban,
  validateQRBillPayloadAsync,
} from '../qrbill/payload.js';
import { renderQRSimple, renderQRWithSwissCross } from '../qrbill/qr-symbol.js';
import { detectBank, formatIBAN } from '../qrbill/references.js';
import { seal } from '../seal/record.js';
import { _invFindDoc, creditNotesOf, duplicateInvoice, invoiceUsesSeal, newCreditNote, toggleTemplate } from './drafts.js';
import { _invDocLink, creditedInvoiceOf } from './invoice-form.js';
import { _invDateLocked } from './closed-period.js';
import { localDateTimeISO } from '../money/local-time.js';
import { renderPaymentPlanTracker } from './plan-editor.js';
import { getInvoiceStatus, invoiceSettlement, markPaidByHand, reopenInvoice, settlementDue } from '../money/settlement.js';
import { invoiceAmountView, invoicesBook } from './amount-view.js';
import {
  calcInvoice,
  invoiceFallbackRate,
  invoiceHasCodes,
  invoiceHasLineDiscounts,
  lineCode,
  lineDiscountPct,
  lineNet,
  lineVatRate,
} from '../money/totals.js';
import { _docQty, renderPrintInvoice } from '../documents/print-invoice.js';
import { resolvePrintLang } from '../shell/print-lang.js';
import { _accLockConfirm } from '../books/journal.js';
import { findClient, invoiceClient } from '../core/invoice-client.js';
import { createReminder, invoiceDaysOverdue, remOverdueLabel, reminderCanIssue, reminderIsDue, reminderWaitText } from '../reminders/reminder-rules.js';
import { _renderReminderPanelBody } from '../reminders/reminder-screens.js';

const _DET_GREEN = '#1f7a3a';

export function openInvoice(id) {
  state.currentInvoiceId = id;
  state._moreMenu = null;
  state.view = 'invoice-detail';
  render();
}

function _detCurrency(inv) {
  return inv.currency || (state.config && state.config.currency) || 'CHF';
}

// The client of a document as it stands now, else as the document keeps it.
export function _detLiveClient(inv, snapshot) {
  return (inv.clientId && findClient(inv.clientId)) || snapshot || null;
}

// The status pill of a document, as the list draws it.
export function invoiceStatusPill(inv) {
  if (inv.kind === 'credit_note') return `<span class="pill pill-cn">● ${escapeHtml(t('cn.is_cn_badge'))}</span>`;
  const status = getInvoiceStatus(inv, undefined, invoicesBook());
  if (status === 'paid') return `<span class="pill pill-paid">● ${escapeHtml(t('invoice.status_paid'))}</span>`;
  if (status === 'overdue') return `<span class="pill pill-due">● ${escapeHtml(t('invoice.status_overdue'))}</span>`;
  return `<span class="pill pill-open">● ${escapeHtml(t('invoice.status_open'))}</span>`;
}

// ---- actions

// Marking paid books what is still open as received today, and marking
// open takes back what was received by hand: either asks first when its day
// lies in the closed period.
export function togglePaid(id) {
  const inv = (state.invoices || []).find((i) => i && i.id === id);
  if (!inv || inv.kind === 'credit_note') return;
  if (_invDateLocked(inv.status === 'paid' ? inv.paidAt : localDateTimeISO())) {
    _accLockConfirm(() => _togglePaidNow(inv));
    return;
  }
  _togglePaidNow(inv);
}

function _togglePaidNow(inv) {
  if (inv.status === 'paid') {
    // A full payment no longer counts as received; a part payment stays
    // and the invoice is due for the rest.
    reopenInvoice(inv, invoicesBook());
    saveState();
    toast(t('toast.invoice_open'), 'ok');
  } else {
    markPaidByHand(inv, localDateTimeISO(), uid2(), invoicesBook());
    saveState();
    toast(t('toast.invoice_paid'), 'ok');
  }
  render();
}

export function askDeleteInvoice(id) {
  const inv = (state.invoices || []).find((i) => i && i.id === id);
  if (!inv) return;
  const ask = () =>
    confirmDialog(
      t('invoice.delete_confirm'),
      () => {
        _recordTombstone(inv.id, 'invoices');
        state.invoices = state.invoices.filter((d) => d !== inv);
        saveState();
        state.currentInvoiceId = null;
        state.view = 'invoices';
        render();
        toast(t('toast.invoice_deleted'), 'ok');
      },
      { danger: true, confirmLabel: t('common.delete') },
    );
  if ([inv.date, inv.paidAt].some(_invDateLocked)) {
    _accLockConfirm(ask);
    return;
  }
  ask();
}

let _moreMenuListener = false;

export function toggleInvoiceMoreMenu(e) {
  if (e) e.stopPropagation();
  const id = state.currentInvoiceId;
  state._moreMenu = state._moreMenu === id ? null : id;
  if (!_moreMenuListener) {
    _moreMenuListener = true;
    document.addEventListener('click', () => {
      if (state._moreMenu) {
        state._moreMenu = null;
        render();
      }
    });
  }
  render();
}

function closeMoreMenu() {
  state._moreMenu = null;
}

// A menu entry: closes the menu, then runs the named action on the
// current document.
export function _detMenuRun(action) {
  closeMoreMenu();
  const id = state.currentInvoiceId;
  const actions = {
    togglePaid: () => togglePaid(id),
    reminder: () => createReminder(id),
    creditNote: () => newCreditNote(id),
    template: () => toggleTemplate(id),
    duplicate: () => duplicateInvoice(id),
    delete: () => askDeleteInvoice(id),
  };
  if (actions[action]) actions[action]();
}

function copyToClipboard(text, btn) {
  const clip = navigator.clipboard;
  if (!clip || typeof clip.writeText !== 'function') return;
  clip
    .writeText(String(text))
    .then(() => {
      if (!btn) return;
      const label = btn.textContent;
      btn.textContent = t('common.copied');
      setTimeout(() => {
        btn.textContent = label;
      }, 1200);
    })
    .catch(() => {});
}

export function copyInvoiceAccount(id, btn) {
  const inv = (state.invoices || []).find((i) => i && i.id === id);
  const account = inv ? transferIban(state.config, inv) : '';
  if (account) copyToClipboard(account.replace(/\s+/g, ''), btn);
}

// ---- markup

function _detActionBar(inv, live) {
  const isTpl = inv.isTemplate === true;
  const id = jsArg(inv.id);
  const noMail = !(live && live.email);
  return `<div class="det-actions no-print">
<button type="button" class="btn btn-ghost" onclick="goto('invoices')">${lucide('arrowLeft', 14)} ${escapeHtml(t('common.back'))}</button>
<div class="det-actions-right">
${isTpl ? `<button type="button" class="btn" style="background:${_DET_GREEN};color:#fff" onclick="useTemplate(${id})">${escapeHtml(t('tpl.use'))} →</button>` : ''}
<button type="button" class="btn btn-ghost" onclick="editInvoice(${id})">${escapeHtml(t('common.edit'))}</button>
<button type="button" class="btn det-wa" onclick="shareInvoiceWhatsapp(${id})">${escapeHtml(t('invoice.send_whatsapp'))}</button>
<button type="button" class="btn btn-ghost${noMail ? ' det-dim' : ''}" onclick="shareInvoiceEmail(${id})">${lucide('mail', 14)} ${escapeHtml(t('form.email'))}</button>
<button type="button" class="btn btn-ink" onclick="printInvoice(${id})">${lucide('printer', 14)} ${escapeHtml(t('invoice.print_pdf'))}</button>
<div class="det-more-wrap"><button type="button" class="btn btn-ghost" aria-haspopup="menu" aria-expanded="${state._moreMenu === inv.id}" onclick="toggleInvoiceMoreMenu(event)">${escapeHtml(t('invoice.more_actions'))} ▾</button>
${state._moreMenu === inv.id ? _detMoreMenu(inv) : ''}</div>
</div></div>`;
}

// The highest level among a document's reminders, 0 without any.
export function highestReminderLevel(inv) {
  let level = 0;
  for (const r of Array.isArray(inv.reminders) ? inv.reminders : []) {
    const l = Number(r && r.level);
    if (Number.isFinite(l) && l > level) level = l;
  }
  return level;
}

function _detMoreMenu(inv) {
  const isCN = inv.kind === 'credit_note';
  const item = (action, label, opts = {}) =>
    `<button type="button" role="menuitem" class="det-menu-item${opts.red ? ' det-menu-red' : ''}"` +
    `${opts.title ? ` title="${attr(opts.title)}"` : ''} onclick="_detMenuRun('${action}')">${escapeHtml(label)}</button>`;
  let out = '';
  if (!isCN) out += item('togglePaid', inv.status === 'paid' ? t('invoice.mark_open') : t('invoice.mark_paid'));
  if (!isCN && !invoiceSettlement(inv, invoicesBook()).settled && highestReminderLevel(inv) < 3) {
    if (reminderCanIssue(inv)) {
      out += item('reminder', t('rem.gen'), { red: true });
    } else {
      // Not yet past due: shown, disabled, with the day it becomes possible.
      const wait = reminderWaitText(inv);
      out +=
        `<button type="button" role="menuitem" class="det-menu-item det-menu-wait" disabled title="${attr(wait)}"` +
        ` aria-labelledby="det-rem-gen" aria-describedby="det-rem-wait"><span id="det-rem-gen">${escapeHtml(t('rem.gen'))}</span>` +
        `<span class="det-menu-note" id="det-rem-wait">${escapeKeepingNumbers(wait)}</span></button>`;
    }
  }
  if (!isCN) {
    out += item('creditNote', t('cn.new_btn'), { title: t('cn.from_invoice') });
    out += item('template', inv.isTemplate ? t('tpl.unset') : t('tpl.save_as'), { title: t('tpl.help') });
  }
  out += item('duplicate', t('invoice.duplicate'));
  out += '<div class="det-menu-rule"></div>' + item('delete', t('common.delete'), { red: true });
  return `<div class="det-menu" role="menu" onclick="event.stopPropagation()">${out}</div>`;
}

function _detHeading(inv, client, c, cur) {
  const isCN = inv.kind === 'credit_note';
  let dateLine = escapeHtml(fmtDate(inv.date));
  if (isCN) {
    const target = creditedInvoiceOf(inv);
    const number = target ? target.number : inv.relatedInvoiceNumber;
    if (number) dateLine += ` · ↩ ${target ? _invDocLink(target) : escapeHtml(number)}`;
  } else if (inv.dueDate) {
    dateLine += ` → ${escapeHtml(t('invoice.due_date').toLowerCase())} ${escapeHtml(fmtDate(inv.dueDate))}`;
  }
  let alert = '';
  if (!isCN && !inv.isTemplate) {
    const parts = [];
    const level = highestReminderLevel(inv);
    if (level > 0) parts.push(t('rem.badge', { n: String(level), level: String(level) }));
    const days = invoiceDaysOverdue(inv);
    if (days > 0) parts.push(remOverdueLabel(days));
    if (reminderIsDue(inv)) parts.push(t('rem.suggest_now'));
    if (parts.length) alert = `<div class="det-alert-line">${escapeHtml(parts.join(' · '))}</div>`;
  }
  // A part-paid or credited invoice heads with what is still open and what
  // came in; one that received more than its total with the client's credit.
  const view = invoiceAmountView(inv, c, cur, invoicesBook(), true);
  const negative = view.kind === 'total' && (c.sign === -1 || c.total < 0);
  const amount = fmtMoney(Math.abs(view.amount), cur);
  let label = isCN ? t('cn.total_credit') : t('invoice.total_due');
  if (view.kind === 'open') label = t('invoice.still_open');
  if (view.kind === 'over') label = t('invoice.credit_to_client');
  const received = view.line ? `<div class="det-total-received" data-testid="detail-received">${escapeHtml(view.line)}</div>` : '';
  return `<div class="det-head">
<div class="det-head-main"><div class="det-pillrow">${invoiceStatusPill(inv)}<span class="font-mono det-number">${escapeHtml(inv.number || '')}</span></div>
<h1 class="det-client font-serif">${client && client.name ? escapeHtml(client.name) : `— ${escapeHtml(t('invoice.no_client'))} —`}</h1>
<div class="det-dates">${dateLine}</div>${alert}</div>
<div class="det-total"><div class="lbl">${escapeHtml(label)}</div>
<div class="det-total-amount font-serif tabular" data-testid="detail-total">${negative ? '\u2212' : ''}${escapeHtml(amount)}</div>${received}</div>
</div>`;
}

function _detPreview(inv, client, c, cur) {
  const cfg = state.config || {};
  const isCN = inv.kind === 'credit_note';
  const join = (parts, sep) => parts.filter((p) => p !== undefined && p !== null && String(p).trim() !== '').join(sep);
  const issuer = [
    `<div class="det-issuer-name font-serif">${escapeHtml(cfg.name || '')}</div>`,
    `<div>${escapeHtml(join([join([cfg.street, cfg.number], ' '), join([cfg.zip, cfg.city], ' ')], ' · '))}</div>`,
    `<div>${escapeHtml(join([cfg.email, cfg.phone], ' · '))}</div>`,
    cfg.vatNumber ? `<div>${escapeHtml(cfg.vatNumber)}</div>` : '',
  ].join('');
  let refs = `<div><span class="lbl">${escapeHtml(t('invoice.date'))}</span> ${escapeKeepingNumbers(fmtDate(inv.date))}</div>`;
  if (isCN) {
    const target = creditedInvoiceOf(inv);
    if (inv.relatedInvoiceNumber || target) {
      refs += `<div><span class="lbl">${escapeHtml(t('cn.refers_to'))}</span> ${target ? _invDocLink(target) : escapeHtml(inv.relatedInvoiceNumber)}</div>`;
    }
  } else {
    refs += `<div><span class="lbl">${escapeHtml(t('invoice.due_date'))}</span> ${escapeKeepingNumbers(fmtDate(inv.dueDate))}</div>`;
    const cns = creditNotesOf(inv);
    if (cns.length) refs += `<div><span class="lbl">${escapeHtml(t('cn.linked_label'))}</span> ${cns.map(_invDocLink).join(', ')}</div>`;
  }
  const cl = client || {};
  const billTo = `<div class="det-billto"><div class="lbl">${escapeHtml(t('invoice.bill_to'))}</div>
<div class="det-billto-name">${escapeHtml(cl.name || '')}</div>
<div>${escapeHtml(join([join([cl.street, cl.number], ' '), join([cl.zip, cl.city, cl.country], ' ')], ' · '))}</div></div>`;
  const notes = inv.notes ? String(inv.notes) : '';
  const notesTop = notes && cfg.notesPosition === 'top' ? `<div class="det-notes-top">${escapeHtml(notes)}</div>` : '';
  const notesBottom = notes && cfg.notesPosition !== 'top' ? `<div class="det-notes-bottom">${escapeHtml(notes)}</div>` : '';
  const showCode = invoiceHasCodes(inv);
  const showDisc = invoiceHasLineDiscounts(inv);
  const fallback = invoiceFallbackRate(inv, state.config);
  const rows = (Array.isArray(inv.items) ? inv.items : [])
    .map(
      (l) => `<tr>
${showCode ? `<td class="font-mono">${escapeHtml(lineCode(l))}</td>` : ''}
<td>${escapeHtml(l.description || '')}</td><td class="num tabular">${escapeHtml(_docQty(l.qty))}</td>
<td class="num tabular">${escapeHtml(fmtMoney(l.price, cur))}</td>
${showDisc ? `<td class="num tabular">${lineDiscountPct(l) > 0 ? '\u2212' + escapeHtml(String(lineDiscountPct(l))) + '%' : ''}</td>` : ''}
<td class="num tabular">${escapeHtml(String(lineVatRate(l, fallback)))}%</td>
<td class="num tabular">${escapeHtml(fmtMoney(lineNet(l), cur))}</td></tr>`,
    )
    .join('');
  const sign = c.sign;
  const rates = Object.keys(c.byRate || {})
    .map((k) => ({ key: k, rate: Number(k) }))
    .sort((a, b) => a.rate - b.rate);
  const incl = inv.vatIncluded === true ? ' (incl.)' : '';
  let totals = '';
  if (c.discountPct > 0 && c.discountAmount > 0) {
    totals += `<div class="det-tot-row"><span>${escapeHtml(t('invoice.discount'))} ${c.discountPct}%</span><span>\u2212${escapeHtml(fmtMoney(c.discountAmount, cur))}</span></div>`;
  }
  totals += `<div class="det-tot-row"><span>${escapeHtml(t('invoice.subtotal'))}</span><span>${escapeHtml(fmtMoneySigned(c.sub * sign, cur))}</span></div>`;
  for (const r of rates) {
    totals += `<div class="det-tot-row"><span>${escapeHtml(t('invoice.vat'))} ${r.rate}%${incl}</span><span>${escapeHtml(fmtMoneySigned(c.byRate[r.key].vat * sign, cur))}</span></div>`;
  }
  totals += `<div class="det-tot-total"><span>${escapeHtml(isCN ? t('cn.total_credit') : t('invoice.total_due'))}</span><span class="font-serif">${escapeHtml(fmtMoneySigned(c.total * sign, cur))}</span></div>`;
  return `<section class="card det-preview">
<div class="det-preview-top"><div class="det-issuer">${issuer}</div>
<div class="det-docref"><div class="det-kind font-mono">${escapeHtml(isCN ? t('cn.section') : t('invoice.singular'))}</div>
<div class="det-docno font-serif">${escapeHtml(inv.number || '')}</div>${refs}</div></div>
${billTo}${notesTop}
<table class="det-lines"><thead><tr>${showCode ? `<th>${escapeHtml(t('invoice.code_col'))}</th>` : ''}
<th>${escapeHtml(t('invoice.description'))}</th><th class="num">${escapeHtml(t('invoice.quantity'))}</th><th class="num">${escapeHtml(t('invoice.price'))}</th>
${showDisc ? `<th class="num">${escapeHtml(t('invoice.line_disc_col'))}</th>` : ''}<th class="num">${escapeHtml(t('invoice.vat'))}</th><th class="num">${escapeHtml(t('invoice.line_total'))}</th></tr></thead>
<tbody>${rows}</tbody></table>
<div class="det-totals tabular">${totals}</div>${notesBottom}
</section>`;
}

function _detSealCard(inv) {
  if (!invoiceUsesSeal(inv)) {
    return `<section class="card det-card"><h2 class="det-card-title font-serif">${escapeHtml(t('seal.section_title'))}</h2>
<p class="inv-help">${escapeHtml(t('seal.off_notice'))}</p></section>`;
  }
  return `<section class="card det-card det-seal"><h2 class="det-card-title font-serif">${escapeHtml(t('seal.section_title'))}</h2>
<div class="det-seal-body"><div id="seal-screen-qr" class="det-seal-qr"></div><div>
<div class="lbl">${escapeHtml(t('seal.printed_label'))}</div><p class="inv-help">${escapeHtml(t('seal.explainer'))}</p>
<div class="lbl">${escapeHtml(t('seal.short_code'))}</div><div id="seal-screen-code" class="font-mono det-seal-code">—</div>
<div class="det-seal-actions"><button type="button" class="btn btn-ghost" onclick="verifyCurrentInvoice()">✓ ${escapeHtml(t('seal.verify_self'))}</button>
<button type="button" class="btn btn-ghost" onclick="copyCurrentSealPayload()">${escapeHtml(t('seal.copy_payload'))}</button>
<button type="button" class="btn btn-ghost" onclick="openVerifyTab()">${escapeHtml(t('seal.open_verify_tab'))} →</button></div>
<div id="seal-self-result"></div>
<details><summary>${escapeHtml(t('seal.show_payload'))}</summary><textarea id="seal-payload-text" readonly rows="3" aria-label="${attr(t('seal.payload_label'))}" onclick="this.select()"></textarea></details>
</div></div></section>`;
}

function _detPaymentCard(inv, c, cur) {
  if (inv.kind === 'credit_note') return '';
  const cfg = state.config || {};
  const withQR = invoiceUsesQRBill(inv, cfg, invoicesBook());
  const account = transferIban(cfg, inv);
  // Without a QR-bill and without an account that takes a plain transfer
  // there is no way of paying to show.
  if (!withQR && !account) return '';
  const bank = account ? detectBank(account) || {} : {};
  const bankName = cfg.bankName || bank.name || '';
  const bic = cfg.bankBic || bank.bic || '';
  const bankLine = bankName || bic ? `<div class="det-pay-bank">${escapeHtml(bankName)}${bic ? ' · BIC ' + escapeHtml(bic) : ''}</div>` : '';
  // What is still open, as its QR-bill asks for (nothing once settled).
  const s = invoiceSettlement(inv, invoicesBook(), undefined, c);
  const amount = s.settled ? c.total : settlementDue(s);
  return `<section class="card det-card det-pay"><h2 class="det-card-title font-serif">${escapeHtml(withQR ? t('invoice.payment_qrbill') : t('invoice.payment_bank'))}</h2>
<div class="det-pay-body">${withQR ? '<div id="qr-screen" class="det-qr"></div>' : ''}
<div class="det-pay-data">
<div class="lbl">${escapeHtml(t('invoice.account_beneficiary'))}</div>
<div class="det-pay-iban font-mono">${escapeHtml(formatIBAN(account))} <button type="button" class="btn btn-ghost det-copy" onclick="copyInvoiceAccount(${jsArg(inv.id)}, this)">${escapeHtml(t('common.copy'))}</button></div>
${bankLine}
<div class="det-pay-addr">${escapeHtml(cfg.name || '')}<br>${escapeHtml([cfg.street, cfg.number].filter(Boolean).join(' '))}<br>${escapeHtml([cfg.zip, cfg.city].filter(Boolean).join(' '))}</div>
<div class="lbl">${escapeHtml(t('invoice.amount'))}</div><div class="det-pay-amount font-mono" data-testid="detail-pay-amount">${escapeHtml(cur)} ${escapeHtml(formatQRAmount(amount))}</div>
<div class="lbl">${escapeHtml(t('invoice.additional_info'))}</div><div class="font-mono" data-testid="detail-pay-message">${escapeHtml(qrBillMessage(inv, invoiceClient(inv)))}</div>
</div></div></section>`;
}

function _detShareCard(inv, client) {
  const lang = resolvePrintLang(inv, client);
  // What chose the language, as a phrase of its own: a lower-cased noun
  // reads wrong in German ("kunde").
  let why = t('invoice.print_lang_by_app');
  if (inv.printLang && I18N[inv.printLang]) why = t('invoice.print_lang_by_invoice');
  else if (client && client.preferredLang && I18N[client.preferredLang]) why = t('invoice.print_lang_by_client');
  const id = jsArg(inv.id);
  return `<section class="card det-card det-share no-print"><h2 class="det-card-title font-serif">${escapeHtml(t('invoice.share'))}</h2>
<p class="inv-help">${escapeHtml(t('invoice.share_text'))}</p>
<div class="det-share-actions"><button type="button" class="btn det-wa" onclick="shareInvoiceWhatsapp(${id})">${escapeHtml(t('invoice.send_whatsapp'))} →</button>
<button type="button" class="btn btn-ghost" onclick="shareInvoiceEmail(${id})">${lucide('mail', 14)} ${escapeHtml(t('invoice.send_email'))}</button></div>
<p class="det-lang">${escapeHtml(t('invoice.print_lang_current'))} <strong>${escapeHtml((I18N[lang] || {})['lang.name'] || lang)}</strong> (${escapeHtml(why)})</p>
<p class="inv-help">${escapeHtml(t('invoice.print_help'))}</p></section>`;
}

// The reminders block of the detail, drawn by the reminder letters.
function renderInvoiceReminderPanel(inv) {
  if (!inv || inv.kind === 'credit_note' || inv.isTemplate) return '';
  return _renderReminderPanelBody(inv);
}

export function renderInvoiceDetail() {
  const inv = _invFindDoc(state.currentInvoiceId);
  if (!inv) return shell('');
  const cfg = state.config || {};
  const client = invoiceClient(inv);
  const live = _detLiveClient(inv, client);
  const c = calcInvoice(inv, state.config);
  const cur = _detCurrency(inv);
  const warn =
    !billingIban(cfg, inv) || !cfg.name
      ? `<div class="det-warn no-print">${lucide('alertTriangle', 16)}<span>${escapeHtml(t('invoice.no_iban_warn'))} <button type="button" class="inv-link" onclick="goto('settings')">${escapeHtml(t('nav.settings'))}</button></span></div>`
      : '';
  const printCopy = `<div class="print-page">${renderPrintInvoice(inv, client, c, cfg)}</div>`;
  return shell(`<div class="screen-page det-page fade-up">${warn}
${_detActionBar(inv, live)}
${_detHeading(inv, client, c, cur)}
<div class="det-grid"><div class="det-main">
${_detPreview(inv, client, c, cur)}
${renderPaymentPlanTracker(inv)}
${_detSealCard(inv)}
</div><div class="det-side">
${_detPaymentCard(inv, c, cur)}
${_detShareCard(inv, client)}
${renderInvoiceReminderPanel(inv)}
</div></div></div>${printCopy}`);
}

// ---- after the detail screen is drawn: the QR codes and the seal

// The closing question of qr.invalid_warn in each language, left out of the
// warning under the on-screen QR (the detail screen asks nothing).
const _QR_WARN_QUESTIONS = ['Stampare comunque?', 'Print anyway?', 'Trotzdem drucken?', 'Imprimer quand même ?', '¿Imprimir de todos modos?'];

function _qrWarnText(errors) {
  let text = t('qr.invalid_warn', { err: errors.slice(0, 2).join(' · ') });
  for (const q of _QR_WARN_QUESTIONS) text = text.split(q).join('');
  return text.trim();
}

export function _afterRenderInvoiceDetail() {
  const inv = _invFindDoc(state.currentInvoiceId);
  if (!inv) return;
  const client = invoiceClient(inv);
  if (invoiceUsesQRBill(inv, state.config, invoicesBook())) {
    const payload = buildQRBillPayload(inv, state.config, client, invoicesBook());
    const screen = document.getElementById('qr-screen');
    const print = document.getElementById('qr-print');
    if (screen) renderQRWithSwissCross(payload, screen, 280);
    if (print) renderQRWithSwissCross(payload, print, 174);
    Promise.resolve()
      .then(() => validateQRBillPayloadAsync(payload))
      .then((res) => {
        if (!res || res.ok !== false) return;
        const target = document.getElementById('qr-screen');
        if (!target || document.getElementById('qr-detail-warn')) return;
        const box = document.createElement('div');
        box.id = 'qr-detail-warn';
        box.className = 'qr-detail-warn';
        box.textContent = _qrWarnText(qrCheckErrorTexts(res));
        target.insertAdjacentElement('afterend', box);
      })
      .catch(() => {});
  }
  Promise.resolve()
    .then(() => seal(inv, client, state.config))
    .then((s) => _fillSeal(inv, s))
    .catch((e) => console.error('Seal computation failed', e));
}

function _fillSeal(inv, s) {
  // A seal that arrives after a lock is dropped with the rest of the data.
  if (state.locked) return;
  state._currentSeal = s;
  if (!s) return;
  const qr = document.getElementById('seal-qr-' + inv.id);
  if (qr) renderQRSimple(s.qrCompact || s.qrPayload || s.qrShort || 'FAT:' + (s.shortCode || ''), qr);
  const code = document.getElementById('seal-code-' + inv.id);
  if (code) code.textContent = s.shortCode || '';
  const screenQr = document.getElementById('seal-screen-qr');
  if (screenQr && s.qrPayload) renderQRSimple(s.qrPayload, screenQr, 140);
  const screenCode = document.getElementById('seal-screen-code');
  if (screenCode) screenCode.textContent = s.shortCode || '';
  const text = document.getElementById('seal-payload-text');
  if (text) text.value = s.qrPayload || '';
}
