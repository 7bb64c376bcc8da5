// The client editor (view `client-form`), opened from the list, the detail
// or the invoice form. A new client gets its id when the editor opens;
// `state.editingClientId` holds the id of the client in the editor (the
// reload of another window's change waits while it is set), and
// `state._newClientId` marks it as one not yet in the list.

import { attr, escapeHtml, uid2 } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { countrySelectHtml, getCountryValue } from '../shell/countries.js';
import { registerDialog } from '../shell/dialogs.js';
import { askLeaveUnsaved } from '../shell/unsaved.js';
import { i18nLangCodes, t } from '../shell/i18n.js';
import { confirmDialog, toast } from '../shell/modals.js';
import { zipFieldHtml } from '../shell/postal-codes.js';
import { render, shell } from '../shell/render.js';
import { validateForm } from '../shell/validators.js';
import { _clientLangName, _clientScrollTop } from './client-shared.js';
import { clientValuesFromForm, importFindDuplicate, mergeClientEdit } from './client-record.js';
import { phoneFieldHtml } from '../profile/phone.js';
import { findClient } from '../core/invoice-client.js';

function _openClientEditor(id, isNew, fromInvoiceForm) {
  state.editingClientId = id;
  state._newClientId = isNew ? id : null;
  state.returnToInvoiceForm = !!fromInvoiceForm;
  state._clientDupConfirmed = false;
  state.view = 'client-form';
  render();
  _clientScrollTop();
}

export function newClient() {
  _openClientEditor(uid2(), true, false);
}

export function editClient(id) {
  _openClientEditor(id, false, false);
}

// A new client from inside the invoice form: once saved it becomes the
// draft's client.
export function quickAddClient() {
  _openClientEditor(uid2(), true, true);
}

function _clientLabel(forId, text, required) {
  return `<label class="lbl" for="${attr(forId)}">${escapeHtml(text)}${required ? ' *' : ''}</label>`;
}

function _clientSection(titleKey, rows) {
  return (
    `<section class="cfg-section card client-form-section"><div class="cfg-section-head">` +
    `<h2 class="cfg-section-title font-serif">${escapeHtml(t(titleKey))}</h2></div>${rows}</section>`
  );
}

function _clientField(span, id, labelText, control, required) {
  return `<div class="cfg-field cfg-span-${span}">${_clientLabel(id, labelText, required)}${control}</div>`;
}

function _clientValueText(v) {
  return v === undefined || v === null ? '' : String(v);
}

function _clientLangOptions(current) {
  const cur = _clientValueText(current);
  const codes = i18nLangCodes();
  const opts = [`<option value=""${cur === '' ? ' selected' : ''}>${escapeHtml('— ' + t('client.lang_default') + ' —')}</option>`];
  for (const code of codes) {
    opts.push(`<option value="${attr(code)}"${code === cur ? ' selected' : ''}>${escapeHtml(_clientLangName(code))}</option>`);
  }
  // A language this page does not offer stays as it was saved.
  if (cur !== '' && !codes.includes(cur)) opts.push(`<option value="${attr(cur)}" selected>${escapeHtml(cur)}</option>`);
  return opts.join('');
}

