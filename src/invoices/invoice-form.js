// The invoice form (view "invoice-form"): the markup of the draft and the
// updaters its inputs call. Updaters change state.draftInvoice and mark it
// dirty; only those that change the layout draw the whole screen, the
// others repaint the totals box in place so that the focus stays. A line
// offers the rates of INVOICE_VAT_RATES (primitives).

import { INVOICE_VAT_RATES } from '../base/primitives.js';
import { addDays, attr, escapeHtml, fmtMoney, fmtMoneySigned, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { I18N } from 'generated:i18n-tables';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { i18nLangCodes, t } from '../shell/i18n.js';
import { render, shell } from '../shell/render.js';
import { dateFieldHtml, setDateField } from '../shell/validators.js';
import { formatIBAN, isQRIBAN } from '../qrbill/references.js';
import {
  _draftCurrency,
  _dropImportedTotals,
  _invEmptyLine,
  _invFindDoc,
  _invPaymentDays,
  _invProfileRate,
  _markDraftDirty,
  creditNotesOf,
  invoiceUsesSeal,
} from './drafts.js';
import { renderPaymentPlanBlock } from './plan-editor.js';
import { calcInvoice, invoiceFallbackRate, invoiceHasCodes, lineNet, lineVatRate } from '../money/totals.js';
import { findClient } from '../core/invoice-client.js';

function _byId(id) {
  return document.getElementById(id);
}

// ---- updaters

export function updateDraftPlain(key, val) {
  const d = state.draftInvoice;
  if (!d) return;
  d[key] = val;
  if (key === 'number') d._numberProvisional = false;
  _markDraftDirty();
}

export function updateDraft(key, val) {
  const d = state.draftInvoice;
  if (!d) return;
  d[key] = val;
  _markDraftDirty();
  if (key === 'clientId' && val) {
    const client = findClient(val);
    if (client) {
      const days = Math.trunc(Number(client.paymentDays));
      if (d.kind !== 'credit_note' && Number.isFinite(days) && days !== 0) {
        d.dueDate = addDays(d.date || todayISO(), days);
        setDateField(_byId('inv-due'), d.dueDate);
      }
      const disc = Number(client.discount);
      d.discountPct = Number.isFinite(disc) ? disc : 0;
      const input = _byId('inv-discount');
      if (input) input.value = d.discountPct ? String(d.discountPct) : '';
    }
  }
  refreshInvoiceTotals();
}

export function updateDraftDate(val) {
  const d = state.draftInvoice;
  if (!d) return;
  d.date = val;
  if (d.kind !== 'credit_note') {
    d.dueDate = addDays(val || todayISO(), _invPaymentDays());
    setDateField(_byId('inv-due'), d.dueDate);
  }
  _markDraftDirty();
}

export function updateItemPlain(i, key, val) {
  const d = state.draftInvoice;
  const line = d && Array.isArray(d.items) ? d.items[i] : null;
  if (!line) return;
  line[key] = val;
  _markDraftDirty();
}

export function updateItemNum(i, key, val) {
  const d = state.draftInvoice;
  const line = d && Array.isArray(d.items) ? d.items[i] : null;
  if (!line) return;
  const text = val === null || val === undefined ? '' : String(val).trim();
  line[key] = text === '' ? '' : Number(text);
  _dropImportedTotals(d);
  _markDraftDirty();
  const cell = _byId('line-total-' + i);
  if (cell) cell.textContent = fmtMoney(lineNet(line), _draftCurrency(d));
  refreshInvoiceTotals();
}

export function addItem() {
  const d = state.draftInvoice;
  if (!d) return;
  if (!Array.isArray(d.items)) d.items = [];
  const first = d.items[0];
  const rate = first && first.vatRate !== undefined && first.vatRate !== '' ? first.vatRate : _invProfileRate();
  d.items.push(_invEmptyLine(rate));
  _dropImportedTotals(d);
  _markDraftDirty();
  render();
  const row = document.querySelector(`[data-line="${d.items.length - 1}"] input`);
  if (row) row.focus();
}

export function removeItem(i) {
  const d = state.draftInvoice;
  if (!d || !Array.isArray(d.items) || !d.items[i]) return;
  d.items.splice(i, 1);
  _dropImportedTotals(d);
  _markDraftDirty();
  render();
}

export function setInvoicePayMode(mode) {
  const d = state.draftInvoice;
  if (!d) return;
  d.includeQR = mode === 'qr';
  _markDraftDirty();
  render();
}

export function toggleInvoiceSeal(on) {
  const d = state.draftInvoice;
  if (!d) return;
  if (on) delete d.includeSeal;
  else d.includeSeal = false;
  _markDraftDirty();
  render();
}

// ---- totals box

function _invoiceTotalsRows(d) {
  const c = calcInvoice(d, state.config);
  const cur = _draftCurrency(d);
  const sign = c.sign;
  const row = (label, value, cls) =>
    `<div class="inv-tot-row${cls ? ' ' + cls : ''}"><span>${escapeHtml(label)}</span>` + `<span class="tabular">${escapeHtml(value)}</span></div>`;
  let out = '';
  if (c.discountPct > 0 && c.discountAmount > 0) {
    out += row(`${t('invoice.discount')} ${c.discountPct}%`, '\u2212' + fmtMoney(c.discountAmount, cur), 'inv-tot-disc');
  }
  out += row(t('invoice.subtotal'), fmtMoneySigned(c.sub * sign, cur));
  const rates = Object.keys(c.byRate || {})
    .map((k) => ({ key: k, rate: Number(k) }))
    .sort((a, b) => a.rate - b.rate);
  const incl = d.vatIncluded === true ? ' (incl.)' : '';
  if (rates.length === 0) {
    out += row(`${t('invoice.vat')}`, '—');
  } else {
    for (const r of rates) out += row(`${t('invoice.vat')} ${r.rate}%${incl}`, fmtMoneySigned(c.byRate[r.key].vat * sign, cur));
  }
  const totalLabel = d.kind === 'credit_note' ? t('cn.total_credit') : t('invoice.total_due');
  out +=
    `<div class="inv-tot-total"><span>${escapeHtml(totalLabel)}</span>` +
    `<span class="font-serif tabular" data-testid="draft-total">${escapeHtml(fmtMoneySigned(c.total * sign, cur))}</span></div>`;
  return out;
}

export function refreshInvoiceTotals() {
  const d = state.draftInvoice;
  const box = _byId('inv-totals');
  if (!d || !box) return;
  box.innerHTML = _invoiceTotalsRows(d);
}

// ---- markup

function _invOption(value, label, selected) {
  return `<option value="${attr(value)}"${selected ? ' selected' : ''}>${escapeHtml(label)}</option>`;
}

export function _invDocLink(doc) {
  return `<button type="button" class="inv-link" onclick="openInvoice(${jsArg(doc.id)})">${escapeHtml(doc.number || '')}</button>`;
}

// The invoice a credit note credits: by id, else by number among invoices.
export function creditedInvoiceOf(cn) {
  if (!cn) return null;
  const list = state.invoices || [];
  if (cn.relatedInvoiceId) {
    const byId = list.find((d) => d && d.id === cn.relatedInvoiceId);
    if (byId) return byId;
  }
  const number = cn.relatedInvoiceNumber ? String(cn.relatedInvoiceNumber) : '';
  if (!number) return null;
  return list.find((d) => d && d.kind !== 'credit_note' && !d.isTemplate && String(d.number || '') === number) || null;
}

function _invFormHeading(d, editing) {
  const isCN = d.kind === 'credit_note';
  const title = editing ? t('invoice.edit_title') : isCN ? t('cn.new_title') : t('invoice.new_title');
  let links = '';
  if (isCN && d.relatedInvoiceNumber) {
    const target = creditedInvoiceOf(d);
    links = ` · ${escapeHtml(t('cn.refers_to'))} ${target ? _invDocLink(target) : escapeHtml(d.relatedInvoiceNumber)}`;
  } else if (!isCN) {
    const cns = creditNotesOf(d);
    if (cns.length) links = ` · ${escapeHtml(t('cn.linked_label'))} ${cns.map(_invDocLink).join(', ')}`;
  }
  return `<div class="invf-head">
<div class="invf-eyebrow font-mono">${escapeHtml(isCN ? t('cn.section') : t('invoice.singular'))}</div>
<h1 class="invf-title font-serif">${escapeHtml(title)}</h1>
<div class="invf-sub"><span class="font-mono">${escapeHtml(d.number || '')}</span>${links}</div>
</div>`;
}

function _invClientCard(d) {
  const isCN = d.kind === 'credit_note';
  const clients = (state.clients || []).filter((c) => c && c.id);
  const options = [_invOption('', t('invoice.select_client'), !d.clientId)].concat(
    clients.map((c) => _invOption(c.id, (c.name || '') + (c.city ? ' · ' + c.city : ''), c.id === d.clientId)),
  );
  const year = (d.date || todayISO()).slice(0, 4);
  const prefix = (state.config && state.config.invoicePrefix) || 'F';
  const lastField = isCN
    ? `<div class="inv-field"><label class="lbl" for="inv-related">${escapeHtml(t('cn.refers_to'))}</label>
<input id="inv-related" class="font-mono" value="${attr(d.relatedInvoiceNumber || '')}" placeholder="${attr(`${prefix}-${year}-...`)}" oninput="updateDraftPlain('relatedInvoiceNumber', this.value)"></div>`
    : `<div class="inv-field"><label class="lbl" for="inv-due">${escapeHtml(t('invoice.due_date'))}</label>
${dateFieldHtml({ id: 'inv-due', value: d.dueDate, onDate: "updateDraftPlain('dueDate', v)" })}</div>`;
  return `<section class="card inv-card">
<div class="inv-client-row"><div class="inv-field inv-grow"><label class="lbl" for="inv-client">${escapeHtml(t('invoice.client'))} *</label>
<div class="inv-client-pick"><select id="inv-client" onchange="updateDraft('clientId', this.value)">${options.join('')}</select>
<button type="button" class="btn btn-ghost inv-add-client" title="${attr(t('client.new'))}" aria-label="${attr(t('client.new'))}" onclick="quickAddClient()">+</button></div></div></div>
<div class="inv-meta-row">
<div class="inv-field"><label class="lbl" for="inv-number">${escapeHtml(t('invoice.number'))}</label>
<input id="inv-number" class="font-mono" value="${attr(d.number || '')}" oninput="updateDraftPlain('number', this.value)"></div>
<div class="inv-field"><label class="lbl" for="inv-date">${escapeHtml(t('invoice.date'))}</label>
${dateFieldHtml({ id: 'inv-date', value: d.date, onDate: 'updateDraftDate(v)' })}</div>
${lastField}
</div></section>`;
}

// Whether the catalogue holds a service that is not archived (and, with
// `withCode`, one with a code).
function _invCatalogueHas(withCode) {
  const list = Array.isArray(state.services) ? state.services : [];
  return list.some((s) => s && !s.archived && (!withCode || (s.code && String(s.code).trim() !== '')));
}

function _invLineRow(d, line, i, showCode) {
  const cur = _draftCurrency(d);
  // A line without a rate is computed at the document's fallback rate.
  const rate = lineVatRate(line, invoiceFallbackRate(d, state.config));
  const rates = INVOICE_VAT_RATES.includes(rate) ? INVOICE_VAT_RATES : INVOICE_VAT_RATES.concat([rate]);
  const disc = Number(line.discountPct);
  const num = (v) => (v === '' || v === undefined || v === null ? '' : String(v));
  return `<tr data-line="${i}">
${showCode ? `<td class="inv-c-code"><input class="font-mono" maxlength="40" value="${attr(line.code || '')}" placeholder="${attr(t('invoice.code_ph'))}" aria-label="${attr(t('invoice.code_col'))}" oninput="updateItemPlain(${i}, 'code', this.value)"></td>` : ''}
<td class="inv-c-desc"><input value="${attr(line.description || '')}" placeholder="${attr(t('invoice.description_ph'))}" aria-label="${attr(t('invoice.description_ph'))}" oninput="updateItemPlain(${i}, 'description', this.value)"></td>
<td class="inv-c-num inv-c-qty"><input type="number" step="0.01" min="0" class="tabular" value="${attr(num(line.qty))}" aria-label="${attr(t('invoice.quantity'))}" oninput="updateItemNum(${i}, 'qty', this.value)"></td>
<td class="inv-c-num"><input type="number" step="0.01" min="0" class="tabular" value="${attr(num(line.price))}" aria-label="${attr(t('invoice.price'))}" oninput="updateItemNum(${i}, 'price', this.value)"></td>
<td class="inv-c-disc"><input type="number" step="0.5" min="0" max="100" class="tabular" placeholder="0" value="${attr(disc > 0 ? String(disc) : '')}" aria-label="${attr(t('invoice.line_disc_col'))}" oninput="updateItemNum(${i}, 'discountPct', this.value)"></td>
<td class="inv-c-vat"><select aria-label="${attr(t('invoice.vat'))}" onchange="updateItemNum(${i}, 'vatRate', this.value)">${rates.map((r) => _invOption(String(r), r + ' %', r === rate)).join('')}</select></td>
<td class="inv-c-total tabular" id="line-total-${i}">${escapeHtml(fmtMoney(lineNet(line), cur))}</td>
<td class="inv-c-rm"><button type="button" class="inv-rm" title="${attr(t('common.delete'))}" aria-label="${attr(t('common.delete'))}" onclick="removeItem(${i})">${lucide('x', 14)}</button></td>
</tr>`;
}

function _invLinesCard(d) {
  const items = Array.isArray(d.items) ? d.items : [];
  const showCode = invoiceHasCodes(d) || _invCatalogueHas(true);
  // The picker's button works once the catalogue module has loaded.
  const picker =
    window.Tarnel && window.Tarnel.Services && _invCatalogueHas(false)
      ? `<button type="button" class="btn btn-ghost" data-action="svc-picker-open">↗ ${escapeHtml(t('svc.from_catalog'))}</button>`
      : '';
  return `<section class="card inv-card inv-lines-card">
<table class="inv-lines"><thead><tr>
${showCode ? `<th class="inv-c-code" title="${attr(t('invoice.code_hint'))}">${escapeHtml(t('invoice.code_col'))}</th>` : ''}
<th>${escapeHtml(t('invoice.description'))}</th>
<th class="inv-c-num inv-c-qty">${escapeHtml(t('invoice.quantity'))}</th>
<th class="inv-c-num">${escapeHtml(t('invoice.price'))}</th>
<th class="inv-c-disc" title="${attr(t('invoice.line_disc_hint'))}">${escapeHtml(t('invoice.line_disc_col'))}</th>
<th class="inv-c-vat">${escapeHtml(t('invoice.vat'))} %</th>
<th class="inv-c-total">${escapeHtml(t('invoice.line_total'))}</th><th></th>
</tr></thead><tbody>${items.map((line, i) => _invLineRow(d, line || {}, i, showCode)).join('')}</tbody></table>
<div class="inv-lines-actions"><button type="button" class="btn btn-ghost" onclick="addItem()">+ ${escapeHtml(t('invoice.add_line'))}</button>${picker}</div>
</section>`;
}

function _invPayModeCard(d) {
  const cfg = state.config || {};
  if (d.kind === 'credit_note' || !(cfg.iban || cfg.qrIban)) return '';
  const qrAccount = cfg.qrIban || cfg.iban;
  const plainAccount = cfg.iban || cfg.qrIban;
  const qrRef = isQRIBAN(qrAccount) ? t('invoice.paymode_ref_qrr') : t('invoice.paymode_ref_non');
  const isQR = d.includeQR !== false;
  const choice = (mode, on, label, detail) => `<label class="inv-choice${on ? ' inv-choice-on' : ''}">
<input type="radio" name="inv-paymode" value="${mode}"${on ? ' checked' : ''} onchange="setInvoicePayMode('${mode}')">
<span><span class="inv-choice-label">${escapeHtml(label)}</span><span class="inv-choice-detail font-mono">${escapeHtml(detail)}</span></span></label>`;
  return `<section class="card inv-card"><h2 class="inv-card-title">${escapeHtml(t('invoice.payment_mode'))}</h2>
<div class="inv-choices">${choice('qr', isQR, t('invoice.paymode_qr'), formatIBAN(qrAccount) + ' · ' + qrRef)}
${choice('plain', !isQR, t('invoice.paymode_plain'), formatIBAN(plainAccount))}</div></section>`;
}

// The seal switch of the document.
function _invSealCard(d) {
  const on = invoiceUsesSeal(d);
  return `<section class="card inv-card"><label class="inv-switch"><input type="checkbox"${on ? ' checked' : ''} onchange="toggleInvoiceSeal(this.checked)">
<span>${escapeHtml(t('seal.include_label'))}</span></label><p class="inv-help">${escapeHtml(t('seal.include_help'))}</p>
${on ? '' : `<p class="inv-warn-amber">${escapeHtml(t('seal.include_off_warn'))}</p>`}</section>`;
}

function _invLangOptions(selected) {
  return [_invOption('', `— ${t('invoice.print_lang_auto')} —`, !selected)]
    .concat(i18nLangCodes().map((code) => _invOption(code, I18N[code]['lang.name'], selected === code)))
    .join('');
}

function _invAside(d) {
  const isCN = d.kind === 'credit_note';
  const disc = Number(d.discountPct);
  return `<aside class="inv-aside"><section class="card inv-card inv-summary">
<h2 class="inv-card-title">${escapeHtml(isCN ? t('cn.section') : t('invoice.summary'))}</h2>
<div id="inv-totals" class="inv-totals">${_invoiceTotalsRows(d)}</div>
<div class="inv-field"><label class="lbl" for="inv-discount">${escapeHtml(t('invoice.discount'))} %</label>
<input id="inv-discount" type="number" min="0" max="100" step="0.5" class="tabular" placeholder="0" value="${attr(disc > 0 ? String(disc) : '')}" oninput="updateDraft('discountPct', this.value === '' ? 0 : Number(this.value))"></div>
<label class="inv-switch"><input type="checkbox"${d.vatIncluded === true ? ' checked' : ''} onchange="updateDraft('vatIncluded', this.checked)"><span>${escapeHtml(t('invoice.vat_included'))}</span></label>
<p class="inv-help">${escapeHtml(t('invoice.vat_per_line_help'))}</p>
<div class="inv-field"><label class="lbl" for="inv-lang">${escapeHtml(t('invoice.print_lang_label'))}</label>
<select id="inv-lang" onchange="updateDraftPlain('printLang', this.value)">${_invLangOptions(d.printLang || '')}</select>
<p class="inv-help">${escapeHtml(t('invoice.print_lang_hint'))}</p></div>
<div class="inv-actions"><button type="button" class="btn btn-ghost" onclick="cancelInvoice()">${escapeHtml(t('common.cancel'))}</button>
<button type="button" class="btn btn-ink" data-testid="save-invoice" onclick="saveInvoice()">${escapeHtml(t('common.save'))} →</button></div>
</section></aside>`;
}

export function renderInvoiceForm() {
  const d = state.draftInvoice;
  if (!d) return shell('');
  const editing = !!(state.currentInvoiceId && _invFindDoc(state.currentInvoiceId));
  const plan = renderPaymentPlanBlock(d);
  return shell(`<div class="invf-page fade-up">
${_invFormHeading(d, editing)}
<div class="inv-form-grid"><div class="inv-main">
${_invClientCard(d)}
${_invLinesCard(d)}
${_invPayModeCard(d)}
${_invSealCard(d)}
${plan}
<section class="card inv-card"><label class="lbl" for="inv-notes">${escapeHtml(t('invoice.notes'))}</label>
<textarea id="inv-notes" rows="4" placeholder="${attr(t('invoice.notes_ph'))}" oninput="updateDraftPlain('notes', this.value)">${escapeHtml(d.notes || '')}</textarea></section>
</div>
${_invAside(d)}
</div></div>`);
}
