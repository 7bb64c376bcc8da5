// The main page as the build assembles it, and the main script in jsdom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { JSDOM } from 'jsdom';
import { assembleIndexHtml, packageVersion } from '../../scripts/build-page.mjs';
import { ROOT, loadMainScript } from '../helpers/page.mjs';

test('the head loads the stylesheets and scripts in their order', () => {
  const { document } = new JSDOM(assembleIndexHtml('9.9.9-test')).window;
  assert.equal(document.documentElement.lang, 'it');
  assert.equal(document.title, 'Tarnel — by Brumhollow');
  assert.equal(document.querySelector('meta[name=description]').content,
    'Tarnel — Swiss QR-Bill invoicing software by Brumhollow');
  assert.equal(document.querySelector('meta[name=author]').content, 'Brumhollow');
  assert.match(document.querySelector('link[rel=icon]').href, /^data:image\/png;base64,/);
  const head = [...document.head.children]
    .filter((el) => el.tagName === 'SCRIPT' || (el.tagName === 'LINK' && el.rel === 'stylesheet') || el.tagName === 'STYLE')
    .map((el) => el.tagName === 'STYLE' ? 'style' : el.getAttribute('src') || el.getAttribute('href') || el.type || 'inline');
  assert.deepEqual(head, [
    'tailwind.css', 'vendor/qrcode.js', 'inline', 'device-identity.js', 'postal-layout.js',
    'module', 'vendor/fonts.css', 'style',
  ]);
});

test('the typefaces fetched ahead are faces of the page\'s font sheet, fetched as the sheet fetches them', () => {
  const { document } = new JSDOM(assembleIndexHtml('9.9.9-test')).window;
  const sheet = readFileSync(join(ROOT, 'src/fonts.css'), 'utf8');
  const ahead = [...document.head.querySelectorAll('link[rel=preload]')];
  assert.ok(ahead.length > 0);
  for (const link of ahead) {
    const href = link.getAttribute('href');
    assert.equal(link.getAttribute('as'), 'font', href);
    // A font is fetched in CORS mode: a preload without it would be fetched twice.
    assert.equal(link.getAttribute('crossorigin'), '', href);
    assert.match(href, /^vendor\/fonts\/[a-z0-9-]+\.woff2$/);
    assert.ok(sheet.includes(`url('${href.slice('vendor/'.length)}')`), `${href} is no face of src/fonts.css`);
  }
  // Before the first stylesheet, so that the fetches start at once.
  assert.ok(ahead.every((link) => link.compareDocumentPosition(document.querySelector('link[rel=stylesheet]')) === 4));
});

test('the PDF library is loaded in a print-preview window alone', () => {
  const page = new JSDOM(assembleIndexHtml('9.9.9-test')).window.document;
  const loader = [...page.head.querySelectorAll('script:not([src])')].find((s) => !s.type).textContent;
  for (const [hash, loaded] of [['', false], ['#invoices', false], ['#print-preview/invoice/inv1', true], ['#print-preview/batch', true]]) {
    const { window } = new JSDOM('<head></head>', { url: `https://tarnel.test/index.html${hash}`, runScripts: 'outside-only' });
    window.eval(loader);
    const lib = window.document.querySelector('script[src="vendor/html2pdf.js"]');
    assert.equal(Boolean(lib), loaded, hash);
    // In a print window it runs in order with the scripts around it.
    if (lib) assert.equal(lib.async, false);
    window.close();
  }
});

test('the body holds the splash, the toast and the modal root, then the main script', () => {
  const { document } = new JSDOM(assembleIndexHtml('9.9.9-test')).window;
  const ids = [...document.body.children].map((el) => el.id || el.tagName);
  assert.deepEqual(ids, ['app', 'toast', 'modal-root', 'SCRIPT']);
  assert.equal(document.querySelector('#app .tn-splash-name').textContent, 'Tarnel');
  assert.equal(document.querySelector('#app .tn-splash-by').textContent, 'BY BRUMHOLLOW');
  const main = document.body.querySelector('script');
  assert.ok(main.textContent.trimStart().startsWith("'use strict';"));
  assert.match(main.textContent, /APP_VERSION = (['"])9\.9\.9-test\1;/);
});

test('APP_VERSION is the one version of the package', () => {
  const { window } = loadMainScript();
  assert.equal(window.APP_VERSION, packageVersion());
  assert.equal(packageVersion(), '1.0.48-beta');
});

test('the error nets log what escapes and keep the page going', async () => {
  const { window, logs } = loadMainScript();
  window.dispatchEvent(new window.ErrorEvent('error', { error: new Error('boom'), message: 'boom' }));
  const rejection = new window.Event('unhandledrejection');
  rejection.reason = 'nope';
  window.dispatchEvent(rejection);
  const errors = logs.filter((l) => l.level === 'error').map((l) => l.args);
  assert.equal(errors[0][0], '[uncaught error]');
  assert.equal(errors[0][1].message, 'boom');
  assert.deepEqual(errors[1], ['[unhandled rejection]', 'nope']);
  assert.equal(window.document.querySelector('#app .tn-splash-name').textContent, 'Tarnel');
});
