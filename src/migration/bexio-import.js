// The bexio import of the accounting view's import tab: the user pastes an
// access token, the bexio module downloads taxes, contacts and invoices
// through the host's HTTP service, and the apply maps them to clients and
// invoices, linking contacts that an earlier run (or the address book)
// already holds. The token is read from its field when the download starts
// and lives only in that call and in the client object it creates: never in
// `state`, never in a message or a log.

import { DEFAULT_VAT_RATE } from '../base/primitives.js';
import { escapeHtml } from '../core/helpers.js';
import { openExternal } from '../core/host-bridge.js';
import { _saveLastImportBackup, _undoNewRecord } from '../core/import-undo.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { goto, render } from '../shell/render.js';
import { _sanitizeMigratedClient, normalizeCountry } from '../clients/import-readers.js';
import { clientContactsDiffer } from '../clients/client-record.js';
import { setAccTab } from '../books/workspace.js';
import { _migClientKeys, _migHasText } from './banana-import.js';

const BEXIO_API_BASE = 'https://api.bexio.com';
const BEXIO_TOKEN_PAGE = 'https://developer.bexio.com/';
const BEXIO_REQUEST_TIMEOUT_MS = 30000;
const _BEXIO_ERROR_CODES = Object.freeze(['network', 'rate_limit', 'http', 'bad_json']);

// The running download's cancel; no token in it.
let _bexioCancel = null;

function _bexioModule() {
  const reg = window.Tarnel;
  return (reg && reg.Bexio) || null;
}

function _bexioHostHttp() {
  const shell = window.__SHELL__;
  const http = shell && shell.http;
  return http && typeof http.fetch === 'function' ? http : null;
}

// The fetch the client uses: the host's HTTP service inside the desktop
// host, else the page's own; a request without an abort signal of its own
// gets one that ends it after the time limit.
function _bexioFetchImpl() {
  const http = _bexioHostHttp();
  const base = http ? (url, opts) => http.fetch(url, opts) : (url, opts) => window.fetch(url, opts);
  return (url, opts = {}) => {
    if (opts.signal) return base(url, opts);
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), BEXIO_REQUEST_TIMEOUT_MS);
    return Promise.resolve(base(url, { ...opts, signal: ctl.signal })).finally(() => clearTimeout(timer));
  };
}

export function accBexioOpen() {
  state._bexio = { phase: 'token' };
  render();
}

// Ends the wizard, and the download when one runs.
export function _bexioDrop() {
  if (_bexioCancel) _bexioCancel.abort();
  _bexioCancel = null;
  state._bexio = null;
}

export function accBexioClose() {
  _bexioDrop();
  render();
}

export function accBexioRetry() {
  state._bexio = { phase: 'token' };
  render();
}

export function accBexioOpenPat() {
  openExternal(BEXIO_TOKEN_PAGE);
}

export function accBexioAltGo() {
  state._bexio = null;
  goto('clients');
}

export function accBexioAfter() {
  state._bexio = null;
  setAccTab('piano');
}

function _bexioProgress(text) {
  const el = document.getElementById('mig-bexio-progress');
  if (el) el.textContent = text;
}

export async function accBexioStart() {
  const field = document.getElementById('mig-bexio-token');
  const token = field ? String(field.value || '').trim() : '';
  if (field) field.value = '';
  if (!token) {
    toast(t('mig.bexio_token_required'), 'err');
    return;
  }
  const mod = _bexioModule();
  if (!mod) return;
  const cancel = new AbortController();
  _bexioCancel = cancel;
  state._bexio = { phase: 'fetching' };
  render();
  try {
    const client = mod.createBexioClient({ token, fetchImpl: _bexioFetchImpl(), baseUrl: BEXIO_API_BASE, signal: cancel.signal });
    _bexioProgress(t('mig.bexio_p_taxes'));
    const taxes = await client.fetchTaxes();
    _bexioProgress(t('mig.bexio_p_contacts'));
    const contacts = await client.fetchContacts((p) => _bexioProgress(t('mig.bexio_p_contacts') + ' · ' + p.loaded));
    _bexioProgress(t('mig.bexio_p_invoices'));
    const invoices = await client.fetchInvoices((p) =>
      _bexioProgress(t('mig.bexio_p_invoices') + ' · ' + p.loaded + (p.phase === 'invoices:detail' ? '/' + p.total : '')),
    );
    if (!_bexioStillFetching(cancel)) return;
    state._bexio = { phase: 'summary', result: { taxes, contacts, invoices } };
  } catch (e) {
    // A cancelled download has already closed the wizard.
    if (!_bexioStillFetching(cancel)) return;
    const code = e && _BEXIO_ERROR_CODES.includes(e.code) ? e.code : null;
    state._bexio = { phase: 'error', error: String((e && e.message) || e), errorCode: code };
  } finally {
    if (_bexioCancel === cancel) _bexioCancel = null;
  }
  render();
}

// False once the user cancelled, the wizard was dropped (a lock) or another
// download began.
function _bexioStillFetching(cancel) {
  return !cancel.signal.aborted && _bexioCancel === cancel && Boolean(state._bexio) && state._bexio.phase === 'fetching';
}

