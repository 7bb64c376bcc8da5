// The reconciliation modal: the statement's account and period, one row
// per incoming credit with its proposed invoice and confidence, the
// outgoing payments, the balance check and the buttons. Every text that
// comes from the file is escaped.

import { attr, escapeHtml, escapeKeepingNumbers, fmtDate, fmtMoney, fmtMoneySigned } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { pluralCount, t } from '../shell/i18n.js';
import { formatRef, formatScor } from '../qrbill/references.js';
import { _accNumberText } from '../books/accounts.js';
import { camtBalanceCheck, camtBankAccount, camtDebitRecorded, camtDebits, camtExpenseAccounts } from './camt-books.js';
import { _camtEntryDate, camtCurrencyDiffers, camtRowTickable } from './camt-import.js';

// Label and dot colour of each confidence; '' for the muted dot.
export const CAMT_CONFIDENCES = Object.freeze({
  exact: ['bank.confidence_exact', '#16a34a'],
  amount: ['bank.confidence_amount', '#0891b2'],
  fuzzy: ['bank.confidence_fuzzy', '#d97706'],
  partial: ['bank.confidence_partial', '#d97706'],
  ref_differs: ['bank.confidence_ref_differs', '#d97706'],
  none: ['bank.confidence_none', ''],
  applied: ['bank.confidence_applied', ''],
});
export const CAMT_GREEN = '#16a34a';
export const CAMT_AMBER = '#d97706';

export function _camtAmount(currency, amount) {
  return escapeHtml(fmtMoney(amount, currency));
}

// A structured reference in its print groups (a QR reference 2 + 5 × 5
// digits, a creditor reference groups of four), each group kept whole so
// that a line breaks only between groups. Any other reference as it stands.
export function _camtReferenceHtml(reference) {
  const compact = String(reference).replace(/\s+/g, '').toUpperCase();
  let text = String(reference);
  if (/^\d{27}$/.test(compact)) text = formatRef(compact);
  else if (/^RF\d{2}[0-9A-Z]{1,21}$/.test(compact)) text = formatScor(compact);
  return text.split(/\s+/).filter(Boolean).map((g) => `<span class="num-whole">${escapeHtml(g)}</span>`).join(' ');
}

export function _camtDateText(value) {
  const iso = String(value || '').slice(0, 10);
  return fmtDate(iso) || '—';
}

export function _camtBox(labelKey, body) {
  return `<div class="camt-box"><div class="camt-box-label">${escapeHtml(t(labelKey))}</div>${body}</div>`;
}

export function _camtHeadHtml() {
  return `<div class="svcimp-head">
<div class="svcimp-heading"><div class="svcimp-eyebrow">camt.053</div>
<h2 id="camt-title" class="modal-title font-serif">${escapeHtml(t('bank.title'))}</h2>
<p class="camt-subtitle">${escapeHtml(t('bank.subtitle'))}</p></div>
<button type="button" class="svcimp-close" onclick="closeCamtModal()" aria-label="${attr(t('common.close'))}">${lucide('x', 18)}</button>
</div>`;
}

export function _camtSummaryHtml(m) {
  const s = m.stmt;
  const account = (s.account && s.account.iban) || '—';
  const owner = s.account && s.account.owner ? `<div class="camt-box-sub">${escapeHtml(s.account.owner)}</div>` : '';
  const from = s.period && s.period.from ? _camtDateText(s.period.from) : '';
  const to = s.period && s.period.to ? _camtDateText(s.period.to) : '';
  const period = from || to ? from + ' → ' + to : '—';
  const matched = m.matches.filter((row) => row.invoice).length;
  return '<div class="camt-boxes">'
    + _camtBox('bank.account', `<div class="camt-box-value font-mono">${escapeHtml(account)}</div>${owner}`)
    + _camtBox('bank.period', `<div class="camt-box-value">${escapeHtml(period)}</div>`)
    + _camtBox('bank.col_apply', `<div class="camt-box-value">${escapeHtml(pluralCount(m.matches.length, 'bank.summary_found') + ' · ' + pluralCount(matched, 'bank.summary_matched'))}</div>`)
    + '</div>';
}

