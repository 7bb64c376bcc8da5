// The names the main script publishes on the page's global scope: the
// handlers that markup calls by name, read from the markup itself (src/
// index.html and the markup the modules write), and the names that callers
// outside the main script reach on the window (PAGE_GLOBALS). Every other
// export stays inside the bundle.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';

// The globals named for callers outside the main script and its markup:
// name -> who calls it.
export const PAGE_GLOBALS = {
  state: 'the bootstrap module (the updater\'s notice) and the module files, as window.state: the live state',
  cryptoMod: 'the module files, as window.cryptoMod: the vault\'s encryption',
  vaultStorage: 'the module files, as window.vaultStorage: the vault\'s storage',
  render: 'the bootstrap module (after the update check and the first paint) and the catalogue\'s page-wide script',
  t: 'the bootstrap module (the updater\'s texts) and the host (the texts of a download\'s dialog)',
  toast: 'the bootstrap module (the updater\'s notices)',
  featureApi: 'the bootstrap module (the disk backup\'s payload)',
  mergeTarnelModuleI18n: 'the bootstrap module, once the catalogue module has loaded',
  _startFirstPaint: 'the bootstrap module: the first paint of the start',
  _startScreenDrawn: 'the bootstrap module: whether the start screen is up',
  openExternal: 'the page\'s interface for the scripts it hosts: a link opened with the system\'s handler',
  retrySave: 'the save-failure banner',
  reloadDataInPlace: 'the save-failure banner',
  mergeI18nDict: 'the page\'s interface for the scripts it hosts: a string bundle merged into the page\'s',
  i18nLangCodes: 'the page\'s interface for the scripts it hosts: the interface languages',
  validateQRBillPayload: 'the page\'s interface for the scripts it hosts: the QR-bill check, at once',
  validateQRBillPayloadAsync: 'the page\'s interface for the scripts it hosts: the QR-bill check, once the validator is there',
  printInvoice: 'the detail screen\'s print button; the page\'s interface for the scripts it hosts',
  printReminder: 'the reminder screen\'s print button; the page\'s interface for the scripts it hosts',
  APP_VERSION: 'the page\'s interface for the scripts it hosts: the version the page was built as',
};

// Names a handler may call that the browser itself gives the page.
const BROWSER_NAMES = new Set([
  'alert', 'confirm', 'prompt', 'print', 'open', 'close', 'focus', 'blur', 'scrollTo', 'scrollBy', 'getComputedStyle',
  'requestAnimationFrame', 'cancelAnimationFrame', 'getSelection', 'matchMedia', 'event', 'window', 'document', 'location',
  'navigator', 'history', 'Tarnel', 'DeviceIdentity',
]);

const KEYWORDS = new Set([
  'if', 'else', 'for', 'while', 'do', 'switch', 'case', 'catch', 'try', 'finally', 'function', 'return', 'typeof', 'new',
  'await', 'async', 'void', 'delete', 'in', 'of', 'instanceof', 'this', 'true', 'false', 'null', 'undefined', 'let', 'const',
  'var', 'break', 'continue', 'throw', 'yield', 'super', 'class', 'import', 'export', 'default', 'with', 'NaN', 'Infinity',
]);

