// Where the QR-bill payment part lands on paper. Two engines place it: the
// in-app print (the system print dialog over the page's hidden print
// copies) sizes an empty spacer above the part with fitQRSlip, and the PDF
// compositor stamps the part at its physical position after letting the
// document's decorative gaps shrink with fitFlexGaps. The arithmetic of both
// is kept in pure functions below the DOM code.

// The page's CSS pixel is fixed at 96 per inch.
export const PX_PER_MM = 96 / 25.4;

// In-app print: A4 less the 12 mm top page margin of the print stylesheet
// (no bottom margin).
const PRINT_PAGE_MM = 285;
// Kept free below a payment part that sits on a page of its own, so that
// rounding never pushes it over the edge.
const _QR_OWN_PAGE_SAFETY_MM = 0.1;
// Added to every page break's slop.
const _QR_BREAK_CUSHION_MM = 2;
// Rounds of the page-break estimate.
const _QR_FIT_ROUNDS = 5;

// The PDF body: A4 less 12 mm top and 12 mm bottom margins.
export const PDF_PAGE_MM = 273;
// Flexible gaps shrink in this many steps, down to this share of each gap.
const _FLEX_GAP_STEPS = 20;
const _FLEX_GAP_FLOOR = 0.35;

const _QR_FIT_STYLE_ID = '__qr_fit_style';

function _fitMm(px) {
  return px / PX_PER_MM;
}

function _fitRound1(x) {
  return Math.round(x * 10) / 10;
}

// ---- pure arithmetic

// The in-app placement of a payment part: null when the document is not
// measurable (no content or no part), else { ownPage, spacerMm }.
//   m.contentMm      height of the document body
//   m.keepMm         height of the fold hint plus the payment part
//   m.tallestHeadMm  tallest table head of the body (repeated on every page)
//   m.tallestRowMm   tallest table row (pushed whole to the next page)
//   m.tallestKeepMm  tallest block that is never split
//   m.pageMm         usable page height (285 mm)
// Every slop term is an upper bound, so the estimate of the printed height
// is never below what the printer produces.
export function qrSlipFitPlan(m) {
  const page = m.pageMm > 0 ? m.pageMm : PRINT_PAGE_MM;
  const content = Number(m.contentMm);
  const keep = Number(m.keepMm);
  if (!(content > 0) || !(keep > 0)) return null;
  const head = Math.max(0, Number(m.tallestHeadMm) || 0);
  const row = Math.max(0, Number(m.tallestRowMm) || 0);
  const keepBlock = Math.max(0, Number(m.tallestKeepMm) || 0);
  const perBreak = head + row + _QR_BREAK_CUSHION_MM;
  const keepExtra = Math.max(0, keepBlock - row);

  let effective = content;
  for (let round = 0; round < _QR_FIT_ROUNDS; round++) {
    const breaks = Math.max(0, Math.ceil(effective / page) - 1);
    const slop = breaks > 0 ? breaks * perBreak + keepExtra : 0;
    const next = content + slop;
    if (next <= effective) break;
    effective = next;
  }

  const pages = Math.ceil(effective / page);
  const pagesWithPart = Math.ceil((effective + keep) / page);
  if (pages === pagesWithPart) {
    return { ownPage: false, spacerMm: Math.max(0, pages * page - effective - keep) };
  }
  return { ownPage: true, spacerMm: Math.max(0, page - keep - _QR_OWN_PAGE_SAFETY_MM) };
}

// Whether a body of heightMm, cut into pages of pageMm, leaves at most
// maxLastMm on its last sheet.
export function flexGapsFit(heightMm, maxLastMm, pageMm) {
  const sheets = Math.max(1, Math.ceil(heightMm / pageMm));
  return heightMm - (sheets - 1) * pageMm <= maxLastMm;
}

// The gap factor of a shrink step: 1 at step 0, the floor at the last step.
export function flexGapFactor(step) {
  return 1 - ((1 - _FLEX_GAP_FLOOR) * step) / _FLEX_GAP_STEPS;
}

// A declared gap (mm) under a factor, rounded to 0.1 mm below factor 1.
export function flexGapValue(declaredMm, factor) {
  return factor >= 1 ? declaredMm : _fitRound1(declaredMm * factor);
}

// ---- in-app print

function _qrFitDocuments() {
  return Array.from(document.querySelectorAll('.print-page .qrbill-doc'));
}

function _qrFitParts(doc) {
  const block = doc.querySelector('.qrbill-slip-block');
  return {
    body: doc.querySelector('.doc-body'),
    block,
    spacer: block ? block.querySelector('.qr-slip-spacer') : null,
    keep: block ? block.querySelector('.qr-slip-keep') : null,
  };
}

function _qrFitTallest(root, selector) {
  let tallest = 0;
  for (const el of root.querySelectorAll(selector)) {
    tallest = Math.max(tallest, el.getBoundingClientRect().height);
  }
  return _fitMm(tallest);
}

