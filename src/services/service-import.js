// The catalogue's import and export on the page: reading the chosen file
// (a workbook or a CSV/TSV text), the modal with the column mapping, the
// preview and the result, the apply with its undo, and the catalogue CSV
// saved where the user chooses. The reading of prices, rates and units,
// the plan and the apply are the catalogue module's
// (window.Tarnel.Services); this file holds state._svcImport and draws it.

import { _recordTombstone, attr, downloadBlob, escapeHtml, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { lucide } from '../shell/brand.js';
import { pluralCount, t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { importDecodeText, importParseCSV } from '../clients/import-readers.js';

// Files larger than this are refused before they are read.
const SVC_IMPORT_MAX_BYTES = 10 * 1024 * 1024;
// The sample of a column's first data cell.
const SVC_IMPORT_SAMPLE_CHARS = 24;
// Rejected rows listed on the result screen, duplicate names in the
// preview's warning, row numbers in the VAT and unit warnings.
const SVC_IMPORT_RESULT_ROWS = 8;
const SVC_IMPORT_DUP_NAMES = 3;
const SVC_IMPORT_VAT_LINES = 10;

// The importable fields in the order the choice offers them, with their
// labels.
const SVC_IMPORT_FIELD_LABELS = Object.freeze({
  name: 'svc.f_name',
  code: 'svc.f_code',
  description: 'svc.f_description',
  unitPrice: 'svc.f_unit_price',
  unit: 'svc.f_unit',
  vat: 'svc.f_vat',
  currency: 'svc.f_currency',
  category: 'svc.f_category',
});
const SVC_IMPORT_REQUIRED = Object.freeze(['name', 'unitPrice']);

function _svcImportModule() {
  const T = window.Tarnel;
  return T && T.Services ? T.Services : null;
}

// ---- choosing and reading the file

export function startServiceImport() {
  const input = document.getElementById('svc-import-file');
  if (input) input.click();
}

function _svcImportReadBytes(file) {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result));
    reader.onerror = () => reject(reader.error || new Error('the file could not be read'));
    reader.readAsArrayBuffer(file);
  });
}

// Reads the file chosen in the hidden input and opens the modal on its
// rows. A workbook goes through the module's reader; any other file is
// text.
export async function onServiceImportFile(input) {
  const file = input && input.files && input.files[0];
  // Cleared, so that choosing the same file again is noticed.
  if (input) input.value = '';
  if (!file) return;
  if (file.size > SVC_IMPORT_MAX_BYTES) {
    toast(t('import.toast_too_large'), 'err');
    return;
  }
  let rows;
  try {
    const S = _svcImportModule();
    if (!S) throw new Error('the catalogue module is not loaded');
    const bytes = await _svcImportReadBytes(file);
    if (S.esZip(bytes)) {
      try {
        rows = await S.parseXlsxRows(bytes);
      } catch (e) {
        console.warn('[svc-import] workbook not readable:', e && e.code ? e.code : e);
        toast(t('svc.import_xlsx_error'), 'err');
        return;
      }
    } else {
      rows = importParseCSV(importDecodeText(bytes));
    }
  } catch (e) {
    console.error('[svc-import] read failed', e);
    toast(t('import.toast_read_error'), 'err');
    return;
  }
  if (!Array.isArray(rows) || rows.length === 0) {
    toast(t('svc.import_empty'), 'warn');
    return;
  }
  state._svcImport = {
    fileName: String(file.name || ''),
    rows,
    hasHeader: true,
    mapping: _svcImportModule().detectServiceMapping(rows[0]),
    duplicateAction: 'skip',
    result: null,
    undo: null,
    createdIds: null,
  };
  render();
}

// ---- the choices in the modal

function _svcImportColumns(imp) {
  let n = 0;
  for (const row of imp.rows) if (Array.isArray(row) && row.length > n) n = row.length;
  return n;
}

// A handler redraws the window; the control the user worked on keeps the
// focus.
function _svcImportRefocus(id) {
  const el = document.getElementById(id);
  if (el) {
    try {
      el.focus();
    } catch (_) {
      // Focus is a convenience.
    }
  }
}

// Gives `field` to column `col` (taken from the column that had it); an
// empty field leaves the column out of the import.
export function svcImportSetMapping(col, field) {
  const imp = state._svcImport;
  if (!imp || imp.result) return;
  const c = Number(col);
  if (!Number.isInteger(c) || c < 0 || c >= _svcImportColumns(imp)) return;
  const f = field ? String(field) : '';
  if (f !== '' && !Object.hasOwn(SVC_IMPORT_FIELD_LABELS, f)) return;
  const mapping = {};
  for (const [k, v] of Object.entries(imp.mapping || {})) {
    if (Number(k) !== c && v !== f) mapping[k] = v;
  }
  if (f !== '') mapping[c] = f;
  imp.mapping = mapping;
  render();
  _svcImportRefocus('svcimp-col-' + c);
}

