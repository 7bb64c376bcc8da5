#!/usr/bin/env node
// Builds the page that the host embeds: index.html with its inlined main
// script, bootstrap module and stylesheet, the module files, the generated
// Tailwind stylesheet and the vendored libraries and fonts. Writes
// assets.manifest (key, file, SHA-256) for the host's asset generator.
//
//   node scripts/build-page.mjs --out DIR [--version V]
//
// Files are rewritten only when their content changes, so an unchanged page
// does not make the host rebuild.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { GENERATED_CHUNKS, MODULE_TABLES } from './page-tables.mjs';
import { PAGE_FILES } from './page-files.mjs';
import { crossUses, scanScript } from './top-level-names.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SRC = join(ROOT, 'src');
const NODE_MODULES = join(ROOT, 'node_modules');

// Folders of the main script: each .js file in them, and src/index.js, has
// its line in scripts/page-files.mjs, which gives the order of the script
// (today: these folders in this order, files in name order inside a folder,
// generated chunks at its head, src/index.js last).
export const MAIN_SCRIPT_FOLDERS = [
  'core', 'i18n', 'shell',
  'qrbill', 'invoices', 'documents', 'clients', 'services', 'profile', 'protection', 'reminders', 'seal', 'onboarding',
  'books', 'bank', 'patriziato', 'backup', 'migration', 'updater',
];

// ES modules (imported by the bootstrap module or by each other) and the
// classic head scripts, each served as /<name>.js.
export const MODULES = [
  'services', 'services-workbook', 'services-strings', 'services-screens', 'services-import', 'banks-ch', 'camt053', 'updater', 'qrbill-validator', 'backup', 'accounting',
  'banana', 'bexio', 'mca2', 'mca2-piano', 'sync', 'sync-engine', 'merge', 'primitives',
];
export const CLASSIC_SCRIPTS = ['device-identity', 'postal-layout'];

const VENDOR_FILES = [
  ['/vendor/qrcode.js', 'qrcode-generator/dist/qrcode.js'],
  ['/vendor/html2pdf.js', 'html2pdf.js/dist/html2pdf.bundle.min.js'],
  ['/vendor/fonts/geist-sans-300.woff2', '@fontsource/geist-sans/files/geist-sans-latin-300-normal.woff2'],
  ['/vendor/fonts/geist-sans-400.woff2', '@fontsource/geist-sans/files/geist-sans-latin-400-normal.woff2'],
  ['/vendor/fonts/geist-sans-500.woff2', '@fontsource/geist-sans/files/geist-sans-latin-500-normal.woff2'],
  ['/vendor/fonts/geist-sans-600.woff2', '@fontsource/geist-sans/files/geist-sans-latin-600-normal.woff2'],
  ['/vendor/fonts/geist-sans-700.woff2', '@fontsource/geist-sans/files/geist-sans-latin-700-normal.woff2'],
  ['/vendor/fonts/geist-mono-400.woff2', '@fontsource/geist-mono/files/geist-mono-latin-400-normal.woff2'],
  ['/vendor/fonts/geist-mono-500.woff2', '@fontsource/geist-mono/files/geist-mono-latin-500-normal.woff2'],
  ['/vendor/fonts/instrument-serif-400.woff2', '@fontsource/instrument-serif/files/instrument-serif-latin-400-normal.woff2'],
  ['/vendor/fonts/instrument-serif-400i.woff2', '@fontsource/instrument-serif/files/instrument-serif-latin-400-italic.woff2'],
];

export function packageVersion() {
  return JSON.parse(readFileSync(join(ROOT, 'package.json'), 'utf8')).version;
}

function listJs(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
}

const isFile = (name) => name.endsWith('.js');
const folderOf = (name) => (name.includes('/') ? name.slice(0, name.indexOf('/')) : '');

