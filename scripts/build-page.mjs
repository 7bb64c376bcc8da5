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
import { MODULE_TABLES } from './page-tables.mjs';
import { ROOT, bundleMainScriptSync, packageVersion } from './page-bundle.mjs';
import { buildSync } from 'esbuild';

export { ROOT, packageVersion };
const SRC = join(ROOT, 'src');
const NODE_MODULES = join(ROOT, 'node_modules');

// ES modules (imported by the bootstrap module or by each other) and the
// classic head scripts, each served as /<name>.js.
export const MODULES = [
  'services', 'services-workbook', 'services-strings', 'services-screens', 'services-import', 'banks-ch', 'camt053', 'updater', 'qrbill-validator', 'backup', 'accounting',
  'banana', 'bexio', 'mca2', 'mca2-piano', 'sync', 'sync-engine', 'merge', 'primitives', 'vault-schema',
  'country-names', 'services-text',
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

// The classic main script: the main script's modules bundled, their exports
// published on the global scope.
export function assembleMainScript(version = packageVersion()) {
  return bundleMainScriptSync({ version });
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

// The page's own stylesheet: src/index.css, then the stylesheets of every
// folder (a screen's beside its code), in the order of their file names
// whatever their folder, since a later sheet builds on an earlier one
// (forms.css on base.css, services.css on clients.css and invoices.css).
export function assembleStylesheet() {
  const parts = [readFileSync(join(SRC, 'index.css'), 'utf8')];
  const sheets = [];
  for (const d of readdirSync(SRC, { withFileTypes: true })) {
    if (!d.isDirectory()) continue;
    for (const f of readdirSync(join(SRC, d.name)).filter((n) => n.endsWith('.css'))) sheets.push([f, d.name]);
  }
  sheets.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  for (const [f, folder] of sheets) {
    parts.push(`/* ---- ${folder}/${f} */\n${readFileSync(join(SRC, folder, f), 'utf8')}`);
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

// The seal codec the app checks seals with, as one script for the
// verifier page: its exports are the members of `SealCodec`.
function sealCodecScript() {
  const out = buildSync({
    entryPoints: [join(SRC, 'seal', 'seal-codec.js')], bundle: true, format: 'iife', globalName: 'SealCodec', target: 'es2022',
    write: false, legalComments: 'none', logLevel: 'silent',
  });
  return out.outputFiles[0].text.trimEnd();
}

export function assembleVerifierHtml() {
  const faces = VERIFIER_FONTS.map(([family, weight, style, file]) => `@font-face { font-family: '${family}'; font-weight: ${weight}; `
    + `font-style: ${style}; font-display: swap; src: url(data:font/woff2;base64,${readFileSync(join(NODE_MODULES, file)).toString('base64')}) format('woff2'); }`);
  const logo = 'data:image/png;base64,' + readFileSync(join(SRC, 'icon-32.png')).toString('base64');
  return readFileSync(join(SRC, 'verifier.html'), 'utf8')
    .replace('/* @verifier-fonts */', () => faces.join('\n'))
    .replace('/* @seal-codec */', () => sealCodecScript())
    .replace('/* @verifier-strings */', () => JSON.stringify(JSON.parse(readFileSync(join(SRC, 'verifier-strings.json'), 'utf8'))))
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
