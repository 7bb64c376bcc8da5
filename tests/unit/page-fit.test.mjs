// Where the QR-bill payment part lands: the in-app fitting of the hidden
// print copies, the shrinking of flexible gaps, the continuation labels,
// and the arithmetic of the two-layer PDF and its preview sheets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

// Without the interface texts, which would bring in the whole shell.
const { window } = loadScripts(['documents/page-fit.js', 'documents/pdf-export.js'], { without: ['shell/i18n.js'] });
const call = (name, ...args) => window.eval(name)(...args);
const PX = 96 / 25.4;
const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} ≠ ${expected}`);

test('qrSlipFitPlan: the part at the foot of the last content page, on a page of its own, or nothing', () => {
  const cases = [
    // A one-page invoice: the spacer brings the 112 mm part to the foot of page 1.
    { name: 'short', m: { contentMm: 120, keepMm: 112 }, want: { ownPage: false, spacerMm: 53 } },
    { name: 'exactly full', m: { contentMm: 173, keepMm: 112 }, want: { ownPage: false, spacerMm: 0 } },
    // No room left for the 110 mm keep block: a page of its own, flush at the foot.
    { name: 'no room', m: { contentMm: 200, keepMm: 110 }, want: { ownPage: true, spacerMm: 174.9 } },
    // Two pages with one break: slop = head 8 + row 10 + 2, plus keep 30 - row 10 once.
    { name: 'one break', m: { contentMm: 400, keepMm: 112, tallestHeadMm: 8, tallestRowMm: 10, tallestKeepMm: 30 },
      want: { ownPage: false, spacerMm: 570 - 440 - 112 } },
    // The slop of the first break adds a second break: 560 → 580 → 600 mm.
    { name: 'slop adds a break', m: { contentMm: 560, keepMm: 112, tallestHeadMm: 8, tallestRowMm: 10 },
      want: { ownPage: false, spacerMm: 855 - 600 - 112 } },
    // A keep block taller than the rest of the page sends the part on.
    { name: 'slop pushes the part on', m: { contentMm: 430, keepMm: 112, tallestHeadMm: 8, tallestRowMm: 10, tallestKeepMm: 40 },
      want: { ownPage: true, spacerMm: 285 - 112 - 0.1 } },
  ];
  for (const c of cases) {
    const plan = call('qrSlipFitPlan', { pageMm: 285, ...c.m });
    assert.equal(plan.ownPage, c.want.ownPage, c.name);
    near(plan.spacerMm, c.want.spacerMm, c.name);
  }
  for (const m of [{ contentMm: 0, keepMm: 112 }, { contentMm: 100, keepMm: 0 }, { contentMm: NaN, keepMm: 112 }]) {
    assert.equal(call('qrSlipFitPlan', m), null, JSON.stringify(m));
  }
});

test('flexible gaps: the factor runs from 1 to the 0.35 floor in 20 steps; a sheet counts as fitting by its last page', () => {
  assert.equal(call('flexGapFactor', 0), 1);
  near(call('flexGapFactor', 20), 0.35, 'floor');
  assert.equal(call('flexGapValue', 14, call('flexGapFactor', 20)), 4.9);
  assert.equal(call('flexGapValue', 14, 1), 14);
  assert.equal(call('flexGapValue', 8, call('flexGapFactor', 7)), 6.2);
  assert.equal(call('flexGapsFit', 150, 160, 273), true);
  assert.equal(call('flexGapsFit', 273 + 150, 160, 273), true);
  assert.equal(call('flexGapsFit', 273 + 161, 160, 273), false);
  // An empty body still fills one sheet.
  assert.equal(call('flexGapsFit', 0, 10, 273), true);
});

// A document whose body is `baseMm` of content plus its gaps: jsdom has no
// layout, so the body reports that height from the margins written.
function gapDocument(baseMm, gaps) {
  const doc = window.document;
  const root = doc.createElement('div');
  root.className = 'qrbill-doc';
  root.innerHTML = '<div class="doc-body">' + gaps.map((g) => `<div data-gap-flex="${g}" style="margin-top:${g}mm">x</div>`).join('')
    + '<div style="margin-top:5mm">fixed</div></div>';
  const body = root.querySelector('.doc-body');
  body.getBoundingClientRect = () => {
    const sum = Array.from(body.querySelectorAll('[data-gap-flex]')).reduce((s, el) => s + parseFloat(el.style.marginTop), 0);
    return { height: (baseMm + sum) * PX, top: 0, bottom: 0, left: 0, right: 0, width: 0 };
  };
  const margins = () => Array.from(body.querySelectorAll('[data-gap-flex]'), (el) => el.style.marginTop);
  return { root, margins };
}

test('fitFlexGaps shrinks the gaps only as far as it wins the sheet, and never on its own guess', () => {
  const gaps = [6, 8, 6, 14, 10]; // notes on top, items, totals, notes at the bottom, legal footer: 44 mm
  // Fits as declared: nothing changes.
  let d = gapDocument(100, gaps);
  assert.equal(call('fitFlexGaps', d.root, 160, 273), 0);
  assert.deepEqual(d.margins(), ['6mm', '8mm', '6mm', '14mm', '10mm']);
  // Fits only at the last step: every gap at 0.35 of its value, 28.6 mm gained.
  d = gapDocument(100, gaps);
  assert.equal(call('fitFlexGaps', d.root, 100 + 0.35 * 44 + 0.05, 273), 28.6);
  assert.deepEqual(d.margins(), ['2.1mm', '2.8mm', '2.1mm', '4.9mm', '3.5mm']);
  // Fits after a few steps: gaps stop shrinking there.
  d = gapDocument(100, gaps);
  const gained = call('fitFlexGaps', d.root, 140, 273);
  assert.ok(gained >= 4 && gained < 6, String(gained));
  assert.equal(d.margins()[3], (Math.round(14 * (1 - 0.65 * 3 / 20) * 10) / 10) + 'mm');
  // Never fits: every gap back at its declared value.
  d = gapDocument(100, gaps);
  assert.equal(call('fitFlexGaps', d.root, 110, 273), 0);
  assert.deepEqual(d.margins(), ['6mm', '8mm', '6mm', '14mm', '10mm']);
  // Nothing to do: no body, no gaps, lengths that are not lengths.
  const empty = window.document.createElement('div');
  assert.equal(call('fitFlexGaps', empty, 100, 273), 0);
  d = gapDocument(100, []);
  assert.equal(call('fitFlexGaps', d.root, 50, 273), 0);
  d = gapDocument(100, gaps);
  for (const [max, page] of [[0, 273], [100, NaN], [-1, 273], [Infinity, 273]]) {
    assert.equal(call('fitFlexGaps', d.root, max, page), 0);
  }
});

// A hidden print copy with measured heights (mm) for its body, table head,
// rows, kept blocks and the payment part's keep element.
function printCopy({ bodyMm, keepMm, headMm = 8, rowMm = 9, keepBlockMm = 30 }) {
  const doc = window.document;
  const page = doc.createElement('div');
  page.className = 'print-page';
  page.innerHTML = `<div class="qrbill-doc"><div class="doc-body"><table><thead><tr><th>x</th></tr></thead>