function _bexioDefaultRate() {
  const r = Number(state.config && state.config.vatRate);
  return Number.isFinite(r) && r >= 0 && state.config.vatRate !== '' && state.config.vatRate !== null ? r : DEFAULT_VAT_RATE;
}

// Applies a download to `state`; returns the counts and the undo record.
export function _bexioApplyData(result) {
  const mod = _bexioModule();
  if (!Array.isArray(state.accounts)) state.accounts = [];
  if (!Array.isArray(state.journal)) state.journal = [];
  if (!Array.isArray(state.clients)) state.clients = [];
  if (!Array.isArray(state.invoices)) state.invoices = [];
  const undo = Object.assign(_undoNewRecord('bexio', 'bexio-api'), { addedClientIds: [], addedInvoiceIds: [] });
  const done = { clients: 0, invoices: 0, skippedInvoices: 0, skippedDrafts: 0 };
  const byName = new Map();
  const byEmail = new Map();
  const byBexio = new Map();
  const index = (c) => {
    const { name: n, email: m } = _migClientKeys(c);
    if (n) {
      if (!byName.has(n)) byName.set(n, []);
      byName.get(n).push(c);
    }
    if (m && !byEmail.has(m)) byEmail.set(m, c.id);
    if (c._bexioId !== undefined && c._bexioId !== null && !byBexio.has(String(c._bexioId))) byBexio.set(String(c._bexioId), c.id);
  };
  for (const c of state.clients) if (c && typeof c === 'object') index(c);
  const links = {};
  for (const raw of Array.isArray(result.contacts) ? result.contacts : []) {
    let mapped;
    try {
      mapped = mod.mapBexioContact(raw);
    } catch (_) {
      continue;
    }
    if (!mapped.name) continue;
    const contactId = String(raw.id);
    // A contact of a known name is that client only when its e-mail and
    // phone do not tell them apart.
    const namesake = (byName.get(_migClientKeys(mapped).name) || []).find((c) => !clientContactsDiffer(mapped, c));
    const existing = byBexio.get(String(mapped._bexioId)) || (mapped.email && byEmail.get(mapped.email.toLowerCase())) || (namesake && namesake.id);
    if (existing) {
      links[contactId] = existing;
      continue;
    }
    const client = { id: 'cl-bx-' + contactId, ...mapped };
    client.country = normalizeCountry(mapped.country) || mapped.country;
    _sanitizeMigratedClient(client);
    state.clients.push(client);
    undo.addedClientIds.push(client.id);
    index(client);
    links[contactId] = client.id;
    done.clients += 1;
  }

  const numbers = new Set();
  const ids = new Set();
  for (const inv of state.invoices) {
    if (!inv) continue;
    if (inv.number !== undefined && inv.number !== null && String(inv.number) !== '') numbers.add(String(inv.number));
    ids.add(String(inv.id));
  }
  const rate = _bexioDefaultRate();
  for (const d of Array.isArray(result.invoices) ? result.invoices : []) {
    let inv;
    try {
      inv = mod.mapBexioInvoice(d, { taxRateById: result.taxes || {}, clientIdByBexioContact: links, defaultVatRate: rate });
    } catch (_) {
      continue;
    }
    if (inv.skip) {
      done.skippedDrafts += 1;
      continue;
    }
    if ((inv.number && numbers.has(inv.number)) || ids.has(inv.id)) {
      done.skippedInvoices += 1;
      continue;
    }
    const client = inv.clientId ? state.clients.find((c) => c && c.id === inv.clientId) : null;
    if (client) inv.clientSnapshot = JSON.parse(JSON.stringify(client));
    state.invoices.push(inv);
    undo.addedInvoiceIds.push(inv.id);
    if (inv.number) numbers.add(inv.number);
    ids.add(inv.id);
    done.invoices += 1;
  }
  return { done, undo };
}

export async function accBexioExecute() {
  const w = state._bexio;
  if (!w || w.phase !== 'summary' || w.busy) return;
  w.busy = true;
  const { done, undo } = _bexioApplyData(w.result);
  state._bexio = { phase: 'done', done };
  await _saveLastImportBackup(undo);
  saveState();
  toast(t('mig.done_toast'), 'ok');
  render();
}

export function _bexioAltBox(closeFirst) {
  return (
    `<div class="rounded border border-stone-200 p-3 space-y-2"><h4 class="font-semibold">${escapeHtml(t('mig.bexio_alt_title'))}</h4>` +
    `<p class="text-sm">${escapeHtml(t('mig.bexio_alt_body'))}</p>` +
    `<button type="button" class="btn btn-ghost btn-sm" onclick="${closeFirst ? 'accBexioAltGo()' : "goto('clients')"}">${escapeHtml(t('mig.bexio_alt_go'))}</button></div>`
  );
}

function _bexioCard(kind, inner) {
  return `<div class="card p-5 space-y-3" data-mig="bexio-${kind}">${inner}</div>`;
}

