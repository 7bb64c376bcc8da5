// The PDF of a printed document, made in a print-preview window, and the
// preview of it. The PDF has two layers: the document body captured by
// html2pdf and paginated with 12 mm top and bottom margins, then the QR-bill
// payment part captured on its own and stamped at its physical position,
// the foot of the last page, or a page of its own when the body ends too
// low. The preview cuts the same body capture into sheets, so that what the
// user prints is what the file holds.

import { escapeHtml } from '../core/helpers.js';
import { t } from '../shell/i18n.js';
import { PDF_PAGE_MM, PX_PER_MM, _addPdfContinuationLabels, fitFlexGaps } from './page-fit.js';

// Watchdogs of the capture stages.
const PDF_BODY_CAPTURE_MS = 60000;
const PDF_SLIP_CAPTURE_MS = 12000;
// How long the Save button shows its outcome.
const PDF_SAVE_LABEL_MS = 2500;

// A4 portrait in mm.
const _A4_W_MM = 210;
const _A4_H_MM = 297;
// A payment-part capture (fold hint plus the 105 mm part) outside this
// window means the part was not laid out as it must be.
const PDF_SLIP_MIN_MM = 105;
const PDF_SLIP_MAX_MM = 115;
// Distance the payment part keeps from the body above its fold.
const _SLIP_GAP_MM = 10;
const _SLIP_GAP_MIN_MM = 1.5;
// The capture measures a little taller than the layout.
const _SLIP_ROOM_CUSHION_MM = 2;
// Blank space after the body: the capture's bounds fall a few pixels short
// of the layout and would cut the last line.
const _TAIL_PAD_ID = '_pp_tail_pad';
const _TAIL_PAD_MM = 10;
// Text blocks up to this height are never split by a page break.
const _TEXT_LEAF_MAX_MM = 80;
const _SHEET_JPEG_QUALITY = 0.92;
// The payment part's picture: three device pixels a CSS pixel (288 dpi on
// paper), as JPEG. Its QR symbol is drawn over it as vector squares, so the
// picture's compression never reaches the modules. (As PNG, the PDF library
// decodes and compresses the picture again in the page: seconds, and some
// 300 MiB of the window's memory.)
const _SLIP_SCALE = 3;
const _SLIP_JPEG_QUALITY = 0.95;

// html2pdf captures a copy of the document it lays out inside its own
// overlay, and html2canvas copies the whole page into a frame of its own
// before it draws that copy: the rest of the page (the document itself, the
// progress screen, the preview) only costs the copy its time and is left out.
function _pdfCaptureIgnores(el) {
  return el.parentElement === document.body && !el.classList.contains('html2pdf__overlay');
}

// The html2pdf options of every document.
export function pdfOptions(filenameBase) {
  return {
    // html2pdf's order: top, left, bottom, right.
    margin: [12, 0, 12, 0],
    filename: String(filenameBase || 'documento') + '.pdf',
    image: { type: 'jpeg', quality: 0.98 },
    html2canvas: { scale: 2, useCORS: true, backgroundColor: '#ffffff', logging: false, ignoreElements: _pdfCaptureIgnores },
    jsPDF: { unit: 'mm', format: 'a4', orientation: 'portrait', compress: true },
    pagebreak: { mode: ['css', 'legacy'] },
  };
}

// The options of the payment-part capture: no margins, at least
// _SLIP_SCALE times the resolution.
function _slipCaptureOptions(opts) {
  const canvas = (opts && opts.html2canvas) || {};
  const scale = Math.max(_SLIP_SCALE, Number(canvas.scale) || 0);
  return {
    margin: 0,
    filename: opts && opts.filename ? opts.filename : 'documento.pdf',
    image: { type: 'png', quality: 1 },
    html2canvas: { ...canvas, scale, backgroundColor: '#ffffff' },
    jsPDF: (opts && opts.jsPDF) || { unit: 'mm', format: 'a4', orientation: 'portrait', compress: true },
  };
}

// Settles like `promise`, or rejects with "timeout:<tag>" after ms.
export function pdfWithTimeout(promise, ms, tag) {
  let timer = null;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('timeout:' + tag)), ms);
  });
  return Promise.race([Promise.resolve(promise), limit]).finally(() => clearTimeout(timer));
}

// A performance mark of the way to a PDF ("pp:" and the step), read by the
// benchmarks; a page without the timing API goes without.
export function _pdfMark(step) {
  try {
    performance.mark('pp:' + step);
  } catch (_) {
    // No marks.
  }
}

// ---- pure arithmetic

function _pdfMargins(opts) {
  const m = opts && Array.isArray(opts.margin) && opts.margin.length === 4 ? opts.margin.map(Number) : [12, 0, 12, 0];
  return { top: m[0], left: m[1], bottom: m[2], right: m[3] };
}

