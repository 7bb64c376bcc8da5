// QR symbols. The qrcode-generator library (window.qrcode, a head script)
// encodes the text and chooses version and mask; we read its module matrix
// back and draw every module ourselves:
//   - renderQRWithSwissCross: the QR-bill's payment symbol, error correction
//     M, the payload's UTF-8 bytes in byte mode, the Swiss cross on top;
//   - renderQRSimple: a plain symbol (the document seal's code), error
//     correction L by default, alphanumeric mode when the text allows;
//   - renderQRRaster: the seal code as a raster image for the PDF capture,
//     falling back to the vector symbol.
// None of them throws: a missing element does nothing, a text the library
// cannot encode shows the qr.gen_error block instead of a symbol.

import { t } from '../shell/i18n.js';
import { validateQRBillPayload } from './payload.js';

const _QRSYM_SVG_NS = 'http://www.w3.org/2000/svg';

// The characters of the QR alphanumeric mode.
const _QRSYM_ALPHANUMERIC = /^[0-9A-Z $%*+\-./:]*$/;

// Every dimension of the Swiss cross is a fraction of the 46 mm symbol: the
// flag is 7 mm, its white border a tenth of the flag, the arms 20/35 of the
// flag long and 6/35 thick.
const _QRSYM_FLAG_SHARE = 7 / 46;
const _QRSYM_FLAG_BORDER = 0.1;
const _QRSYM_ARM_LENGTH = 20 / 35;
const _QRSYM_ARM_WIDTH = 6 / 35;

// The UTF-8 bytes of a text. A lone surrogate becomes U+FFFD, as the
// platform's TextEncoder does.
function _qrSymUtf8Bytes(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) {
    let cp = text.charCodeAt(i);
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.length) {
      const lo = text.charCodeAt(i + 1);
      if (lo >= 0xdc00 && lo <= 0xdfff) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
        i++;
      }
    }
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
    if (cp < 0x80) out.push(cp);
    else if (cp < 0x800) out.push(0xc0 | (cp >> 6), 0x80 | (cp & 0x3f));
    else if (cp < 0x10000) out.push(0xe0 | (cp >> 12), 0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f));
    else out.push(0xf0 | (cp >> 18), 0x80 | ((cp >> 12) & 0x3f), 0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f));
  }
  return out;
}

// One byte per character, the library's own default encoding (Latin-1).
function _qrSymCharBytes(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) out.push(text.charCodeAt(i) & 0xff);
  return out;
}

// A made symbol of automatic version. In byte mode the bytes are given by
// the caller: the library reads them through its global qrcode.stringToBytes
// while the data is added, so that hook is set for this one call and put
// back, whatever another caller may have set it to. Throws what the library
// throws (a text too long for version 40, an unknown level).
function _qrSymMake(text, level, mode, bytes) {
  const lib = window.qrcode;
  if (typeof lib !== 'function') throw new Error('the QR library is not loaded');
  const qr = lib(0, level);
  if (mode === 'Byte') {
    const previous = lib.stringToBytes;
    lib.stringToBytes = () => bytes;
    try {
      qr.addData(text, 'Byte');
    } finally {
      lib.stringToBytes = previous;
    }
  } else {
    qr.addData(text, mode);
  }
  qr.make();
  return qr;
}

// The seal's symbol: alphanumeric mode when every character allows it,
// else byte mode with one byte per character (the seal texts are ASCII).
function _qrSymSimple(text, level) {
  if (_QRSYM_ALPHANUMERIC.test(text)) return _qrSymMake(text, level, 'Alphanumeric');
  return _qrSymMake(text, level, 'Byte', _qrSymCharBytes(text));
}

function _qrSymText(payload) {
  return payload === null || payload === undefined ? '' : String(payload);
}