function _qrFitRemoveStyle() {
  const style = document.getElementById(_QR_FIT_STYLE_ID);
  if (style) style.remove();
}

// Sizes the spacer above the payment part of every hidden print copy, so
// that the part sits whole at the foot of the last printed page.
export function fitQRSlip() {
  const docs = _qrFitDocuments();
  if (!docs.length) return;
  for (const doc of docs) {
    const { block, spacer } = _qrFitParts(doc);
    if (block) block.classList.remove('own-page');
    if (spacer) spacer.style.height = '0px';
  }
  // Measured as print media lays the copies out, whenever print styles apply.
  const style = document.createElement('style');
  style.id = _QR_FIT_STYLE_ID;
  style.textContent =
    '.print-page{display:block !important;visibility:hidden !important;position:absolute !important;' +
    'left:-10000px !important;top:0 !important}' +
    '.print-page .no-print,.print-page [data-no-print],.print-page #toast,.print-page .backup-banner' +
    '{display:none !important}';
  document.head.appendChild(style);
  try {
    void document.body.offsetHeight;
    for (const doc of docs) {
      const { body, block, spacer, keep } = _qrFitParts(doc);
      if (!body || !block || !spacer || !keep) continue;
      const plan = qrSlipFitPlan({
        contentMm: _fitMm(body.getBoundingClientRect().height),
        keepMm: _fitMm(keep.getBoundingClientRect().height),
        tallestHeadMm: _qrFitTallest(body, 'thead'),
        tallestRowMm: _qrFitTallest(body, 'tbody tr'),
        tallestKeepMm: _qrFitTallest(body, '.keep-together'),
        pageMm: PRINT_PAGE_MM,
      });
      if (!plan) continue;
      block.classList.toggle('own-page', plan.ownPage);
      spacer.style.height = plan.spacerMm.toFixed(2) + 'mm';
    }
  } finally {
    _qrFitRemoveStyle();
  }
}

// Undoes fitQRSlip: the next print measures afresh.
export function resetQRSlip() {
  for (const doc of _qrFitDocuments()) {
    const { block, spacer } = _qrFitParts(doc);
    if (block) block.classList.remove('own-page');
    if (spacer) spacer.style.height = '';
  }
  _qrFitRemoveStyle();
}

// Every print, the keyboard shortcut's included, fits the payment part.
window.addEventListener('beforeprint', () => {
  try {
    fitQRSlip();
  } catch (e) {
    console.error('[fitQRSlip]', e);
  }
});
window.addEventListener('afterprint', () => {
  try {
    resetQRSlip();
  } catch (e) {
    console.error('[resetQRSlip]', e);
  }
});

// ---- flexible gaps (PDF)

function _flexApply(els, factor) {
  for (const el of els) {
    const declared = Number(el.getAttribute('data-gap-flex'));
    if (!(declared > 0)) continue;
    // Always written: the declared margin lives in the element's own
    // inline style, so clearing it would remove the gap altogether.
    el.style.marginTop = flexGapValue(declared, factor) + 'mm';
  }
}

// Shrinks the flexible gaps of the document under `root` as far as needed
// for its last sheet to hold at most maxLastPageMm, and not at all when even
// the smallest gaps do not achieve it. Returns the millimetres gained.
export function fitFlexGaps(root, maxLastPageMm, pageMm) {
  const body = root && typeof root.querySelector === 'function' ? root.querySelector('.doc-body') : null;
  if (!body) return 0;
  if (!(Number.isFinite(maxLastPageMm) && maxLastPageMm > 0 && Number.isFinite(pageMm) && pageMm > 0)) return 0;
  const gaps = Array.from(body.querySelectorAll('[data-gap-flex]'));
  if (!gaps.length) return 0;
  const height = () => _fitMm(body.getBoundingClientRect().height);

  _flexApply(gaps, 1);
  const declaredHeight = height();
  if (flexGapsFit(declaredHeight, maxLastPageMm, pageMm)) return 0;
  for (let step = 1; step <= _FLEX_GAP_STEPS; step++) {
    _flexApply(gaps, flexGapFactor(step));
    const h = height();
    if (flexGapsFit(h, maxLastPageMm, pageMm)) return _fitRound1(declaredHeight - h);
  }
  _flexApply(gaps, 1);
  return 0;
}

// ---- continuation labels

// Writes "number · page / pages" at the top right of every page of a PDF
// of two or more pages; returns the page count.
export function _addPdfContinuationLabels(pdf, documentNumber) {
  const pages = pdf.internal.getNumberOfPages();
  const number = documentNumber === null || documentNumber === undefined ? '' : String(documentNumber).trim();
  if (!number || pages < 2) return pages;
  for (let i = 1; i <= pages; i++) {
    pdf.setPage(i);
    pdf.setFont('helvetica', 'normal');
    pdf.setFontSize(7);
    pdf.setTextColor(110, 110, 110);
    pdf.text(number + ' · ' + i + ' / ' + pages, 190, 7, { align: 'right' });
  }
  return pages;
}
