// The QR symbols: the payment symbol with the Swiss cross (UTF-8 bytes at
// level M, the geometry of the drawing and of the cross), the plain seal
// symbol (alphanumeric or byte mode, module units), the seal's raster image
// and what each does when the library cannot encode the text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, loadScripts } from '../helpers/page.mjs';

const QRCODE_LIB = readFileSync(join(ROOT, 'node_modules/qrcode-generator/dist/qrcode.js'), 'utf8');

function load({ before } = {}) {
  // The payload checks stand in through validateQRBillPayload where a test needs them.
  const { window, logs } = loadScripts(['qrbill/qr-symbol.js'], {
    without: ['shell/i18n.js', 'qrbill/payload.js'],
    before(w) {
      w.eval(QRCODE_LIB);
      w.t = (key) => `T:${key}`;
      if (before) before(w);
    },
  });
  return { window, document: window.document, logs };
}

function box(document, id) {
  const el = document.createElement('div');
  if (id) el.id = id;
  document.body.appendChild(el);
  return el;
}

// The module matrix the library makes for the same input, as rows of 0/1.
function libraryMatrix(window, text, level, mode, encoding) {
  const lib = window.qrcode;
  const saved = lib.stringToBytes;
  if (encoding) lib.stringToBytes = lib.stringToBytesFuncs[encoding];
  try {
    const qr = lib(0, level);
    qr.addData(text, mode);
    qr.make();
    const n = qr.getModuleCount();
    return Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => (qr.isDark(r, c) ? 1 : 0)));
  } finally {
    lib.stringToBytes = saved;
  }
}

// The matrix drawn by the black rectangles of an SVG of `count` modules
// over `size` units.
function drawnMatrix(svg, count, size) {
  const cell = size / count;
  const m = Array.from({ length: count }, () => new Array(count).fill(0));
  for (const rect of svg.querySelectorAll('rect')) {
    if (rect.getAttribute('fill') !== '#000000') continue;
    assert.ok(Math.abs(Number(rect.getAttribute('width')) - cell) < 1e-9);
    assert.ok(Math.abs(Number(rect.getAttribute('height')) - cell) < 1e-9);
    const c = Math.round(Number(rect.getAttribute('x')) / cell);
    const r = Math.round(Number(rect.getAttribute('y')) / cell);
    m[r][c] = 1;
  }
  return m;
}

const geom = (rect) => ['x', 'y', 'width', 'height'].map((k) => Number(rect.getAttribute(k)));
const near = (actual, expected, what) => {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-9, `${what}: ${actual} vs ${expected}`));
};

const PAYLOAD = [
  'SPC', '0200', '1', 'CH4431999123000889012', 'S', 'Müller & Söhne AG', 'Bahnhofstrasse', '12', '8001', 'Zürich',
  'CH', '', '', '', '', '', '', '', '1949.75', 'CHF', 'S', 'Hélène Dubé', 'Rue de Genève', '7', '1003', 'Lausanne',
  'CH', 'QRR', '210000000003139471430009017', 'Facture no 2026-0042', 'EPD',
].join('\n');

// ---- the payment symbol