// The height (mm) of a payment-part capture of w x h pixels at 210 mm
// wide; throws "qr-slip-capture" for an empty capture and "qr-slip-size"
// outside 105 to 115 mm.
export function slipCaptureHeightMm(width, height) {
  if (!(width > 0) || !(height > 0)) throw new Error('qr-slip-capture');
  const mm = (height / width) * _A4_W_MM;
  if (!(mm >= PDF_SLIP_MIN_MM && mm <= PDF_SLIP_MAX_MM)) throw new Error('qr-slip-size');
  return mm;
}

// What the captured height of the part leaves for the body: the fold band
// above the part itself, the gap the body keeps from the fold, and the
// room left for the body on the last page.
export function slipGeometry(capturedMm, slipMm) {
  const band = capturedMm - slipMm;
  const foldBandMm = Number.isFinite(band) && band > 0 && band < capturedMm ? band : 0;
  const gapMm = Math.max(_SLIP_GAP_MIN_MM, _SLIP_GAP_MM - foldBandMm);
  return { foldBandMm, gapMm, roomMm: _A4_H_MM - capturedMm - gapMm - 12 };
}

// Where the payment part goes once the body is captured.
//   p.bodyHeightMm  the body capture's height at 210 mm wide
//   p.pageCount     pages of the body PDF
//   p.tailPadMm     blank pad at the end of the body
//   p.heightMm      captured height of the part
//   p.gapMm         gap kept above the fold
export function slipPlacement(p) {
  const page = PDF_PAGE_MM;
  const pages = Math.max(1, Number(p.pageCount) || 1);
  let used = p.bodyHeightMm - (pages - 1) * page;
  if (used <= 0.01) used = page;
  used = Math.min(page, Math.max(0, used - (Number(p.tailPadMm) || 0)));
  const topMm = _A4_H_MM - p.heightMm;
  const bodyBottomMm = 12 + used;
  const placedOnNewPage = bodyBottomMm + p.gapMm > topMm;
  const targetPage = placedOnNewPage ? pages + 1 : pages;
  return {
    usedMm: used,
    topMm,
    bodyBottomMm,
    placedOnNewPage,
    targetPage,
    pageCount: targetPage,
    bodyPageCount: placedOnNewPage ? targetPage - 1 : targetPage,
  };
}

// How the preview cuts a body canvas into A4 sheets (all in pixels of the
// canvas, except the margins in mm).
export function previewSheetPlan(canvasWidth, canvasHeight, margins, compositionPageCount) {
  const m = margins || { top: 12, left: 0, bottom: 12, right: 0 };
  const innerW = _A4_W_MM - m.left - m.right;
  const innerH = _A4_H_MM - m.top - m.bottom;
  const sliceHeight = Math.floor((canvasWidth * innerH) / innerW);
  const bodyPages = Math.max(1, Math.ceil(canvasHeight / sliceHeight));
  const sheetWidth = Math.round((canvasWidth * _A4_W_MM) / innerW);
  return {
    sliceHeight,
    bodyPages,
    sheetCount: Math.max(bodyPages, Number(compositionPageCount) || 0),
    sheetWidth,
    sheetHeight: Math.round((sheetWidth * _A4_H_MM) / _A4_W_MM),
    padTop: Math.round((sheetWidth * m.top) / _A4_W_MM),
    padLeft: Math.round((sheetWidth * m.left) / _A4_W_MM),
  };
}

// ---- the text layer
//
// The pages are pictures of the document. Under each picture lies the same
// text, invisible, where the picture shows it, so that the PDF can be
// searched, copied from and read by other programs.

// The standard PDF font writes Latin-1 and the punctuation of the Windows
// code page; other spaces and dashes become their plain forms there, and
// any other character a question mark.
const _PDF_TEXT_SPACES = /[\u00a0\u2002-\u200a\u202f]/g;
const _PDF_TEXT_DASHES = /[\u2010\u2011\u2212]/g;
const _PDF_TEXT_OTHER =
  /[^\u0020-\u007e\u00a1-\u00ff\u0152\u0153\u0160\u0161\u0178\u017d\u017e\u0192\u02c6\u02dc\u2013\u2014\u2018-\u201a\u201c-\u201e\u2020-\u2022\u2026\u2030\u2039\u203a\u20ac\u2122]/g;

function pdfLayerText(text) {
  return String(text).replace(_PDF_TEXT_SPACES, ' ').replace(_PDF_TEXT_DASHES, '-').replace(_PDF_TEXT_OTHER, '?');
}

