// The payment QR drawn in the PDF as vector squares: the rectangles read
// back from the symbol's SVG are those it was drawn with, also after the
// SVG was compacted into paths; they land in the PDF scaled to the symbol's
// box on paper, one filled path per run of one colour; a symbol of other
// shapes is left to the picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, loadScripts } from '../helpers/page.mjs';

const QRCODE_LIB = readFileSync(join(ROOT, 'node_modules/qrcode-generator/dist/qrcode.js'), 'utf8');
const PAYLOAD = ['SPC', '0200', '1', 'CH4431999123000889012', 'S', 'Studio Bernasconi Sagl', 'Via Cantonale', '12', '6900',
  'Lugano', 'CH', '', '', '', '', '', '', '', '240.00', 'CHF', 'S', 'Patriziato di Gordevio', 'Strada Cantonale', '4', '6664',
  'Gordevio', 'CH', 'QRR', '210000000003139471430009017', '', 'EPD'].join('\n');

function load() {
  const { window } = loadScripts(['qrbill/qr-symbol.js', 'documents/pdf-export.js'], {
    without: ['shell/i18n.js', 'qrbill/payload.js'],
    before(w) {
      w.eval(QRCODE_LIB);
      w.t = (key) => `T:${key}`;
    },
  });
  return window;
}

// A slip container 794 px wide (210 mm) with the 46 mm symbol box at
// (250 px, 300 px) from its corner, laid out by hand: jsdom has no layout.
function slip(window) {
  const doc = window.document;
  const container = doc.createElement('div');
  container.innerHTML = '<div class="qr-print-box" id="qr-print"></div>';
  doc.body.appendChild(container);
  window.eval('renderQRWithSwissCross')(PAYLOAD, container.querySelector('#qr-print'), 174);
  const svg = container.querySelector('svg');
  const at = (left, top, width, height) => () => ({ left, top, width, height, right: left + width, bottom: top + height });
  container.getBoundingClientRect = at(10, 20, 794, 400);
  svg.getBoundingClientRect = at(260, 320, 173.9, 173.9);
  return { container, svg };
}

const rectsOf = (svg) => Array.from(svg.querySelectorAll('rect'), (r) => ({
  x: Number(r.getAttribute('x')), y: Number(r.getAttribute('y')), w: Number(r.getAttribute('width')),
  h: Number(r.getAttribute('height')), fill: r.getAttribute('fill'),
}));

test('the rectangles of the symbol read back the same from its rectangles and from the compacted paths', () => {
  const window = load();
  const { svg } = slip(window);
  const drawn = rectsOf(svg);
  assert.ok(drawn.length > 500, 'a symbol of single modules');
  assert.deepEqual(JSON.parse(JSON.stringify(window.eval('_svgRectShapes')(svg))), drawn);
  window.eval('_compactSvgRects')(svg);
  assert.equal(svg.querySelectorAll('rect').length, 0, 'compacted into paths');
  const back = window.eval('_svgRectShapes')(svg);
  assert.equal(back.length, drawn.length);
  for (const [i, s] of back.entries()) {
    for (const k of ['x', 'y', 'w', 'h']) assert.ok(Math.abs(s[k] - drawn[i][k]) < 1e-9, `${k} of rectangle ${i}`);
    assert.equal(s.fill, drawn[i].fill);
  }
});

test('the symbol lands in the PDF on its 46 mm box, one filled path per run of one colour', () => {
  const window = load();
  const { container, svg } = slip(window);
  const drawn = rectsOf(svg);
  window.eval('_compactSvgRects')(svg);
  const symbols = window.eval('pdfVectorSymbols')(container, 210);
  assert.equal(symbols.length, 1);
  const calls = [];
  const pdf = {
    setPage: (p) => calls.push(['page', p]),
    setFillColor: (c) => calls.push(['fill', c]),
    rect: (x, y, w, h, style) => calls.push(['rect', x, y, w, h, style]),
  };
  window.eval('_addPdfVectorSymbols')(pdf, symbols, 2, 0, 150);
  assert.deepEqual(calls[0], ['page', 2]);
  const rects = calls.filter((c) => c[0] === 'rect');
  assert.equal(rects.length, drawn.length);
  // The white ground of the symbol: its whole box, 250 px and 300 px from
  // the container's corner, the slip 150 mm down the page.
  const mm = 210 / 794;
  const [, x, y, w, h] = rects[0];
  for (const [got, want] of [[x, 250 * mm], [y, 150 + 300 * mm], [w, 173.9 * mm], [h, 173.9 * mm]]) {
    assert.ok(Math.abs(got - want) < 1e-6, `${got} against ${want}`);
  }
  // White ground, black modules, the white border of the cross, its red
  // square, its two white arms: five runs, each closed by one fill.
  const fills = calls.filter((c) => c[0] === 'fill').map((c) => c[1]);
  assert.deepEqual(fills.slice(0, 5), ['#FFFFFF', '#000000', '#FFFFFF', '#FF0000', '#FFFFFF']);
  assert.equal(rects.filter((c) => c[5] === 'F').length, 5);
  assert.equal(rects.at(-1)[5], 'F');
});

test('a symbol with a shape other than rectangles is left to the picture', () => {
  const window = load();
  const { container, svg } = slip(window);
  svg.appendChild(window.document.createElementNS('http://www.w3.org/2000/svg', 'circle'));
  assert.equal(window.eval('pdfVectorSymbols')(container, 210).length, 0);
  const path = window.document.createElementNS('http://www.w3.org/2000/svg', 'path');
  path.setAttribute('d', 'M0 0L10 10z');
  svg.lastChild.replaceWith(path);
  assert.equal(window.eval('pdfVectorSymbols')(container, 210).length, 0);
});