test('the payment symbol carries the UTF-8 bytes of the payload at level M, modules edge to edge', () => {
  const { window, document } = load();
  const el = box(document, 'qr-screen');
  const before = window.qrcode.stringToBytes;
  window.eval('renderQRWithSwissCross')(PAYLOAD, el, 280);

  const svgs = el.querySelectorAll('svg');
  assert.equal(svgs.length, 1);
  const svg = svgs[0];
  assert.equal(svg.getAttribute('width'), '280');
  assert.equal(svg.getAttribute('height'), '280');
  assert.equal(svg.getAttribute('viewBox'), '0 0 280 280');
  assert.equal(svg.getAttribute('preserveAspectRatio'), 'xMidYMid meet');
  assert.equal(svg.getAttribute('shape-rendering'), 'crispEdges');
  assert.equal(svg.getAttribute('class'), 'qr-canvas');
  assert.equal(svg.getAttribute('style'), null);

  const utf8 = libraryMatrix(window, PAYLOAD, 'M', 'Byte', 'UTF-8');
  const latin1 = libraryMatrix(window, PAYLOAD, 'M', 'Byte', 'default');
  const count = utf8.length;
  const drawn = drawnMatrix(svg, count, 280);
  // Every dark module is drawn, the ones under the cross included; a
  // Latin-1 encoding of the same text would give another symbol.
  assert.equal(drawn.flat().join(''), utf8.flat().join(''));
  assert.notEqual(drawn.flat().join(''), latin1.flat().join(''));
  // The finder patterns' corner modules touch the drawing's edges.
  assert.equal(utf8[0][0] + utf8[0][count - 1] + utf8[count - 1][0], 3);
  const rects = [...svg.querySelectorAll('rect')];
  assert.deepEqual(geom(rects[0]), [0, 0, 280, 280]);
  assert.equal(rects[0].getAttribute('fill'), '#FFFFFF');
  assert.equal(rects.length, 1 + utf8.flat().filter(Boolean).length + 4);
  // The library's global byte encoding is left as it was.
  assert.equal(window.qrcode.stringToBytes, before);
});

test('the Swiss cross is 7/46 of the symbol, centred, drawn over the modules', () => {
  const cases = [
    // [element id, sizePx given, size of the drawing, width attribute]
    ['qr-print', 174, 174, '46mm'],
    ['qr-rem-print', 174, 174, '174'],
    ['qr-rem-screen', 240, 240, '240'],
    ['qr-screen', 280, 280, '280'],
    ['', undefined, 240, '240'],
  ];
  for (const [id, given, size, width] of cases) {
    const { window, document } = load();
    const el = box(document, id);
    window.eval('renderQRWithSwissCross')(PAYLOAD, el, given);
    const svg = el.querySelector('svg');
    assert.equal(svg.getAttribute('width'), width, id);
    assert.equal(svg.getAttribute('height'), width, id);
    assert.equal(svg.getAttribute('viewBox'), `0 0 ${size} ${size}`, id);
    assert.equal(svg.getAttribute('style'), id === 'qr-print' ? 'display:block' : null, id);

    const rects = [...svg.querySelectorAll('rect')];
    const [border, red, hbar, vbar] = rects.slice(-4);
    const f = size * 7 / 46;
    const p = f * 0.1;
    const o = (size - f) / 2;
    const c = size / 2;
    near(geom(border), [o - p, o - p, f + 2 * p, f + 2 * p], `${id} border`);
    near(geom(red), [o, o, f, f], `${id} flag`);
    near(geom(hbar), [c - f * 10 / 35, c - f * 3 / 35, f * 20 / 35, f * 6 / 35], `${id} horizontal arm`);
    near(geom(vbar), [c - f * 3 / 35, c - f * 10 / 35, f * 6 / 35, f * 20 / 35], `${id} vertical arm`);
    assert.deepEqual([border, red, hbar, vbar].map((r) => r.getAttribute('fill')),
      ['#FFFFFF', '#FF0000', '#FFFFFF', '#FFFFFF'], id);
    // Nothing after the cross: it lies on top of every module.
    assert.equal(rects.at(-1), vbar);
  }
  // On the 46 mm print: a 7 mm flag, 0.7 mm of white around it, arms 4 by 1.2 mm.
  const mm = 46 / 174;
  const f = 174 * 7 / 46;
  near([f * mm, f * 0.1 * mm, f * 20 / 35 * mm, f * 6 / 35 * mm], [7, 0.7, 4, 1.2], 'millimetres');
});