// The rectangle an element's text is visible in: the intersection of the
// boxes of its ancestors (up to `top`) that clip what overflows them.
function _pdfClipOf(el, top, cache) {
  if (!el || el === top) return null;
  if (cache.has(el)) return cache.get(el);
  let clip = _pdfClipOf(el.parentElement, top, cache);
  const cs = getComputedStyle(el);
  if (cs.overflow !== 'visible' || cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
    const r = el.getBoundingClientRect();
    clip = clip
      ? { left: Math.max(clip.left, r.left), top: Math.max(clip.top, r.top), right: Math.min(clip.right, r.right), bottom: Math.min(clip.bottom, r.bottom) }
      : { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }
  cache.set(el, clip);
  return clip;
}

// The lines of text inside a capture's container, each { text, xMm, topMm,
// baseMm, widthMm, sizeMm } measured from the container's top left corner,
// `widthMm` being the container's width on paper. Hidden and clipped text
// is left out. A failure gives no lines: the PDF is then made without its
// text layer.
function pdfTextRuns(container, widthMm) {
  try {
    const origin = container.getBoundingClientRect();
    if (!(origin.width > 0)) return [];
    const k = widthMm / origin.width;
    const runs = [];
    const clips = new Map();
    const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || !/\S/.test(node.nodeValue)) continue;
      const cs = getComputedStyle(parent);
      if (cs.visibility !== 'visible' || Number(cs.opacity) === 0) continue;
      const size = parseFloat(cs.fontSize) || 0;
      if (!(size > 0)) continue;
      const clip = _pdfClipOf(parent, container, clips);
      let run = null;
      const flush = () => {
        if (run) runs.push(run);
        run = null;
      };
      const words = /\S+/g;
      for (let m = words.exec(node.nodeValue); m; m = words.exec(node.nodeValue)) {
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const r = range.getClientRects()[0];
        if (!r || !(r.width > 0) || !(r.height > 0)) continue;
        const cx = (r.left + r.right) / 2;
        const cy = (r.top + r.bottom) / 2;
        if (clip && (cx < clip.left || cx > clip.right || cy < clip.top || cy > clip.bottom)) {
          flush();
          continue;
        }
        const x = (r.left - origin.left) * k;
        const right = (r.right - origin.left) * k;
        const top = (r.top - origin.top) * k;
        if (run && Math.abs(top - run.topMm) < 0.5 && x >= run.xMm + run.widthMm - 0.5 && x - (run.xMm + run.widthMm) < size * k * 2) {
          run.text += ' ' + m[0];
          run.widthMm = right - run.xMm;
          continue;
        }
        flush();
        run = { text: m[0], xMm: x, topMm: top, baseMm: top + r.height * k * 0.78, widthMm: right - x, sizeMm: size * k };
      }
      flush();
    }
    range.detach();
    return runs;
  } catch (e) {
    console.error('[pdf] text layer skipped', e);
    return [];
  }
}

// Writes `runs` into the PDF as invisible text. A run belongs to the page
// its top falls on when the capture is cut every `sliceMm` (0: all on
// `firstPage`); `topMm` is where the capture starts on its first page.
function _addPdfTextLayer(pdf, runs, place) {
  if (!runs || !runs.length) return;
  const pages = pdf.internal.getNumberOfPages();
  pdf.setFont('helvetica', 'normal');
  for (const run of runs) {
    const slice = place.sliceMm > 0 ? Math.floor(run.topMm / place.sliceMm) : 0;
    const page = place.firstPage + slice;
    if (page < 1 || page > pages) continue;
    const text = pdfLayerText(run.text);
    // Symbols the font cannot write (the scissors of the fold line) are left out.
    if (!/[^?\s]/.test(text)) continue;
    try {
      pdf.setPage(page);
      pdf.setFontSize((run.sizeMm * 72) / 25.4);
      const natural = pdf.getTextWidth(text);
      const scale = natural > 0 ? Math.min(5, Math.max(0.2, run.widthMm / natural)) : 1;
      pdf.text(text, place.leftMm + run.xMm, place.topMm + run.baseMm - slice * place.sliceMm, {
        renderingMode: 'invisible',
        horizontalScale: scale,
      });
    } catch (e) {
      console.error('[pdf] text run skipped', e);
    }
  }
}

// The raster QR symbols inside a capture's container (the seal), each
// { img, xMm, topMm, wMm, hMm } from its top left corner. The page picture
// holds them at under three pixels a module, blurred by its compression;
// the PDF gets each again as a sharp picture of its own at the same place.
// `sources` are the same symbols in the document the container copies,
// drawn from when a copy has not decoded its picture yet.
function pdfCrispImages(container, widthMm, sources) {
  try {
    const origin = container.getBoundingClientRect();
    if (!(origin.width > 0)) return [];
    const k = widthMm / origin.width;
    const out = [];
    const copies = Array.from(container.querySelectorAll('img[data-qr-raster]'));
    for (const [i, copy] of copies.entries()) {
      const r = copy.getBoundingClientRect();
      const img = copy.complete && copy.naturalWidth > 0 ? copy : (sources && sources[i]) || copy;
      if (!(r.width > 0) || !(r.height > 0) || !img.complete || !(img.naturalWidth > 0)) continue;
      out.push({ img, xMm: (r.left - origin.left) * k, topMm: (r.top - origin.top) * k, wMm: r.width * k, hMm: r.height * k });
    }
    return out;
  } catch (e) {
    console.error('[pdf] sharp symbols skipped', e);
    return [];
  }
}

