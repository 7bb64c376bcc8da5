// The document appearance of the company profile: the size settings with
// their defaults and ranges, the sizes derived from them, the one-line fit
// of the company name, the name fonts, the compact header's cap under a
// window envelope, and the logo box that keeps the image's aspect.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';

function load() {
  const { window } = loadScripts(['core/helpers.js', 'postal-layout.js', 'documents/appearance.js'], { tables: ['primitives'] });
  return window;
}

const w = load();
const ap = (cfg) => JSON.parse(JSON.stringify(w.docAppearance(cfg)));
const resolve = (cfg) => w.Tarnel.PostalLayout.resolve(cfg);

test('a size setting that is empty, zero, not a number or outside its range takes its default or its bound', () => {
  const cases = [
    // [field, value, result field, expected]
    ['docLogoSize', '0', 'logo', 22],
    ['docLogoSize', 0, 'logo', 22],
    ['docLogoSize', '', 'logo', 22],
    ['docLogoSize', '   ', 'logo', 22],
    ['docLogoSize', 'abc', 'logo', 22],
    ['docLogoSize', undefined, 'logo', 22],
    ['docLogoSize', null, 'logo', 22],
    ['docLogoSize', -3, 'logo', 22],
    ['docLogoSize', Infinity, 'logo', 22],
    ['docLogoSize', true, 'logo', 22],
    ['docLogoSize', 50, 'logo', 40],
    ['docLogoSize', 7.96, 'logo', 8],
    ['docLogoSize', 2, 'logo', 8],
    ['docLogoSize', '12.34', 'logo', 12.3],
    ['docLogoSize', '12.35', 'logo', 12.4],
    ['docNameSize', '50', 'remName', 31.2], // 34 × 22/24
    ['docNameSize', 5, 'remName', 11], // 12 × 22/24
    ['docNameSize', 'x', 'remName', 22],
    ['docSealSize', 19.96, 'seal', 20],
    ['docSealSize', 17, 'seal', 18],
    ['docSealSize', 99, 'seal', 34],
    ['docSealSize', '', 'seal', 20],
  ];
  for (const [field, value, key, expected] of cases) {
    assert.equal(ap({ [field]: value })[key], expected, `${field} = ${JSON.stringify(value)}`);
  }
});

test('the derived sizes follow the logo, name and seal settings', () => {
  assert.deepEqual(ap({}), {
    logo: 22, logoW: 57.2, logoCompact: 14, logoCompactW: 33.6,
    remLogo: 18, remLogoW: 55, remLogoCompact: 10, remLogoCompactW: 48,
    name: 24, nameCompact: 15, remName: 22, remNameCompact: 13,
    seal: 20, headerBand: 28, remBand: 24,
  });
  // The largest logo hits the width caps and widens both header bands.
  const big = ap({ docLogoSize: 40, docSealSize: 34, docNameSize: 34 });
  assert.equal(big.logoW, 60);
  assert.equal(big.logoCompact, 25.5);
  assert.equal(big.logoCompactW, 36);
  assert.equal(big.remLogoCompact, 18.2);
  assert.equal(big.headerBand, 34); // the seal is the largest of 28, 31.5 and 34
  assert.equal(big.remBand, 32.2);
  assert.equal(big.remNameCompact, 18.4);
  assert.equal(ap({ docLogoSize: 40, docSealSize: 18 }).headerBand, 31.5);
});

test('the company name shrinks to one line, never grows above the setting and stops at 11 pt', () => {
  const logo = 'data:image/png;base64,iVBORw0KGgo=';
  const cases = [
    // [name, logo, setting, name size, compact size]
    ['A'.repeat(60), logo, undefined, 11, 6.9],
    ['Rossi Sagl', logo, undefined, 24, 15],
    ['', logo, 30, 30, 18.8],
    ['   ', logo, undefined, 24, 15],
    ['A'.repeat(30), logo, undefined, 14.2, 8.9], // 78 mm beside a 22 mm logo
    ['A'.repeat(30), '', undefined, 19.1, 11.9], // 105 mm without a logo
    ['A'.repeat(20), '', 34, 28.6, 17.9],
    // Characters are code points: 30 astral letters are not 60 characters.
    ['\u{1D538}'.repeat(30), logo, undefined, 14.2, 8.9],
    // A logo that the document will not print takes no room.
    ['A'.repeat(30), 'https://example.test/logo.png', undefined, 19.1, 11.9],
  ];
  for (const [name, lg, setting, size, compact] of cases) {
    const a = ap({ name, logo: lg, docNameSize: setting });
    assert.equal(a.name, size, `${name.length} characters, logo ${!!lg}`);
    assert.equal(a.nameCompact, compact);
  }
  // The reminder's sizes follow the setting, not the fitted size.
  const long = ap({ name: 'A'.repeat(60), docNameSize: 24 });
  assert.equal(long.remName, 22);
  assert.equal(long.remNameCompact, 13);
});

test('the name font is the chosen one, the italic serif for an unknown or missing key', () => {
  const cases = [
    ['serif-italic', "font-family:'Instrument Serif', Georgia, serif;font-style:italic"],
    ['serif', "font-family:'Instrument Serif', Georgia, serif;font-style:normal"],
    ['sans', 'font-family:Geist, system-ui, -apple-system, sans-serif;font-style:normal'],
    ['georgia', "font-family:Georgia, 'Times New Roman', serif;font-style:normal"],
    ['arial', 'font-family:Arial, Helvetica, sans-serif;font-style:normal'],
    ['times', "font-family:'Times New Roman', Times, serif;font-style:normal"],
    ['comic', "font-family:'Instrument Serif', Georgia, serif;font-style:italic"],
    ['constructor', "font-family:'Instrument Serif', Georgia, serif;font-style:italic"],
    [undefined, "font-family:'Instrument Serif', Georgia, serif;font-style:italic"],
  ];
  for (const [key, fragment] of cases) assert.equal(w.docNameFont({ docNameFont: key }), fragment, String(key));
  assert.equal(w.docNameFont(null), cases[0][1]);
});