function _qrSymSvgElement(name, attrs) {
  const el = document.createElementNS(_QRSYM_SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

function _qrSymRect(x, y, w, h, fill) {
  return _qrSymSvgElement('rect', { x, y, width: w, height: h, fill });
}

// The block shown in place of a symbol the library could not make.
function _qrSymErrorBlock(container, style) {
  const div = document.createElement('div');
  div.setAttribute('style', style);
  div.textContent = t('qr.gen_error');
  container.appendChild(div);
}

// Warns in the console when the payload breaks the QR-bill rules; the
// symbol is drawn all the same. Silent while the validator is not loaded.
function _qrSymWarnInvalid(payload) {
  try {
    const res = validateQRBillPayload(payload);
    if (res && !res.ok && !res._deferred) {
      console.warn('[QR-Bill] payload failed SIX validation:', res.errors, '\n--- payload ---\n' + payload);
    }
  } catch (_) {
    // the check never stops the drawing
  }
}

// Draws the QR-bill payment symbol of `payload` into `container`: a square
// of sizePx drawing units (pixels on screen; 46 mm for the element
// qr-print, whatever the size), modules edge to edge without a quiet zone
// (the payment part supplies it), the Swiss cross centred on top.
export function renderQRWithSwissCross(payload, container, sizePx) {
  if (!container) return;
  const size = Number(sizePx) > 0 ? Number(sizePx) : 240;
  container.replaceChildren();
  const text = _qrSymText(payload);
  _qrSymWarnInvalid(text);

  let qr;
  try {
    qr = _qrSymMake(text, 'M', 'Byte', _qrSymUtf8Bytes(text));
  } catch (e) {
    console.error('QR generation failed', e);
    _qrSymErrorBlock(container, 'color:#a00;padding:20px');
    return;
  }

  const count = qr.getModuleCount();
  const cell = size / count;
  const isPrint = container.id === 'qr-print';
  const svg = _qrSymSvgElement('svg', {
    width: isPrint ? '46mm' : size,
    height: isPrint ? '46mm' : size,
    viewBox: `0 0 ${size} ${size}`,
    preserveAspectRatio: 'xMidYMid meet',
    'shape-rendering': 'crispEdges',
    class: 'qr-canvas',
  });
  if (isPrint) svg.setAttribute('style', 'display:block');

  svg.appendChild(_qrSymRect(0, 0, size, size, '#FFFFFF'));
  for (let r = 0; r < count; r++) {
    for (let c = 0; c < count; c++) {
      if (qr.isDark(r, c)) svg.appendChild(_qrSymRect(c * cell, r * cell, cell, cell, '#000000'));
    }
  }

  const f = size * _QRSYM_FLAG_SHARE;
  const p = f * _QRSYM_FLAG_BORDER;
  const flag = (size - f) / 2;
  const mid = size / 2;
  const armLong = f * _QRSYM_ARM_LENGTH;
  const armWide = f * _QRSYM_ARM_WIDTH;
  svg.appendChild(_qrSymRect(flag - p, flag - p, f + 2 * p, f + 2 * p, '#FFFFFF'));
  svg.appendChild(_qrSymRect(flag, flag, f, f, '#FF0000'));
  svg.appendChild(_qrSymRect(mid - armLong / 2, mid - armWide / 2, armLong, armWide, '#FFFFFF'));
  svg.appendChild(_qrSymRect(mid - armWide / 2, mid - armLong / 2, armWide, armLong, '#FFFFFF'));

  container.appendChild(svg);
}

// Draws a plain symbol of `payload` that fills `container` (one drawing
// unit per module). errorLevel is L, M, Q or H (default L); with sizePx
// the element is made sizePx pixels square, else the style sheet sizes it.
export function renderQRSimple(payload, container, sizePx, errorLevel) {
  if (!container) return;
  container.replaceChildren();
  const text = _qrSymText(payload);

  let qr;
  try {
    qr = _qrSymSimple(text, errorLevel || 'L');
  } catch (e) {
    _qrSymErrorBlock(container, 'font-size:11px;color:#a00;padding:4px');
    return;
  }

  const count = qr.getModuleCount();
  const svg = _qrSymSvgElement('svg', {
    width: '100%',
    height: '100%',
    viewBox: `0 0 ${count} ${count}`,
    preserveAspectRatio: 'xMidYMid meet',
    'shape-rendering': 'crispEdges',
  });
  svg.appendChild(_qrSymRect(0, 0, count, count, '#FFFFFF'));
  for (let r = 0; r < count; r++) {
    for (let c = 0; c < count; c++) {
      if (qr.isDark(r, c)) svg.appendChild(_qrSymRect(c, r, 1, 1, '#000000'));
    }
  }
  if (Number(sizePx) > 0) {
    container.style.width = `${Number(sizePx)}px`;
    container.style.height = `${Number(sizePx)}px`;
  }
  container.appendChild(svg);
}

// Puts the seal code into `container` as a raster image for the PDF
// capture: the symbol of renderQRSimple at 4 pixels per module without a
// quiet zone, shown at the full size of the box without smoothing. When
// the raster cannot be made, draws the vector symbol instead.
export function renderQRRaster(payload, container, errorLevel) {
  if (!container) return;
  const text = _qrSymText(payload);
  const level = errorLevel || 'L';
  let src;
  try {
    src = _qrSymSimple(text, level).createDataURL(4, 0);
  } catch (_) {
    src = null;
  }
  if (!src) {
    renderQRSimple(text, container, undefined, level);
    return;
  }
  container.replaceChildren();
  const img = document.createElement('img');
  img.setAttribute('alt', '');
  img.setAttribute('style', 'display:block;width:100%;height:100%;image-rendering:pixelated');
  // The PDF export lays such a symbol over its page picture at full sharpness.
  img.setAttribute('data-qr-raster', '');
  img.src = src;
  container.appendChild(img);
}
