// The look of the printed documents as the company profile sets it: the
// fonts offered for the company name, and the sizes of logo, name, seal and
// header bands that the invoice, the reminder letter and the header editor
// share. Lengths are mm, font sizes pt, every value rounded to 0.1.

import { attr } from '../core/helpers.js';

// The company-name fonts: only fonts that exist offline (the packaged
// Instrument Serif and Geist, and fonts of every desktop system).
const DOC_NAME_FONTS = Object.freeze({
  'serif-italic': Object.freeze({ family: "'Instrument Serif', Georgia, serif", style: 'italic' }),
  serif: Object.freeze({ family: "'Instrument Serif', Georgia, serif", style: 'normal' }),
  sans: Object.freeze({ family: 'Geist, system-ui, -apple-system, sans-serif', style: 'normal' }),
  georgia: Object.freeze({ family: "Georgia, 'Times New Roman', serif", style: 'normal' }),
  arial: Object.freeze({ family: 'Arial, Helvetica, sans-serif', style: 'normal' }),
  times: Object.freeze({ family: "'Times New Roman', Times, serif", style: 'normal' }),
});

const DOC_NAME_FONT_DEFAULT = 'serif-italic';

// The size settings: default, smallest and largest value.
const _DOC_SIZE_RANGES = Object.freeze({
  docLogoSize: Object.freeze([22, 8, 40]),
  docNameSize: Object.freeze([24, 12, 34]),
  docSealSize: Object.freeze([20, 18, 34]),
});

// pt per mm, and the width of an average character in em, for the one-line
// fit of the company name.
const _DOC_PT_PER_MM = 2.8346;
const _DOC_CHAR_EM = 0.52;
// Below this size the name wraps instead of shrinking further.
const _DOC_NAME_FLOOR_PT = 11;

// Rounded to 0.1 (halves up, the machine epsilon absorbing binary noise
// such as 12.35 stored as 12.3499…).
export function _docRound1(x) {
  const r = Math.round((x + Number.EPSILON) * 10) / 10;
  return r === 0 ? 0 : r;
}

// A size setting: empty, absent, not a finite number or not above 0 gives
// the default; anything else is rounded to 0.1 and kept inside its range.
function _docSize(value, key) {
  const [def, lo, hi] = _DOC_SIZE_RANGES[key];
  let n = NaN;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value.trim());
  if (!Number.isFinite(n) || n <= 0) return def;
  return Math.min(hi, Math.max(lo, _docRound1(n)));
}

// The logo as an image source the document may use: a data URL of an
// image. Anything else (a remote address, a script URL) is not printed.
export function _docLogoSrc(cfg) {
  const logo = cfg && typeof cfg.logo === 'string' ? cfg.logo.trim() : '';
  return /^data:image\/[a-z0-9.+-]+[;,]/i.test(logo) ? logo : '';
}

// The record of the company-name font of the profile; an unknown or
// missing key gives the default italic serif.
function _docNameFontEntry(cfg) {
  const key = cfg && typeof cfg.docNameFont === 'string' ? cfg.docNameFont : '';
  return Object.prototype.hasOwnProperty.call(DOC_NAME_FONTS, key) ? DOC_NAME_FONTS[key] : DOC_NAME_FONTS[DOC_NAME_FONT_DEFAULT];
}

// The company-name font as a style fragment ("font-family:…;font-style:…").
export function docNameFont(cfg) {
  const f = _docNameFontEntry(cfg);
  return 'font-family:' + f.family + ';font-style:' + f.style;
}

// The company name's size after the one-line fit: it shrinks to stay on
// one line beside the logo and the document title, never grows above the
// setting, and stops at 11 pt (below that it wraps).
function _docFittedNameSize(cfg, configured, logo, hasLogo) {
  const name = cfg && cfg.name !== null && cfg.name !== undefined ? String(cfg.name).trim() : '';
  if (name === '') return configured;
  const logoRoom = hasLogo ? logo + 5 : 0;
  const widthMm = Math.max(28, 170 - 55 - 10 - logoRoom);
  // Characters as the reader counts them: code points, not UTF-16 units.
  const chars = Array.from(name).length;
  const fit = (widthMm * _DOC_PT_PER_MM) / (chars * _DOC_CHAR_EM);
  return Math.max(_DOC_NAME_FLOOR_PT, Math.min(configured, _docRound1(fit)));
}

