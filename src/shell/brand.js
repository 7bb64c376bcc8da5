// Icons by name and the brand artwork: the product logo, the wordmark
// lockup and the maker's mark. LUCIDE_ICONS is generated just before the
// shell's files.

import { attr, escapeHtml } from '../core/helpers.js';
import { APP_VERSION } from '../core/version.js';
import { LUCIDE_ICONS } from 'generated:icons';
import { t } from './i18n.js';

// An outline icon as inline SVG; an unknown name draws an empty icon of the
// same size.
export function lucide(name, size, extraClass) {
  const px = Number(size) > 0 ? Number(size) : 16;
  const inner = Object.prototype.hasOwnProperty.call(LUCIDE_ICONS, name) ? LUCIDE_ICONS[name] : '';
  const cls = extraClass ? ` class="${attr(extraClass)}"` : '';
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${px}" height="${px}" viewBox="0 0 24 24" fill="none"` +
    ' stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"' +
    ` style="display:inline-block;vertical-align:middle;flex-shrink:0"${cls}>${inner}</svg>`
  );
}

// The product logo: a slanted capital T whose stem ends in a small square,
// the cross of a Swiss payment slip folded into the letter.
function _tarnelLogoSvg(variant) {
  const ink = variant === 'white' ? '#ffffff' : '#16233f';
  const accent = variant === 'white' ? '#ffffff' : '#d52b1e';
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">' +
    `<g transform="skewX(-10) translate(8 0)" fill="${ink}">` +
    '<rect x="8" y="9" width="48" height="7" rx="1.5"/>' +
    '<rect x="28" y="9" width="8.5" height="37" rx="1.5"/>' +
    `<rect x="28" y="49.5" width="8.5" height="8.5" rx="1.5" fill="${accent}"/>` +
    '</g></svg>'
  );
}

function _svgDataUri(svg) {
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
}

export function tarnelLogo(size, variant) {
  const px = Number(size) > 0 ? Number(size) : 32;
  return (
    `<img src="${attr(_svgDataUri(_tarnelLogoSvg(variant)))}" width="${px}" height="${px}" alt="Tarnel"` +
    ` style="width:${px}px;height:${px}px;object-fit:contain">`
  );
}

// The wordmark lockup: the logo stands for the first letter, the rest of
// the name follows in italic serif; a Beta tag on beta versions; the maker
// line below. Every size is relative to `px`, so the lockup scales whole.
export function tarnelWordmark(px, options) {
  const size = Number(px) > 0 ? Number(px) : 34;
  const sub = !(options && options.sub === false);
  const beta = /-beta/i.test(String(APP_VERSION));
  return (
    `<span class="tarnel-lockup" style="font-size:${size}px">` +
    '<span class="tarnel-lockup-row">' +
    '<span class="tarnel-word" role="img" aria-label="Tarnel">' +
    `<img class="tarnel-word-logo" src="${attr(_svgDataUri(_tarnelLogoSvg('navy')))}" alt="" aria-hidden="true">` +
    '<span class="tarnel-word-rest" aria-hidden="true">arnel</span></span>' +
    (beta ? '<span class="tarnel-beta">Beta</span>' : '') +
    '</span>' +
    (sub ? `<span class="tarnel-sub">${escapeHtml(t('app.subtitle'))}</span>` : '') +
    '</span>'
  );
}

// The maker's mark: a rounded square with a hollow between two hills.
export function brumhollowLogo(size, variant) {
  const px = Number(size) > 0 ? Number(size) : 32;
  const dark = '#0A0A0B';
  const light = '#F5F5F5';
  const bg = variant === 'white' ? light : dark;
  const fg = variant === 'white' ? dark : light;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${px}" height="${px}" viewBox="0 0 64 64" role="img" aria-label="Brumhollow">` +
    `<rect width="64" height="64" rx="10" fill="${bg}"/>` +
    `<path d="M10 46c6-14 11-21 16-21 4 0 5 5 6 5s2-5 6-5c5 0 10 7 16 21z" fill="${fg}"/>` +
    `<circle cx="32" cy="17" r="4" fill="${fg}"/>` +
    '</svg>'
  );
}