export function renderClientForm() {
  const id = state.editingClientId;
  const existing = findClient(id);
  const isNew = !existing && id !== null && id !== undefined && id === state._newClientId;
  if (!existing && !isNew) return shell('');
  const c = existing || { country: 'CH' };
  const v = (k) => _clientValueText(c[k]);
  const cfg = state.config || {};
  const termPh = Number(cfg.paymentDays) > 0 ? String(cfg.paymentDays) : '30';
  const title = t(existing ? 'client.edit_title' : 'client.new_title');

  const identity = `<div class="cfg-row">${_clientField(12, 'cl-name', t('client.name'), `<input type="text" id="cl-name" name="name" value="${attr(v('name'))}" placeholder="${attr(t('client.name_ph'))}" data-validate="required" autocomplete="off" autofocus>`, true)}</div>
<div class="cfg-row">${_clientField(6, 'cl-contact', t('client.contact_person'), `<input type="text" id="cl-contact" name="contactPerson" value="${attr(v('contactPerson'))}" placeholder="Anna Muster" autocomplete="off">`)}
${_clientField(6, 'cl-vat', t('form.vat_number'), `<input type="text" id="cl-vat" name="vatNumber" class="font-mono" value="${attr(v('vatNumber'))}" placeholder="CHE-..." data-validate="vat_client" autocomplete="off" spellcheck="false">`)}</div>`;

  const address = `<div class="cfg-row">${_clientField(8, 'cl-street', t('form.street'), `<input type="text" id="cl-street" name="street" value="${attr(v('street'))}" autocomplete="off">`)}
${_clientField(4, 'cl-number', t('form.number'), `<input type="text" id="cl-number" name="number" value="${attr(v('number'))}" autocomplete="off">`)}</div>
<div class="cfg-row">${_clientField(3, 'cl-zip', t('form.zip'), zipFieldHtml(`<input type="text" id="cl-zip" name="zip" value="${attr(v('zip'))}" data-validate="zip_client" data-zip-autocomplete="cl-city" autocomplete="off" inputmode="numeric">`))}
${_clientField(6, 'cl-city', t('form.city'), zipFieldHtml(`<input type="text" id="cl-city" name="city" value="${attr(v('city'))}" autocomplete="off">`))}
${_clientField(3, 'cl-country-sel', t('form.country'), countrySelectHtml('country', c.country, 'cl-country'))}</div>`;

  const contact = `<div class="cfg-row">${_clientField(7, 'cl-phone', t('form.phone'), phoneFieldHtml('phone', c.phone, 'cl-phone', 'phone'))}
${_clientField(5, 'cl-email', t('form.email'), `<input type="text" id="cl-email" name="email" value="${attr(v('email'))}" data-validate="email" autocomplete="off" inputmode="email" spellcheck="false">`)}</div>
<p class="cfg-help">${escapeHtml(t('client.phone_help'))}</p>`;

  const billing = `<div class="cfg-row">${_clientField(4, 'cl-lang', t('client.preferred_lang'), `<select id="cl-lang" name="preferredLang">${_clientLangOptions(c.preferredLang)}</select>`)}
${_clientField(4, 'cl-days', t('client.payment_days_override'), `<input type="number" id="cl-days" name="paymentDays" class="font-mono" value="${attr(v('paymentDays'))}" min="0" max="365" step="1" placeholder="${attr(termPh)}" inputmode="numeric">`)}
${_clientField(4, 'cl-discount', t('client.discount') + ' (%)', `<input type="number" id="cl-discount" name="discount" class="font-mono" value="${attr(v('discount'))}" min="0" max="100" step="0.5" placeholder="0" inputmode="decimal">`)}</div>`;

  const internal = `<div class="cfg-row">${_clientField(12, 'cl-tags', t('client.tags'), `<input type="text" id="cl-tags" name="tags" value="${attr(v('tags'))}" placeholder="${attr(t('client.tags_ph'))}" autocomplete="off">`)}</div>
<p class="cfg-help client-help-tight">${escapeHtml(t('client.tags_help'))}</p>
<div class="cfg-row">${_clientField(12, 'cl-notes', t('client.notes'), `<textarea id="cl-notes" name="notes" rows="3" placeholder="${attr(t('client.notes_ph'))}">${escapeHtml(v('notes'))}</textarea>`)}</div>
<p class="cfg-help">${escapeHtml(t('client.notes_help'))}</p>`;

  return shell(`<div class="client-form-page" role="dialog" aria-modal="true" aria-labelledby="client-form-title" data-dialog="client-form">
<div class="settings-head client-form-head">
<div class="settings-eyebrow">${escapeHtml(t('nav.clients'))}</div>
<h1 class="settings-heading font-serif" id="client-form-title">${escapeHtml(title)}</h1>
${existing ? `<p class="settings-lede">${escapeHtml(existing.name)}</p>` : ''}
</div>
<form id="client-form" class="cfg-form client-form" data-tutorial="client-form" novalidate autocomplete="off" onsubmit="onSubmitClient(event)">
${_clientSection('client.section_identity', identity)}
${_clientSection('client.section_address', address)}
${_clientSection('client.section_contact', contact)}
${_clientSection('client.section_billing', billing)}
${_clientSection('client.section_internal', internal)}
<div class="client-form-actions">
<button type="button" class="btn btn-ghost" onclick="cancelClient()">${escapeHtml(t('common.cancel'))}</button>
<button type="submit" class="btn btn-ink" id="client-save">${escapeHtml(t('common.save') + ' →')}</button>
</div>
</form>
</div>`);
}

// The named values of the form as text.
function _clientFormValues(form) {
  const values = {};
  for (const el of Array.from(form.elements || [])) {
    if (!el.name || !/^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName)) continue;
    values[el.name] = String(el.value);
  }
  values.country = getCountryValue(form, 'country');
  return values;
}

// Where the editor goes back to: the invoice form when it was opened from
// there and the draft is still open, else the list.
function _leaveClientEditor(savedId) {
  if (state.returnToInvoiceForm && state.draftInvoice) {
    if (savedId !== undefined) {
      state.draftInvoice.clientId = savedId;
      state._draftDirty = true;
    }
    state.view = 'invoice-form';
  } else {
    state.view = 'clients';
  }
  state.returnToInvoiceForm = false;
  state.editingClientId = null;
  state._newClientId = null;
  render();
}

// The editor's submit handler: checks the fields, asks once about a likely
// duplicate of a new client, then saves.
export function onSubmitClient(event) {
  if (event) event.preventDefault();
  const form = document.getElementById('client-form');
  if (!form) return;
  if (!validateForm(form)) {
    toast(t('val.form_invalid'), 'err');
    return;
  }
  const id = state.editingClientId;
  if (id === null || id === undefined || id === '') return;
  const values = clientValuesFromForm(_clientFormValues(form));
  const list = Array.isArray(state.clients) ? state.clients : (state.clients = []);
  const at = list.findIndex((c) => c && c.id === id);

  if (at < 0 && !state._clientDupConfirmed) {
    const dup = importFindDuplicate(values, list);
    if (dup) {
      confirmDialog(
        t('client.dup_warn', { name: _clientValueText(dup.client.name) }),
        () => {
          state._clientDupConfirmed = true;
          try {
            onSubmitClient(null);
          } finally {
            state._clientDupConfirmed = false;
          }
        },
        { danger: false },
      );
      return;
    }
  }

  if (at >= 0) list[at] = mergeClientEdit(list[at], values);
  else list.push(Object.assign({ id }, values));
  saveState();
  toast(t('toast.client_saved'), 'ok');
  _leaveClientEditor(id);
}

export function cancelClient() {
  _leaveClientEditor(undefined);
}

// Escape leaves the editor as its cancel button does, after asking when the
// form holds typed, unsaved data.
registerDialog('client-form', () => {
  if (askLeaveUnsaved(cancelClient, ['client'])) cancelClient();
});
