// The batch export window (label print-preview-batch): the invoice list
// hands it a job through local storage (the ticked invoices and a folder the
// user picked); it reads the saved vault, renders each invoice and then each
// of its reminders off-screen exactly as the print-preview window does, and
// writes one PDF per document into that folder, with progress and a summary.

import { state } from '../core/state.js';
import { loadState } from '../core/vault-load.js';
import { storage } from '../core/vault-storage.js';
import { pluralCount, t } from '../shell/i18n.js';
import { stopRendering } from '../shell/render.js';
import { _markTextLeavesAvoid, _renderPdfDocument, pdfOptions } from './pdf-export.js';
import {
  PRINT_BATCH_LABEL,
  PRINT_DRAW_WAIT_MS,
  PRINT_LIB_POLL_MS,
  PRINT_LIB_WAIT_MS,
  _ensureUnlockedForPrint,
  _ppDrawAndSettle,
  _ppLoadFonts,
  _ppRenderHost,
  _ppSleep,
  _ppStatusScreen,
  _ppWaitFor,
} from './print-preview.js';

const BATCH_JOB_KEY = 'tarnel_batch_export';
const BATCH_STEP_MS = 30;
const _BATCH_STYLE_ID = '_batch_pb_style';

// ---- names and paths

// The PDF name of `base` that this run has not written yet: the base, else
// the base with "_2", "_3", ... Every name handed out is remembered in
// `used`, so a later document whose own base ends in "_2" cannot overwrite
// an earlier file of the run.
export function batchFileName(base, used) {
  let name = base + '.pdf';
  for (let n = 2; used.has(name); n++) name = base + '_' + n + '.pdf';
  used.add(name);
  return name;
}

// The path of `name` inside the folder `dir`. Paths here are joined with
// "/": a backslash is an ordinary character of a folder name.
export function batchFilePath(dir, name) {
  return String(dir).replace(/\/+$/, '') + '/' + name;
}

// The job the invoice list stored, or null when there is none to run.
function batchReadJob() {
  let job = null;
  try {
    job = JSON.parse(storage.get(BATCH_JOB_KEY) || 'null');
  } catch (_) {
    job = null;
  }
  if (!job || typeof job !== 'object' || !Array.isArray(job.ids) || job.ids.length === 0) return null;
  if (typeof job.dir !== 'string' || job.dir === '') return null;
  return { ids: job.ids.map(String), dir: job.dir };
}

// ---- the screen

function _batchScreen() {
  const msg = _ppStatusScreen('');
  const screen = document.getElementById('_pp_status');
  let extra = screen.querySelector('[data-batch]');
  if (!extra) {
    extra = document.createElement('div');
    extra.setAttribute('data-batch', '');
    extra.style.cssText = 'width:100%;max-width:420px;display:flex;flex-direction:column;gap:10px;align-items:center';
    screen.appendChild(extra);
  }
  return { msg, extra };
}

function _batchProgress(i, total) {
  const { msg, extra } = _batchScreen();
  msg.textContent = t('batch.progress', { n: i + 1, total });
  msg.style.color = '#a8a8a0';
  const pct = Math.round((i / total) * 100);
  extra.innerHTML =
    '<div data-batch-bar style="width:100%;height:4px;background:#2a2a28;border-radius:2px;overflow:hidden">' +
    `<div data-batch-fill style="height:100%;width:${pct}%;background:#c64a72"></div></div>`;
}

function _batchButton(label, onclick, primary) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.style.cssText =
    'font:inherit;font-size:13px;padding:7px 16px;border-radius:6px;cursor:pointer;' +
    (primary ? 'background:#f4f1ea;color:#0e0e0c;border:1px solid #f4f1ea' : 'background:transparent;color:#e8e6df;border:1px solid #4a4a46');
  b.addEventListener('click', onclick);
  return b;
}