test('the payment symbol replaces what the element held and warns about a payload that breaks the rules', () => {
  const cases = [
    // [validator result or throw, warning expected]
    [{ ok: false, errors: ['amount: bad'] }, true],
    [{ ok: false, errors: [{ field: '_module', message: 'QR-Bill validator not loaded' }], _deferred: true }, false],
    [{ ok: true, errors: [] }, false],
    ['throw', false],
  ];
  for (const [result, warned] of cases) {
    const { window, document, logs } = load({
      before(w) {
        w.validateQRBillPayload = () => {
          if (result === 'throw') throw new Error('validator broke');
          return result;
        };
      },
    });
    const el = box(document, 'qr-screen');
    el.innerHTML = '<svg></svg><p>old</p>';
    window.eval('renderQRWithSwissCross')(PAYLOAD, el, 280);
    assert.equal(el.children.length, 1);
    assert.equal(el.firstElementChild.getAttribute('class'), 'qr-canvas');
    const warns = logs.filter((l) => l.level === 'warn');
    assert.equal(warns.length, warned ? 1 : 0, JSON.stringify(result));
    if (warned) {
      assert.equal(warns[0].args[0], '[QR-Bill] payload failed SIX validation:');
      assert.deepEqual(warns[0].args[1], ['amount: bad']);
      assert.equal(warns[0].args[2], '\n--- payload ---\n' + PAYLOAD);
    }
  }
});

test('a payload longer than the largest symbol shows the error block and no symbol', () => {
  const { window, document, logs } = load();
  const el = box(document, 'qr-print');
  el.innerHTML = '<svg class="qr-canvas"></svg>';
  // 1200 × "é" is 2400 bytes in UTF-8; version 40 at level M holds 2331.
  window.eval('renderQRWithSwissCross')('é'.repeat(1200), el, 174);
  assert.equal(el.querySelector('svg'), null);
  assert.equal(el.children.length, 1);
  const block = el.firstElementChild;
  assert.equal(block.textContent, 'T:qr.gen_error');
  assert.equal(block.style.color, 'rgb(170, 0, 0)');
  assert.equal(block.style.padding, '20px');
  assert.ok(logs.some((l) => l.level === 'error' && l.args[0] === 'QR generation failed'));
  // The same count of ASCII letters still fits: it is the UTF-8 length that overflows.
  window.eval('renderQRWithSwissCross')('e'.repeat(1200), el, 174);
  assert.ok(el.querySelector('svg.qr-canvas'));
});

test('no routine does anything or throws without an element', () => {
  const { window } = load();
  for (const name of ['renderQRWithSwissCross', 'renderQRSimple', 'renderQRRaster']) {
    for (const el of [null, undefined]) assert.doesNotThrow(() => window.eval(name)(PAYLOAD, el, 100));
  }
});

// ---- the plain symbol

const ALNUM = 'HTTPS://VERIFY.EXAMPLE.CH/V/0123456789ABCDEFGHIJKLMNOPQRSTUV $%*+-.:';

test('the plain symbol uses alphanumeric mode when every character allows it, else byte mode', () => {
  const { window, document } = load();
  const render = window.eval('renderQRSimple');
  const draw = (text, level) => {
    const el = box(document);
    render(text, el, undefined, level);
    return el.querySelector('svg');
  };
  const count = (svg) => Number(svg.getAttribute('viewBox').split(' ')[2]);

  const alnum = draw(ALNUM);
  const n = count(alnum);
  assert.equal(alnum.getAttribute('viewBox'), `0 0 ${n} ${n}`);
  assert.equal(alnum.getAttribute('width'), '100%');
  assert.equal(alnum.getAttribute('height'), '100%');
  assert.equal(alnum.getAttribute('preserveAspectRatio'), 'xMidYMid meet');
  assert.equal(alnum.getAttribute('shape-rendering'), 'crispEdges');
  assert.equal(drawnMatrix(alnum, n, n).flat().join(''),
    libraryMatrix(window, ALNUM, 'L', 'Alphanumeric').flat().join(''));

  // One lower-case letter: byte mode, one byte per character, a larger symbol.
  const mixed = ALNUM.replace('V/', 'v/');
  const bytes = draw(mixed);
  assert.ok(count(bytes) > n, `${count(bytes)} > ${n}`);
  assert.equal(drawnMatrix(bytes, count(bytes), count(bytes)).flat().join(''),
    libraryMatrix(window, mixed, 'L', 'Byte', 'default').flat().join(''));

  // The level defaults to L; H makes a larger symbol of the same text.
  assert.ok(count(draw(ALNUM, 'H')) > n);
  assert.equal(count(draw(ALNUM, 'L')), n);
});