<tbody><tr><td>a</td></tr><tr><td>b</td></tr></tbody></table><div class="keep-together">t</div></div>
<div class="qrbill-slip-block"><div class="qr-slip-spacer"></div><div class="qr-slip-keep"><div class="qrbill-slip"></div></div></div></div>`;
  const h = (el, mm) => { el.getBoundingClientRect = () => ({ height: mm * PX, top: 0, bottom: 0, left: 0, right: 0, width: 0 }); };
  h(page.querySelector('.doc-body'), bodyMm);
  h(page.querySelector('.qr-slip-keep'), keepMm);
  h(page.querySelector('thead'), headMm);
  for (const tr of page.querySelectorAll('tbody tr')) h(tr, rowMm);
  h(page.querySelector('.keep-together'), keepBlockMm);
  doc.body.appendChild(page);
  return {
    page,
    block: page.querySelector('.qrbill-slip-block'),
    spacer: page.querySelector('.qr-slip-spacer'),
    remove: () => page.remove(),
  };
}

test('fitQRSlip sizes each print copy, resetQRSlip undoes it, and a copy without height stays untouched', () => {
  const short = printCopy({ bodyMm: 120, keepMm: 112 });
  const full = printCopy({ bodyMm: 200, keepMm: 110 });
  const blank = printCopy({ bodyMm: 0, keepMm: 112 });
  blank.block.classList.add('own-page');
  let styleSeen = false;
  const realAppend = window.document.head.appendChild.bind(window.document.head);
  window.document.head.appendChild = (el) => { styleSeen = el.id === '__qr_fit_style'; return realAppend(el); };
  try {
    call('fitQRSlip');
  } finally {
    delete window.document.head.appendChild;
  }
  assert.ok(styleSeen, 'measured under the temporary style');
  assert.equal(window.document.getElementById('__qr_fit_style'), null, 'the temporary style is gone');
  assert.equal(short.spacer.style.height, '53mm');
  assert.equal(short.block.classList.contains('own-page'), false);
  assert.equal(full.spacer.style.height, '174.9mm');
  assert.equal(full.block.classList.contains('own-page'), true);
  // The reset of step 1 ran, the sizing did not.
  assert.equal(blank.spacer.style.height, '0px');
  assert.equal(blank.block.classList.contains('own-page'), false);

  window.dispatchEvent(new window.Event('afterprint'));
  for (const c of [short, full, blank]) {
    assert.equal(c.spacer.style.height, '');
    assert.equal(c.block.classList.contains('own-page'), false);
  }
  // The before-print listener fits afresh.
  window.dispatchEvent(new window.Event('beforeprint'));
  assert.equal(full.block.classList.contains('own-page'), true);
  call('resetQRSlip');
  for (const c of [short, full, blank]) c.remove();
});

// A stand-in for jsPDF that records what is drawn on which page.
function fakePdf(pages) {
  const drawn = [];
  let page = pages;
  return {
    drawn,
    internal: { getNumberOfPages: () => pages },
    setPage(n) { page = n; },
    setFont(name, style) { drawn.push({ page, font: `${name} ${style}` }); },
    setFontSize(size) { drawn.push({ page, size }); },
    setTextColor(r, g, b) { drawn.push({ page, color: [r, g, b] }); },
    text(text, x, y, opts) { drawn.push({ page, text, x, y, align: opts && opts.align }); },
  };
}

test('continuation labels: "number · i / n" on every page from two pages on, none otherwise', () => {
  const two = fakePdf(2);
  assert.equal(call('_addPdfContinuationLabels', two, 'F-2026-0027'), 2);
  assert.deepEqual(two.drawn.filter((d) => d.text), [
    { page: 1, text: 'F-2026-0027 · 1 / 2', x: 190, y: 7, align: 'right' },
    { page: 2, text: 'F-2026-0027 · 2 / 2', x: 190, y: 7, align: 'right' },
  ]);
  assert.deepEqual(two.drawn.slice(0, 3), [
    { page: 1, font: 'helvetica normal' }, { page: 1, size: 7 }, { page: 1, color: [110, 110, 110] },
  ]);
  for (const [pages, number] of [[1, 'F-2026-0027'], [3, ''], [3, '   '], [3, null]]) {
    const pdf = fakePdf(pages);
    assert.equal(call('_addPdfContinuationLabels', pdf, number), pages);
    assert.deepEqual(pdf.drawn, [], `${pages} pages, number ${JSON.stringify(number)}`);
  }
});

test('payment-part capture: its height at 210 mm wide, refused outside 105 to 115 mm', () => {
  near(call('slipCaptureHeightMm', 2480, 2480 * 112 / 210), 112, '112 mm');
  near(call('slipCaptureHeightMm', 2480, 2480 * 105 / 210), 105, 'lower edge');
  near(call('slipCaptureHeightMm', 2480, 2480 * 115 / 210), 115, 'upper edge');
  for (const mm of [104, 116, 297]) {
    assert.throws(() => call('slipCaptureHeightMm', 2480, 2480 * mm / 210), /^Error: qr-slip-size$/, `${mm} mm`);
  }
  for (const [w, h] of [[0, 1300], [2480, 0], [undefined, 1300], [NaN, NaN]]) {
    assert.throws(() => call('slipCaptureHeightMm', w, h), /^Error: qr-slip-capture$/, `${w} x ${h}`);
  }
});

test('slipGeometry: the fold band above the part sets the gap and the room left on the last page', () => {
  // Fold hint of 7 mm: gap 3 mm, room 297 - 112 - 3 - 12.
  assert.deepEqual({ ...call('slipGeometry', 112, 105) }, { foldBandMm: 7, gapMm: 3, roomMm: 170 });
  // A fold band of 9 mm leaves the 1.5 mm minimum gap.
  assert.deepEqual({ ...call('slipGeometry', 114, 105) }, { foldBandMm: 9, gapMm: 1.5, roomMm: 297 - 114 - 1.5 - 12 });
  // No measurable part, one taller than its capture, or a band as tall as the
  // capture: no band, the full 10 mm gap.
  for (const slipMm of [NaN, 120, 0]) {
    const g = call('slipGeometry', 110, slipMm);
    assert.deepEqual([g.foldBandMm, g.gapMm], [0, 10], String(slipMm));
  }
});

test('slipPlacement: a short body keeps the part on its page; a body ending low gets a page holding only the part', () => {
  const h = 112;
  const gap = 3;
  // One page, body 150 mm plus the 10 mm tail pad: stamped at 297 - 112 on page 1.
  let p = call('slipPlacement', { bodyHeightMm: 160, pageCount: 1, tailPadMm: 10, heightMm: h, gapMm: gap });
  assert.deepEqual({ ...p }, { usedMm: 150, topMm: 185, bodyBottomMm: 162, placedOnNewPage: false, targetPage: 1, pageCount: 1, bodyPageCount: 1 });
  // Exactly at the limit: body bottom + gap = the part's top.
  p = call('slipPlacement', { bodyHeightMm: 170 + 10, pageCount: 1, tailPadMm: 10, heightMm: h, gapMm: gap });
  assert.equal(p.placedOnNewPage, false);
  p = call('slipPlacement', { bodyHeightMm: 170.1 + 10, pageCount: 1, tailPadMm: 10, heightMm: h, gapMm: gap });
  assert.equal(p.placedOnNewPage, true);
  // A body whose second page ends at 250 mm: the part goes alone on page 3.
  p = call('slipPlacement', { bodyHeightMm: 273 + 250 + 10, pageCount: 2, tailPadMm: 10, heightMm: h, gapMm: gap });
  assert.deepEqual({ ...p }, { usedMm: 250, topMm: 185, bodyBottomMm: 262, placedOnNewPage: true, targetPage: 3, pageCount: 3, bodyPageCount: 2 });
  // A body that fills its last page exactly counts as a full page.
  p = call('slipPlacement', { bodyHeightMm: 546, pageCount: 2, tailPadMm: 0, heightMm: h, gapMm: gap });
  assert.equal(p.usedMm, 273);
  assert.equal(p.targetPage, 3);
  // A tail pad alone on the last page: that page holds the part.
  p = call('slipPlacement', { bodyHeightMm: 273 + 6, pageCount: 2, tailPadMm: 10, heightMm: h, gapMm: gap });
  assert.deepEqual([p.usedMm, p.placedOnNewPage, p.targetPage], [0, false, 2]);
});

test('previewSheetPlan cuts the body canvas as the PDF pages it and counts the part\'s own page', () => {
  const margins = { top: 12, left: 0, bottom: 12, right: 0 };
  const w = 1588;
  const slice = Math.floor(w * 273 / 210);
  let plan = call('previewSheetPlan', w, slice * 1.5, margins, 3);
  assert.deepEqual({ ...plan }, {
    sliceHeight: slice, bodyPages: 2, sheetCount: 3, sheetWidth: w, sheetHeight: Math.round(w * 297 / 210),
    padTop: Math.round(w * 12 / 210), padLeft: 0,
  });
  plan = call('previewSheetPlan', w, slice, margins, 0);
  assert.equal(plan.sheetCount, 1);
  plan = call('previewSheetPlan', w, 10, margins, 1);
  assert.equal(plan.sheetCount, 1);
  // Side margins widen the sheet around the body.
  plan = call('previewSheetPlan', 1000, 500, { top: 10, left: 10, bottom: 10, right: 10 }, 0);
  assert.deepEqual([plan.sheetWidth, plan.padLeft, plan.padTop], [Math.round(1000 * 210 / 190), Math.round(1105 * 10 / 210), Math.round(1105 * 10 / 210)]);
});

test('pdfWithTimeout settles with the stage, or fails with "timeout:" and its tag', async () => {
  assert.equal(await call('pdfWithTimeout', Promise.resolve(7), 50, 'cattura'), 7);
  await assert.rejects(call('pdfWithTimeout', new Promise(() => {}), 20, 'polizza'), /^Error: timeout:polizza$/);
  await assert.rejects(call('pdfWithTimeout', Promise.reject(new Error('boom')), 50, 'sigillo'), /boom/);
});

test('_compactSvgRects redraws a symbol of rectangles as one path per run of fills, in order', () => {
  const doc = window.document;
  const NS = 'http://www.w3.org/2000/svg';
  const svg = (rects, extra) => {
    const el = doc.createElementNS(NS, 'svg');
    for (const [x, y, w, h, fill] of rects) {
      const r = doc.createElementNS(NS, 'rect');
      for (const [k, v] of Object.entries({ x, y, width: w, height: h, fill })) r.setAttribute(k, String(v));
      el.appendChild(r);
    }
    if (extra) el.appendChild(doc.createElementNS(NS, extra));
    return el;
  };
  // A background, 60 modules, then the cross: white border, red flag, white arms.
  const modules = Array.from({ length: 60 }, (_, i) => [i % 10 * 2.5, Math.floor(i / 10) * 2.5, 2.5, 2.5, '#000000']);
  const rects = [[0, 0, 174, 174, '#FFFFFF'], ...modules, [70, 70, 34, 34, '#FFFFFF'], [73.4, 73.4, 27.2, 27.2, '#FF0000'],
    [79.2, 84.2, 15.5, 5.6, '#FFFFFF'], [84.2, 79.2, 5.6, 15.5, '#FFFFFF']];
  const el = svg(rects);
  call('_compactSvgRects', el);
  const paths = Array.from(el.children);
  assert.deepEqual(paths.map((p) => [p.tagName, p.getAttribute('fill')]),
    [['path', '#FFFFFF'], ['path', '#000000'], ['path', '#FFFFFF'], ['path', '#FF0000'], ['path', '#FFFFFF']]);
  assert.equal(paths[0].getAttribute('d'), 'M0 0h174v174h-174z');
  assert.equal(paths[1].getAttribute('d').split('M').length - 1, 60);
  assert.ok(paths[1].getAttribute('d').startsWith('M0 0h2.5v2.5h-2.5zM2.5 0h2.5v2.5h-2.5z'));
  assert.equal(paths[4].getAttribute('d'), 'M79.2 84.2h15.5v5.6h-15.5zM84.2 79.2h5.6v15.5h-5.6z');
  // Small drawings, and drawings of other shapes, stay as they are.
  const small = svg(modules.slice(0, 49));
  call('_compactSvgRects', small);
  assert.equal(small.querySelectorAll('rect').length, 49);
  const mixed = svg(modules, 'circle');
  call('_compactSvgRects', mixed);
  assert.equal(mixed.querySelectorAll('rect').length, 60);
});
