// The client detail (view `client-detail`): the client's contact data, its
// figures and the history of its documents; the delete guard; and a new
// invoice started for the client.

import { _recordTombstone, addDays, attr, escapeHtml, fmtMoney } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { pluralCount, t } from '../shell/i18n.js';
import { confirmDialog, toast } from '../shell/modals.js';
import { render, shell } from '../shell/render.js';
import { _newInvoiceDraft } from '../invoices/drafts.js';
import { backupBanner } from '../backup/backup-tab.js';
import { _clientLangName, _clientScrollTop, _clientTagChips } from './client-shared.js';
import { clientAddressLine, clientDetailTotals, clientDocuments, clientInUse, clientInitials, clientTags } from './client-record.js';
import { invoiceRow } from '../invoices/invoice-list-rows.js';
import { findClient } from '../core/invoice-client.js';

export function openClient(id) {
  state.currentClientId = id === undefined ? null : id;
  state.view = 'client-detail';
  render();
  _clientScrollTop();
}

// The mail address of a link: only the e-mail field, percent-encoded so
// that no character of it can add headers or leave the address (the "@"
// stays readable).
function _clientMailHref(email) {
  return 'mailto:' + encodeURIComponent(String(email).trim()).replace(/%40/g, '@');
}

function _clientHasValue(v) {
  return v !== undefined && v !== null && String(v).trim() !== '';
}

function _clientRow(labelKey, valueHtml) {
  return `<div class="client-info-row"><dt>${escapeHtml(t(labelKey))}</dt><dd>${valueHtml}</dd></div>`;
}

function _clientContactHtml(c) {
  const dash = '—';
  const rows = [];
  const address = clientAddressLine(c);
  rows.push(_clientRow('client.address', escapeHtml(address || dash)));
  if (_clientHasValue(c.contactPerson)) rows.push(_clientRow('client.contact_person', escapeHtml(c.contactPerson)));
  if (_clientHasValue(c.email)) {
    rows.push(
      _clientRow(
        'form.email',
        `<a class="client-mail" href="${attr(_clientMailHref(c.email))}" target="_blank" rel="noopener noreferrer">${escapeHtml(c.email)}</a>`,
      ),
    );
  }
  if (_clientHasValue(c.phone)) rows.push(_clientRow('form.phone', `<span class="font-mono">${escapeHtml(c.phone)}</span>`));
  if (_clientHasValue(c.vatNumber)) rows.push(_clientRow('form.vat_number', `<span class="font-mono">${escapeHtml(c.vatNumber)}</span>`));
  if (_clientHasValue(c.preferredLang)) rows.push(_clientRow('client.preferred_lang', escapeHtml(_clientLangName(String(c.preferredLang)))));
  if (_clientHasValue(c.paymentDays)) rows.push(_clientRow('client.payment_days_override', escapeHtml(c.paymentDays + ' ' + t('client.days'))));
  if (_clientHasValue(c.discount)) rows.push(_clientRow('client.discount', escapeHtml(c.discount + ' %')));
  const notes = _clientHasValue(c.notes)
    ? `<div class="client-notes"><div class="client-notes-label">${escapeHtml(t('client.notes'))}</div>` +
      `<p class="client-notes-text">${escapeHtml(c.notes)}</p></div>`
    : '';
  return (
    `<section class="client-section card"><h2 class="client-section-title font-serif">${escapeHtml(t('client.section_contact'))}</h2>` +
    `<dl class="client-info">${rows.join('')}</dl>${notes}</section>`
  );
}

function _clientStatCard(labelKey, valueText, tone) {
  return (
    `<div class="client-stat card${tone ? ' client-stat-' + tone : ''}">` +
    `<div class="client-stat-label">${escapeHtml(t(labelKey))}</div>` +
    `<div class="client-stat-value font-serif tabular">${escapeHtml(valueText)}</div></div>`
  );
}

function _clientStatsHtml(totals) {
  const cards = [
    _clientStatCard('client.stat_paid', fmtMoney(totals.paid), 'green'),
    _clientStatCard('client.stat_open', fmtMoney(totals.open), totals.open > 0 ? 'amber' : ''),
    _clientStatCard('client.stat_overdue', fmtMoney(totals.overdue), totals.overdue > 0 ? 'red' : ''),
    _clientStatCard('client.stat_credit_notes', fmtMoney(totals.credit), 'muted'),
  ];
  if (totals.avgDays !== null) cards.push(_clientStatCard('stats.avg_days_paid', totals.avgDays + ' ' + t('client.days'), ''));
  return `<div class="client-stats">${cards.join('')}</div>`;
}

function _clientNewInvoiceButton(c, cls) {
  return (
    `<button type="button" class="btn ${cls}" onclick="newInvoiceForClient(${jsArg(c.id)})">` +
    `${lucide('fileText', 14)}<span>${escapeHtml(t('invoice.new_btn'))}</span></button>`
  );
}