export function _camtConfidenceHtml(row) {
  const [label, colour] = CAMT_CONFIDENCES[row.confidence] || CAMT_CONFIDENCES.none;
  const dot = `<span class="camt-dot${colour ? '' : ' camt-dot-muted'}"${colour ? ` style="background:${colour}"` : ''} aria-hidden="true"></span>`;
  return `<span class="camt-confidence">${dot}${escapeHtml(t(label))}</span>`;
}

export function _camtPayerHtml(entry) {
  const name = entry.payer && entry.payer.name ? entry.payer.name : '—';
  let out = `<div class="camt-payer">${escapeHtml(name)}</div>`;
  if (entry.reference) {
    const text = entry.referenceIsFreeText ? escapeKeepingNumbers(entry.reference) : _camtReferenceHtml(entry.reference);
    out += `<div class="camt-ref">${escapeHtml((entry.referenceIsFreeText ? t('bank.msg_label') : 'QR-Ref') + ': ')}${text}</div>`;
  }
  return out;
}

export function _camtInvoiceHtml(row) {
  const inv = row.invoice;
  // A credit applied before names the invoice it paid.
  if (!inv && row.appliedTo) return `<div class="camt-inv camt-muted"><span class="num-whole">${escapeHtml(row.appliedTo)}</span></div>`;
  if (!inv) return `<span class="camt-muted">${escapeHtml(t('bank.no_match_label'))}</span>`;
  let out = `<div class="camt-inv"><span class="num-whole">${escapeHtml(inv.number)}</span> · <span class="num-whole">${_camtAmount(inv.currency, inv.amount)}</span></div>`;
  if (inv.payerName) out += `<div class="camt-inv-client">${escapeHtml(inv.payerName)}</div>`;
  if (camtCurrencyDiffers(row)) {
    out += `<div class="camt-why">${escapeHtml(t('bank.currency_differs', { currency: row.entry.currency, invoice: inv.currency }))}</div>`;
  }
  return out;
}

export function _camtCreditsHtml(m) {
  if (m.matches.length === 0) return `<p class="camt-empty">${escapeHtml(t('bank.no_credits'))}</p>`;
  const head = ['bank.col_apply', 'bank.col_date', 'bank.col_amount', 'bank.col_payer', 'bank.col_invoice', 'bank.col_confidence']
    .map((k) => `<th${k === 'bank.col_amount' ? ' class="num"' : ''}>${escapeHtml(t(k))}</th>`).join('');
  const rows = m.matches.map((row, i) => {
    const can = camtRowTickable(row);
    const box = `<input type="checkbox" id="camt-sel-${i}"${m.selections[i] ? ' checked' : ''}${can ? '' : ' disabled'}`
      + ` onchange="toggleCamtSelection(${i})" aria-label="${attr(t('bank.col_apply'))}">`;
    return `<tr class="camt-row${can ? '' : ' camt-row-off'}" data-row="${i}"><td>${box}</td>`
      + `<td class="tabular camt-date">${escapeHtml(_camtDateText(_camtEntryDate(row.entry)))}</td>`
      + `<td class="num tabular">${_camtAmount(row.entry.currency, row.entry.amount)}</td>`
      + `<td>${_camtPayerHtml(row.entry)}</td><td>${_camtInvoiceHtml(row)}</td><td>${_camtConfidenceHtml(row)}</td></tr>`;
  }).join('');
  return `<table class="camt-table"><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table>`;
}