// One `${...}` of a template literal, with braces nested two deep.
const INTERPOLATION = /\$\{(?:[^{}]|\{(?:[^{}]|\{[^{}]*\})*\})*\}/g;
const VALUE_DQ = /\bon[a-z]+="((?:[^"$\n]|\$(?!\{)|\$\{(?:[^{}]|\{(?:[^{}]|\{[^{}]*\})*\})*\})*)(?:"|$)/gm;
const VALUE_SQ = /\bon[a-z]+='((?:[^'$\n\\]|\\.|\$(?!\{)|\$\{(?:[^{}]|\{(?:[^{}]|\{[^{}]*\})*\})*\})*)(?:'|$)/gm;

// The names a piece of handler code reads from the global scope: `called`,
// the names it calls (`foo(` not after a dot), and `read`, every other free
// name it uses.
export function handlerNames(code) {
  const bare = code
    .replace(INTERPOLATION, '0')
    .replace(/\\(['"])/g, '$1')
    .replace(/'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"|`(?:[^`\\]|\\.)*`/g, "''");
  const called = new Set();
  const read = new Set();
  const params = new Set();
  for (const m of bare.matchAll(/\(([^()]*)\)\s*=>|([A-Za-z_$][\w$]*)\s*=>/g)) {
    for (const p of (m[1] ?? m[2]).split(',')) if (p.trim()) params.add(p.trim().replace(/\s*=[^]*$/, ''));
  }
  for (const m of bare.matchAll(/(?<![\w$.]|\.\s+)([A-Za-z_$][\w$]*)(\s*\()?/g)) {
    const [, name, call] = m;
    if (KEYWORDS.has(name)) continue;
    // An object literal's key or an arrow function's parameter is no global.
    const after = bare.slice(m.index + m[0].length);
    if (!call && (/^\s*:(?!:)/.test(after) && /[{,]\s*$/.test(bare.slice(0, m.index)))) continue;
    if (!call && params.has(name)) continue;
    (call ? called : read).add(name);
  }
  for (const n of called) read.delete(n);
  return { called: [...called], read: [...read] };
}

// The handler code of a source text: the value of every on<event>="..."
// attribute, as markup in index.html or in a module's strings.
export function markupHandlers(text) {
  const out = [];
  for (const re of [VALUE_DQ, VALUE_SQ]) for (const m of text.matchAll(re)) out.push(m[1]);
  return out;
}

// Strings of a module that hold a whole call and are handed to markup by
// a helper that writes the attribute (`_helpButton(label, 'startTutorial()')`,
// `onDate: "updateDraftDate(v)"`): their called names are published too
// when a module exports them. (They are not checked: a string of that shape
// need not be markup at all.)
export function handlerStrings(text) {
  const out = [];
  const literal = /'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`/g;
  for (const m of text.matchAll(literal)) {
    const raw = m[1] ?? m[2] ?? m[3];
    // A template's interpolations may hold strings of their own.
    if (m[3] !== undefined) for (const i of raw.match(INTERPOLATION) || []) out.push(...handlerStrings(i.slice(2, -1)));
    const body = raw.replace(INTERPOLATION, '0');
    if (/^\s*[A-Za-z_$][\w$]*\s*\([^]*\)\s*;?\s*$/.test(body) && !/[<\n]/.test(body)) out.push(body);
  }
  return out;
}

// The source files that may hold markup: every .js and .html file below
// src/ but the string tables and the verifier (a page with scripts of its
// own): path below src/ -> text.
export function markupSources(src) {
  const files = new Map();
  const walk = (dir) => {
    for (const d of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, d.name);
      if (d.isDirectory()) {
        if (d.name !== 'i18n') walk(path);
      } else if (/\.(js|html)$/.test(d.name) && d.name !== 'verifier.html') {
        files.set(relative(src, path), readFileSync(path, 'utf8'));
      }
    }
  };
  walk(src);
  return files;
}

// What the markup asks of the global scope: { called, read, passed }, each
// a Map of name -> the files (paths below src/) that name it; `passed` the
// names called by the handler strings of the modules.
export function markupNames(sources) {
  const called = new Map();
  const read = new Map();
  const passed = new Map();
  const note = (map, name, file) => {
    if (!map.has(name)) map.set(name, new Set());
    map.get(name).add(file);
  };
  for (const [file, text] of sources) {
    for (const code of markupHandlers(text)) {
      const names = handlerNames(code);
      for (const n of names.called) note(called, n, file);
      for (const n of names.read) note(read, n, file);
    }
    if (file.endsWith('.js')) for (const code of handlerStrings(text)) for (const n of handlerNames(code).called) note(passed, n, file);
  }
  return { called, read, passed };
}

// The names to publish: of the exports (name -> the modules exporting it),
// those that the markup calls or reads, that the modules hand to markup, or
// that PAGE_GLOBALS (or `globals`) names.
export function publishedNames(exports, markup, globals = PAGE_GLOBALS) {
  const wanted = new Set([...markup.called.keys(), ...markup.read.keys(), ...markup.passed.keys(), ...Object.keys(globals)]);
  return new Set([...exports.keys()].filter((n) => wanted.has(n)));
}

const isBuiltIn = (name) => BROWSER_NAMES.has(name) || name in globalThis;

// What is wrong with the names the page publishes: each name the markup
// calls that no module exports (a handler that would do nothing), each
// global of `globals` that no module exports, and each published name that
// two modules export (one would silently take the other's place).
//   exports: name -> [modules exporting it]; markup: as markupNames gives.
export function nameProblems(exports, markup, { globals = PAGE_GLOBALS, published = publishedNames(exports, markup, globals) } = {}) {
  const problems = [];
  for (const [name, files] of [...markup.called].sort(([a], [b]) => (a < b ? -1 : 1))) {
    if (exports.has(name) || isBuiltIn(name)) continue;
    problems.push(`the markup of ${[...files].sort().map((f) => `src/${f}`).join(', ')} calls ${name}(), which no module publishes`);
  }
  for (const name of Object.keys(globals).sort()) {
    if (!exports.has(name)) problems.push(`the page global ${name} is exported by no module`);
  }
  for (const name of [...published].sort()) {
    const from = exports.get(name) || [];
    if (from.length > 1) problems.push(`${name} is published by ${from.map((m) => (m.startsWith('generated:') ? m : `src/${m}`)).join(' and ')}`);
  }
  return problems;
}