test('under a window envelope the seal and the header band are capped above the window', () => {
  const cases = [
    // [profile, with seal, seal, band, cap, issuer column grows, its height]
    [{ postalLayout: 'c65-right' }, true, 20, 28, 28, true, 64],
    [{ postalLayout: 'c65-right', postalOffsetY: -5 }, true, 20, 23, 23, true, 64],
    [{ postalLayout: 'c65-right', postalOffsetY: -5, docSealSize: 30 }, true, 23, 23, 23, true, 64],
    [{ postalLayout: 'c65-right', docSealSize: 34 }, true, 28, 28, 28, true, 64],
    [{ postalLayout: 'c65-right', postalOffsetY: 3 }, true, 20, 28, 31, true, 67],
    [{ postalLayout: 'c65-left' }, true, 20, 28, 28, false, 28],
    [{ postalLayout: 'c65-left', postalOffsetY: -5, docLogoSize: 40 }, true, 20, 23, 23, false, 23],
    [{ postalLayout: 'c5-right', docSealSize: 34 }, true, 34, 34, 76, true, 112],
    [{ postalLayout: 'c65-right', docSealSize: 30 }, false, 0, 28, 28, true, 64],
    [{ postalLayout: 'none', docSealSize: 34 }, true, 34, 34, null, false, 34],
  ];
  for (const [cfg, withSeal, seal, band, cap, grows, issuerMax] of cases) {
    const fit = w._docHeaderFit(w.docAppearance(cfg), resolve(cfg), withSeal);
    assert.deepEqual(JSON.parse(JSON.stringify(fit)), { seal, headerBand: band, cap, issuerGrows: grows, issuerMax },
      JSON.stringify(cfg) + (withSeal ? '' : ' without seal'));
  }
});

// A data URL of a PNG, GIF or JPEG header of that size, or of an SVG.
function png(width, height) {
  const b = Buffer.alloc(33);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(b, 0);
  b.writeUInt32BE(13, 8);
  b.write('IHDR', 12, 'latin1');
  b.writeUInt32BE(width, 16);
  b.writeUInt32BE(height, 20);
  return 'data:image/png;base64,' + b.toString('base64');
}
function gif(width, height) {
  const b = Buffer.alloc(13);
  b.write('GIF89a', 0, 'latin1');
  b.writeUInt16LE(width, 6);
  b.writeUInt16LE(height, 8);
  return 'data:image/gif;base64,' + b.toString('base64');
}
function jpeg(width, height) {
  // SOI, an APP0 segment of 16 bytes, then SOF0 with height and width.
  const app0 = Buffer.concat([Buffer.from([0xff, 0xe0, 0x00, 0x10]), Buffer.alloc(14)]);
  const sof = Buffer.from([0xff, 0xc0, 0x00, 0x11, 0x08, height >> 8, height & 255, width >> 8, width & 255, 3]);
  return 'data:image/jpeg;base64,' + Buffer.concat([Buffer.from([0xff, 0xd8]), app0, sof, Buffer.alloc(12)]).toString('base64');
}

test('the logo keeps its aspect inside its height and width limits in every capture', () => {
  const cases = [
    // [image, height, max width, expected style]
    [png(100, 100), 22, 57.2, 'width:22mm;height:22mm'],
    [png(400, 100), 22, 57.2, 'width:57.2mm;height:14.3mm'],
    [png(50, 100), 22, 57.2, 'width:11mm;height:22mm'],
    [gif(300, 150), 22, 57.2, 'width:44mm;height:22mm'],
    [jpeg(300, 150), 14, 33.6, 'width:28mm;height:14mm'],
    [jpeg(1200, 200), 14, 33.6, 'width:33.6mm;height:5.6mm'],
    ['data:image/svg+xml;utf8,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 50"></svg>'),
      22, 57.2, 'width:57.2mm;height:14.3mm'],
    ['data:image/svg+xml;utf8,' + encodeURIComponent('<svg width="60px" height="30" xmlns="http://www.w3.org/2000/svg"></svg>'),
      22, 57.2, 'width:44mm;height:22mm'],
    // A size that cannot be read: the image keeps its own aspect within the limits.
    ['data:image/bmp;base64,Qk0=', 22, 57.2, 'width:auto;height:auto;max-width:57.2mm;max-height:22mm'],
    [png(0, 0), 22, 57.2, 'width:auto;height:auto;max-width:57.2mm;max-height:22mm'],
  ];
  const doc = new w.DOMParser();
  for (const [src, h, maxW, style] of cases) {
    const html = w._docLogoImg(src, h, maxW, 'doc-logo');
    const img = doc.parseFromString(html, 'text/html').querySelector('img');
    assert.equal(img.getAttribute('style'), style, src.slice(0, 40));
    assert.equal(img.getAttribute('src'), src);
  }
  assert.equal(w._docLogoImg('', 22, 57.2, 'doc-logo'), '');
});

test('only an image data URL is taken as the logo', () => {
  const cases = [
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['  data:image/svg+xml;utf8,%3Csvg%3E', true],
    ['https://example.test/logo.png', false],
    ['javascript:alert(1)', false],
    ['data:text/html;base64,PHNjcmlwdD4=', false],
    ['', false],
    [42, false],
  ];
  for (const [logo, kept] of cases) assert.equal(w._docLogoSrc({ logo }) !== '', kept, String(logo));
});