export function _camtDebitsHtml(m) {
  const debits = camtDebits(m.stmt);
  if (debits.length === 0 || !camtBankAccount()) return '';
  const options = camtExpenseAccounts()
    .map((a) => `<option value="${attr(_accNumberText(a.number) + ' · ' + _accNumberText(a.name))}"></option>`).join('');
  const rows = debits.map((d, i) => {
    let action;
    if (m.dbitDone.includes(i)) action = `<span class="camt-done">${escapeHtml(t('camt.dbit_registered'))}</span>`;
    else if (camtDebitRecorded(debits, i)) action = `<span class="camt-muted">${escapeHtml(t('camt.dbit_skip_dup'))}</span>`;
    else {
      action = `<input type="text" id="camt-dbit-acc-${i}" class="camt-acc-input" list="camt-spese-dl" autocomplete="off"`
        + ` placeholder="${attr(t('acc.spesa_account'))}">`
        + `<button type="button" class="btn btn-ghost btn-sm" onclick="camtRegisterDbit(${i}, false)">${escapeHtml(t('camt.dbit_register'))}</button>`;
    }
    const text = d.description || (d.payer && d.payer.name) || '—';
    return `<tr data-dbit="${i}"><td class="tabular camt-date">${escapeHtml(_camtDateText(_camtEntryDate(d)))}</td>`
      + `<td class="num tabular">${_camtAmount(d.currency, d.amount)}</td><td>${escapeHtml(text)}</td>`
      + `<td class="camt-dbit-action">${action}</td></tr>`;
  }).join('');
  return `<section class="camt-section"><h3 class="camt-section-title">${escapeHtml(t('camt.dbit_title', { n: debits.length }))}</h3>`
    + `<p class="camt-help">${escapeHtml(t('camt.dbit_help'))}</p>`
    + `<datalist id="camt-spese-dl">${options}</datalist>`
    + `<table class="camt-table camt-dbits"><tbody>${rows}</tbody></table></section>`;
}

export function _camtBalanceHtml(m) {
  const check = camtBalanceCheck(m.stmt);
  if (!check) return '';
  const cur = check.currency;
  const text = t('camt.balance_check', { stmt: fmtMoneySigned(check.stmt, cur), book: fmtMoneySigned(check.book, cur) });
  const verdict = check.agree ? t('camt.balance_match') : t('camt.balance_diff', { diff: fmtMoneySigned(check.diff, cur) });
  return `<div class="camt-balance ${check.agree ? 'camt-balance-ok' : 'camt-balance-diff'}" style="border-color:${check.agree ? CAMT_GREEN : CAMT_AMBER}">`
    + `<div>${escapeHtml(text)}</div><div class="camt-balance-verdict">${escapeHtml(verdict)}</div></div>`;
}

// The modal over the screen while a statement is open; '' otherwise.
export function renderCamtModal() {
  const m = state._camtModal;
  if (!m) return '';
  const ticked = m.selections.filter(Boolean).length;
  return `<div class="modal-bg" data-modal="camt" onclick="if (event.target === this) closeCamtModal()">
<div class="modal-card svcimp-card camt-card" role="dialog" aria-modal="true" aria-labelledby="camt-title" data-modal-content>
${_camtHeadHtml()}
<div class="svcimp-body app-scroll camt-body">
${_camtSummaryHtml(m)}
${_camtCreditsHtml(m)}
${_camtDebitsHtml(m)}
${_camtBalanceHtml(m)}
<p class="camt-note">${lucide('info', 14)}<span>${escapeHtml(t('bank.file_handling_note'))}</span></p>
</div>
<div class="modal-actions svcimp-actions"><button type="button" class="btn btn-ghost" onclick="closeCamtModal()">${escapeHtml(t('bank.cancel_btn'))}</button>`
    + `<button type="button" class="btn btn-ink" id="camt-confirm" onclick="applyCamtSelections()"${ticked ? '' : ' disabled style="opacity:0.4"'}>`
    + `${escapeHtml(t('bank.confirm_btn'))} (${ticked})</button></div>
</div></div>`;
}

// What the window shows while a statement is read and parsed.
export function renderCamtReading() {
  const r = state._camtReading;
  if (!r) return '';
  return `<div class="modal-bg" data-modal="camt-reading"><div class="modal-card camt-reading" role="status" aria-live="polite">`
    + `<span class="camt-spinner" aria-hidden="true"></span><span>${escapeHtml(t('bank.reading', { name: r.name }))}</span>`
    + `<progress max="1" value="${Number(r.progress) || 0}" aria-hidden="true"></progress></div></div>`;
}