function _batchClose() {
  const shell = window.__SHELL__;
  const win = shell && shell.window;
  try {
    if (win && typeof win.getCurrent === 'function' && win.getCurrent()) return Promise.resolve(win.getCurrent().close());
    if (win && typeof win.getByLabel === 'function') {
      return Promise.resolve(win.getByLabel(PRINT_BATCH_LABEL)).then((w) => (w ? w.close() : window.close()));
    }
  } catch (e) {
    console.error('[batch] close failed', e);
  }
  window.close();
  return Promise.resolve();
}

// Opens the folder in the file manager: by path, else as a file:// address;
// a refusal tries the address once more, then shows its reason on the button.
async function _batchOpenFolder(dir, button) {
  const opener = window.__SHELL__ && window.__SHELL__.opener;
  const asUrl = () => opener.openUrl('file://' + encodeURI(dir));
  try {
    if (typeof opener.openPath === 'function') await opener.openPath(dir);
    else await asUrl();
    await _batchClose();
  } catch (first) {
    try {
      await asUrl();
      await _batchClose();
    } catch (e) {
      button.textContent = (e && e.message) || (first && first.message) || 'error';
    }
  }
}

function _batchSummary(result, dir) {
  const { msg, extra } = _batchScreen();
  let line =
    result.failed.length === 0
      ? pluralCount(result.ok, 'batch.done')
      : pluralCount(result.ok, 'batch.done_some_ok') + ' · ' + pluralCount(result.failed.length, 'batch.done_some_failed');
  if (result.reminders > 0) line += ' · ' + pluralCount(result.reminders, 'batch.done_reminders');
  msg.textContent = line;
  msg.style.color = result.failed.length ? '#f0c36a' : '#e8e6df';
  extra.replaceChildren();
  const add = (text, color, mono) => {
    const p = document.createElement('div');
    p.textContent = text;
    p.style.cssText = `font-size:12px;line-height:1.5;color:${color};word-break:break-word;${mono ? 'font-family:ui-monospace,monospace;' : ''}`;
    extra.appendChild(p);
    return p;
  };
  add(t('batch.done_in', { dir }), '#8a8a82', true).setAttribute('data-batch-dir', '');
  if (result.failed.length) add(t('batch.failed_list', { names: result.failed.join(', ') }), '#ff7a7a').setAttribute('data-batch-failed', '');
  if (result.failed.length && result.firstError) add(result.firstError, '#8a8a82');
  const row = document.createElement('div');
  row.style.cssText = 'display:flex;gap:10px;margin-top:8px';
  const opener = window.__SHELL__ && window.__SHELL__.opener;
  if (opener && (typeof opener.openPath === 'function' || typeof opener.openUrl === 'function')) {
    const open = _batchButton(t('batch.open_folder'), () => _batchOpenFolder(dir, open), true);
    open.setAttribute('data-batch-open', '');
    row.appendChild(open);
  }
  const close = _batchButton(t('batch.close'), () => _batchClose(), false);
  close.setAttribute('data-batch-close', '');
  row.appendChild(close);
  extra.appendChild(row);
}

// ---- one document