// The entries of the main script in concatenation order, after checking the
// table against the tree: every .js file of a main-script folder and every
// generated chunk has its line, and every entry and dependency named there
// exists. The error says which lines to add or remove.
export function mainScriptEntries({ table = PAGE_FILES, src = SRC, chunks = GENERATED_CHUNKS } = {}) {
  const names = Object.keys(table);
  const problems = [];
  for (const name of names) {
    if (isFile(name)) {
      if (name !== 'index.js' && !MAIN_SCRIPT_FOLDERS.includes(folderOf(name))) {
        problems.push(`its line '${name}' names no file of the main script (${folderOf(name) || 'src'}/ is no main-script folder): remove the line`);
      } else if (!existsSync(join(src, name))) {
        problems.push(`its line '${name}' names src/${name}, which does not exist: remove the line`);
      }
    } else if (!Object.hasOwn(chunks, name)) {
      problems.push(`its line '${name}' names no generated chunk of scripts/page-tables.mjs: remove the line`);
    }
    if (!Array.isArray(table[name])) problems.push(`the line '${name}' has no list of dependencies`);
  }
  for (const [name, source] of Object.entries(chunks)) {
    if (typeof source !== 'function' || !MAIN_SCRIPT_FOLDERS.includes(folderOf(name))) {
      problems.push(`GENERATED_CHUNKS['${name}'] of scripts/page-tables.mjs must be the function that makes the chunk, `
        + 'under the name of the chunk (<main-script folder>/<name>)');
    }
  }
  const onDisk = [...MAIN_SCRIPT_FOLDERS.flatMap((f) => listJs(join(src, f)).map((n) => `${f}/${n}`)), 'index.js'];
  const entries = [...Object.keys(chunks), ...onDisk];
  for (const name of names) {
    for (const dep of Array.isArray(table[name]) ? table[name] : []) {
      if (!entries.includes(dep)) {
        problems.push(`the line '${name}' names the dependency '${dep}', which is neither a file of the main script nor a generated chunk`);
      }
    }
  }
  const missing = entries.filter((name) => !Object.hasOwn(table, name) && (isFile(name) || typeof chunks[name] === 'function'));
  if (missing.length) {
    const present = entries.filter((n) => Object.hasOwn(table, n));
    const order = naturalOrder(present, missing, Object.keys(chunks));
    const deps = suggestedDependencies(order, missing, { src, chunks });
    for (const name of missing) {
      const before = order[order.indexOf(name) - 1];
      const where = before ? `after the line '${before}'` : 'at the top of the table';
      const what = isFile(name) ? `src/${name}` : `the generated chunk ${name}`;
      problems.push(`it has no line for ${what}: add\n    '${name}': [${deps.get(name).map((d) => `'${d}'`).join(', ')}],\n  ${where}`);
    }
  }
  if (problems.length) throw new Error(`scripts/page-files.mjs does not match the tree:\n${problems.map((p) => `- ${p}`).join('\n')}`);
  return names;
}

// Where missing lines go: the order of the build before the table, over
// the table's entries and the missing ones (main-script folders in order,
// in each its generated chunks, then its files by name; src/index.js last).
function naturalOrder(present, missing, chunkNames) {
  const all = [...present, ...missing];
  const order = [];
  for (const folder of MAIN_SCRIPT_FOLDERS) {
    const inFolder = all.filter((n) => folderOf(n) === folder);
    order.push(...chunkNames.filter((n) => inFolder.includes(n)), ...inFolder.filter(isFile).sort());
  }
  if (all.includes('index.js')) order.push('index.js');
  return order;
}

// For missing lines: the entries (of all, in that order) whose top-level
// names a missing entry uses. Text the scanner cannot read counts as empty.
function suggestedDependencies(all, missing, { src, chunks }) {
  const text = (name) => {
    try {
      const t = isFile(name) ? readFileSync(join(src, name), 'utf8') : chunks[name]();
      scanScript(t);
      return t;
    } catch (_) {
      return '';
    }
  };
  const { uses } = crossUses(new Map(all.map((name) => [name, text(name)])));
  return new Map(missing.map((name) => [name, all.filter((n) => uses.get(name).has(n))]));
}

// The text of one entry of the main script as the page has it.
export function mainScriptEntrySource(name, version = packageVersion()) {
  if (!isFile(name)) return GENERATED_CHUNKS[name]();
  return readFileSync(join(SRC, name), 'utf8').replaceAll('@APP_VERSION@', version);
}

// The source files of the main script, in concatenation order.
export function mainScriptFiles() {
  return mainScriptEntries().filter(isFile).map((name) => join(SRC, name));
}

// The classic main script: one strict-mode script over the entries of the
// table, source files and generated chunks.
export function assembleMainScript(version = packageVersion()) {
  const parts = ["'use strict';"];
  for (const name of mainScriptEntries()) {
    parts.push(`// ---- ${isFile(name) ? name : `${name} (generated)`}\n${mainScriptEntrySource(name, version)}`);
  }
  return parts.join('\n');
}

// A module file as the page serves it: src/<name>.js (or the given text of
// it) with each generated table in place of its marker comment, which must
// occur exactly once.
export function assembleModule(name, text = readFileSync(join(SRC, `${name}.js`), 'utf8')) {
  for (const [marker, source] of MODULE_TABLES[name] || []) {
    if (text.split(marker).length !== 2) throw new Error(`src/${name}.js must hold the marker ${marker} exactly once`);
    text = text.replace(marker, () => source());
  }
  return text;
}

function inlineSafe(text, what) {
  if (/<\/script/i.test(text)) throw new Error(`${what} contains "</script", which would end the inline script early`);
  return text;
}

// The page's own stylesheet: src/index.css, then the shell's stylesheets in
// name order.
export function assembleStylesheet() {
  const parts = [readFileSync(join(SRC, 'index.css'), 'utf8')];
  const shell = join(SRC, 'shell');
  if (existsSync(shell)) {
    for (const f of readdirSync(shell).filter((n) => n.endsWith('.css')).sort()) {
      parts.push(`/* ---- shell/${f} */\n${readFileSync(join(shell, f), 'utf8')}`);
    }
  }
  return parts.join('\n');
}

