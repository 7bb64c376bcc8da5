// What a company logo and a brand colour may be, wherever they come from:
// the upload of the profile form, a restored backup, the sync or an
// exchange file. Every way in calls the same checks, so that no value that
// the upload would refuse reaches the documents by another door.
//
// The logo is kept inside the configuration as a data URL and only ever
// shown as the source of an image element, never inlined as markup.

export const LOGO_LIMITS = Object.freeze({
  // The file types the upload accepts.
  types: Object.freeze(['image/png', 'image/jpeg', 'image/svg+xml']),
  // The largest file the upload reads, in bytes.
  maxFileBytes: 5 * 1024 * 1024,
  // The largest SVG file, in bytes (an SVG is stored as uploaded).
  maxSvgBytes: 200 * 1024,
  // The box a raster image is scaled into; never enlarged.
  maxHeight: 600,
  maxWidth: 1400,
  // A PNG is kept while its data URL has at most this many characters.
  pngKeepChars: 400 * 1024,
  // The JPEG qualities tried in turn for an image too heavy as PNG.
  jpegQualities: Object.freeze([0.85, 0.75, 0.65, 0.55, 0.45]),
  // The longest raster data URL that is stored.
  maxDataUrlChars: 600 * 1024,
});

export const BRAND_COLOR_DEFAULT = '#0e0e0c';

// data:image/png, data:image/jpeg or data:image/svg+xml, base64 or
// percent-encoded, with nothing else in the header.
const _LOGO_DATA_URL = /^data:image\/(png|jpeg|svg\+xml)(;charset=[A-Za-z0-9._-]+)?(;base64)?,/;

// The bytes a data URL's body stands for.
function _logoBodyBytes(body, base64) {
  if (base64) {
    const pad = body.endsWith('==') ? 2 : body.endsWith('=') ? 1 : 0;
    return Math.floor((body.length * 3) / 4) - pad;
  }
  return body.length - 2 * (body.match(/%[0-9A-Fa-f]{2}/g) || []).length;
}

// True for a logo the configuration may hold: a PNG or JPEG data URL of at
// most 600 KiB characters, or an SVG data URL of at most 200 KiB. Empty
// text (no logo) is not a logo: callers treat it as "none".
export function isAcceptedLogo(value) {
  if (typeof value !== 'string') return false;
  const m = _LOGO_DATA_URL.exec(value);
  if (!m) return false;
  const body = value.slice(m[0].length);
  const base64 = Boolean(m[3]);
  if (base64 && !/^[A-Za-z0-9+/]*={0,2}$/.test(body)) return false;
  // Percent-encoded text: printable characters with no quote, angle bracket
  // or white space left raw.
  if (!base64 && !/^[\x21\x23-\x3b\x3d\x3f-\x7e]*$/.test(body)) return false;
  if (m[1] === 'svg+xml') return _logoBodyBytes(body, base64) <= LOGO_LIMITS.maxSvgBytes;
  return value.length <= LOGO_LIMITS.maxDataUrlChars;
}

// True for "#" followed by six hexadecimal digits.
export function isBrandColor(value) {
  return typeof value === 'string' && /^#[0-9A-Fa-f]{6}$/.test(value);
}

// Brings the logo and the brand colour of a configuration that came from
// outside the profile form within the rules, in place: a refused logo
// becomes "no logo", a refused colour the default colour. Returns the names
// of the fields it changed (empty when both were fine).
export function cleanBrandFields(cfg) {
  const changed = [];
  if (!cfg || typeof cfg !== 'object') return changed;
  if (cfg.logo !== undefined && cfg.logo !== null && cfg.logo !== '' && !isAcceptedLogo(cfg.logo)) {
    cfg.logo = '';
    changed.push('logo');
  }
  // No colour chosen (absent or empty) draws the default colour already.
  if (cfg.brandColor !== undefined && cfg.brandColor !== null && cfg.brandColor !== '' && !isBrandColor(cfg.brandColor)) {
    cfg.brandColor = BRAND_COLOR_DEFAULT;
    changed.push('brandColor');
  }
  return changed;
}

// The size a raster logo of w x h pixels is drawn at: scaled into the box
// of 1400 x 600 px, never enlarged, each side rounded and at least 1 px.
export function logoScaledSize(w, h) {
  const f = Math.min(1, LOGO_LIMITS.maxHeight / h, LOGO_LIMITS.maxWidth / w);
  return { width: Math.max(1, Math.round(w * f)), height: Math.max(1, Math.round(h * f)) };
}