// Draws each symbol of `images` over the page picture, module for module
// without smoothing; `place` as for the text layer.
function _addPdfCrispImages(pdf, images, place) {
  if (!images || !images.length) return;
  const pages = pdf.internal.getNumberOfPages();
  for (const image of images) {
    const slice = place.sliceMm > 0 ? Math.floor(image.topMm / place.sliceMm) : 0;
    const page = place.firstPage + slice;
    if (page < 1 || page > pages) continue;
    try {
      const n = image.img.naturalWidth;
      const scale = Math.max(1, Math.ceil(800 / n));
      const canvas = document.createElement('canvas');
      canvas.width = n * scale;
      canvas.height = image.img.naturalHeight * scale;
      const ctx = canvas.getContext('2d');
      ctx.imageSmoothingEnabled = false;
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(image.img, 0, 0, canvas.width, canvas.height);
      pdf.setPage(page);
      pdf.addImage(canvas, 'PNG', place.leftMm + image.xMm, place.topMm + image.topMm - slice * place.sliceMm, image.wMm, image.hMm, undefined, 'FAST');
    } catch (e) {
      console.error('[pdf] sharp symbol skipped', e);
    }
  }
}

// ---- the payment QR as vector squares
//
// The payment part's symbol is drawn in the PDF as filled squares over its
// picture, as sharp as the printer prints. The SVG of the symbol holds
// rectangles, or the paths _compactSvgRects made of them.

// The rectangles of an SVG of rectangles, [{ x, y, w, h, fill }] in its
// drawing units, in drawing order; null when it holds anything else.
export function _svgRectShapes(svg) {
  const shapes = [];
  const num = (el, name) => Number(el.getAttribute(name)) || 0;
  const run = /M([-+.\de]+) ([-+.\de]+)h([-+.\de]+)v([-+.\de]+)h[-+.\de]+z/y;
  for (const el of svg.children) {
    const tag = el.tagName.toLowerCase();
    const fill = el.getAttribute('fill') || '#000000';
    if (tag === 'rect') {
      shapes.push({ x: num(el, 'x'), y: num(el, 'y'), w: num(el, 'width'), h: num(el, 'height'), fill });
      continue;
    }
    if (tag !== 'path') return null;
    const d = el.getAttribute('d') || '';
    run.lastIndex = 0;
    let end = 0;
    for (let m = run.exec(d); m; m = run.exec(d)) {
      const [x, y, w, h] = m.slice(1, 5).map(Number);
      if (![x, y, w, h].every(Number.isFinite)) return null;
      shapes.push({ x, y, w, h, fill });
      end = run.lastIndex;
    }
    if (end !== d.length) return null;
  }
  return shapes;
}

// The payment QR symbols inside a capture's container, each { shapes, xMm,
// topMm, scale } with the rectangles of its SVG, where its drawing starts
// from the container's top left corner and the millimetres of one drawing
// unit. A symbol of anything else than rectangles is left to the picture.
export function pdfVectorSymbols(container, widthMm) {
  try {
    const origin = container.getBoundingClientRect();
    if (!(origin.width > 0)) return [];
    const k = widthMm / origin.width;
    const out = [];
    for (const svg of container.querySelectorAll('.qr-print-box svg')) {
      const r = svg.getBoundingClientRect();
      const box = svg.viewBox && svg.viewBox.baseVal;
      const shapes = _svgRectShapes(svg);
      if (!shapes || !shapes.length || !box || !(box.width > 0) || !(box.height > 0) || !(r.width > 0)) continue;
      // preserveAspectRatio xMidYMid meet: the drawing is centred in its box.
      const unit = Math.min(r.width / box.width, r.height / box.height);
      const left = r.left - origin.left + (r.width - box.width * unit) / 2 - box.x * unit;
      const top = r.top - origin.top + (r.height - box.height * unit) / 2 - box.y * unit;
      out.push({ shapes, xMm: left * k, topMm: top * k, scale: unit * k });
    }
    return out;
  } catch (e) {
    console.error('[pdf] vector symbols skipped', e);
    return [];
  }
}

// Draws each symbol of `symbols` on `page` of the PDF, with the container's
// top left corner at (leftMm, topMm). Each run of rectangles of one colour
// is one filled path, so that no seam shows between neighbouring squares.
export function _addPdfVectorSymbols(pdf, symbols, page, leftMm, topMm) {
  if (!symbols || !symbols.length) return;
  pdf.setPage(page);
  for (const symbol of symbols) {
    const k = symbol.scale;
    const x0 = leftMm + symbol.xMm;
    const y0 = topMm + symbol.topMm;
    const shapes = symbol.shapes;
    for (let i = 0; i < shapes.length; i++) {
      const s = shapes[i];
      if (i === 0 || shapes[i - 1].fill !== s.fill) pdf.setFillColor(s.fill);
      const last = i === shapes.length - 1 || shapes[i + 1].fill !== s.fill;
      pdf.rect(x0 + s.x * k, y0 + s.y * k, s.w * k, s.h * k, last ? 'F' : null);
    }
  }
  pdf.setFillColor('#000000');
}

