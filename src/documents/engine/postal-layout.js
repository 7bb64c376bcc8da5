// Postal window layout, published as window.Tarnel.PostalLayout (frozen):
//   PRESETS, LAYOUT_IDS          the window-envelope presets by id, and their ids in order
//   PDF_TOP_MARGIN_MM            top page margin the PDF engine and the print rules add (12)
//   MAX_OFFSET_MM                largest fine adjustment either way (5)
//   normalizeLayout(v, fb)       v when it is a preset id, else fb when it is one, else "none"
//   clampOffset(v)               a fine adjustment in mm: nearest 0.5 within -5 .. +5, else 0
//   getPreset(v)                 the preset record of normalizeLayout(v)
//   resolve(config)              the effective geometry of a company profile
//   countryName(code, lang)      the localised country name in upper case
//   wrapLine(value, maxChars)    one address line wrapped at word boundaries
//   addressLines(client, lang)   the recipient's lines for the window, at most 6
//   isPostal(config)             whether the profile prints for a window envelope
//
// Lengths are mm from the top-left corner of the A4 sheet. The presets follow
// the Swiss Post control masks for C6/5 and C5 envelopes with the usual
// 90 x 40 mm window; the 70 x 30 mm block leaves play for the sheet inside
// the envelope. The side of the window moves the block horizontally only:
// its height is set by the fold (C5 one fold, C6/5 two), so both sides of a
// format share pageY and contentStartY.
(function () {
  'use strict';

  const PDF_TOP_MARGIN_MM = 12;
  const MAX_OFFSET_MM = 5;
  const DEFAULT_LINE_CHARS = 46;
  // A 30 mm window with 4 mm lines below 4 mm of top spacing.
  const MAX_LINES = 6;

  function preset(id, format, side, pageX, pageY, width, height, contentStartY) {
    return Object.freeze({ id, format, side, pageX, pageY, width, height, contentStartY });
  }

  const PRESETS = Object.freeze({
    none: preset('none', null, null, 0, 0, 0, 0, 0),
    'c65-right': preset('c65-right', 'C6/5', 'right', 120, 46, 70, 30, 90),
    'c65-left': preset('c65-left', 'C6/5', 'left', 20, 46, 70, 30, 90),
    'c5-right': preset('c5-right', 'C5', 'right', 120, 94, 70, 30, 138),
    'c5-left': preset('c5-left', 'C5', 'left', 20, 94, 70, 30, 138),
  });
  const LAYOUT_IDS = Object.freeze(Object.keys(PRESETS));

  // Looked up in the id list, never on the object, so that "constructor" or
  // "__proto__" is not taken for a preset.
  function isLayoutId(value) {
    return value != null && LAYOUT_IDS.indexOf(String(value)) >= 0;
  }

  function normalizeLayout(value, fallback) {
    if (isLayoutId(value)) return String(value);
    if (isLayoutId(fallback)) return String(fallback);
    return 'none';
  }

  // Numbers, and numeric text as the settings form delivers it; anything
  // else is no adjustment. Halves round up (-2.25 gives -2), as Math.round.
  function clampOffset(value) {
    let n = NaN;
    if (typeof value === 'number') n = value;
    else if (typeof value === 'string' && value.trim() !== '') n = Number(value);
    if (!Number.isFinite(n)) return 0;
    const rounded = Math.round(n * 2) / 2;
    // "+ 0" turns -0 into 0.
    return Math.min(MAX_OFFSET_MM, Math.max(-MAX_OFFSET_MM, rounded)) + 0;
  }

  function getPreset(value) {
    return PRESETS[normalizeLayout(value)];
  }

  function resolve(config) {
    const cfg = config || {};
    const p = getPreset(cfg.postalLayout);
    if (p.id === 'none') {
      return Object.assign({}, p, { offsetX: 0, offsetY: 0, docTop: 0 });
    }
    const offsetX = clampOffset(cfg.postalOffsetX);
    const offsetY = clampOffset(cfg.postalOffsetY);
    return Object.assign({}, p, {
      pageX: p.pageX + offsetX,
      pageY: p.pageY + offsetY,
      // Moving the window up never pulls the document body up.
      contentStartY: p.contentStartY + Math.max(0, offsetY),
      offsetX,
      offsetY,
      // The document starts below the PDF's top margin.
      docTop: p.pageY + offsetY - PDF_TOP_MARGIN_MM,
    });
  }

  function isPostal(config) {
    return getPreset(config && config.postalLayout).id !== 'none';
  }

  // A record field as text: strings and finite numbers (a postcode may come
  // in as a number), nothing for anything else.
  function fieldText(value) {
    if (typeof value === 'string') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
    return '';
  }

  function countryName(code, lang) {
    const c = fieldText(code).trim().toUpperCase();
    if (!c) return '';
    let name = '';
    try {
      if (typeof Intl === 'object' && typeof Intl.DisplayNames === 'function') {
        name = new Intl.DisplayNames([lang || 'de'], { type: 'region' }).of(c) || '';
      }
    } catch (e) {
      // Not a region code the platform knows (e.g. three letters), or an
      // unknown language: the code itself is printed.
      name = '';
    }
    const upper = String(name).trim().toUpperCase();
    if (!upper || upper === c) return c;
    return upper;
  }

  function charCount(s) {
    return Array.from(s).length;
  }

  function wrapLine(value, maxChars) {
    const limit = typeof maxChars === 'number' && maxChars >= 1 ? maxChars : DEFAULT_LINE_CHARS;
    const text = fieldText(value).replace(/\s+/g, ' ').trim();
    if (!text) return [];
    if (charCount(text) <= limit) return [text];
    const lines = [];
    let current = '';
    for (const word of text.split(' ')) {
      if (!current) {
        current = word;
      } else if (charCount(current) + 1 + charCount(word) <= limit) {
        current += ' ' + word;
      } else {
        lines.push(current);
        current = word;
      }
    }
    if (current) lines.push(current);
    return lines;
  }

  // Parts joined by a blank, empty ones skipped.
  function joined(...parts) {
    return parts
      .map((p) => fieldText(p).trim())
      .filter((p) => p !== '')
      .join(' ');
  }

  function addressLines(client, lang) {
    const c = client || {};
    const name = fieldText(c.name);
    const street = joined(c.street, c.number);
    let nameLines = wrapLine(name);
    let contactLines = wrapLine(c.contactPerson);
    let streetLines = wrapLine(street);
    const placeLines = wrapLine(joined(c.zip, c.city));
    const country = fieldText(c.country).trim().toUpperCase() || 'CH';
    const countryLines = country === 'CH' ? [] : wrapLine(countryName(country, lang));

    const all = () => [].concat(nameLines, contactLines, streetLines, placeLines, countryLines);
    // When the window cannot hold everything, the optional contact goes
    // first, then the name's wrapping, then the street's: the postal
    // destination and a foreign country stay.
    if (all().length > MAX_LINES && contactLines.length) contactLines = [];
    if (all().length > MAX_LINES && nameLines.length > 1) nameLines = wrapLine(name, Infinity);
    if (all().length > MAX_LINES && streetLines.length > 1) streetLines = wrapLine(street, Infinity);
    return all()
      .filter((line) => line !== '')
      .slice(0, MAX_LINES);
  }

  const root = window.Tarnel || (window.Tarnel = {});
  root.PostalLayout = Object.freeze({
    PRESETS,
    LAYOUT_IDS,
    PDF_TOP_MARGIN_MM,
    MAX_OFFSET_MM,
    normalizeLayout,
    clampOffset,
    getPreset,
    resolve,
    countryName,
    wrapLine,
    addressLines,
    isPostal,
  });
})();