export function svcImportSetHeader(on) {
  const imp = state._svcImport;
  if (!imp || imp.result) return;
  imp.hasHeader = !!on;
  render();
  _svcImportRefocus('svcimp-header');
}

export function svcImportSetDuplicate(action) {
  const imp = state._svcImport;
  if (!imp || imp.result) return;
  if (action !== 'skip' && action !== 'overwrite') return;
  imp.duplicateAction = action;
  render();
  _svcImportRefocus('svcimp-dup-' + action);
}

export function cancelServiceImport() {
  if (!state._svcImport) return;
  state._svcImport = null;
  render();
}

// ---- apply and undo

function _svcImportOptions(imp) {
  return { hasHeader: !!imp.hasHeader, defaultVat: state.config ? state.config.vatRate : undefined };
}

function _svcImportMissing(imp) {
  const mapped = new Set(Object.values(imp.mapping || {}));
  return SVC_IMPORT_REQUIRED.filter((f) => !mapped.has(f));
}

export function confirmServiceImport() {
  const imp = state._svcImport;
  const S = _svcImportModule();
  if (!imp || imp.result || !S || _svcImportMissing(imp).length > 0) return;
  const services = Array.isArray(state.services) ? state.services : [];
  const undo = JSON.parse(JSON.stringify(services));
  const before = new Set(services.map((s) => (s && typeof s === 'object' ? s.id : undefined)));
  const result = S.importServicesFromRows(state, imp.rows, imp.mapping, { ..._svcImportOptions(imp), onDuplicate: imp.duplicateAction });
  saveState();
  imp.undo = undo;
  imp.createdIds = (state.services || []).filter((s) => s && !before.has(s.id)).map((s) => s.id);
  imp.result = result;
  render();
}

// Puts the catalogue back as it was before the import: the services it
// created leave with a tombstone, those it overwrote get their old values;
// services that arrived in the meantime (from another device) stay.
export function undoServiceImport() {
  const imp = state._svcImport;
  if (!imp || !imp.result || !Array.isArray(imp.undo)) return;
  const created = new Set(imp.createdIds || []);
  for (const id of created) _recordTombstone(id, 'services');
  const inCopy = new Set(imp.undo.map((s) => (s && typeof s === 'object' ? s.id : undefined)));
  const arrived = (Array.isArray(state.services) ? state.services : []).filter((s) => s && typeof s === 'object' && !inCopy.has(s.id) && !created.has(s.id));
  state.services = imp.undo.concat(arrived);
  saveState();
  state._svcImport = null;
  toast(t('svc.import_undone'), 'ok');
  render();
}

// ---- export

export async function exportServicesCsv() {
  const S = _svcImportModule();
  if (!S) return;
  const csv = S.servicesToCsv(state, { includeArchived: true });
  const name = 'tarnel-catalogo-' + todayISO() + '.csv';
  try {
    await downloadBlob(new Blob([csv], { type: 'text/csv;charset=utf-8' }), name);
    toast(t('svc.export_done'), 'ok');
  } catch (e) {
    if (e && e.name === 'DownloadCancelled') return;
    console.error('[svc-export] save failed', e);
    toast(t('common.save_failed') + ': ' + (e && e.message ? e.message : String(e)), 'err');
  }
}

// ---- the modal

function _svcImportHead(eyebrow, title) {
  return `<div class="svcimp-head">
<div class="svcimp-heading"><div class="svcimp-eyebrow">${escapeHtml(eyebrow)}</div>
<h2 id="svcimp-title" class="modal-title font-serif">${escapeHtml(title)}</h2></div>
<button type="button" class="svcimp-close" onclick="cancelServiceImport()" aria-label="${attr(t('common.close'))}">${lucide('x', 18)}</button>
</div>`;
}

function _svcImportStat(value, labelKey, tone) {
  return (
    `<div class="svcimp-stat${tone ? ' svcimp-stat-' + tone : ''}"><div class="svcimp-stat-value font-serif tabular">${escapeHtml(value)}</div>` +
    `<div class="svcimp-stat-label">${escapeHtml(t(labelKey))}</div></div>`
  );
}

function _svcImportNotice(kind, body) {
  return `<div class="svcimp-notice svcimp-notice-${kind}">${lucide(kind === 'red' ? 'alertTriangle' : 'info', 14)}<div>${body}</div></div>`;
}