// The height of one page's slice of a body capture, as the capture is cut.
function _pdfSliceMm(canvas, margins) {
  const innerW = _A4_W_MM - margins.left - margins.right;
  const innerH = _A4_H_MM - margins.top - margins.bottom;
  if (!canvas || !(canvas.width > 0)) return innerH;
  return (Math.floor((canvas.width * innerH) / innerW) / canvas.width) * innerW;
}

// ---- the capture

function _pdfLib() {
  const lib = window.html2pdf;
  if (typeof lib !== 'function') throw new Error('the PDF library is not loaded');
  return lib;
}

// An html2pdf job that did not finish leaves its invisible overlay over
// the window, where it would swallow every click.
function _pdfRemoveOverlays() {
  for (const el of document.querySelectorAll('.html2pdf__overlay')) el.remove();
}

// Marks the short text blocks under `root` as unbreakable, so that no page
// break falls through a line of notes, footers or warnings, and gives the
// root its blank tail pad. Not while the payment part is still inside:
// the compositor calls this again once the part is detached.
export function _markTextLeavesAvoid(root) {
  if (!root || root.querySelector('.qr-slip-keep')) return;
  if (!root.querySelector('#' + _TAIL_PAD_ID)) {
    const pad = document.createElement('div');
    pad.id = _TAIL_PAD_ID;
    pad.setAttribute('aria-hidden', 'true');
    pad.style.cssText = 'display:block;height:' + _TAIL_PAD_MM + 'mm;margin:0;padding:0';
    root.appendChild(pad);
  }
  const max = _TEXT_LEAF_MAX_MM * PX_PER_MM;
  for (const el of root.querySelectorAll('div, p, h1, h2, h3, h4')) {
    if (!el.textContent || !el.textContent.trim()) continue;
    const parent = el.parentElement;
    if (!parent) continue;
    const display = getComputedStyle(parent).display;
    if (display !== 'block' && display !== 'list-item') continue;
    const h = el.getBoundingClientRect().height;
    if (h > 0 && h <= max) {
      el.style.breakInside = 'avoid';
      el.style.pageBreakInside = 'avoid';
    }
  }
}

// Text that the capture would cut where the screen does not. html2canvas
// draws no ellipsis: a one-line box that ends its text with one (the slogan
// of the compact header) gets the shortened text and "…" written into it,
// as the screen shows it. A box that clips its lines at a height (the
// issuer column of the compact header, clipped at the band) clips at the
// bottom of the last line it shows whole, so no line is cut through; the
// lines below stay hidden, as the clip hid them before.
function _fitClippedText(root) {
  if (!root) return;
  for (const el of root.querySelectorAll('.qrbill-doc *')) {
    const cs = getComputedStyle(el);
    if (cs.textOverflow !== 'ellipsis' || cs.whiteSpace !== 'nowrap') continue;
    if (!(el.scrollWidth > el.clientWidth + 0.5)) continue;
    if (Array.from(el.childNodes).some((n) => n.nodeType !== 3)) continue;
    const text = el.textContent;
    let lo = 0;
    let hi = text.length;
    // The longest start of the text that fits with the ellipsis.
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      el.textContent = text.slice(0, mid).trimEnd() + '…';
      if (el.scrollWidth > el.clientWidth + 0.5) hi = mid - 1;
      else lo = mid;
    }
    el.textContent = text.slice(0, lo).trimEnd() + '…';
  }
  for (const col of root.querySelectorAll('.doc-cissuer')) {
    if (!(col.scrollHeight > col.clientHeight + 0.5)) continue;
    const box = col.getBoundingClientRect();
    let whole = 0;
    let cut = false;
    const walker = document.createTreeWalker(col, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        if (!(r.height > 0)) continue;
        if (r.bottom <= box.bottom + 0.5) whole = Math.max(whole, r.bottom - box.top);
        else if (r.top < box.bottom) cut = true;
      }
    }
    for (const img of col.querySelectorAll('img')) {
      const r = img.getBoundingClientRect();
      if (r.bottom <= box.bottom + 0.5) whole = Math.max(whole, r.bottom - box.top);
    }
    if (cut) col.style.maxHeight = Math.max(0, Math.ceil(whole)) + 'px';
  }
}

