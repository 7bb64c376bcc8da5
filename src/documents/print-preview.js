// Print-preview windows: every document leaves the program as an A4 PDF
// made in a window of its own. The main window saves the vault and opens a
// window on the route "#print-preview/<kind>/<arguments>"; that window is a
// full second instance of the page which reads the saved vault itself,
// asks the main window for the vault password over the host's event bus
// when the vault is encrypted, renders the document off-screen, builds the
// PDF and shows it with Save, Print and Close.
//
// The password travels only to windows the main window opened itself: it
// records their labels, checks the sender label the host stamps on every
// event and answers that window alone.

import { escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { paymentBook } from '../money/settlement.js';
import { loadState } from '../core/vault-load.js';
import { saveState, vaultSavedAsIs } from '../core/vault-save.js';
import { vaultStorage } from '../core/vault-storage.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/modals.js';
import { stopRendering } from '../shell/render.js';
import { buildQRBillPayload, invoiceUsesQRBill } from '../qrbill/payload.js';
import { renderQRRaster, renderQRWithSwissCross } from '../qrbill/qr-symbol.js';
import { calcInvoice } from '../money/totals.js';
import { seal } from '../seal/record.js';
import { _markTextLeavesAvoid, _pdfMark, _renderPdfDocument, _showInlinePdfPreview, pdfOptions, pdfWithTimeout } from './pdf-export.js';
import { renderPrintInvoice } from './print-invoice.js';
import { resolvePrintLang } from '../shell/print-lang.js';
import { _cryptoB64ToBytes, bytesToB64 } from '../core/crypto-mod.js';
import { _reminderQRInvoice } from './qr-slip.js';
import { I18N } from 'generated:i18n-tables';
import { invoiceClient } from '../core/invoice-client.js';

export const PRINT_ROUTE_PREFIX = '#print-preview/';
export const PRINT_BATCH_LABEL = 'print-preview-batch';
const PRINT_EVENT_NEED_KEY = 'tarnel://print-need-key';
const PRINT_EVENT_KEY = 'tarnel://print-key';
// Watchdogs of the print-preview window.
const PRINT_KEY_WAIT_MS = 4000;
export const PRINT_LIB_WAIT_MS = 5000;
export const PRINT_LIB_POLL_MS = 100;
const PRINT_ACC_WAIT_MS = 5000;
const PRINT_ACC_POLL_MS = 50;
export const PRINT_DRAW_WAIT_MS = 12000;
// The wait for the document's pictures, and for one frame where the
// window draws none.
const PRINT_IMAGES_WAIT_MS = 3000;
const PRINT_FRAME_MS = 100;

const PRINT_DEFAULT_TITLE = 'Tarnel — PDF';
const PRINT_DEFAULT_BASE = 'documento';

// Characters a file name cannot hold.
const _PRINT_FORBIDDEN = /[\/\\:*?"<>|]+/g;

// Words of the file names when the string tables lack them.
const _PRINT_FILE_WORDS = Object.freeze({
  'rem.title': 'Sollecito',
  'cn.section': 'Nota di credito',
  'invoice.singular': 'Fattura',
});

// Labels of the print-preview windows this window opened, and their count.
export const _printWindowLabels = new Set();
let _printWindowSeq = 0;

// ---- file names

// A word of a file name in the document's language (`lang`), else Italian:
// a French invoice is saved as a "Facture", whatever the interface.
function _printFileWord(key, lang) {
  const tables = I18N || {};
  for (const code of [lang, 'it']) {
    const table = code && Object.prototype.hasOwnProperty.call(tables, code) ? tables[code] : null;
    const word = table && typeof table === 'object' ? table[key] : null;
    if (typeof word === 'string' && word.trim() !== '') return word;
  }
  return _PRINT_FILE_WORDS[key];
}

// The language of a document's file name: the one it is printed in.
function _printFileLang(inv) {
  return resolvePrintLang(inv, inv ? invoiceClient(inv) : null);
}

function _printCleanPart(text) {
  return String(text === null || text === undefined ? '' : text)
    .replace(_PRINT_FORBIDDEN, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

// The base of a document's PDF file name (the caller adds ".pdf"):
// "Fattura F-2026-0027", "Sollecito 2 F-2026-0027", "Nota di credito NC-…".
export function docFilenameBase(inv, rem) {
  let key = 'invoice.singular';
  if (rem) key = 'rem.title';
  else if (inv && inv.kind === 'credit_note') key = 'cn.section';
  const parts = [_printCleanPart(_printFileWord(key, _printFileLang(inv)))];
  const level = rem ? Number(rem.level) : 0;
  if (level === 2 || level === 3) parts.push(String(level));
  const number = _printCleanPart(inv && inv.number);
  if (number) parts.push(number);
  return parts.filter(Boolean).join(' ').trim() || PRINT_DEFAULT_BASE;
}

// ---- the route

const _PRINT_MCA_KINDS = Object.freeze(['mca-consuntivo', 'mca-preventivo', 'mca-scheda', 'mca-giornale']);

function _printDecode(part) {
  try {
    return decodeURIComponent(part);
  } catch (_) {
    return null;
  }
}

// The route of a print-preview window, from its address fragment:
//   { kind: 'invoice', invoiceId }
//   { kind: 'reminder', invoiceId, reminderId }
//   { kind: 'accounting', year, quarter, base }
//   { kind: 'bilancio' | 'ce', year, base }
//   { kind: 'mca-…', doc, sub, level, base } doc is the kind without "mca-";
//                                            level is null or 1 to 4
//   { kind: 'batch' }
// or { error: 'print.err_invalid_url' }.
export function parsePrintRoute(hash) {
  const invalid = { error: 'print.err_invalid_url' };
  const text = String(hash || '');
  if (!text.startsWith(PRINT_ROUTE_PREFIX)) return invalid;
  const parts = text.slice(PRINT_ROUTE_PREFIX.length).split('/');
  const kind = parts[0];
  const args = parts.slice(1);
  const arg = (i) => (args[i] === undefined || args[i] === '' ? null : _printDecode(args[i]));
  if (kind === 'batch') return { kind };
  if (kind === 'invoice') {
    const invoiceId = arg(0);
    return invoiceId ? { kind, invoiceId } : invalid;
  }
  if (kind === 'reminder') {
    const invoiceId = arg(0);
    const reminderId = arg(1);
    return invoiceId && reminderId ? { kind, invoiceId, reminderId } : invalid;
  }
  if (kind === 'accounting') {
    const year = arg(0);
    if (!year) return invalid;
    // A quarter that is not 0 to 4 means the whole year.
    const q = Number(arg(1) === null ? 0 : arg(1));
    const quarter = Number.isInteger(q) && q >= 0 && q <= 4 ? q : 0;
    return { kind, year, quarter, base: 'tarnel-iva-' + year + (quarter ? '-Q' + quarter : '') };
  }
  if (kind === 'bilancio' || kind === 'ce') {
    const year = arg(0);
    if (!year) return invalid;
    return { kind, year, base: (kind === 'ce' ? 'tarnel-conto-economico-' : 'tarnel-bilancio-') + year };
  }
  if (_PRINT_MCA_KINDS.includes(kind)) {
    const sub = arg(0);
    if (!sub) return invalid;
    const doc = kind.slice(4);
    // The level of detail shown in the tab travels with the route: the
    // window's own page starts without it.
    const lv = Number(arg(1));
    const level = Number.isInteger(lv) && lv >= 1 && lv <= 4 ? lv : null;
    return { kind, doc, sub, level, base: 'tarnel-' + doc + '-' + sub.replace(_PRINT_FORBIDDEN, '_') };
  }
  return invalid;
}

export function _isPrintPreviewMode() {
  try {
    return String(window.location.hash || '').startsWith(PRINT_ROUTE_PREFIX);
  } catch (_) {
    return false;
  }
}

// ---- opening a window (main window)

function _printWindowService() {
  const shell = window.__SHELL__;
  return shell && shell.window && typeof shell.window.create === 'function' ? shell.window : null;
}

function _printWindowSize() {
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  let aw = 0;
  let ah = 0;
  try {
    aw = Number(window.screen && window.screen.availWidth) || 0;
    ah = Number(window.screen && window.screen.availHeight) || 0;
  } catch (_) {
    // Unknown screen: the defaults below.
  }
  return {
    width: clamp((aw > 0 ? aw : 1280) - 80, 680, 940),
    height: clamp((ah > 0 ? ah : 800) - 90, 560, 1120),
  };
}

// Records a print-preview window this window opened, so that it is given
// the vault password and closed on lock (the batch export opens its window
// itself and records it here).
export function _registerPrintPreviewLabel(label) {
  if (typeof label === 'string' && label.startsWith('print-preview-')) _printWindowLabels.add(label);
}

// Opens a print-preview window on "#print-preview/" + hashPath. Resolves
// true when a window was started; false when the host offers no windows or
// creating one failed (the caller uses its own fallback); "save-failed"
// when the vault could not be saved first: the error toast is shown and the
// print stops, since the new window would render older data. A vault file
// that already holds the state as it is is not written again.
export async function openPrintPreviewWindow(hashPath, title) {
  const windows = _printWindowService();
  if (!windows) return false;
  let saved = true;
  try {
    saved = vaultSavedAsIs() || (await saveState()) !== false;
  } catch (_) {
    saved = false;
  }
  if (!saved) {
    toast(t('print.err_save_first'), 'err');
    return 'save-failed';
  }
  _printWindowSeq += 1;
  const label = 'print-preview-' + Date.now().toString(36) + '-' + _printWindowSeq;
  const size = _printWindowSize();
  // Recorded first: the window may ask for the password before create answers.
  _printWindowLabels.add(label);
  try {
    await windows.create(label, {
      url: 'index.html' + PRINT_ROUTE_PREFIX + hashPath,
      title: title || PRINT_DEFAULT_TITLE,
      width: size.width,
      height: size.height,
      decorations: true,
      resizable: true,
      center: true,
    });
    return true;
  } catch (e) {
    _printWindowLabels.delete(label);
    console.warn('[print-preview] multi-window failed, falling back', e);
    return false;
  }
}

// Closes every print-preview window this window opened, and the batch
// window: each holds the decrypted vault. Called when the main window locks.
export async function _closePrintPreviewWindows() {
  const windows = window.__SHELL__ && window.__SHELL__.window;
  // A running batch export is left to finish.
  const labels = [..._printWindowLabels].filter((label) => label !== PRINT_BATCH_LABEL);
  for (const label of labels) _printWindowLabels.delete(label);
  if (!windows || typeof windows.getByLabel !== 'function') return;
  await Promise.all(
    labels.map(async (label) => {
      try {
        const w = await windows.getByLabel(label);
        if (w) await w.destroy();
      } catch (e) {
        console.warn('[print-preview] could not close ' + label, e);
      }
    }),
  );
}

// ---- the password hand-off

// How a print window opens its vault: the protection's unlock, which hands
// itself over when it loads (protection/unlocking.js); until then a print
// window cannot open a locked vault.
//   adoptOpened(open, password)  adopts the vault that open(cryptoModule)
//                                opens, null when it does not open
//   withPassword(password)       unlocks with the password, true when open
const _printUnlock = { adoptOpened: null, withPassword: null };

export function registerPrintUnlock(hooks) {
  for (const name of Object.keys(_printUnlock)) {
    if (hooks && typeof hooks[name] === 'function') _printUnlock[name] = hooks[name];
  }
}

async function _printUnlockWithPassword(password) {
  return _printUnlock.withPassword ? _printUnlock.withPassword(password) : false;
}

function _printEventService() {
  const shell = window.__SHELL__;
  const ev = shell && shell.event;
  return ev && typeof ev.listen === 'function' && typeof ev.emit === 'function' ? ev : null;
}

// Main window: answers each password request of a print-preview window it
// opened, to that window alone; requests from any other window go
// unanswered (that window then shows its locked hint).
export function _installPrintKeyResponder() {
  const ev = _printEventService();
  if (!ev || typeof ev.emitTo !== 'function') return;
  Promise.resolve()
    .then(() =>
      ev.listen(PRINT_EVENT_NEED_KEY, (event) => {
        try {
          const from = event && typeof event.source === 'string' ? event.source : '';
          if (!_printWindowLabels.has(from)) {
            console.warn('[print-preview] password request from a window this one did not open: ' + from);
            return;
          }
          const open = state.isEncrypted && !state.locked;
          const p = open && typeof state.password === 'string' && state.password ? state.password : null;
          const answer = { p };
          // The data key too, when there is one: the window opens the vault it
          // has just read without deriving the key from the password again.
          if (p && state._dek instanceof Uint8Array && state._dek.length === 32) answer.k = bytesToB64(state._dek);
          Promise.resolve(ev.emitTo(from, PRINT_EVENT_KEY, answer)).catch(() => {});
        } catch (_) {
          // The child times out and shows its locked hint.
        }
      }),
    )
    .catch(() => {});
}

// Child window: opens the vault text this window read at its start with
// the data key the main window handed over, without a second read and
// without the password's key derivation; the keys and the password end in
// memory as an unlock with the password leaves them. False when that text
// is no envelope of that key: the caller then unlocks with the password,
// which also tries the other copies.
async function _ppUnlockWithKey(keyB64, password) {
  let dek;
  try {
    dek = _cryptoB64ToBytes(keyB64, 'the data key');
  } catch (_) {
    return false;
  }
  const text = vaultStorage._cache;
  if (!_printUnlock.adoptOpened) return false;
  return (await _printUnlock.adoptOpened((cm) => cm.openWithDek(text, dek), password)) !== null;
}

// How the last hand-off of this window ended: 'answered' (the main window
// answered, with or without a password), 'silence' (no answer in time) or
// 'failed'; null before one.
export let _ppKeyOutcome = null;

// Child window: true when the vault of this window is readable, asking the
// main window for the password when it is locked. The first outcome wins:
// an answer (with or without a password), a failure, or 4 s of silence.
export function _ensureUnlockedForPrint() {
  if (!state.locked) return Promise.resolve(true);
  const ev = _printEventService();
  if (!ev) return Promise.resolve(false);
  return new Promise((resolve) => {
    let done = false;
    let unlisten = null;
    let timer = null;
    let outcome = 'failed';
    const finish = (ok) => {
      if (done) return;
      done = true;
      _ppKeyOutcome = outcome;
      if (timer) clearTimeout(timer);
      if (unlisten)
        Promise.resolve()
          .then(unlisten)
          .catch(() => {});
      resolve(ok === true);
    };
    timer = setTimeout(() => {
      outcome = 'silence';
      finish(false);
    }, PRINT_KEY_WAIT_MS);
    Promise.resolve()
      .then(() =>
        ev.listen(PRINT_EVENT_KEY, (event) => {
          if (done || !event || event.source !== 'main') return;
          outcome = 'answered';
          // An answer arrived: the unlock may take longer than the wait left.
          if (timer) clearTimeout(timer);
          timer = null;
          const p = event.payload && typeof event.payload.p === 'string' && event.payload.p ? event.payload.p : null;
          const k = event.payload && typeof event.payload.k === 'string' && event.payload.k ? event.payload.k : null;
          if (!p) {
            finish(false);
            return;
          }
          const unlock = k
            ? () =>
                _ppUnlockWithKey(k, p)
                  .catch(() => false)
                  .then((opened) => opened === true || _printUnlockWithPassword(p))
            : () => _printUnlockWithPassword(p);
          Promise.resolve()
            .then(unlock)
            .then(
              (r) => finish(r === true && !state.locked),
              () => finish(false),
            );
        }),
      )
      .then((stop) => {
        unlisten = stop;
        if (done) {
          Promise.resolve()
            .then(stop)
            .catch(() => {});
          return undefined;
        }
        return ev.emit(PRINT_EVENT_NEED_KEY, {});
      })
      .catch(() => finish(false));
  });
}

// ---- the print-preview window

const _PP_WORD_HTML = '<span style="font-style:normal;font-weight:700;color:#c64a72">T</span>arnel';

function _ppDarkStyle(el) {
  el.style.cssText =
    'position:fixed;top:0;right:0;bottom:0;left:0;z-index:2147483000;display:flex;flex-direction:column;' +
    'align-items:center;justify-content:center;gap:14px;background:#0e0e0c;color:#a8a8a0;' +
    'font-family:system-ui,-apple-system,sans-serif;text-align:center;padding:24px';
}

// The dark status screen that stands in for the page; returns its
// message element.
export function _ppStatusScreen(message, isError) {
  let screen = document.getElementById('_pp_status');
  if (!screen) {
    document.body.replaceChildren();
    screen = document.createElement('div');
    screen.id = '_pp_status';
    _ppDarkStyle(screen);
    screen.innerHTML =
      `<div style="font-family:Georgia,serif;font-style:italic;font-size:42px;color:#f4f1ea">${_PP_WORD_HTML}</div>` +
      '<div data-pp-message style="font-size:14px;max-width:420px;line-height:1.5"></div>';
    document.body.appendChild(screen);
  }
  const msg = screen.querySelector('[data-pp-message]');
  msg.textContent = message;
  msg.style.color = isError ? '#ff7a7a' : '#a8a8a0';
  return msg;
}

// The phase line of the overlay: "2/3 · " and the phase's text.
const _PP_PHASES = ['print.phase_prepare', 'print.phase_capture', 'print.phase_open'];
function _ppPhase(n) {
  return n + '/' + _PP_PHASES.length + ' · ' + t(_PP_PHASES[n - 1]);
}

// The overlay over the render host while the PDF is made.
function _ppOverlay() {
  const overlay = document.createElement('div');
  overlay.id = '_pp_overlay';
  _ppDarkStyle(overlay);
  overlay.innerHTML =
    `<div style="font-family:Georgia,serif;font-style:italic;font-size:42px;color:#f4f1ea">${_PP_WORD_HTML}</div>` +
    `<div style="font-size:15px;color:#e8e6df">${escapeHtml(t('print.progress_title'))}</div>` +
    `<div style="font-size:12px">${escapeHtml(t('print.progress_hint'))}</div>` +
    `<div data-pp-phase style="font-size:12px;font-family:ui-monospace,monospace;color:#8a8a82">${escapeHtml(_ppPhase(1))}</div>`;
  return overlay;
}

export function _ppSleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Polls until test() holds, at most ms; resolves whether it held.
export async function _ppWaitFor(test, ms, every) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (test()) return true;
    } catch (_) {
      // Not there yet.
    }
    if (Date.now() >= end) return false;
    await _ppSleep(every);
  }
}

export function _ppCompany() {
  const name = state.config && typeof state.config.name === 'string' ? state.config.name.trim() : '';
  return name;
}

// The document markup, file base and window title of an invoice's route
// (the routes of every kind are built by src/app/print-documents.js).
export async function _ppInvoiceDocument(route) {
  const cfg = state.config || {};
  const company = _ppCompany();
  const inv = (state.invoices || []).find((i) => i && i.id === route.invoiceId);
  if (!inv) return { error: 'print.err_invoice_not_found' };
  const client = invoiceClient(inv);
  return {
    inv,
    client,
    html: renderPrintInvoice(inv, client, calcInvoice(inv, state.config), cfg),
    base: docFilenameBase(inv),
    title: (company ? company + ' — ' : '') + (inv.number || 'invoice'),
  };
}

// The statements' builders need the accounting module, which loads beside
// the main script: false when it is not there in time.
export function _ppWaitForAccounting() {
  return _ppWaitFor(() => window.Tarnel && window.Tarnel.Accounting, PRINT_ACC_WAIT_MS, PRINT_ACC_POLL_MS);
}

// The seal's QR text: the compact code, else the payload, else the short
// QR text, else "FAT:" and the short code.
function _ppSealText(seal) {
  return seal.qrCompact || seal.qrPayload || seal.qrShort || 'FAT:' + (seal.shortCode || '');
}

// Draws what the markup leaves empty (payment QR, seal); resolves once the
// asynchronous drawings are done.
function _ppDraw(doc) {
  const cfg = state.config || {};
  const pending = [];
  const { inv, client, rem } = doc;
  if (!inv) return Promise.resolve();
  if (!rem) {
    if (invoiceUsesQRBill(inv, cfg, paymentBook(state.invoices, cfg))) {
      try {
        renderQRWithSwissCross(buildQRBillPayload(inv, cfg, client, paymentBook(state.invoices, cfg)), document.getElementById('qr-print'), 174);
      } catch (e) {
        console.error('[pdf] QR-Bill failed', e);
      }
    }
    if (inv.includeSeal !== false) {
      pending.push(
        Promise.resolve()
          .then(() => seal(inv, client, cfg))
          .then((s) => {
            if (!s) return;
            const box = document.getElementById('seal-qr-' + inv.id);
            if (box) renderQRRaster(_ppSealText(s), box, 'L');
            const code = document.getElementById('seal-code-' + inv.id);
            if (code) code.textContent = s.shortCode || '';
          })
          .catch((e) => console.error('[pdf] seal failed', e)),
      );
    }
  } else if (invoiceUsesQRBill(inv, cfg)) {
    try {
      renderQRWithSwissCross(buildQRBillPayload(_reminderQRInvoice(inv, rem), cfg, client), document.getElementById('qr-rem-print'), 174);
    } catch (e) {
      console.error('[pdf] reminder QR failed', e);
    }
  }
  return Promise.all(pending);
}

// Resolves once every font face of the page is loaded. The capture finds
// the baseline of each font family with a probe in its normal face, so a
// face the document itself does not use (the upright serif beside an
// italic company name) must be there too: else the probe measures the
// fallback font, and lines of that family are drawn off their place.
export function _ppLoadFonts() {
  const set = document.fonts;
  if (!set) return Promise.resolve();
  const faces =
    typeof set.forEach === 'function'
      ? (() => {
          const all = [];
          set.forEach((f) => all.push(f));
          return all;
        })()
      : [];
  return Promise.all(
    faces.map((f) =>
      Promise.resolve()
        .then(() => f.load())
        .catch(() => null),
    ),
  ).then(() => set.ready);
}

// Resolves once every picture in `host` is decoded (a broken one counts
// as done): the capture draws only pictures that are ready.
function _ppImagesDecoded(host) {
  const images = Array.from(host.querySelectorAll('img'));
  return Promise.all(images.map((img) => (typeof img.decode === 'function' ? img.decode().catch(() => null) : null)));
}

// Resolves after the next animation frame, or after PRINT_FRAME_MS where
// the window draws no frames.
function _ppNextFrame() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PRINT_FRAME_MS);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// Draws what the document in `host` leaves empty and waits, at most
// `waitMs`, for the drawings and the fonts, then for its pictures and two
// frames, so that the layout the capture measures is the one on screen.
// A drawing that does not finish in time is left out of the PDF.
export async function _ppDrawAndSettle(doc, host, waitMs) {
  const drawings = _ppDraw(doc);
  // Layout once, so that the fonts the document uses start loading, and
  // capture only with them: the fallback font measures differently.
  void host.offsetHeight;
  const fonts = _ppLoadFonts();
  try {
    await pdfWithTimeout(Promise.all([drawings, fonts]), waitMs, 'sigillo');
  } catch (e) {
    console.warn('[pdf] drawings not finished; the PDF is made without them', e);
  }
  try {
    await pdfWithTimeout(_ppImagesDecoded(host), PRINT_IMAGES_WAIT_MS, 'immagini');
  } catch (e) {
    console.warn('[pdf] pictures not decoded in time', e);
  }
  await _ppNextFrame();
  await _ppNextFrame();
}