function _svcImportSample(s) {
  const v = String(s === undefined || s === null ? '' : s);
  return v.length > SVC_IMPORT_SAMPLE_CHARS ? v.slice(0, SVC_IMPORT_SAMPLE_CHARS) + '…' : v;
}

function _svcImportMappingRows(imp) {
  const header = imp.hasHeader ? imp.rows[0] : null;
  const sample = imp.rows[imp.hasHeader ? 1 : 0] || [];
  const n = _svcImportColumns(imp);
  const rows = [];
  for (let c = 0; c < n; c++) {
    const title = header && header[c] !== undefined && String(header[c]).trim() !== '' ? String(header[c]) : '#' + (c + 1);
    const current = imp.mapping ? imp.mapping[c] : undefined;
    const options = [`<option value="">— ${escapeHtml(t('svc.import_ignore'))} —</option>`]
      .concat(
        Object.keys(SVC_IMPORT_FIELD_LABELS).map(
          (f) => `<option value="${f}"${current === f ? ' selected' : ''}>` + `${escapeHtml(t(SVC_IMPORT_FIELD_LABELS[f]))}</option>`,
        ),
      )
      .join('');
    rows.push(
      `<tr${current ? ' class="svcimp-mapped"' : ''}><th scope="row" class="svcimp-col">${escapeHtml(title)}</th>` +
        `<td class="svcimp-sample">${escapeHtml(_svcImportSample(sample[c]))}</td>` +
        `<td class="svcimp-field"><select id="svcimp-col-${c}" aria-label="${attr(title)}" onchange="svcImportSetMapping(${c}, this.value)">${options}</select></td></tr>`,
    );
  }
  return `<div class="svcimp-map-wrap"><table class="svcimp-map"><tbody>${rows.join('')}</tbody></table></div>`;
}

function _svcImportListCut(items, max, sep, more) {
  return items.slice(0, max).join(sep) + (items.length > max ? more : '');
}

function _svcImportMappingStage(imp) {
  const S = _svcImportModule();
  const missing = _svcImportMissing(imp);
  let summary = '';
  let canConfirm = false;
  if (missing.length > 0) {
    const cols = missing.map((f) => t(SVC_IMPORT_FIELD_LABELS[f])).join(' + ');
    summary = _svcImportNotice('red', escapeHtml(t('svc.import_need_cols', { cols })));
  } else {
    const plan = S.previewServiceImport(state, imp.rows, imp.mapping, _svcImportOptions(imp));
    canConfirm = plan.create.length > 0 || (plan.update.length > 0 && imp.duplicateAction === 'overwrite');
    summary =
      `<div class="svcimp-stats">${_svcImportStat(plan.create.length, 'svc.import_new', 'ok')}` +
      `${_svcImportStat(plan.update.length, 'svc.import_upd', '')}` +
      `${_svcImportStat(plan.invalid.length, 'svc.import_bad', plan.invalid.length > 0 ? 'bad' : '')}</div>`;
    if (plan.duplicatesInFile > 0) {
      const names = plan.duplicateNames.slice(0, SVC_IMPORT_DUP_NAMES).join(' · ') + (plan.duplicatesInFile > SVC_IMPORT_DUP_NAMES ? ' …' : '');
      const hint = Object.values(imp.mapping || {}).includes('code') ? '' : `<div class="svcimp-notice-hint">${escapeHtml(t('svc.import_dup_hint'))}</div>`;
      summary += _svcImportNotice(
        'amber',
        `${escapeHtml(pluralCount(plan.duplicatesInFile, 'svc.import_dup_warn'))} ` + `<strong>${escapeHtml(names)}</strong>${hint}`,
      );
    }
    for (const move of plan.vatReplacements) {
      const lines = _svcImportListCut(move.lines, SVC_IMPORT_VAT_LINES, ', ', ' …');
      summary += _svcImportNotice('amber', escapeHtml(t('svc.import_vat_replaced_warn', { lines, from: String(move.from), to: String(move.to) })));
    }
    if (plan.unknownUnits.length > 0) {
      const units = S.UNITS.map((u) => S.unitLabel(t, u)).join(', ');
      for (const unknown of plan.unknownUnits) {
        const lines = _svcImportListCut(unknown.lines, SVC_IMPORT_VAT_LINES, ', ', ' …');
        summary += _svcImportNotice('red', escapeHtml(t('svc.import_unit_unknown_warn', { lines, unit: unknown.unit, units })));
      }
    }
    if (plan.update.length > 0) {
      const choice = (action, key) =>
        `<label class="svcimp-radio"><input type="radio" name="svcimp-dup" id="svcimp-dup-${action}"` +
        `${imp.duplicateAction === action ? ' checked' : ''} onchange="svcImportSetDuplicate('${action}')"><span>${escapeHtml(t(key))}</span></label>`;
      summary +=
        `<fieldset class="svcimp-dup"><legend class="lbl">${escapeHtml(t('svc.import_dup'))}</legend>` +
        choice('skip', 'svc.import_dup_skip') +
        choice('overwrite', 'svc.import_dup_overwrite') +
        '</fieldset>';
    }
  }
  return (
    `${_svcImportHead(imp.fileName, t('svc.import_title'))}
<div class="svcimp-body app-scroll">
<p class="svcimp-intro">${escapeHtml(t('svc.import_intro'))}</p>
<label class="svcimp-check"><input type="checkbox" id="svcimp-header"${imp.hasHeader ? ' checked' : ''} onchange="svcImportSetHeader(this.checked)"><span>${escapeHtml(t('svc.import_has_header'))}</span></label>
${_svcImportMappingRows(imp)}
${summary}
</div>
<div class="modal-actions svcimp-actions"><button type="button" class="btn btn-ghost" onclick="cancelServiceImport()">${escapeHtml(t('common.cancel'))}</button>` +
    `<button type="button" class="btn btn-ink" id="svcimp-confirm" onclick="confirmServiceImport()"${canConfirm ? '' : ' disabled'}>${escapeHtml(t('svc.import_confirm'))}</button></div>`
  );
}