// Redraws an SVG made of many rectangles (a QR symbol has thousands) as one
// path per run of rectangles of the same fill, in the same order, so the
// picture is the same. The capture copies the computed style of every
// element of the page, twice per capture: a symbol of single modules costs
// it close to a second.
export function _compactSvgRects(svg) {
  const rects = Array.from(svg.children).filter((el) => el.tagName.toLowerCase() === 'rect');
  if (rects.length < 50 || rects.length !== svg.children.length) return;
  const ns = svg.namespaceURI;
  const frag = document.createDocumentFragment();
  let fill = null;
  let d = '';
  const flush = () => {
    if (!d) return;
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('fill', fill);
    path.setAttribute('d', d);
    frag.appendChild(path);
    d = '';
  };
  for (const r of rects) {
    const f = r.getAttribute('fill') || '#000000';
    if (f !== fill) {
      flush();
      fill = f;
    }
    const n = (name) => Number(r.getAttribute(name)) || 0;
    d += 'M' + n('x') + ' ' + n('y') + 'h' + n('width') + 'v' + n('height') + 'h' + -n('width') + 'z';
  }
  flush();
  svg.replaceChildren(frag);
}

// The source of the payment-part capture: html2pdf captures a copy away
// from the document, so the part travels inside bare copies of its
// ancestors, whose classes keep every rule of the document's stylesheet
// that reaches the part.
function _slipCaptureSource(keep, top) {
  let node = keep.cloneNode(true);
  for (let up = keep.parentElement; up; up = up.parentElement) {
    const shell = up.cloneNode(false);
    shell.style.margin = '0';
    shell.style.padding = '0';
    shell.style.minHeight = '0';
    shell.style.height = 'auto';
    shell.appendChild(node);
    node = shell;
    if (up === top) break;
  }
  return node;
}

async function _captureBody(lib, source, opts) {
  const margins = _pdfMargins(opts);
  let runs = [];
  let crisp = [];
  const worker = lib()
    .set(opts)
    .from(source)
    .toContainer()
    .then(function measure() {
      const width = _A4_W_MM - margins.left - margins.right;
      runs = pdfTextRuns(this.prop.container, width);
      crisp = pdfCrispImages(this.prop.container, width, Array.from(source.querySelectorAll('img[data-qr-raster]')));
    })
    .toPdf();
  try {
    const pdf = await pdfWithTimeout(worker.get('pdf'), PDF_BODY_CAPTURE_MS, 'cattura');
    let canvas = null;
    try {
      canvas = await worker.get('canvas');
    } catch (_) {
      canvas = null;
    }
    if (pdf) {
      const place = { firstPage: 1, sliceMm: _pdfSliceMm(canvas, margins), topMm: margins.top, leftMm: margins.left };
      _addPdfCrispImages(pdf, crisp, place);
      _addPdfTextLayer(pdf, runs, place);
    }
    return { pdf, canvas };
  } catch (e) {
    _pdfRemoveOverlays();
    throw e;
  }
}