test('the plain symbol sizes its element only when given a size', () => {
  const { window, document } = load();
  const el = box(document, 'seal-screen-qr');
  window.eval('renderQRSimple')(ALNUM, el, 140);
  assert.equal(el.style.width, '140px');
  assert.equal(el.style.height, '140px');

  const free = box(document, 'seal-qr-inv1');
  free.innerHTML = '<span>old</span>';
  window.eval('renderQRSimple')(ALNUM, free);
  assert.equal(free.style.width, '');
  assert.equal(free.children.length, 1);
  assert.equal(free.firstElementChild.tagName.toLowerCase(), 'svg');
});

test('a seal text too long for any symbol shows the small error block', () => {
  const { window, document } = load();
  const el = box(document);
  window.eval('renderQRSimple')('x'.repeat(3000), el, 140);
  assert.equal(el.querySelector('svg'), null);
  const block = el.firstElementChild;
  assert.equal(block.textContent, 'T:qr.gen_error');
  assert.equal(block.style.fontSize, '11px');
  assert.equal(block.style.color, 'rgb(170, 0, 0)');
  assert.equal(block.style.padding, '4px');
  assert.equal(el.style.width, '');
});

// ---- the raster image

// Width and height of a GIF from its logical screen descriptor.
function gifSize(dataUrl) {
  const prefix = 'data:image/gif;base64,';
  assert.ok(dataUrl.startsWith(prefix));
  const bytes = Buffer.from(dataUrl.slice(prefix.length), 'base64');
  assert.equal(bytes.subarray(0, 6).toString('latin1'), 'GIF87a');
  return [bytes.readUInt16LE(6), bytes.readUInt16LE(8)];
}

test('the raster seal image has 4 pixels per module, no quiet zone, and is shown unsmoothed at full size', () => {
  const { window, document } = load();
  const el = box(document, 'seal-qr-inv1');
  el.innerHTML = '<span>old</span>';
  window.eval('renderQRRaster')(ALNUM, el);
  assert.equal(el.children.length, 1);
  const img = el.querySelector('img');
  const n = libraryMatrix(window, ALNUM, 'L', 'Alphanumeric').length;
  assert.deepEqual(gifSize(img.getAttribute('src')), [4 * n, 4 * n]);
  assert.equal(img.style.width, '100%');
  assert.equal(img.style.height, '100%');
  assert.equal(img.style.imageRendering, 'pixelated');
});

test('when the raster cannot be made the seal is drawn as a vector symbol', () => {
  const { window, document } = load({
    before(w) {
      // A library whose raster output breaks, as a canvas-less host might.
      const lib = w.qrcode;
      const wrapped = function (type, level) {
        const qr = lib(type, level);
        qr.createDataURL = () => { throw new Error('no raster'); };
        return qr;
      };
      Object.assign(wrapped, lib);
      w.qrcode = wrapped;
    },
  });
  const el = box(document, 'seal-qr-inv1');
  window.eval('renderQRRaster')(ALNUM, el);
  assert.equal(el.querySelector('img'), null);
  assert.ok(el.querySelector('svg rect'));

  // Too long for either: the error block.
  window.eval('renderQRRaster')('x'.repeat(3000), el);
  assert.equal(el.querySelector('svg'), null);
  assert.equal(el.textContent, 'T:qr.gen_error');
});
