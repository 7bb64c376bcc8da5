// Shared helpers for the page's tests: where the built page lives, and a
// jsdom window holding the page skeleton with the classic main script run
// in it, as the browser would run it.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { join, resolve } from 'node:path';
import { JSDOM, VirtualConsole } from 'jsdom';
import { CLASSIC_SCRIPTS, ROOT, assembleMainScript, engineSource } from '../../scripts/build-page.mjs';
import { bundleMainScriptSync, standInModule } from '../../scripts/page-bundle.mjs';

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

// The generated tables by the names tests give them.
const GENERATED = { 'i18n/tables': 'generated:i18n-tables', 'shell/icons': 'generated:icons', 'shell/zip-ch': 'generated:zip-ch' };
const moduleOf = (name) => GENERATED[name] || name;

// Runs some modules of the main script (paths below src/: 'core/helpers.js';
// 'i18n/tables' for the string tables) with everything they import, bundled as the page bundles them,
// in a fresh jsdom window, for tests of one part of the main script; the
// window returned reaches their exports (testView). The page's head scripts, by the
// names they are served under ('postal-layout.js'), may be named too; they
// run first, as in the page.
// Same options and result as loadMainScript, and
//   without: modules to leave out, with what only they would bring in, for
//   a test that puts its own stand-ins for them on the window in before():
//   the page's calls of their functions reach the window's function of the
//   same name.
export function loadScripts(files, { without = [], ...options } = {}) {
  if ('tables' in options) {
    throw new Error("loadScripts: name generated tables as entries ('i18n/tables', 'shell/icons', 'shell/zip-ch'), or let them come as imports");
  }
  const head = files.filter((f) => CLASSIC_SCRIPTS.includes(f.replace(/\.js$/, '')));
  const modules = files.filter((f) => !head.includes(f)).map(moduleOf);
  for (const name of without) {
    if (modules.includes(moduleOf(name))) throw new Error(`${name} is both asked for and left out`);
  }
  const stubs = new Map(without.map((name) => [moduleOf(name), standInModule(moduleOf(name))]));
  const code = ["'use strict';",
    ...head.map((f) => readFileSync(join(ROOT, 'src', engineSource(f.replace(/\.js$/, ''))), 'utf8')),
    bundleMainScriptSync({ modules, stubs, hookStandIns: SHELL_HOOKS, testModules: true })].join('\n');
  return loadCode(code, options);
}

// The shell hands the core its translation, toast and render when it loads.
// Where a test leaves a shell file out, the core reaches whatever the test
// puts on the window under that name instead (before or after the load).
const SHELL_HOOKS = {
  'shell/i18n.js': { t: 't' },
  'shell/modals.js': { toast: 'toast', confirm: 'confirmDialog' },
  'shell/render.js': { render: 'render' },
};

// Loads the main script into a fresh jsdom window.
//   before(window): runs first, e.g. to inject a fake host bridge.
// Returns { window, logs } with the console output collected.
//   testModules: false for the main script as users get it, without the
//   tests' registry.
export function loadMainScript({ testModules = true, ...options } = {}) {
  return loadCode(assembleMainScript(undefined, { testModules }), options);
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
  return { window: testView(window), logs, dom };
}

// The window as a test sees it: the page's global scope, and the exports of
// the main script's modules that the page keeps to itself, from the
// registry of a page built for the tests. Reading a name reads the
// module's binding; assigning a function or a `let` assigns the binding,
// so that the page calls what the test put there. `eval` runs its code with
// those names in scope too.
export function testView(window) {
  const modules = () => window.__TARNEL_TEST_MODULES__ || null;
  const inModules = (key) => typeof key === 'string' && modules() !== null && key in modules();
  // Strict code cannot stand in a `with`: it runs in a function inside one.
  const evalIn = (code) => window.eval(/^\s*['"]use strict['"]/.test(code)
    ? `with (globalThis.__TARNEL_TEST_MODULES__ || {}) (function () { return eval(arguments[0]); })(${JSON.stringify(code)})`
    : `with (globalThis.__TARNEL_TEST_MODULES__ || {}) {\n${code}\n}`);
  return new Proxy(window, {
    get(target, key) {
      if (key === 'eval') return evalIn;
      if (inModules(key)) return modules()[key];
      return Reflect.get(target, key, target);
    },
    set(target, key, value) {
      if (inModules(key)) return Reflect.set(modules(), key, value);
      return Reflect.set(target, key, value, target);
    },
    has(target, key) {
      return inModules(key) || Reflect.has(target, key);
    },
  });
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

// A small company profile for screens that need one (past the welcome
// choice of the guided tour, which would cover the screen).
export const SAMPLE_CONFIG = Object.freeze({
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  tutorialDismissed: true,
});

// Registers a stand-in for a feature of the page: `api` holds the functions
// a test needs; every other name the page expects of the feature answers
// undefined. Other fields (views, nav, transient, ...) as for registerFeature.
// A feature the page already has gives way to the stand-in.
export function stubFeature(window, id, { api = {}, ...fields } = {}) {
  dropFeature(window, id);
  const expected = window.eval('FEATURE_APIS')[id] || [];
  const full = {};
  for (const name of expected) full[name] = () => undefined;
  window.registerFeature({ id, ...fields, api: Object.assign(full, api) });
}

// Takes a feature out of the page, for a test of the page without it.
export function dropFeature(window, id) {
  const list = window.eval('_FEATURES');
  const at = list.findIndex((f) => f.id === id);
  if (at >= 0) list.splice(at, 1);
}