function _batchPageBreakStyle() {
  if (document.getElementById(_BATCH_STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = _BATCH_STYLE_ID;
  style.textContent = '#_pp_render_host tr, #_pp_render_host .qr-slip-keep, #_pp_render_host .keep-together' + '{break-inside:avoid;page-break-inside:avoid}';
  document.head.appendChild(style);
}

// Renders `doc` (from the print-preview builder) in a fresh render host and
// makes its PDF; the host is removed whatever happens. `waitMs` bounds the
// wait for the drawings (the seal may never answer).
async function _batchPdf(doc, waitMs) {
  _batchPageBreakStyle();
  const old = document.getElementById('_pp_render_host');
  if (old) old.remove();
  const host = _ppRenderHost(doc.html);
  // Behind the status screen, which covers the whole window.
  document.body.insertBefore(host, document.body.firstChild);
  try {
    await _ppDrawAndSettle(doc, host, waitMs);
    _markTextLeavesAvoid(host);
    const result = await _renderPdfDocument(host, pdfOptions(doc.base));
    return { blob: result.blob, filenameBase: doc.base };
  } finally {
    host.remove();
  }
}

async function _renderInvoiceForBatch(inv, buildDocument) {
  const doc = await buildDocument({ kind: 'invoice', invoiceId: inv.id });
  if (doc.error) throw new Error(t(doc.error));
  return _batchPdf(doc, PRINT_DRAW_WAIT_MS);
}

async function _renderReminderForBatch(inv, rem, buildDocument) {
  const doc = await buildDocument({ kind: 'reminder', invoiceId: inv.id, reminderId: rem.id });
  if (doc.error) throw new Error(t(doc.error));
  // The reminder's QR is drawn at once; the settle time is all it needs.
  return _batchPdf(doc, 0);
}

// ---- the run

async function _batchWrite(fs, dir, used, rendered) {
  const name = batchFileName(rendered.filenameBase, used);
  await fs.writeFile(batchFilePath(dir, name), new Uint8Array(await rendered.blob.arrayBuffer()));
  return name;
}

// Exports every invoice of the job with its reminders; one failing document
// never stops the run. Returns the counts and the failed names.
async function _batchExportAll(job, fs, renderers) {
  const used = new Set();
  const result = { ok: 0, reminders: 0, failed: [], firstError: '', written: [] };
  for (let i = 0; i < job.ids.length; i++) {
    _batchProgress(i, job.ids.length);
    await _ppSleep(BATCH_STEP_MS);
    const id = job.ids[i];
    const inv = (state.invoices || []).find((x) => x && String(x.id) === id && !x._deleted);
    if (!inv) {
      result.failed.push('#' + id);
      continue;
    }
    try {
      result.written.push(await _batchWrite(fs, job.dir, used, await renderers.invoice(inv)));
      result.ok += 1;
    } catch (e) {
      console.error('[batch] invoice failed', inv.number, e);
      result.failed.push(inv.number || '#' + id);
      if (!result.firstError) result.firstError = (e && e.message) || String(e);
      continue;
    }
    const reminders = (Array.isArray(inv.reminders) ? inv.reminders : [])
      .filter(Boolean)
      .slice()
      .sort((a, b) => (Number(a.level) || 0) - (Number(b.level) || 0));
    for (const rem of reminders) {
      try {
        result.written.push(await _batchWrite(fs, job.dir, used, await renderers.reminder(inv, rem)));
        result.reminders += 1;
      } catch (e) {
        console.error('[batch] reminder failed', inv.number, e);
        result.failed.push((inv.number || '#') + ' · ' + t('rem.title'));
      }
    }
  }
  return result;
}

// The body of the batch window; `buildDocument(route)` gives the document of
// a print route.
export async function _runBatchExport(buildDocument) {
  try {
    stopRendering();
    _batchScreen();
    // The typefaces load while the vault is read, as in the preview: the
    // capture waits for them, and they depend on no data.
    _ppLoadFonts().catch(() => {});
    await loadState({ tidy: false });
    if (state.locked && !(await _ensureUnlockedForPrint())) {
      _ppStatusScreen(t('print.locked_hint'), true);
      return undefined;
    }
    const job = batchReadJob();
    if (!job) {
      _ppStatusScreen(t('batch.no_selection'), true);
      return undefined;
    }
    const fs = window.__SHELL__ && window.__SHELL__.fs;
    if (!fs || typeof fs.writeFile !== 'function') {
      _ppStatusScreen(t('batch.not_desktop'), true);
      return undefined;
    }
    if (!(await _ppWaitFor(() => typeof window.html2pdf === 'function', PRINT_LIB_WAIT_MS, PRINT_LIB_POLL_MS))) {
      _ppStatusScreen(t('batch.load_failed'), true);
      return undefined;
    }
    const result = await _batchExportAll(job, fs, {
      invoice: (inv) => _renderInvoiceForBatch(inv, buildDocument),
      reminder: (inv, rem) => _renderReminderForBatch(inv, rem, buildDocument),
    });
    storage.remove(BATCH_JOB_KEY);
    _batchSummary(result, job.dir);
    return result;
  } catch (e) {
    console.error('[batch] failed', e);
    _ppStatusScreen((e && e.message) || String(e), true);
    return undefined;
  }
}