function _clientHistoryHtml(c, docs) {
  const n = docs.length;
  const count = n + ' ' + t(n === 1 ? 'client.document_singular' : 'client.document_plural');
  let body;
  if (n === 0) {
    body = `<div class="client-history-empty"><p>${escapeHtml(t('client.no_invoices'))}</p>${_clientNewInvoiceButton(c, 'btn-ghost')}</div>`;
  } else {
    body = `<div class="client-history-rows">${docs.map((inv) => invoiceRow(inv)).join('')}</div>`;
  }
  return (
    `<section class="client-section client-history card"><div class="client-history-head">` +
    `<h2 class="client-section-title font-serif">${escapeHtml(t('client.history'))}</h2>` +
    `<span class="client-history-count font-mono">${escapeHtml(count)}</span></div>${body}</section>`
  );
}

export function renderClientDetail() {
  const c = findClient(state.currentClientId);
  if (!c) return shell('');
  const docs = clientDocuments(c.id, state.invoices);
  const totals = clientDetailTotals(docs);
  const id = jsArg(c.id);
  let billedSub = totals.invoiceCount + ' ' + t(totals.invoiceCount === 1 ? 'stats.invoice_singular' : 'stats.invoice_plural');
  if (totals.creditCount > 0) billedSub += ' · ' + totals.creditCount + ' ' + t('cn.section');
  const tags = clientTags(c);
  const banner = backupBanner() || '';
  return shell(`${banner}<div class="client-detail-page">
<div class="client-toolbar no-print">
<button type="button" class="btn btn-ghost" onclick="goto('clients')">${lucide('arrowLeft', 14)}<span>${escapeHtml(t('common.back'))}</span></button>
<div class="client-toolbar-right">${_clientNewInvoiceButton(c, 'btn-ink')}
<button type="button" class="btn btn-ghost" onclick="editClient(${id})">${escapeHtml(t('common.edit'))}</button>
<button type="button" class="btn btn-ghost client-btn-delete" onclick="askDeleteClient(${id})">${escapeHtml(t('common.delete'))}</button></div>
</div>
<header class="client-hero card">
<div class="client-avatar client-avatar-lg font-serif" aria-hidden="true">${escapeHtml(clientInitials(c))}</div>
<div class="client-hero-text"><div class="clients-eyebrow">${escapeHtml(t('client.detail_title'))}</div>
<h1 class="client-hero-name font-serif">${escapeHtml(c.name)}</h1>
${tags.length ? `<div class="client-hero-tags">${_clientTagChips(tags, 'client-tag')}</div>` : ''}</div>
<div class="client-hero-total"><div class="client-stat-label">${escapeHtml(t('client.total_billed'))}</div>
<div class="client-hero-amount font-serif tabular">${escapeHtml(fmtMoney(totals.billed))}</div>
<div class="client-hero-sub">${escapeHtml(billedSub)}</div>${
    totals.foreign > 0 ? `<div class="client-hero-sub" data-testid="client-fx">${escapeHtml(pluralCount(totals.foreign, 'invoice.fx_excluded'))}</div>` : ''
  }</div>
</header>
<div class="client-detail-body">${_clientStatsHtml(totals)}${_clientContactHtml(c)}${_clientHistoryHtml(c, docs)}</div>
</div>`);
}

// A new invoice for the client: the invoice form's fresh draft with the
// client set, its own payment term and standard discount when it has them.
export function newInvoiceForClient(id) {
  const c = findClient(id);
  if (!c) return;
  const draft = _newInvoiceDraft('invoice');
  draft.clientId = c.id;
  const days = Number(c.paymentDays);
  if (_clientHasValue(c.paymentDays) && Number.isFinite(days) && days !== 0) {
    draft.dueDate = addDays(draft.date, days);
  }
  const discount = Number(c.discount);
  if (_clientHasValue(c.discount) && Number.isFinite(discount) && discount !== 0) draft.discountPct = discount;
  state.draftInvoice = draft;
  state.currentInvoiceId = null;
  state._draftDirty = false;
  state.view = 'invoice-form';
  render();
  _clientScrollTop();
}

// Deletes the client after a confirmation, unless a document or the open
// draft refers to it.
export function askDeleteClient(id) {
  if (clientInUse(id, state.invoices, state.draftInvoice)) {
    toast(t('client.cannot_delete'), 'err');
    return;
  }
  confirmDialog(
    t('client.delete_confirm'),
    () => {
      // Asked again: the documents may have changed while the dialog was open.
      if (clientInUse(id, state.invoices, state.draftInvoice)) {
        toast(t('client.cannot_delete'), 'err');
        return;
      }
      const list = Array.isArray(state.clients) ? state.clients : [];
      const at = list.findIndex((c) => c && c.id === id);
      if (at < 0) return;
      _recordTombstone(id, 'clients');
      list.splice(at, 1);
      saveState();
      toast(t('toast.client_deleted'), 'ok');
      render();
    },
    { confirmLabel: t('common.delete'), danger: true },
  );
}
