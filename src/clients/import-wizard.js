// The client import wizard (view `clients-import`): upload → (mapping, for a
// generic CSV) → preview → done. state._import holds it (null: the upload
// stage with nothing chosen):
//   stage            "upload" | "mapping" | "preview-direct" | "done"
//   format           "dozov" | "bexio" | "vcard" | "csv-generic"
//   fileName, parsedClients, parsedInvoices, parsedConfig,
//   parsedAccounting, parsedServices, dozovType
//   applyConfig, applyServices, duplicateAction ("skip" | "overwrite" |
//   "keep_both"), headers, rows, mapping (generic CSV), results (done)
//   busy             null, or { phase: "read" | "apply", done, total }
//                    while a file is read or applied

import { attr, escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { lucide } from '../shell/brand.js';
import { pluralCount, t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { goto, render, shell } from '../shell/render.js';
import { IMPORT_FIELD_LABELS } from './client-export.js';
import { importFindDuplicate, importNameTwin } from './client-record.js';
import { applyClientImport, importProfileEmpty, importValidateClient } from './import-apply.js';
import {
  IMPORT_FIELDS,
  _sanitizeMigratedClient,
  detectImportFormat,
  importBuildClient,
  importDecodeText,
  importDetectMapping,
  importEmailColumns,
  importParseCSV,
  parseBexioImport,
  parseDozovImport,
  dozovDamageText,
  parseVCardImport,
} from './import-readers.js';

const IMPORT_MAX_BYTES = 10 * 1024 * 1024;
const IMPORT_PREVIEW_ROWS = 5;
const IMPORT_ACCEPT = '.csv,.tsv,.txt,.vcf,.dozov,text/csv,text/tab-separated-values,text/vcard,text/x-vcard,application/json';
const IMPORT_ERROR_LABELS = Object.freeze({
  no_name: 'import.err_no_name',
  bad_email: 'import.err_bad_email',
  bad_country: 'import.err_bad_country',
  bad_zip: 'import.err_bad_zip',
});
const IMPORT_DUP_CHOICES = Object.freeze([
  ['skip', 'import.dup_skip', 'import.dup_skip_help'],
  ['overwrite', 'import.dup_overwrite', 'import.dup_overwrite_help'],
  ['keep_both', 'import.dup_keep_both', 'import.dup_keep_both_help'],
]);
const IMPORT_FORMAT_LABELS = Object.freeze({
  dozov: 'import.format_dozov',
  bexio: 'import.format_bexio',
  vcard: 'import.format_vcard',
  'csv-generic': 'import.format_csv_generic',
});

export function startClientImport() {
  state._import = null;
  goto('clients-import');
}

export function importReset() {
  state._import = null;
  render();
}

function _imp() {
  if (!state._import || typeof state._import !== 'object') state._import = { stage: 'upload', busy: null };
  return state._import;
}

// ---- reading the file

// The file's bytes; `onProgress(done, total)` follows a long read.
function _importReadBytes(file, onProgress) {
  return new Promise((resolve, reject) => {
    if (typeof FileReader !== 'function') {
      file.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
      return;
    }
    const reader = new FileReader();
    reader.onprogress = (ev) => {
      if (onProgress && ev && ev.lengthComputable) onProgress(ev.loaded, ev.total);
    };
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.onerror = () => reject(reader.error || new Error('the file could not be read'));
    reader.readAsArrayBuffer(file);
  });
}

// Moves the progress bar without drawing the screen again.
function _importShowProgress(done, total) {
  const imp = state._import;
  if (!imp || !imp.busy) return;
  imp.busy.done = done;
  imp.busy.total = total;
  const bar = document.getElementById('imp-progress-bar');
  const text = document.getElementById('imp-progress-text');
  const pct = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  if (bar) bar.value = pct;
  if (text) text.textContent = pct + ' %';
}

function _importParse(format, text) {
  if (format === 'dozov') return parseDozovImport(text);
  if (format === 'bexio') return parseBexioImport(text);
  if (format === 'vcard') return parseVCardImport(text);
  return importParseCSV(text);
}

// The change handler of the file input: reads the file and opens the next
// stage; a file that cannot be read leaves the wizard where it was.
export async function onImportFileSelected(input) {
  const file = input && input.files && input.files[0];
  // Cleared, so that choosing the same file again is noticed.
  if (input) input.value = '';
  if (!file) return;
  if (file.size > IMPORT_MAX_BYTES) {
    toast(t('import.toast_too_large'), 'err');
    return;
  }
  const imp = _imp();
  imp.busy = { phase: 'read', done: 0, total: file.size || 0 };
  render();
  let text;
  try {
    text = importDecodeText(await _importReadBytes(file, _importShowProgress));
  } catch (e) {
    console.warn('[import] read failed', e);
    imp.busy = null;
    toast(t('import.toast_read_error'), 'err');
    render();
    return;
  }
  imp.busy = null;
  const fileName = String(file.name || '');
  const format = detectImportFormat(fileName, text);
  let parsed;
  try {
    parsed = _importParse(format, text);
  } catch (e) {
    if (e && e.dozovDamage) toast(dozovDamageText(e.dozovDamage), 'err');
    else toast(t('import.toast_parse_error') + ': ' + (e && e.message ? e.message : String(e)), 'err');
    render();
    return;
  }
  _importEnter(format, fileName, parsed);
}

// The stage after a successful read.
function _importEnter(format, fileName, parsed) {
  const base = {
    format,
    fileName,
    parsedClients: [],
    parsedInvoices: [],
    parsedConfig: null,
    parsedAccounting: null,
    parsedServices: [],
    applyConfig: false,
    applyServices: false,
    dozovType: null,
    duplicateAction: 'skip',
    sameNameSamePerson: false,
    headers: null,
    rows: null,
    mapping: null,
    results: null,
    busy: null,
  };
  if (format === 'csv-generic') {
    if (!Array.isArray(parsed) || parsed.length < 2) {
      toast(t('import.toast_empty'), 'err');
      render();
      return;
    }
    const headers = parsed[0];
    const rows = parsed.slice(1);
    const mapping = importDetectMapping(headers, rows);
    // The columns the headers alone would have put on an address field
    // although they hold e-mail addresses: the mapping step says so.
    const byHeaders = importDetectMapping(headers);
    const emailMoved = importEmailColumns(rows)
      .filter((c) => mapping[c] !== byHeaders[c])
      .map((c) => ({ col: c, field: byHeaders[c] }));
    state._import = { ...base, stage: 'mapping', headers, rows, mapping, emailMoved };
  } else if (format === 'dozov') {
    state._import = {
      ...base,
      stage: 'preview-direct',
      parsedClients: parsed.clients,
      parsedInvoices: parsed.invoices,
      parsedConfig: parsed.config,
      parsedAccounting: parsed.accounting,
      parsedServices: parsed.services,
      dozovType: parsed.type,
      // A file never takes over a company profile unasked.
      applyConfig: Boolean(parsed.config) && importProfileEmpty(state.config),
      applyServices: parsed.services.length > 0,
    };
  } else {
    state._import = { ...base, stage: 'preview-direct', parsedClients: parsed };
  }
  render();
}

// ---- mapping

export function onImportMappingChange(col, field) {
  const imp = state._import;
  if (!imp || imp.stage !== 'mapping') return;
  const c = Number(col);
  const f = IMPORT_FIELDS.includes(field) ? field : 'ignore';
  const mapping = { ...imp.mapping };
  if (f !== 'ignore') {
    for (const k of Object.keys(mapping)) if (mapping[k] === f) mapping[k] = 'ignore';
  }
  mapping[c] = f;
  imp.mapping = mapping;
  imp.emailMoved = (imp.emailMoved || []).filter((m) => m.col !== c);
  render();
}

// A name comes from a name column or from a person's first or last name.
function _importHasName(imp) {
  const fields = Object.values(imp.mapping || {});
  return ['name', 'firstName', 'lastName', 'displayName'].some((f) => fields.includes(f));
}

// The notices on columns of e-mail addresses: those the proposal kept off an
// address field, and those now assigned to one.
function _importEmailNotices(imp) {
  const title = (c) => String((imp.headers || [])[c] || '').trim() || 'Col ' + (c + 1);
  const label = (f) => t(IMPORT_FIELD_LABELS[f] || 'import.field_ignore');
  const out = (imp.emailMoved || []).map((m) => _impNotice('amber', '', t('import.warn_email_moved', { col: title(m.col), field: label(m.field) })));
  for (const c of importEmailColumns(imp.rows)) {
    const f = (imp.mapping || {})[c];
    if (['street', 'number', 'zip', 'city', 'country'].includes(f)) {
      out.push(_impNotice('amber', '', t('import.warn_email_column', { col: title(c), field: label(f) })));
    }
  }
  return out.join('');
}

// The title of a column in the mapping step's notices.
function _importColTitle(imp, c) {
  return String((imp.headers || [])[c] || '').trim() || 'Col ' + (c + 1);
}

// The columns left on "ignore" that hold data in some row: the mapping step
// names them, so that nothing filled is left out unsaid.
export function importIgnoredFilled(imp) {
  const width = Math.max((imp.headers || []).length, ...(imp.rows || []).map((r) => r.length));
  const out = [];
  for (let c = 0; c < width; c++) {
    const field = (imp.mapping || {})[c] || 'ignore';
    if (field === 'ignore' && (imp.rows || []).some((r) => String(r[c] || '').trim() !== '')) out.push(c);
  }
  return out;
}

// The fields that several columns feed, each with its columns: a row takes
// the first one it fills and keeps the others in the notes.
function importSharedFields(imp) {
  const byField = new Map();
  for (const [col, field] of Object.entries(imp.mapping || {})) {
    if (!['phone', 'email', 'street', 'number', 'zip', 'city', 'country'].includes(field)) continue;
    if (!byField.has(field)) byField.set(field, []);
    byField.get(field).push(Number(col));
  }
  return [...byField].filter(([, cols]) => cols.length > 1).map(([field, cols]) => ({ field, cols: cols.sort((a, b) => a - b) }));
}

function _importColumnNotices(imp) {
  let out = '';
  const ignored = importIgnoredFilled(imp);
  if (ignored.length) {
    out += _impNotice('amber', '', t('import.warn_ignored_filled', { cols: ignored.map((c) => _importColTitle(imp, c)).join(', ') }));
  }
  const shared = importSharedFields(imp);
  if (shared.length) {
    const cols = shared.map(({ field, cols }) => t(IMPORT_FIELD_LABELS[field]) + ': ' + cols.map((c) => _importColTitle(imp, c)).join(', ')).join('; ');
    out += _impNotice('info', '', t('import.extra_to_notes', { cols }));
  }
  return out;
}

export function onImportConfirmMapping() {
  const imp = state._import;
  if (!imp || imp.stage !== 'mapping') return;
  if (!_importHasName(imp)) {
    toast(t('import.toast_need_name'), 'err');
    return;
  }
  imp.parsedClients = imp.rows.map((row) => importBuildClient(row, imp.mapping, imp.headers));
  imp.stage = 'preview-direct';
  render();
}

// ---- preview

export function onImportDuplicateActionChange(action) {
  const imp = state._import;
  if (!imp || !['skip', 'overwrite', 'keep_both'].includes(action)) return;
  imp.duplicateAction = action;
  render();
}

export function onImportOptionChange(key, on) {
  const imp = state._import;
  if (!imp || !['applyConfig', 'applyServices', 'sameNameSamePerson'].includes(key)) return;
  imp[key] = !!on;
  render();
}

// New, duplicate and faulty candidates against the clients as they are;
// `twins` counts the candidates with the name and place of a client whose
// e-mail or phone differs, new unless the user takes them for the same.
function _importPreviewCounts(imp) {
  const out = { fresh: 0, dup: 0, err: 0, twins: 0 };
  const options = { contactsMayDiffer: Boolean(imp.sameNameSamePerson) };
  for (const c of imp.parsedClients || []) {
    const cand = _sanitizeMigratedClient(Object.assign({}, c));
    if (importValidateClient(cand).length) {
      out.err += 1;
      continue;
    }
    if (importNameTwin(cand, state.clients)) out.twins += 1;
    if (importFindDuplicate(cand, state.clients, options)) out.dup += 1;
    else out.fresh += 1;
  }
  return out;
}

function _importAskPassphrase() {
  return new Promise((resolve) => {
    askConfirm({
      title: t('import.apply_config_title'),
      message: t('import.pass_prompt'),
      confirmLabel: t('import.execute'),
      input: { type: 'password', placeholder: t('seal.bizkey_pass_placeholder') },
      onConfirm: (value) => resolve(value),
      onCancel: () => resolve(null),
    });
  });
}

export async function onImportExecute() {
  const imp = state._import;
  if (!imp || imp.stage !== 'preview-direct' || imp.busy) return;
  let passphrase = null;
  if (imp.applyConfig && imp.parsedConfig && imp.parsedConfig.bizPrivKeyEnc) {
    passphrase = await _importAskPassphrase();
    if (passphrase === null) return;
  }
  imp.busy = { phase: 'apply', done: 0, total: (imp.parsedClients || []).length };
  render();
  try {
    imp.results = await applyClientImport(imp, { passphrase, onProgress: _importShowProgress });
    imp.stage = 'done';
  } catch (e) {
    console.error('[import] apply failed, data put back', e);
    saveState();
    toast(t('import.failed_restored'), 'err');
  }
  imp.busy = null;
  render();
}

export function importGoToClients() {
  state._import = null;
  goto('clients');
}

// ---- the screen

function _impHead(labelKey, titleKey, introKey) {
  return `<div class="settings-head"><div class="settings-eyebrow">${escapeHtml(t(labelKey))}</div>
<h1 class="settings-heading font-serif">${escapeHtml(t(titleKey))}</h1>
<p class="settings-lede">${escapeHtml(t(introKey))}</p></div>`;
}

function _impFileLine(imp, count, countKey) {
  let extra = '';
  if ((imp.parsedInvoices || []).length) extra += ' · ' + pluralCount(imp.parsedInvoices.length, 'import.invoices_detected');
  if ((imp.parsedServices || []).length) extra += ' · ' + pluralCount(imp.parsedServices.length, 'import.services_detected');
  return (
    `<div class="xfer-file font-mono">${lucide('fileText', 14)}<span>${escapeHtml(t('import.file_label'))} ` +
    `<strong>${escapeHtml(imp.fileName)}</strong> · ${escapeHtml(pluralCount(count, countKey) + extra)}</span></div>`
  );
}

function _impNotice(tone, title, text) {
  return (
    `<div class="xfer-notice xfer-notice-${tone}">${lucide(tone === 'red' || tone === 'amber' ? 'alertTriangle' : 'info', 14)}` +
    `<div>${title ? `<strong>${escapeHtml(title)}</strong> ` : ''}${escapeHtml(text)}</div></div>`
  );
}

function _impProgress(busy) {
  const pct = busy.total > 0 ? Math.min(100, Math.round((busy.done / busy.total) * 100)) : 0;
  const label = t(busy.phase === 'apply' ? 'import.progress_apply' : 'import.progress_read');
  return (
    `<div class="xfer-progress card" role="status" aria-live="polite"><div class="lbl">${escapeHtml(label)}</div>` +
    `<progress id="imp-progress-bar" max="100" value="${pct}"></progress><span id="imp-progress-text" class="font-mono">${pct} %</span></div>`
  );
}

function _renderImportStageUpload(imp) {
  const busy = imp && imp.busy;
  return `${_impHead('import.section_label', 'import.title', 'import.intro')}
<div class="xfer-upload">
<section class="cfg-section card xfer-drop">
<div class="settings-eyebrow">${escapeHtml(t('import.upload_label'))}</div>
<h2 class="cfg-section-title font-serif">${escapeHtml(t('import.upload_title'))}</h2>
<p class="cfg-help">${escapeHtml(t('import.upload_help'))}</p>
<input type="file" id="imp-file" class="xfer-file-input" accept="${attr(IMPORT_ACCEPT)}" onchange="onImportFileSelected(this)"${busy ? ' disabled' : ''}>
<label for="imp-file" class="btn btn-ink xfer-choose${busy ? ' xfer-disabled' : ''}">${lucide('upload', 14)}<span>${escapeHtml(t('import.choose_file'))}</span></label>
<p class="xfer-help">${escapeHtml(t('import.format_help'))}</p>
${busy ? _impProgress(busy) : ''}
</section>
<div class="xfer-side">
${_impNotice('info', t('import.formats_supported_title'), t('import.formats_supported_body'))}
${_impNotice('amber', t('import.formats_warning_title'), t('import.formats_warning_body'))}
</div></div>`;
}

function _impFieldOptions(current) {
  return ['ignore', ...IMPORT_FIELDS]
    .map((f) => `<option value="${f}"${f === current ? ' selected' : ''}>` + `${escapeHtml(t(IMPORT_FIELD_LABELS[f]))}</option>`)
    .join('');
}

function _renderImportStageMapping(imp) {
  const headers = imp.headers || [];
  const width = Math.max(headers.length, ...imp.rows.map((r) => r.length));
  const cols = [];
  for (let c = 0; c < width; c++) cols.push(c);
  const field = (c) => (imp.mapping && imp.mapping[c]) || 'ignore';
  const head = cols
    .map((c) => {
      const title = String(headers[c] || '').trim() || 'Col ' + (c + 1);
      return (
        `<th><div class="xfer-col-title">${escapeHtml(title)}</div><select id="imp-map-${c}" aria-label="${attr(title)}"` +
        ` onchange="onImportMappingChange(${c}, this.value)">${_impFieldOptions(field(c))}</select></th>`
      );
    })
    .join('');
  const body = imp.rows
    .slice(0, IMPORT_PREVIEW_ROWS)
    .map((row) => '<tr>' + cols.map((c) => `<td${field(c) === 'ignore' ? ' class="xfer-dim"' : ''}>` + `${escapeHtml(row[c] || '')}</td>`).join('') + '</tr>')
    .join('');
  const more =
    imp.rows.length > IMPORT_PREVIEW_ROWS
      ? `<p class="xfer-help">${escapeHtml(pluralCount(imp.rows.length - IMPORT_PREVIEW_ROWS, 'import.preview_more'))}</p>`
      : '';
  return `${_impHead('import.format_csv_generic', 'import.mapping_title', 'import.mapping_intro')}
<section class="cfg-section card xfer-card">
${_impFileLine(imp, imp.rows.length, 'import.rows_detected')}
${_importHasName(imp) ? '' : _impNotice('amber', t('import.warn_no_name_title'), t('import.warn_no_name_text'))}
${_importEmailNotices(imp)}
${_importColumnNotices(imp)}
<div class="xfer-table-wrap"><table class="xfer-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>
${more}
</section>
<div class="xfer-bar-actions xfer-actions"><button type="button" class="btn btn-ghost" onclick="importReset()">${escapeHtml(t('common.cancel'))}</button>
<button type="button" class="btn btn-ink" id="imp-continue" onclick="onImportConfirmMapping()">${escapeHtml(t('import.continue'))} →</button></div>`;
}

function _impStat(value, key, tone) {
  return (
    `<div class="xfer-stat${tone ? ' xfer-stat-' + tone : ''}"><div class="xfer-stat-value font-serif tabular">${escapeHtml(String(value))}</div>` +
    `<div class="xfer-stat-label">${escapeHtml(t(key))}</div></div>`
  );
}

function _impCheck(key, checked, title, help) {
  return (
    `<label class="xfer-option"><input type="checkbox" id="imp-opt-${key}"${checked ? ' checked' : ''}` +
    ` onchange="onImportOptionChange('${key}', this.checked)"><span><span class="xfer-option-title">${escapeHtml(title)}</span>` +
    `<span class="xfer-help">${escapeHtml(help)}</span></span></label>`
  );
}

function _renderImportStagePreviewDirect(imp) {
  const cands = imp.parsedClients || [];
  const counts = _importPreviewCounts(imp);
  const dash = (v) => escapeHtml(String(v || '').trim() || '—');
  const rows = cands
    .slice(0, IMPORT_PREVIEW_ROWS)
    .map(
      (c) =>
        `<tr><td>${dash(c.name)}</td><td>${dash(c.email)}</td>` +
        `<td class="font-mono">${dash(c.phone)}</td><td>${dash(c.city)}</td><td class="font-mono">${dash(c.country)}</td></tr>`,
    )
    .join('');
  const more =
    cands.length > IMPORT_PREVIEW_ROWS ? `<p class="xfer-help">${escapeHtml(pluralCount(cands.length - IMPORT_PREVIEW_ROWS, 'import.preview_more'))}</p>` : '';
  let dup = '';
  if (counts.dup > 0) {
    const choices = IMPORT_DUP_CHOICES.map(
      ([action, label, help]) =>
        `<label class="xfer-option"><input type="radio" name="imp-dup" id="imp-dup-${action}"` +
        `${imp.duplicateAction === action ? ' checked' : ''} onchange="onImportDuplicateActionChange('${action}')">` +
        `<span><span class="xfer-option-title">${escapeHtml(t(label))}</span>` +
        `<span class="xfer-help">${escapeHtml(t(help))}</span></span></label>`,
    ).join('');
    dup = `<fieldset class="xfer-fieldset"><legend class="lbl">${escapeHtml(t('import.dup_action_title'))}</legend>${choices}</fieldset>`;
  }
  let options = '';
  if (counts.twins > 0) {
    options += _impCheck('sameNameSamePerson', imp.sameNameSamePerson, t('import.same_person_title') + ' (' + counts.twins + ')', t('import.same_person_help'));
  }
  if (imp.parsedConfig) options += _impCheck('applyConfig', imp.applyConfig, t('import.apply_config_title'), t('import.apply_config_help'));
  if ((imp.parsedServices || []).length) {
    options += _impCheck(
      'applyServices',
      imp.applyServices,
      t('import.apply_services_title') + ' (' + imp.parsedServices.length + ')',
      t('import.apply_services_help'),
    );
  }
  const busy = imp.busy;
  return (
    `${_impHead(IMPORT_FORMAT_LABELS[imp.format] || 'import.format_csv_generic', 'import.preview_title', 'import.preview_intro')}
<section class="cfg-section card xfer-card">
${_impFileLine(imp, cands.length, 'import.rows_detected')}
<div class="xfer-stats">${_impStat(counts.fresh, 'import.stat_new', 'ok')}${_impStat(counts.dup, 'import.stat_dup', counts.dup ? 'amber' : '')}${_impStat(counts.err, 'import.stat_err', counts.err ? 'bad' : '')}</div>
<div class="xfer-table-wrap"><table class="xfer-table"><thead><tr><th>${escapeHtml(t('import.field_name'))}</th><th>${escapeHtml(t('import.field_email'))}</th>` +
    `<th>${escapeHtml(t('import.field_phone'))}</th><th>${escapeHtml(t('import.field_city'))}</th><th>${escapeHtml(t('import.field_country'))}</th></tr></thead>` +
    `<tbody>${rows}</tbody></table></div>
${more}
${dup}
${options ? `<div class="xfer-options">${options}</div>` : ''}
${_impNotice('info', '', t('import.backup_notice'))}
${busy ? _impProgress(busy) : ''}
</section>
<div class="xfer-bar-actions xfer-actions"><button type="button" class="btn btn-ghost" onclick="importReset()"${busy ? ' disabled' : ''}>${escapeHtml(t('common.cancel'))}</button>
<button type="button" class="btn btn-ink" id="imp-execute" onclick="onImportExecute()"${busy ? ' disabled' : ''}>${lucide('upload', 14)}<span>${escapeHtml(t('import.execute'))}</span></button></div>`
  );
}

function _renderImportStageDone(imp) {
  const r = imp.results || {};
  let invoices = '';
  if (r.invoicesImported || r.invoicesSkipped) {
    invoices =
      `<div class="xfer-block"><div class="lbl">${escapeHtml(t('import.invoices_section'))}</div>` +
      `<div class="xfer-stats">${_impStat(r.invoicesImported, 'import.done_imported', 'ok')}${_impStat(r.invoicesSkipped, 'import.done_skipped', '')}</div>` +
      (r.invoicesSkipped ? `<p class="xfer-help">${escapeHtml(t('import.invoices_skipped_help'))}</p>` : '') +
      '</div>';
  }
  let errors = '';
  if ((r.errorsList || []).length) {
    const items = r.errorsList
      .map(
        (e) =>
          `<li><span class="font-mono">${escapeHtml(t('import.row') + ' ' + e.row)}</span> · ` +
          `${escapeHtml(e.name)} — ${escapeHtml(e.errors.map((code) => (IMPORT_ERROR_LABELS[code] ? t(IMPORT_ERROR_LABELS[code]) : code)).join(', '))}</li>`,
      )
      .join('');
    errors = `<details class="xfer-errors"><summary>${escapeHtml(t('import.errors_show') + ' (' + r.errorsList.length + ')')}</summary><ul>${items}</ul></details>`;
  }
  return (
    `${_impHead('import.section_label', 'import.done_title', 'import.done_intro')}
<section class="cfg-section card xfer-card" id="imp-done">
<div class="xfer-stats">${_impStat(r.imported, 'import.done_imported', 'ok')}${_impStat(r.updated, 'import.done_updated', '')}` +
    `${_impStat(r.skipped, 'import.done_skipped', '')}${_impStat(r.errors, 'import.done_errors', r.errors ? 'bad' : '')}</div>
${invoices}
${errors}
${_impNotice('info', '', t('import.undo_available'))}
</section>
<div class="xfer-bar-actions xfer-actions"><button type="button" class="btn btn-ghost" onclick="importReset()">${escapeHtml(t('import.import_another'))}</button>
<button type="button" class="btn btn-ink" id="imp-go-clients" onclick="importGoToClients()">${escapeHtml(t('import.go_to_clients'))} →</button></div>`
  );
}

export function renderClientsImport() {
  const imp = state._import;
  const stage = imp && imp.stage ? imp.stage : 'upload';
  let body;
  if (stage === 'mapping') body = _renderImportStageMapping(imp);
  else if (stage === 'preview-direct') body = _renderImportStagePreviewDirect(imp);
  else if (stage === 'done') body = _renderImportStageDone(imp);
  else body = _renderImportStageUpload(imp);
  return shell(`<div class="xfer-page">
<button type="button" class="btn btn-ghost xfer-back" onclick="goto('clients')">${lucide('arrowLeft', 14)}<span>${escapeHtml(t('nav.clients'))}</span></button>
${body}
</div>`);
}