export function assembleIndexHtml(version = packageVersion()) {
  const template = readFileSync(join(SRC, 'index.html'), 'utf8');
  const icon = 'data:image/png;base64,' + readFileSync(join(SRC, 'icon-32.png')).toString('base64');
  const bootstrap = inlineSafe(readFileSync(join(SRC, 'bootstrap.js'), 'utf8'), 'bootstrap.js');
  const style = assembleStylesheet();
  const main = inlineSafe(assembleMainScript(version), 'the main script');
  const slots = {
    '<!-- @icon -->': icon,
    '<!-- @bootstrap -->': `<script type="module">\n${bootstrap}</script>`,
    '<!-- @style -->': `<style>\n${style}</style>`,
    '<!-- @main-script -->': `<script>\n${main}\n</script>`,
  };
  let html = template;
  for (const [slot, value] of Object.entries(slots)) {
    if (!html.includes(slot)) throw new Error(`src/index.html lacks the slot ${slot}`);
    html = html.replace(slot, () => value);
  }
  return html;
}

function buildTailwind() {
  const work = mkdtempSync(join(tmpdir(), 'tarnel-tw-'));
  try {
    const out = join(work, 'tailwind.css');
    execFileSync(process.execPath, [
      join(NODE_MODULES, 'tailwindcss/lib/cli.js'),
      '-c', join(ROOT, 'tailwind.config.cjs'),
      '-i', join(SRC, 'tailwind.input.css'),
      '-o', out, '--minify',
    ], { cwd: ROOT, stdio: ['ignore', 'ignore', 'pipe'] });
    return readFileSync(out);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

function writeIfChanged(file, data) {
  const buf = Buffer.isBuffer(data) ? data : Buffer.from(data, 'utf8');
  if (existsSync(file) && readFileSync(file).equals(buf)) return;
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, buf);
}

// The stand-alone verifier page with its typefaces and logo inside it, so
// that it loads nothing from anywhere.
const VERIFIER_FONTS = [
  ['Geist', 400, 'normal', '@fontsource/geist-sans/files/geist-sans-latin-400-normal.woff2'],
  ['Geist', 600, 'normal', '@fontsource/geist-sans/files/geist-sans-latin-600-normal.woff2'],
  ['Geist Mono', 400, 'normal', '@fontsource/geist-mono/files/geist-mono-latin-400-normal.woff2'],
  ['Instrument Serif', 400, 'normal', '@fontsource/instrument-serif/files/instrument-serif-latin-400-normal.woff2'],
];

export function assembleVerifierHtml() {
  const faces = VERIFIER_FONTS.map(([family, weight, style, file]) => `@font-face { font-family: '${family}'; font-weight: ${weight}; `
    + `font-style: ${style}; font-display: swap; src: url(data:font/woff2;base64,${readFileSync(join(NODE_MODULES, file)).toString('base64')}) format('woff2'); }`);
  const logo = 'data:image/png;base64,' + readFileSync(join(SRC, 'icon-32.png')).toString('base64');
  return readFileSync(join(SRC, 'verifier.html'), 'utf8')
    .replace('/* @verifier-fonts */', () => faces.join('\n'))
    .replaceAll('@verifier-logo', () => logo);
}

// Every asset of the page as [key, content].
export function pageAssets(version = packageVersion()) {
  const assets = [
    ['/index.html', assembleIndexHtml(version)],
    ['/verifier.html', assembleVerifierHtml()],
    ['/tailwind.css', buildTailwind()],
    ['/tailwind.input.css', readFileSync(join(SRC, 'tailwind.input.css'))],
    ['/vendor/fonts.css', readFileSync(join(SRC, 'fonts.css'))],
  ];
  for (const [key, file] of VENDOR_FILES) assets.push([key, readFileSync(join(NODE_MODULES, file))]);
  for (const name of [...CLASSIC_SCRIPTS, ...MODULES]) {
    assets.push([`/${name}.js`, MODULE_TABLES[name] ? assembleModule(name) : readFileSync(join(SRC, `${name}.js`))]);
  }
  return assets;
}

function main(argv) {
  const opts = { out: null, version: packageVersion() };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out') opts.out = resolve(argv[++i]);
    else if (argv[i] === '--version') opts.version = argv[++i];
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!opts.out) throw new Error('usage: build-page.mjs --out DIR [--version V]');
  const lines = [];
  for (const [key, content] of pageAssets(opts.version)) {
    const file = join(opts.out, key.slice(1));
    writeIfChanged(file, content);
    const sha = createHash('sha256').update(content).digest('hex');
    lines.push(`${key}\t${file}\t${sha}`);
  }
  writeIfChanged(join(opts.out, 'assets.manifest'), lines.join('\n') + '\n');
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    console.error(`build-page: ${e.message}`);
    process.exit(1);
  }
}