// The DocumentPdfResult of the document inside renderHost.
export async function _renderPdfDocument(renderHost, opts) {
  const lib = _pdfLib();
  const options = opts || pdfOptions();
  for (const svg of renderHost.querySelectorAll('svg')) _compactSvgRects(svg);
  _fitClippedText(renderHost);
  const block = renderHost.querySelector('.qrbill-slip-block');
  const keep = block ? block.querySelector('.qr-slip-keep') : null;
  const root = renderHost.querySelector('.qrbill-doc');
  const number = root ? String(root.getAttribute('data-pdf-document-number') || '').trim() : '';

  if (!block || !keep) {
    const { pdf, canvas } = await _captureBody(lib, renderHost, options);
    if (!pdf) throw new Error('pdf-body-capture');
    _addPdfContinuationLabels(pdf, number);
    return { blob: pdf.output('blob'), canvas: canvas || null, pdfOpts: options, qrComposition: null };
  }

  const spacer = block.querySelector('.qr-slip-spacer');
  const spacerHeight = spacer ? spacer.style.height : '';
  const hadTailPad = !!renderHost.querySelector('#' + _TAIL_PAD_ID);
  let marker = null;
  try {
    if (spacer) spacer.style.height = '0px';
    block.classList.remove('own-page');

    let slipRuns = [];
    let slipSymbols = [];
    const slipWorker = lib()
      .set(_slipCaptureOptions(options))
      .from(_slipCaptureSource(keep, renderHost))
      .toContainer()
      .then(function measure() {
        slipRuns = pdfTextRuns(this.prop.container, _A4_W_MM);
        slipSymbols = pdfVectorSymbols(this.prop.container, _A4_W_MM);
      })
      .toCanvas();
    let slipCanvas;
    try {
      slipCanvas = await pdfWithTimeout(slipWorker.get('canvas'), PDF_SLIP_CAPTURE_MS, 'polizza');
    } catch (e) {
      _pdfRemoveOverlays();
      throw e;
    }
    if (!slipCanvas) throw new Error('qr-slip-capture');
    _pdfMark('slip');
    const heightMm = slipCaptureHeightMm(slipCanvas.width, slipCanvas.height);
    const slip = keep.querySelector('.qrbill-slip');
    const slipMm = slip ? slip.getBoundingClientRect().height / PX_PER_MM : NaN;
    const geometry = slipGeometry(heightMm, slipMm);

    try {
      fitFlexGaps(root || renderHost, geometry.roomMm - _SLIP_ROOM_CUSHION_MM, PDF_PAGE_MM);
    } catch (_) {
      // The gaps stay as declared.
    }

    marker = document.createComment('qr-slip');
    block.parentNode.insertBefore(marker, block);
    block.remove();

    _markTextLeavesAvoid(renderHost);
    const { pdf, canvas } = await _captureBody(lib, renderHost, options);
    if (!pdf || !canvas || !(canvas.width > 0)) throw new Error('pdf-body-capture');
    _pdfMark('body');

    const pad = renderHost.querySelector('#' + _TAIL_PAD_ID);
    const place = slipPlacement({
      bodyHeightMm: (canvas.height / canvas.width) * _A4_W_MM,
      pageCount: pdf.internal.getNumberOfPages(),
      tailPadMm: pad ? pad.getBoundingClientRect().height / PX_PER_MM : 0,
      heightMm,
      gapMm: geometry.gapMm,
    });
    if (place.placedOnNewPage) pdf.addPage('a4', 'portrait');
    pdf.setPage(place.targetPage);
    pdf.addImage(slipCanvas.toDataURL('image/jpeg', _SLIP_JPEG_QUALITY), 'JPEG', 0, place.topMm, _A4_W_MM, heightMm, 'tarnel-qr-slip');
    try {
      _addPdfVectorSymbols(pdf, slipSymbols, place.targetPage, 0, place.topMm);
    } catch (e) {
      // The picture's symbol stays where no square is drawn over it.
      console.error('[pdf] vector symbol failed', e);
    }
    _pdfMark('slip-image');
    _addPdfTextLayer(pdf, slipRuns, { firstPage: place.targetPage, sliceMm: 0, topMm: place.topMm, leftMm: 0 });
    _addPdfContinuationLabels(pdf, number);
    pdf.setPage(place.targetPage);
    return {
      blob: pdf.output('blob'),
      canvas,
      pdfOpts: options,
      qrComposition: {
        canvas: slipCanvas,
        heightMm,
        topMm: place.topMm,
        targetPage: place.targetPage,
        pageCount: place.pageCount,
        bodyHeightMm: (canvas.height / canvas.width) * _A4_W_MM,
        bodyPageCount: place.bodyPageCount,
        bodyBottomMm: place.bodyBottomMm,
        placedOnNewPage: place.placedOnNewPage,
      },
    };
  } finally {
    if (marker) {
      marker.parentNode.insertBefore(block, marker);
      marker.remove();
    }
    if (spacer) spacer.style.height = spacerHeight;
    if (!hadTailPad) {
      const pad = renderHost.querySelector('#' + _TAIL_PAD_ID);
      if (pad) pad.remove();
    }
  }
}

// ---- the preview

// The A4 sheets of the preview as JPEG data URLs; empty when there is no
// body capture or drawing them fails.
function _previewSheets(pageCanvas, pdfOpts, qrComposition) {
  if (!pageCanvas || !(pageCanvas.width > 0) || !(pageCanvas.height > 0)) return [];
  try {
    const plan = previewSheetPlan(pageCanvas.width, pageCanvas.height, _pdfMargins(pdfOpts), qrComposition ? qrComposition.pageCount : 0);
    const sheets = [];
    for (let i = 0; i < plan.sheetCount; i++) {
      const sheet = document.createElement('canvas');
      sheet.width = plan.sheetWidth;
      sheet.height = plan.sheetHeight;
      const ctx = sheet.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, sheet.width, sheet.height);
      const y = i * plan.sliceHeight;
      const h = Math.min(plan.sliceHeight, pageCanvas.height - y);
      if (h > 0) ctx.drawImage(pageCanvas, 0, y, pageCanvas.width, h, plan.padLeft, plan.padTop, pageCanvas.width, h);
      if (qrComposition && qrComposition.canvas && qrComposition.targetPage === i + 1) {
        ctx.drawImage(
          qrComposition.canvas,
          0,
          Math.round((plan.sheetHeight * qrComposition.topMm) / _A4_H_MM),
          plan.sheetWidth,
          Math.round((plan.sheetHeight * qrComposition.heightMm) / _A4_H_MM),
        );
      }
      sheets.push(sheet.toDataURL('image/jpeg', _SHEET_JPEG_QUALITY));
    }
    return sheets;
  } catch (e) {
    console.error('[pdf] preview sheets failed', e);
    return [];
  }
}

function _ppHost() {
  return window.__SHELL__ || null;
}

function _previewCanSave() {
  const shell = _ppHost();
  return !!(shell && shell.dialog && typeof shell.dialog.save === 'function' && shell.fs && typeof shell.fs.writeFile === 'function');
}