// The DocAppearance of a profile.
export function docAppearance(cfg) {
  const c = cfg && typeof cfg === 'object' ? cfg : {};
  const logo = _docSize(c.docLogoSize, 'docLogoSize');
  const nameSetting = _docSize(c.docNameSize, 'docNameSize');
  const seal = _docSize(c.docSealSize, 'docSealSize');
  const name = _docFittedNameSize(c, nameSetting, logo, _docLogoSrc(c) !== '');

  const logoCompact = _docRound1((logo * 14) / 22);
  const remLogoCompact = _docRound1((logo * 10) / 22);
  return {
    logo,
    logoW: _docRound1(Math.min(logo * 2.6, 60)),
    logoCompact,
    logoCompactW: _docRound1(Math.min(logoCompact * 2.4, 36)),
    remLogo: _docRound1((logo * 18) / 22),
    remLogoW: _docRound1((55 * logo) / 22),
    remLogoCompact,
    remLogoCompactW: _docRound1((48 * logo) / 22),
    name,
    nameCompact: _docRound1((name * 15) / 24),
    remName: _docRound1((nameSetting * 22) / 24),
    remNameCompact: _docRound1((nameSetting * 13) / 24),
    seal,
    headerBand: _docRound1(Math.max(28, logoCompact + 6, seal)),
    remBand: _docRound1(Math.max(24, remLogoCompact + 14)),
  };
}

// The compact header's measures for a resolved postal layout: the seal's
// edge (0 without the seal), the band's height and, when the layout has a
// window, the cap that keeps the header above it (larger of 18 and the
// window's top less 18 mm). A seal above the cap shrinks to it, then a band
// above it does. The issuer column may grow below the band, beside the
// window, only when the window is on the right (pageX of 100 mm or more).
export function _docHeaderFit(ap, layout, withSeal) {
  const L = layout || {};
  let seal = withSeal ? ap.seal : 0;
  let band = _docRound1(Math.max(28, ap.logoCompact + 6, seal));
  const pageY = Number(L.pageY) || 0;
  let cap = null;
  if (pageY !== 0) {
    cap = Math.max(18, _docRound1(pageY - 18));
    if (seal > cap) {
      seal = cap;
      band = _docRound1(Math.max(28, ap.logoCompact + 6, seal));
    }
    if (band > cap) band = cap;
  }
  const grows = (Number(L.pageX) || 0) >= 100;
  const issuerMax = grows ? _docRound1(Math.max(band, (Number(L.contentStartY) || 0) - 24) - 2) : band;
  return { seal, headerBand: band, cap, issuerGrows: grows, issuerMax };
}

// ---- the logo image

// The first bytes of a data URL as a binary string (base64 or
// percent-encoded), enough for any image header we read.
function _docDataUrlHead(src, limit) {
  const comma = src.indexOf(',');
  if (comma < 0) return '';
  const meta = src.slice(5, comma);
  const body = src.slice(comma + 1);
  if (/;base64$/i.test(meta)) {
    const chunk = body.replace(/\s+/g, '').slice(0, Math.ceil(limit / 3) * 4);
    return atob(chunk.slice(0, chunk.length - (chunk.length % 4)));
  }
  return decodeURIComponent(body.slice(0, limit * 3));
}

function _docU16(s, i, little) {
  const a = s.charCodeAt(i) & 0xff;
  const b = s.charCodeAt(i + 1) & 0xff;
  return little ? a | (b << 8) : (a << 8) | b;
}

function _docU32(s, i) {
  return ((_docU16(s, i) << 16) >>> 0) + _docU16(s, i + 2);
}

