// Shared helpers for the page's tests: where the built page lives, and a
// jsdom window holding the page skeleton with the classic main script run
// in it, as the browser would run it.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { join, resolve } from 'node:path';
import { JSDOM, VirtualConsole } from 'jsdom';
import { ROOT, assembleMainScript } from '../../scripts/build-page.mjs';
import { i18nTablesSource, lucideIconsSource, zipChSource, primitivesSource } from '../../scripts/page-tables.mjs';

export { ROOT };

// The built page of the test build (the README's test command builds it).
export const PAGE_DIR = resolve(process.env.TARNEL_PAGE_DIR || join(ROOT, 'build/test/page'));

export function builtAsset(key) {
  return readFileSync(join(PAGE_DIR, key.replace(/^\//, '')));
}

// The body skeleton of src/index.html without its scripts.
function skeleton() {
  const html = readFileSync(join(ROOT, 'src/index.html'), 'utf8');
  const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));
  return body.replace(/<!-- @[a-z-]+ -->/g, '');
}

// Runs some source files of the page (paths relative to src/, in order) as
// global code in a fresh jsdom window, for tests of one part of the main
// script. Same options and result as loadMainScript.
//   tables: names of generated tables to run first ('i18n' for I18N,
//   'icons' for LUCIDE_ICONS, 'zip' for ZIP_CH, 'primitives' for the shared
//   primitives of src/primitives.js).
export function loadScripts(files, options = {}) {
  const tables = { i18n: i18nTablesSource, icons: lucideIconsSource, zip: zipChSource, primitives: primitivesSource };
  const code = ["'use strict';",
    ...(options.tables || []).map((name) => tables[name]()),
    ...files.map((f) => readFileSync(join(ROOT, 'src', f), 'utf8'))].join('\n');
  return loadCode(code, options);
}

// Loads the main script into a fresh jsdom window.
//   before(window): runs first, e.g. to inject a fake host bridge.
// Returns { window, logs } with the console output collected.
export function loadMainScript(options = {}) {
  return loadCode(assembleMainScript(), options);
}

function loadCode(code, { before, url = 'https://localhost/index.html' } = {}) {
  const logs = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error']) {
    virtualConsole.on(level, (...args) => logs.push({ level, args }));
  }
  virtualConsole.on('jsdomError', (e) => logs.push({ level: 'jsdomError', args: [e] }));
  const dom = new JSDOM(`<!DOCTYPE html><html lang="it"><head></head><body>${skeleton()}</body></html>`, {
    url,
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;
  if (before) before(window);
  // As global code, like a <script> element: its top-level declarations land
  // on the global scope (a strict eval would keep them to itself). Top-level
  // `const` and `let` are global bindings but not window properties; read
  // them with window.eval('NAME').
  new vm.Script(code, { filename: 'main-script.js' }).runInContext(dom.getInternalVMContext());
  return { window, logs, dom };
}

// Loads the main script and waits until init() has loaded the vault and
// drawn the first screen.
//   vault: a vault record put into the local-storage mirror first.
//   lang: the stored interface language.
export async function loadStartedPage({ vault, lang, before, ...options } = {}) {
  const loaded = loadMainScript({
    ...options,
    before(w) {
      if (vault !== undefined) w.localStorage.setItem('tarnel-v2', JSON.stringify(vault));
      if (lang) w.localStorage.setItem('tarnel-v2:lang', lang);
      if (before) before(w);
    },
  });
  const { window } = loaded;
  for (let i = 0; i < 200 && !window.eval('_startLoaded'); i++) await new Promise((r) => setTimeout(r, 10));
  if (!window.eval('_startLoaded')) throw new Error('the page did not start: ' + window.document.getElementById('app').textContent);
  return loaded;
}

// A small company profile for screens that need one.
export const SAMPLE_CONFIG = Object.freeze({
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
});