// The text of a rejection; the reason itself when it has none.
function _svcImportReason(entry) {
  const key = 'svc.import_r_' + entry.reason;
  const s = t(key, { unit: entry.unit === undefined ? '' : String(entry.unit) });
  return s === key ? String(entry.reason) : s;
}

function _svcImportResultStage(imp) {
  const r = imp.result;
  const notes = [
    ['svc.import_dup_in_file', r.duplicatesInFile],
    ['svc.import_vat_replaced', r.vatReplaced],
    ['svc.import_price_ambiguous', r.ambiguousPrices],
  ]
    .filter(([, n]) => n > 0)
    .map(([key, n]) => `<li>${escapeHtml(t(key, { n }))}</li>`)
    .join('');
  let rejected = '';
  if (r.invalid.length > 0) {
    const items =
      r.invalid
        .slice(0, SVC_IMPORT_RESULT_ROWS)
        .map(
          (e) =>
            `<li><span class="svcimp-line tabular">` +
            `${escapeHtml(t('svc.import_line') + ' ' + e.line)}</span> · <span class="svcimp-name">${escapeHtml(e.name || '—')}</span>` +
            ` — <span class="svcimp-reason">${escapeHtml(_svcImportReason(e))}</span></li>`,
        )
        .join('') + (r.invalid.length > SVC_IMPORT_RESULT_ROWS ? '<li class="svcimp-more">…</li>' : '');
    rejected = `<div class="svcimp-rejected"><div class="lbl">${escapeHtml(t('svc.import_bad'))} · ${r.invalid.length}</div>` + `<ul>${items}</ul></div>`;
  }
  return (
    `${_svcImportHead(imp.fileName, t('svc.import_done'))}
<div class="svcimp-body app-scroll">
<div class="svcimp-stats">${_svcImportStat(r.created, 'svc.import_new', 'ok')}${_svcImportStat(r.updated, 'svc.import_upd', '')}${_svcImportStat(r.skipped, 'svc.import_skipped', '')}</div>
${notes ? `<ul class="svcimp-notes">${notes}</ul>` : ''}
${rejected}
</div>
<div class="modal-actions svcimp-actions"><button type="button" class="btn btn-ghost" onclick="undoServiceImport()">${lucide('rotateCcw', 14)}<span>${escapeHtml(t('svc.import_undo'))}</span></button>` +
    `<button type="button" class="btn btn-ink" onclick="cancelServiceImport()" autofocus>${escapeHtml(t('common.close'))}</button></div>`
  );
}

// The import modal over the catalogue page: the mapping with its preview,
// or the result of the apply; '' while no import is open.
export function renderServiceImportModal() {
  const imp = state._svcImport;
  if (!imp || !_svcImportModule()) return '';
  const body = imp.result ? _svcImportResultStage(imp) : _svcImportMappingStage(imp);
  return `<div class="modal-bg" data-modal="service-import">
<div class="modal-card svcimp-card" role="dialog" aria-modal="true" aria-labelledby="svcimp-title" data-modal-content>
${body}
</div></div>`;
}
