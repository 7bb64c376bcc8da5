// The client export (view `clients-export`): the chosen clients as the
// program's own exchange file (.dozov), optionally with their invoices, the
// catalogue, the company configuration and the books, or as a client CSV
// for other programs. state._export holds the wizard:
//   { selectedIds, search, includeInvoices, includeConfig,
//     includePrivateKey, includeServices, format: "dozov" | "csv" }

import { DownloadCancelled, attr, downloadBlob, escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { jsArg } from '../shell/handler-args.js';
import { pluralCount, t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { goto, render, shell } from '../shell/render.js';
import { _decryptKey } from '../seal/keys.js';
import { DOZOV_MAGIC, DOZOV_VERSION } from './import-readers.js';

// Keys of the configuration that never leave this device in an exchange
// file: the retired PIN hash, the signing key in any form other than the
// passphrase-wrapped one, the key pair the sync shares, and the sync state.
const DOZOV_CONFIG_OMIT = Object.freeze(['lockPinHash', 'bizKey', 'bizPrivKey', 'bizPrivKeyJwk', 'bizPrivKeyEnc', 'bizKeyEnc', '_syncSeal', 'sync']);
export const DOZOV_KEY_ITER = 600000;
const EXPORT_PASSPHRASE_MIN = 8;
export const CLIENT_CSV_COLUMNS = Object.freeze([
  'name',
  'contactPerson',
  'vatNumber',
  'street',
  'number',
  'zip',
  'city',
  'country',
  'phone',
  'email',
  'preferredLang',
  'tags',
  'notes',
]);
// The label of each client field, also the CSV export's column head (so
// that the file maps itself back on import).
export const IMPORT_FIELD_LABELS = Object.freeze({
  ignore: 'import.field_ignore',
  name: 'import.field_name',
  contactPerson: 'import.field_contactPerson',
  firstName: 'import.field_firstName',
  lastName: 'import.field_lastName',
  displayName: 'import.field_displayName',
  vatNumber: 'import.field_vatNumber',
  street: 'import.field_street',
  number: 'import.field_number',
  zip: 'import.field_zip',
  city: 'import.field_city',
  country: 'import.field_country',
  phone: 'import.field_phone',
  email: 'import.field_email',
  preferredLang: 'import.field_preferredLang',
  tags: 'import.field_tags',
  notes: 'import.field_notes',
});
// A search box above this many clients; the list scrolls above the second.
const EXPORT_SEARCH_FROM = 5;
const EXPORT_SCROLL_FROM = 8;

function _expList(v) {
  return Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : [];
}

// The wizard's choices at its start: every client, invoices and services
// on, the configuration and the key off, the .dozov format.
function _exportDefaults() {
  return {
    selectedIds: _expList(state.clients).map((c) => c.id),
    search: '',
    includeInvoices: true,
    includeConfig: false,
    includePrivateKey: false,
    includeServices: true,
    format: 'dozov',
  };
}

export function startClientExport() {
  state._export = _exportDefaults();
  goto('clients-export');
}

// The running wizard; one with the defaults when none is.
function _exp() {
  if (!state._export || typeof state._export !== 'object') state._export = _exportDefaults();
  return state._export;
}

// What an export of the wizard's choices writes.
export function computeExportPlan(exp) {
  const e = exp || state._export || {};
  const chosen = new Set(Array.isArray(e.selectedIds) ? e.selectedIds : []);
  const clients = _expList(state.clients).filter((c) => chosen.has(c.id));
  const dozov = e.format !== 'csv';
  let invoices = null;
  if (dozov && e.includeInvoices) {
    const ids = new Set(clients.map((c) => c.id));
    invoices = _expList(state.invoices).filter((inv) => ids.has(inv.clientId));
  }
  const services = dozov && e.includeServices ? _expList(state.services) : null;
  const includeConfig = dozov && !!e.includeConfig;
  const includePrivateKey = includeConfig && !!e.includePrivateKey;
  const bytes = 200 + 350 * clients.length + 800 * (invoices ? invoices.length : 0) + (includeConfig ? 600 : 0) + 200 * (services ? services.length : 0);
  return { clients, invoices, services, includeConfig, includePrivateKey, format: dozov ? 'dozov' : 'csv', bytes };
}

function _exportSizeText(bytes) {
  if (bytes < 1024) return '~ ' + bytes + ' B';
  if (bytes < 1024 * 1024) return '~ ' + Math.round(bytes / 1024) + ' KB';
  return '~ ' + (bytes / (1024 * 1024)).toFixed(1) + ' MB';
}

// ---- the .dozov file

// A deep copy of the company configuration fit for an exchange file.
function _dozovConfigCopy(config) {
  const copy = JSON.parse(JSON.stringify(config || {}));
  for (const key of DOZOV_CONFIG_OMIT) delete copy[key];
  return copy;
}

function _expB64(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return window.btoa(bin);
}

export function _expFromB64(text) {
  const bin = window.atob(String(text));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function _dozovPassKey(passphrase, salt, iterations, usage) {
  const subtle = window.crypto.subtle;
  const base = await subtle.importKey('raw', new TextEncoder().encode(String(passphrase)), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, { name: 'AES-GCM', length: 256 }, false, [usage]);
}

// The private JWK encrypted under a passphrase: { s, i, k, kdf: { iter } }.
async function dozovWrapPrivateKey(privJwk, passphrase) {
  const salt = window.crypto.getRandomValues(new Uint8Array(16));
  const iv = window.crypto.getRandomValues(new Uint8Array(12));
  const key = await _dozovPassKey(passphrase, salt, DOZOV_KEY_ITER, 'encrypt');
  const ct = await window.crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(privJwk)));
  return { s: _expB64(salt), i: _expB64(iv), k: _expB64(new Uint8Array(ct)), kdf: { iter: DOZOV_KEY_ITER } };
}

// The object of a .dozov file for a plan. `privateKeyEnc` is the wrapped
// signing key to put in the configuration, or null.
function buildDozovFile(plan, privateKeyEnc, now) {
  const payload = { clients: plan.clients };
  if (plan.invoices) payload.invoices = plan.invoices;
  if (plan.services) payload.services = plan.services;
  if (plan.includeConfig) {
    const config = _dozovConfigCopy(state.config);
    if (privateKeyEnc) config.bizPrivKeyEnc = privateKeyEnc;
    payload.config = config;
    payload.accounting = {
      accounts: Array.isArray(state.accounts) ? state.accounts : [],
      journal: Array.isArray(state.journal) ? state.journal : [],
      openings: state.openings || null,
      budget: state.budget && typeof state.budget === 'object' ? state.budget : {},
      journalMeta: state.journalMeta || null,
    };
  }
  return {
    magic: DOZOV_MAGIC,
    version: DOZOV_VERSION,
    type: plan.invoices || plan.includeConfig ? 'full' : 'clients-only',
    exportedAt: (now || new Date()).toISOString(),
    app: 'Tarnel',
    payload,
  };
}

function _exportAskPassphrase() {
  return new Promise((resolve) => {
    askConfirm({
      title: t('export.opt_privkey'),
      message: t('export.pass_prompt'),
      confirmLabel: t('export.download'),
      input: { type: 'password', placeholder: t('seal.bizkey_pass_placeholder') },
      onConfirm: (value) => resolve(value),
      onCancel: () => resolve(null),
    });
  });
}

// The signing private key unwrapped from this device's wrap, or null when
// there is none or it does not open here.
async function _exportPrivateKey() {
  const cfg = state.config || {};
  if (!cfg.bizKeyEnc) return null;
  try {
    return await _decryptKey(cfg.bizKeyEnc);
  } catch (e) {
    console.warn('[export] the signing key could not be unwrapped', e);
    return null;
  }
}

function _exportFileDate(now) {
  return (now || new Date()).toISOString().slice(0, 10);
}

async function _exportSave(blob, name, doneToast) {
  try {
    await downloadBlob(blob, name);
  } catch (e) {
    if (e instanceof DownloadCancelled || (e && e.name === 'DownloadCancelled')) return false;
    throw e;
  }
  if (doneToast) toast(t('export.toast_done'), 'ok');
  return true;
}

async function exportPlanDozov(plan) {
  let wrapped = null;
  let keyMissing = false;
  if (plan.includePrivateKey) {
    const pass = await _exportAskPassphrase();
    if (pass === null) return false;
    if (String(pass).length < EXPORT_PASSPHRASE_MIN) {
      toast(t('export.pass_short'), 'err');
      return false;
    }
    const priv = await _exportPrivateKey();
    if (priv) wrapped = await dozovWrapPrivateKey(priv, pass);
    else keyMissing = true;
  }
  const now = new Date();
  const file = buildDozovFile(plan, wrapped, now);
  const kind = file.type === 'full' ? t('export.filename_full') : t('export.filename_clients');
  const name = t('export.filename_prefix') + '-' + kind + '-' + _exportFileDate(now) + '.dozov';
  const blob = new Blob([JSON.stringify(file, null, 2)], { type: 'application/json' });
  const saved = await _exportSave(blob, name, !keyMissing);
  // The user asked for the key and believes it travels: say that it did not.
  if (saved && keyMissing) toast(t('export.privkey_missing'), 'err');
  return saved;
}

// ---- the client CSV

// One cell: a text starting with a formula character gets a leading
// apostrophe (a plain number stays as it is); a cell holding a comma, a
// quote or a line feed is quoted.
export function exportCsvCell(value) {
  let s = value === null || value === undefined ? '' : String(value);
  if (/^[=+\-@\t\r]/.test(s) && !/^-?\d+(\.\d+)?$/.test(s)) s = "'" + s;
  if (/[",\n]/.test(s)) s = '"' + s.replace(/"/g, '""') + '"';
  return s;
}

// The CSV text of the clients: byte-order mark, a header line in the
// interface language, CR LF between lines.
export function buildClientCsv(clients) {
  const lines = [CLIENT_CSV_COLUMNS.map((f) => exportCsvCell(t(IMPORT_FIELD_LABELS[f]))).join(',')];
  for (const c of _expList(clients)) lines.push(CLIENT_CSV_COLUMNS.map((f) => exportCsvCell(c[f])).join(','));
  return '\uFEFF' + lines.join('\r\n');
}

async function exportPlanCSV(plan) {
  const name = t('export.filename_prefix') + '-' + t('export.filename_clients') + '-' + _exportFileDate() + '.csv';
  const blob = new Blob([buildClientCsv(plan.clients)], { type: 'text/csv;charset=utf-8' });
  return _exportSave(blob, name, true);
}

export async function executeExport() {
  const plan = computeExportPlan(_exp());
  if (plan.clients.length === 0) {
    toast(t('export.toast_no_clients'), 'err');
    return false;
  }
  try {
    return plan.format === 'csv' ? await exportPlanCSV(plan) : await exportPlanDozov(plan);
  } catch (e) {
    console.error('[export] failed', e);
    toast(t('common.save_failed') + ': ' + (e && e.message ? e.message : String(e)), 'err');
    return false;
  }
}

// ---- the wizard's handlers

function _exportFiltered(exp) {
  const q = String(exp.search || '')
    .trim()
    .toLowerCase();
  const all = _expList(state.clients);
  if (!q) return all;
  return all.filter((c) =>
    ['name', 'city', 'email'].some((f) =>
      String(c[f] || '')
        .toLowerCase()
        .includes(q),
    ),
  );
}

// Repaints the client list and the count only, so that the search box keeps
// its focus while the user types.
function _exportRepaintList() {
  const exp = state._export;
  const list = document.getElementById('exp-client-list');
  const count = document.getElementById('exp-count');
  if (!exp || !list) {
    render();
    return;
  }
  list.innerHTML = _exportClientRows(exp);
  if (count) count.textContent = _exportCountText(exp);
}

export function setExportSearch(value) {
  const exp = _exp();
  exp.search = value === null || value === undefined ? '' : String(value);
  _exportRepaintList();
}

export function toggleExportClient(id) {
  const exp = _exp();
  const at = exp.selectedIds.indexOf(id);
  if (at >= 0) exp.selectedIds.splice(at, 1);
  else exp.selectedIds.push(id);
  render();
}

export function exportSelectAll() {
  const exp = _exp();
  exp.selectedIds = _expList(state.clients).map((c) => c.id);
  render();
}

export function exportSelectNone() {
  const exp = _exp();
  exp.selectedIds = [];
  render();
}

const _EXPORT_OPTIONS = Object.freeze(['includeInvoices', 'includeConfig', 'includePrivateKey', 'includeServices', 'format']);

export function setExportOption(key, value) {
  const exp = _exp();
  if (!_EXPORT_OPTIONS.includes(key)) return;
  if (key === 'format') exp.format = value === 'csv' ? 'csv' : 'dozov';
  else exp[key] = !!value;
  if (key === 'includeConfig' && !value) exp.includePrivateKey = false;
  render();
}

// ---- the screen

function _exportCountText(exp) {
  const plan = computeExportPlan(exp);
  return plan.clients.length + ' / ' + _expList(state.clients).length + ' ' + t('export.selected_label');
}

function _exportClientRows(exp) {
  const shown = _exportFiltered(exp);
  if (shown.length === 0) return `<div class="xfer-empty">${escapeHtml(t('export.no_results'))}</div>`;
  const chosen = new Set(exp.selectedIds);
  return shown
    .map((c) => {
      const parts = [escapeHtml(String(c.name || '').trim() || '—')];
      if (String(c.email || '').trim()) parts.push(`<span class="xfer-mute">${escapeHtml(c.email)}</span>`);
      if (String(c.city || '').trim()) parts.push(`<span class="xfer-mute">${escapeHtml(c.city)}</span>`);
      return (
        `<label class="xfer-client-row"><input type="checkbox"${chosen.has(c.id) ? ' checked' : ''}` +
        ` onchange="toggleExportClient(${jsArg(c.id)})"><span>${parts.join(' · ')}</span></label>`
      );
    })
    .join('');
}

function _exportOption(key, checked, disabled, title, help, nested) {
  return (
    `<label class="xfer-option${nested ? ' xfer-option-nested' : ''}${disabled ? ' xfer-disabled' : ''}">` +
    `<input type="checkbox" id="exp-opt-${key}"${checked ? ' checked' : ''}${disabled ? ' disabled' : ''}` +
    ` onchange="setExportOption('${key}', this.checked)"><span><span class="xfer-option-title">${escapeHtml(title)}</span>` +
    `<span class="xfer-help">${escapeHtml(help)}</span></span></label>`
  );
}

function _exportFormatChoice(exp, format, titleKey, helpKey, icon) {
  const on = (exp.format === 'csv' ? 'csv' : 'dozov') === format;
  return (
    `<label class="xfer-format${on ? ' xfer-format-on' : ''}"><input type="radio" name="exp-format" id="exp-fmt-${format}"` +
    `${on ? ' checked' : ''} onchange="setExportOption('format', '${format}')">${lucide(icon, 18)}` +
    `<span><span class="xfer-option-title">${escapeHtml(t(titleKey))}</span><span class="xfer-help">${escapeHtml(t(helpKey))}</span></span></label>`
  );
}

export function renderClientsExport() {
  const exp = _exp();
  const all = _expList(state.clients);
  const plan = computeExportPlan(exp);
  const csv = plan.format === 'csv';
  const invoiceCount = _expList(state.invoices).filter((inv) => new Set(plan.clients.map((c) => c.id)).has(inv.clientId)).length;
  const serviceCount = _expList(state.services).length;

  let content;
  if (all.length === 0) {
    content = `<p class="xfer-empty">${escapeHtml(t('export.no_clients_yet'))}</p>`;
  } else {
    const search =
      all.length > EXPORT_SEARCH_FROM
        ? `<div class="xfer-search-row"><input type="text" id="exp-search" value="${attr(exp.search)}" placeholder="${attr(t('export.search_ph'))}"` +
          ` aria-label="${attr(t('export.search_ph'))}" autocomplete="off" oninput="setExportSearch(this.value)">` +
          `<button type="button" class="btn btn-ghost" onclick="exportSelectAll()">${escapeHtml(t('export.select_all'))}</button>` +
          `<button type="button" class="btn btn-ghost" onclick="exportSelectNone()">${escapeHtml(t('export.select_none'))}</button></div>`
        : '';
    content =
      `${search}<div id="exp-client-list" class="xfer-client-list${all.length > EXPORT_SCROLL_FROM ? ' xfer-scroll' : ''}">` +
      `${_exportClientRows(exp)}</div>`;
  }
  const invLabel = t('export.opt_invoices') + (!csv && exp.includeInvoices ? ' (' + invoiceCount + ')' : '');
  let options =
    _exportOption('includeInvoices', !csv && exp.includeInvoices, csv, invLabel, t('export.opt_invoices_help')) +
    _exportOption('includeServices', !csv && exp.includeServices, csv, t('export.opt_services') + ' (' + serviceCount + ')', t('export.opt_services_help')) +
    _exportOption('includeConfig', !csv && exp.includeConfig, csv, t('export.opt_config'), t('export.opt_config_help'));
  if (!csv && exp.includeConfig) {
    options += _exportOption('includePrivateKey', exp.includePrivateKey, false, t('export.opt_privkey'), t('export.opt_privkey_help'), true);
    if (exp.includePrivateKey) {
      options +=
        `<div class="xfer-notice xfer-notice-red" role="alert">${lucide('alertTriangle', 14)}<div><strong>${escapeHtml(t('export.privkey_warn_title'))}</strong>` +
        ` ${escapeHtml(t('export.privkey_warn_text'))}</div></div>`;
    }
  }
  const parts = [pluralCount(plan.clients.length, 'plural.client')];
  if (plan.invoices) parts.push(pluralCount(plan.invoices.length, 'plural.invoice'));
  if (plan.includeConfig) parts.push(t('export.preview_config'));
  const red = plan.includePrivateKey;

  return shell(
    `<div class="xfer-page">
<button type="button" class="btn btn-ghost xfer-back" onclick="goto('clients')">${lucide('arrowLeft', 14)}<span>${escapeHtml(t('nav.clients'))}</span></button>
<div class="settings-head"><div class="settings-eyebrow">${escapeHtml(t('export.section_label'))}</div>
<h1 class="settings-heading font-serif">${escapeHtml(t('export.title'))}</h1>
<p class="settings-lede">${escapeHtml(t('export.intro'))}</p></div>
<section class="cfg-section card xfer-card"><div class="cfg-section-head"><h2 class="cfg-section-title font-serif">${escapeHtml(t('export.section_content'))}</h2></div>
<div class="lbl">${escapeHtml(t('export.clients_label'))} <span id="exp-count" class="font-mono">${escapeHtml(_exportCountText(exp))}</span></div>
${content}
<div class="xfer-options">${options}</div>
</section>
<section class="cfg-section card xfer-card"><div class="cfg-section-head"><h2 class="cfg-section-title font-serif">${escapeHtml(t('export.section_format'))}</h2></div>
<div class="xfer-formats">${_exportFormatChoice(exp, 'dozov', 'export.fmt_dozov_title', 'export.fmt_dozov_help', 'package')}
${_exportFormatChoice(exp, 'csv', 'export.fmt_csv_title', 'export.fmt_csv_help', 'table')}</div>
</section>
<div class="xfer-bar card"><div><div class="lbl">${escapeHtml(t('export.preview_label'))}</div>
<div class="xfer-bar-main" id="exp-preview">${escapeHtml(parts.join(' + '))}</div><div class="xfer-mute font-mono">${escapeHtml(_exportSizeText(plan.bytes))}</div></div>
<div class="xfer-bar-actions"><button type="button" class="btn btn-ghost" onclick="goto('clients')">${escapeHtml(t('common.cancel'))}</button>
<button type="button" id="exp-download" class="btn ${red ? 'btn-danger' : 'btn-ink'}" onclick="executeExport()"${plan.clients.length === 0 ? ' disabled' : ''}>` +
      `${lucide('download', 14)}<span>${escapeHtml(t('export.download'))}</span></button></div></div>
</div>`,
  );
}
