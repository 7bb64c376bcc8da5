// Icons by name and the brand artwork.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';
import { LUCIDE_NAMES } from '../../scripts/page-tables.mjs';

function brand(version = '1.0.48-beta') {
  const { window } = loadScripts(['core/helpers.js', 'shell/brand.js'], {
    tables: ['primitives', 'icons'],
    before(w) {
      w.APP_VERSION = version;
      w.t = (k) => (k === 'app.subtitle' ? 'by Brumhollow' : k);
    },
  });
  return window;
}

function svgOf(window, markup) {
  const box = window.document.createElement('div');
  box.innerHTML = markup;
  return box.firstElementChild;
}

test('every icon the page names has a drawing, sized and stroked like the rest', () => {
  const window = brand();
  assert.equal(Object.keys(LUCIDE_NAMES).length, 27);
  for (const name of Object.keys(LUCIDE_NAMES)) {
    const svg = svgOf(window, window.lucide(name, 20, 'mr-1'));
    assert.ok(svg.children.length > 0, `${name} has no drawing`);
    assert.deepEqual([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')], ['20', '20', '0 0 24 24']);
    assert.deepEqual([svg.getAttribute('fill'), svg.getAttribute('stroke'), svg.getAttribute('stroke-width')], ['none', 'currentColor', '2']);
    assert.equal(svg.getAttribute('class'), 'mr-1');
    assert.match(svg.getAttribute('style'), /flex-shrink:0/);
  }
});

test('an unknown icon name draws an empty 16 px icon', () => {
  const window = brand();
  for (const name of ['nope', '__proto__', 'constructor', undefined]) {
    const svg = svgOf(window, window.lucide(name));
    assert.equal(svg.children.length, 0, String(name));
    assert.equal(svg.getAttribute('width'), '16');
    assert.equal(svg.getAttribute('height'), '16');
  }
});

test('the wordmark carries a Beta tag only on beta versions, and the maker line unless left out', () => {
  for (const [version, beta] of [['1.0.48-beta', true], ['1.0.48-BETA.2', true], ['1.0.48', false], ['2.0.0-rc1', false]]) {
    const window = brand(version);
    const mark = svgOf(window, window.tarnelWordmark(34));
    assert.equal(!!mark.querySelector('.tarnel-beta'), beta, version);
    assert.equal(mark.querySelector('.tarnel-word').getAttribute('aria-label'), 'Tarnel');
    assert.equal(mark.querySelector('.tarnel-word-logo').getAttribute('aria-hidden'), 'true');
    assert.equal(mark.querySelector('.tarnel-sub').textContent, 'by Brumhollow');
    assert.equal(mark.style.fontSize, '34px');
    assert.equal(svgOf(window, window.tarnelWordmark(72, { sub: false })).querySelector('.tarnel-sub'), null);
  }
});

test('the logos come in their two variants with a text alternative', () => {
  const window = brand();
  const navy = svgOf(window, window.tarnelLogo(48));
  const white = svgOf(window, window.tarnelLogo(48, 'white'));
  assert.equal(navy.getAttribute('alt'), 'Tarnel');
  assert.equal(navy.getAttribute('width'), '48');
  assert.notEqual(navy.getAttribute('src'), white.getAttribute('src'));
  assert.ok(decodeURIComponent(white.getAttribute('src')).includes('#ffffff'));
  const mark = svgOf(window, window.brumhollowLogo(40));
  assert.equal(mark.getAttribute('aria-label'), 'Brumhollow');
  assert.equal(mark.querySelector('rect').getAttribute('fill'), '#0A0A0B');
  assert.equal(mark.querySelector('rect').getAttribute('rx'), '10');
  assert.equal(svgOf(window, window.brumhollowLogo(40, 'white')).querySelector('rect').getAttribute('fill'), '#F5F5F5');
});
