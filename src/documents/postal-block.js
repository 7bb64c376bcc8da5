// The recipient's address for a Swiss window envelope: a 70 x 30 mm block
// placed over the document so that it shows through the window once the
// sheet is folded. The geometry and the address lines come from the
// postal-layout module (window.Tarnel.PostalLayout); without the module
// every profile prints in the free layout.

import { attr, escapeHtml } from '../core/helpers.js';

function _postalModule() {
  return (window.Tarnel && window.Tarnel.PostalLayout) || null;
}

// The layout `none` with every length 0, for when the module is absent.
function _postalNone() {
  return {
    id: 'none',
    format: null,
    side: null,
    pageX: 0,
    pageY: 0,
    width: 0,
    height: 0,
    contentStartY: 0,
    offsetX: 0,
    offsetY: 0,
    docTop: 0,
  };
}

// The ResolvedPostalLayout of a profile.
export function postalLayoutFor(cfg) {
  const mod = _postalModule();
  if (!mod) return _postalNone();
  try {
    const layout = mod.resolve(cfg && typeof cfg === 'object' ? cfg : {});
    return layout && typeof layout === 'object' ? layout : _postalNone();
  } catch (e) {
    console.error('[postal] layout not resolved', e);
    return _postalNone();
  }
}

// A length in mm as markup writes it: finite, rounded to 0.1.
function _postalMm(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return '0';
  return String(Math.round(n * 10) / 10 + 0);
}

// The address block's markup, or "" without the module or with the layout
// `none`. langCode is the document language (for a foreign country's
// name). The block clips once at the window's edge, never per line, so
// descenders are not cut in captured PDFs.
export function renderPostalAddressBlock(client, cfg, langCode) {
  const mod = _postalModule();
  if (!mod) return '';
  const L = postalLayoutFor(cfg);
  if (!L || L.id === 'none') return '';
  let lines = [];
  try {
    lines = mod.addressLines(client && typeof client === 'object' ? client : {}, langCode || 'it');
  } catch (e) {
    console.error('[postal] address not composed', e);
    lines = [];
  }
  if (!Array.isArray(lines)) lines = [];
  const style = `left:${_postalMm(L.pageX)}mm;top:${_postalMm(L.docTop)}mm;` + `width:${_postalMm(L.width)}mm;height:${_postalMm(L.height)}mm`;
  return (
    `<div class="postal-address-block" data-postal-address-block="${attr(L.id)}"` +
    ` data-postal-page-x="${attr(_postalMm(L.pageX))}" data-postal-page-y="${attr(_postalMm(L.pageY))}"` +
    ` data-postal-width="${attr(_postalMm(L.width))}" data-postal-height="${attr(_postalMm(L.height))}"` +
    ` data-postal-line-count="${lines.length}" style="${attr(style)}">` +
    lines.map((line) => `<div class="postal-address-line">${escapeHtml(line)}</div>`).join('') +
    '</div>'
  );
}