export function renderBexioWizard() {
  const w = state._bexio;
  if (!w) return '';
  const h = (key, cls = '') => `<h3 class="acc-card-title font-serif${cls}">${escapeHtml(t(key))}</h3>`;
  const p = (text, cls = 'text-sm') => `<p class="${cls}">${escapeHtml(text)}</p>`;
  const close = `<button type="button" class="btn btn-ghost" onclick="accBexioClose()">${escapeHtml(t('common.close'))}</button>`;
  const cancel = `<button type="button" class="btn btn-ghost" onclick="accBexioClose()">${escapeHtml(t('common.cancel'))}</button>`;
  switch (w.phase) {
    case 'token':
      return _bexioCard(
        'token',
        h('mig.bexio_token_title') +
          `<ol class="list-decimal pl-5 text-sm space-y-1"><li>${escapeHtml(t('mig.bexio_step1'))}</li><li>${escapeHtml(t('mig.bexio_step2'))}</li><li>${escapeHtml(t('mig.bexio_step3'))}</li></ol>` +
          `<button type="button" class="btn btn-ghost btn-sm" onclick="accBexioOpenPat()">${escapeHtml(t('mig.bexio_open_pat'))}</button>` +
          `<label class="block text-sm font-medium" for="mig-bexio-token">${escapeHtml(t('mig.bexio_token_label'))}</label>` +
          '<input type="password" id="mig-bexio-token" class="input w-full font-mono" autocomplete="off" spellcheck="false" autocapitalize="off">' +
          p(t('mig.bexio_token_privacy'), 'text-xs text-stone-600') +
          `<div class="flex gap-2"><button type="button" class="btn btn-ink" id="mig-bexio-start" onclick="accBexioStart()">${escapeHtml(t('mig.bexio_fetch'))}</button>${cancel}</div>` +
          _bexioAltBox(true),
      );
    case 'fetching':
      return _bexioCard(
        'fetching',
        h('mig.bexio_fetching') + '<p class="text-sm font-mono" id="mig-bexio-progress" aria-live="polite"></p>' + `<div class="flex gap-2">${cancel}</div>`,
      );
    case 'summary': {
      const r = w.result;
      const mod = _bexioModule();
      const importable = r.invoices.filter((d) => mod.isImportableInvoice(d)).length;
      const skip = r.invoices.length - importable;
      return _bexioCard(
        'summary',
        h('mig.bexio_summary_title') +
          p(t('mig.bexio_found_contacts', { n: r.contacts.length })) +
          p(t('mig.bexio_will_import', { n: importable })) +
          (skip ? p(t('mig.bexio_will_skip', { n: skip })) : '') +
          p(t('mig.backup_advice'), 'text-sm text-stone-600') +
          `<div class="flex gap-2"><button type="button" class="btn btn-ink" id="mig-bexio-execute" onclick="accBexioExecute()">${escapeHtml(t('mig.execute'))}</button>${cancel}</div>`,
      );
    }
    case 'error': {
      const title = h('mig.bexio_error_title', ' text-red-700');
      if (!_bexioHostHttp()) return _bexioCard('error', title + p(t('mig.bexio_web_blocked')) + `<div class="flex gap-2">${close}</div>`);
      const key = w.errorCode ? 'mig.bexio_err_' + w.errorCode : '';
      const body =
        key && _migHasText(key)
          ? p(t(key)) +
            `<details class="text-xs"><summary>${escapeHtml(t('seal.tech_details'))}</summary><pre class="whitespace-pre-wrap font-mono" data-mig="bexio-raw">${escapeHtml(w.error)}</pre></details>`
          : `<p class="text-sm" data-mig="bexio-raw">${escapeHtml(w.error)}</p>`;
      return _bexioCard(
        'error',
        title +
          body +
          `<div class="flex gap-2"><button type="button" class="btn btn-ink" onclick="accBexioRetry()">${escapeHtml(t('mig.retry'))}</button>${close}</div>`,
      );
    }
    case 'done': {
      const d = w.done;
      return _bexioCard(
        'done',
        h('mig.done_title') +
          `<ul class="space-y-1 text-sm"><li>${escapeHtml(t('mig.done_clients', { n: d.clients }))}</li><li>${escapeHtml(t('mig.done_invoices', { n: d.invoices }))}</li>` +
          (d.skippedInvoices ? `<li>${escapeHtml(t('mig.bexio_skipped_existing', { n: d.skippedInvoices }))}</li>` : '') +
          (d.skippedDrafts ? `<li>${escapeHtml(t('mig.bexio_skipped_drafts', { n: d.skippedDrafts }))}</li>` : '') +
          '</ul>' +
          p(t('mig.bexio_nc_warn'), 'text-sm text-amber-700') +
          `<div class="rounded border border-stone-200 p-3 space-y-2"><h4 class="font-semibold">${escapeHtml(t('mig.bexio_after_title'))}</h4>` +
          p(t('mig.bexio_after_text')) +
          `<button type="button" class="btn btn-ink btn-sm" onclick="accBexioAfter()">${escapeHtml(t('mig.bexio_after_btn'))}</button></div>` +
          `<div class="flex gap-2">${close}</div>`,
      );
    }
    default:
      return '';
  }
}