// Width and height of the image a data URL holds, from its header (PNG,
// GIF, JPEG, WebP, SVG); null when the format or the header is unknown.
function _docImageSize(src) {
  const mime = (/^data:([^;,]+)/i.exec(src) || [])[1] || '';
  const type = mime.toLowerCase();
  if (type === 'image/svg+xml') {
    const text = _docDataUrlHead(src, 4096);
    const tag = (/<svg\b[^>]*>/i.exec(text) || [])[0] || '';
    const num = (name) => {
      const m = new RegExp('\\s' + name + '\\s*=\\s*["\']\\s*([0-9.]+)\\s*(px)?\\s*["\']', 'i').exec(tag);
      return m ? Number(m[1]) : NaN;
    };
    const w = num('width');
    const h = num('height');
    if (w > 0 && h > 0) return { w, h };
    const vb = /\sviewBox\s*=\s*["']\s*[-0-9.]+[\s,]+[-0-9.]+[\s,]+([0-9.]+)[\s,]+([0-9.]+)\s*["']/i.exec(tag);
    return vb && Number(vb[1]) > 0 && Number(vb[2]) > 0 ? { w: Number(vb[1]), h: Number(vb[2]) } : null;
  }
  const b = _docDataUrlHead(src, type === 'image/jpeg' || type === 'image/jpg' ? 262144 : 64);
  if (b.startsWith('\x89PNG') && b.slice(12, 16) === 'IHDR') return { w: _docU32(b, 16), h: _docU32(b, 20) };
  if (b.startsWith('GIF8')) return { w: _docU16(b, 6, true), h: _docU16(b, 8, true) };
  if (b.startsWith('RIFF') && b.slice(8, 12) === 'WEBP') {
    const chunk = b.slice(12, 16);
    if (chunk === 'VP8X') {
      const w = 1 + (b.charCodeAt(24) | (b.charCodeAt(25) << 8) | (b.charCodeAt(26) << 16));
      const h = 1 + (b.charCodeAt(27) | (b.charCodeAt(28) << 8) | (b.charCodeAt(29) << 16));
      return { w, h };
    }
    if (chunk === 'VP8 ') return { w: _docU16(b, 26, true) & 0x3fff, h: _docU16(b, 28, true) & 0x3fff };
    if (chunk === 'VP8L') {
      const bits = (b.charCodeAt(21) | (b.charCodeAt(22) << 8) | (b.charCodeAt(23) << 16) | (b.charCodeAt(24) << 24)) >>> 0;
      return { w: (bits & 0x3fff) + 1, h: ((bits >>> 14) & 0x3fff) + 1 };
    }
    return null;
  }
  if (b.charCodeAt(0) === 0xff && b.charCodeAt(1) === 0xd8) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b.charCodeAt(i) !== 0xff) return null;
      const marker = b.charCodeAt(i + 1);
      if (marker === 0xff) {
        i += 1;
        continue;
      }
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
        i += 2;
        continue;
      }
      // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { w: _docU16(b, i + 7), h: _docU16(b, i + 5) };
      }
      if (marker === 0xd9 || marker === 0xda) return null;
      i += 2 + _docU16(b, i + 2);
    }
  }
  return null;
}

// The logo's size is read once per image, not on every render.
let _docImageSizeCache = { src: null, size: null };

function _docImageSizeCached(src) {
  if (_docImageSizeCache.src !== src) {
    let size = null;
    try {
      size = _docImageSize(src);
    } catch (_) {
      size = null;
    }
    if (size && !(size.w > 0 && size.h > 0)) size = null;
    _docImageSizeCache = { src, size };
  }
  return _docImageSizeCache.size;
}

// The logo as an image of heightMm, at most maxWidthMm wide, its aspect
// kept and placed at the left ("contained"). The box is computed here from
// the image's own size, since the PDF capture ignores object-fit; an image
// whose size cannot be read keeps its aspect within the same limits.
// Empty text without a logo.
export function _docLogoImg(src, heightMm, maxWidthMm, cls) {
  if (!src) return '';
  const size = _docImageSizeCached(src);
  let style;
  if (size) {
    const ratio = size.w / size.h;
    let h = heightMm;
    let w = h * ratio;
    if (w > maxWidthMm) {
      w = maxWidthMm;
      h = w / ratio;
    }
    style = `width:${_docRound1(w)}mm;height:${_docRound1(h)}mm`;
  } else {
    style = `width:auto;height:auto;max-width:${_docRound1(maxWidthMm)}mm;max-height:${_docRound1(heightMm)}mm`;
  }
  return `<img class="${attr(cls)}" src="${attr(src)}" alt="" style="${style}">`;
}