// Saves the PDF where the user chooses; the button tells the outcome for
// a moment. A cancelled dialog does nothing.
async function _previewSave(button, pdfBlob, filenameBase) {
  if (button.dataset.busy === '1') return;
  const shell = _ppHost();
  const show = (key) => {
    button.textContent = t(key);
    setTimeout(() => {
      button.textContent = t('print.save_pdf');
    }, PDF_SAVE_LABEL_MS);
  };
  button.dataset.busy = '1';
  try {
    const path = await shell.dialog.save({
      defaultPath: filenameBase + '.pdf',
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    });
    if (!path) return;
    const bytes = new Uint8Array(await pdfBlob.arrayBuffer());
    await shell.fs.writeFile(path, bytes);
    show('print.saved_ok');
  } catch (e) {
    console.error('[pdf] save failed', e);
    show('print.save_failed');
  } finally {
    button.dataset.busy = '0';
  }
}

function _previewClose() {
  const shell = _ppHost();
  try {
    if (shell && shell.window && typeof shell.window.getCurrent === 'function') {
      Promise.resolve(shell.window.getCurrent().close()).catch(() => window.close());
      return;
    }
  } catch (_) {
    // The page's own close below.
  }
  window.close();
}

// Printing prints exactly the sheets of the file: A4 pages without margins.
// Each sheet takes the width of the page: the engine lays a printed page out
// at the window's width and scales that to the paper, so a sheet of a fixed
// 210 mm in a narrower window came out larger than the paper and ran onto a
// second page. Its shadow is left out too, which would run over as well.
const _PREVIEW_PRINT_CSS =
  '@page{size:A4;margin:0}' +
  '@media print{html,body{background:#fff !important}.pp-toolbar,.pp-sheet-no{display:none !important}' +
  '.pp-sheets{display:block !important;padding:0 !important;gap:0 !important}' +
  '.pp-sheet{margin:0 !important;box-shadow:none !important;width:100% !important;max-width:none !important}' +
  '.pp-sheet img{width:100% !important;height:auto !important;box-shadow:none !important}' +
  '.pp-sheet+.pp-sheet{break-before:page;page-break-before:always}}';

// Replaces the status overlay with the preview: the toolbar, then the
// sheets of the PDF one under the other. Without sheets the rendered
// document itself is shown and printed.
export function _showInlinePdfPreview(renderHost, statusOverlay, pdfBlob, filenameBase, pageCanvas, pdfOpts, qrComposition) {
  if (statusOverlay) statusOverlay.remove();
  document.body.classList.add('pp-preview');
  document.body.style.background = '#3a3a38';
  const sheets = _previewSheets(pageCanvas, pdfOpts, qrComposition);
  const fileName = filenameBase + '.pdf';

  const toolbar = document.createElement('div');
  toolbar.className = 'pp-toolbar';
  const label = fileName + (sheets.length ? ' · ' + t('print.pages', { n: sheets.length }) : '');
  toolbar.innerHTML =
    `<span class="pp-file">${escapeHtml(label)}</span>` +
    (pdfBlob ? '' : `<span class="pp-notice" role="alert">${escapeHtml(t('print.pdf_failed'))}</span>`) +
    '<span class="pp-actions">' +
    (pdfBlob && _previewCanSave() ? `<button type="button" class="pp-btn pp-btn-primary" data-pp="save">${escapeHtml(t('print.save_pdf'))}</button>` : '') +
    `<button type="button" class="pp-btn" data-pp="print">${escapeHtml(t('print.print_btn'))}</button>` +
    `<button type="button" class="pp-btn" data-pp="close">${escapeHtml(t('print.close_btn'))}</button>` +
    '</span>';
  toolbar.addEventListener('click', (ev) => {
    const btn = ev.target && typeof ev.target.closest === 'function' ? ev.target.closest('[data-pp]') : null;
    if (!btn) return;
    const action = btn.getAttribute('data-pp');
    if (action === 'save') _previewSave(btn, pdfBlob, filenameBase);
    else if (action === 'print') window.print();
    else if (action === 'close') _previewClose();
  });
  document.body.insertBefore(toolbar, document.body.firstChild);

  if (!sheets.length) {
    renderHost.classList.add('pp-host-shown');
    return;
  }
  const style = document.createElement('style');
  style.id = '_pp_print_style';
  style.textContent = _PREVIEW_PRINT_CSS;
  document.head.appendChild(style);
  renderHost.style.display = 'none';
  const list = document.createElement('div');
  list.className = 'pp-sheets';
  sheets.forEach((src, i) => {
    const sheet = document.createElement('figure');
    sheet.className = 'pp-sheet';
    const img = document.createElement('img');
    img.alt = '';
    img.src = src;
    const no = document.createElement('figcaption');
    no.className = 'pp-sheet-no';
    no.textContent = i + 1 + ' / ' + sheets.length;
    sheet.append(img, no);
    list.appendChild(sheet);
  });
  document.body.appendChild(list);
}