export function _ppRenderHost(html) {
  const host = document.createElement('div');
  host.id = '_pp_render_host';
  host.style.cssText = 'position:static;width:210mm;background:#fff;color:#000;font-family:Georgia,serif;' + 'pointer-events:none;margin:0';
  const page = document.createElement('div');
  page.className = 'print-page';
  page.style.display = 'block';
  page.innerHTML = html;
  host.appendChild(page);
  return host;
}

// The body of a print-preview window: `buildDocument(route)` gives the
// document of a route, and `runBatchExport(buildDocument)` is the body of
// the batch window.
export async function _runPrintPreviewMode(buildDocument, runBatchExport) {
  try {
    _ppStatusScreen('');
    if (String(window.location.hash || '').startsWith(PRINT_ROUTE_PREFIX + 'batch')) {
      return await runBatchExport(buildDocument);
    }

    _pdfMark('start');
    // The typefaces load while the vault is read and opened: the capture
    // waits for them all, and they depend on no data.
    _ppLoadFonts().catch(() => {});
    await loadState({ tidy: false });
    _pdfMark('loaded');
    if (state.locked && !(await _ensureUnlockedForPrint())) {
      _ppStatusScreen(t('print.locked_hint'), true);
      return undefined;
    }

    const route = parsePrintRoute(window.location.hash);
    if (route.error || route.kind === 'batch') {
      _ppStatusScreen(t('print.err_invalid_url'), true);
      return undefined;
    }
    const doc = await buildDocument(route);
    if (doc.error) {
      _ppStatusScreen(t(doc.error), true);
      return undefined;
    }
    document.title = doc.title;
    _pdfMark('document');

    if (!(await _ppWaitFor(() => typeof window.html2pdf === 'function', PRINT_LIB_WAIT_MS, PRINT_LIB_POLL_MS))) {
      _ppStatusScreen(t('print.err_pdf_lib'), true);
      return undefined;
    }

    // This window has no application shell: late module loads must not draw one.
    stopRendering();
    document.body.replaceChildren();
    document.body.style.margin = '0';
    document.body.style.padding = '0';
    document.body.classList.add('pp-body');
    const host = _ppRenderHost(doc.html);
    const overlay = _ppOverlay();
    document.body.append(host, overlay);
    const phase = overlay.querySelector('[data-pp-phase]');
    window.scrollTo(0, 0);

    _pdfMark('library');
    await _ppDrawAndSettle(doc, host, PRINT_DRAW_WAIT_MS);
    _pdfMark('drawn');
    phase.textContent = _ppPhase(2);

    _markTextLeavesAvoid(host);
    const opts = pdfOptions(doc.base);
    let result = null;
    try {
      result = await _renderPdfDocument(host, opts);
    } catch (e) {
      console.error('[pdf] PDF build failed', e);
    }
    if (!result) {
      _showInlinePdfPreview(host, overlay, null, doc.base, null, opts, null);
      return undefined;
    }
    _pdfMark('pdf');
    phase.textContent = _ppPhase(3);
    document.title = doc.base + '.pdf';
    _showInlinePdfPreview(host, overlay, result.blob, doc.base, result.canvas, result.pdfOpts, result.qrComposition);
    _pdfMark('shown');
    return result;
  } catch (e) {
    console.error('[print-preview] failed', e);
    _ppStatusScreen(t('print.err_preview', { err: e && e.message ? e.message : String(e) }), true);
    return undefined;
  }
}
