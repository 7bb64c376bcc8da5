#!/usr/bin/env node
// Builds the page that the host embeds, exactly the assets of ASSETS:
// index.html with its inlined main script, bootstrap module and stylesheet,
// the module files, the generated Tailwind stylesheet and the vendored
// libraries and fonts. Writes assets.manifest (key, file, SHA-256) for the
// host's asset generator.
//
//   node scripts/build-page.mjs --out DIR [--version V] [--test-modules]
//
// --test-modules: the page of the test build, whose main script also lists
// every module's exports in the registry the tests reach them by.
//
// Files are rewritten only when their content changes, so an unchanged page
// does not make the host rebuild.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { MODULE_TABLES } from './page-tables.mjs';
import { ROOT, bundleMainScriptSync, packageVersion } from './page-bundle.mjs';
import { build, buildSync } from 'esbuild';

export { ROOT, packageVersion };
const SRC = join(ROOT, 'src');
const NODE_MODULES = join(ROOT, 'node_modules');

// The page's assets as the executable carries them: served key -> what it
// is made of, by kind:
//   index, verifier  the two pages, assembled from src/index.html and
//                    src/verifier.html;
//   tailwind         the utility stylesheet generated from the file named;
//   file             a file of src/ as it is;
//   npm              a file of an npm package as it is;
//   classic          a head script: its engine source (below src/) as it is;
//   module           an ES module: its engine source(s) below src/ bundled
//                    with what they import from the base layer (several
//                    sources make one module of all their exports); an
//                    import of another served module stays an import of
//                    that served file.
// Every engine source lives in its concept's folder, in the engine/
// sub-folder that the main script does not read.
export const ASSETS = [
  ['/index.html', 'index', 'index.html'],
  ['/verifier.html', 'verifier', 'verifier.html'],
  ['/tailwind.css', 'tailwind', 'tailwind.input.css'],
  ['/tailwind.input.css', 'file', 'tailwind.input.css'],
  ['/vendor/fonts.css', 'file', 'fonts.css'],
  ['/vendor/fonts/geist-sans-300.woff2', 'npm', '@fontsource/geist-sans/files/geist-sans-latin-300-normal.woff2'],
  ['/vendor/fonts/geist-sans-400.woff2', 'npm', '@fontsource/geist-sans/files/geist-sans-latin-400-normal.woff2'],
  ['/vendor/fonts/geist-sans-500.woff2', 'npm', '@fontsource/geist-sans/files/geist-sans-latin-500-normal.woff2'],
  ['/vendor/fonts/geist-sans-600.woff2', 'npm', '@fontsource/geist-sans/files/geist-sans-latin-600-normal.woff2'],
  ['/vendor/fonts/geist-sans-700.woff2', 'npm', '@fontsource/geist-sans/files/geist-sans-latin-700-normal.woff2'],
  ['/vendor/fonts/geist-mono-400.woff2', 'npm', '@fontsource/geist-mono/files/geist-mono-latin-400-normal.woff2'],
  ['/vendor/fonts/geist-mono-500.woff2', 'npm', '@fontsource/geist-mono/files/geist-mono-latin-500-normal.woff2'],
  ['/vendor/fonts/instrument-serif-400.woff2', 'npm', '@fontsource/instrument-serif/files/instrument-serif-latin-400-normal.woff2'],
  ['/vendor/fonts/instrument-serif-400i.woff2', 'npm', '@fontsource/instrument-serif/files/instrument-serif-latin-400-italic.woff2'],
  ['/vendor/qrcode.js', 'npm', 'qrcode-generator/dist/qrcode.js'],
  ['/vendor/html2pdf.js', 'npm', 'html2pdf.js/dist/html2pdf.bundle.min.js'],
  ['/device-identity.js', 'classic', 'sync/engine/device-identity.js'],
  ['/postal-layout.js', 'classic', 'documents/engine/postal-layout.js'],
  ['/services.js', 'module', ['services/engine/services.js', 'services/engine/services-screens.js', 'services/engine/services-import.js']],
  ['/banks-ch.js', 'module', 'bank/engine/banks-ch.js'],
  ['/camt053.js', 'module', 'bank/engine/camt053.js'],
  ['/updater.js', 'module', 'updater/engine/updater.js'],
  ['/qrbill-validator.js', 'module', 'qrbill/engine/qrbill-validator.js'],
  ['/backup.js', 'module', 'backup/engine/backup.js'],
  ['/accounting.js', 'module', 'books/engine/accounting.js'],
  ['/banana.js', 'module', 'migration/engine/banana.js'],
  ['/bexio.js', 'module', 'migration/engine/bexio.js'],
  ['/mca2.js', 'module', 'patriziato/engine/mca2.js'],
  ['/mca2-piano.js', 'module', 'patriziato/engine/mca2-piano.js'],
  ['/sync.js', 'module', 'sync/engine/sync.js'],
  ['/sync-engine.js', 'module', 'sync/engine/sync-engine.js'],
  ['/merge.js', 'module', 'sync/engine/merge.js'],
];

// The engines by served name ('sync' for /sync.js): { kind, sources } with
// the sources below src/.
export const ENGINES = new Map(ASSETS.filter(([, kind]) => kind === 'classic' || kind === 'module')
  .map(([key, kind, src]) => [key.slice(1).replace(/\.js$/, ''), { kind, sources: [src].flat() }]));
export const CLASSIC_SCRIPTS = [...ENGINES].filter(([, e]) => e.kind === 'classic').map(([name]) => name);

// The source of an engine with one source file (path below src/).
export function engineSource(name) {
  const engine = ENGINES.get(name);
  if (!engine || engine.sources.length !== 1) throw new Error(`no engine of one source served as /${name}.js`);
  return engine.sources[0];
}

// The classic main script: the main script's modules bundled, the names
// called from outside it published on the global scope; built for the
// tests (testModules), with the registry of every module's exports.
export function assembleMainScript(version = packageVersion(), { testModules = false } = {}) {
  return bundleMainScriptSync({ version, testModules });
}

// An engine's source as the build reads it: its text (or the given text of
// it) with each generated table in place of its marker comment, which must
// occur exactly once.
export function assembleModule(name, text = readFileSync(join(SRC, engineSource(name)), 'utf8')) {
  for (const [marker, source] of MODULE_TABLES[name] || []) {
    if (text.split(marker).length !== 2) throw new Error(`src/${engineSource(name)} must hold the marker ${marker} exactly once`);
    text = text.replace(marker, () => source());
  }
  return text;
}

// A served ES module: its engine sources bundled with what they import from
// the base layer and from their own engine folder, an import of another
// served module left as an import of its served file. An import of anything
// else below src/ (the main script's modules, another concept's engine
// pieces) fails the build, naming the files. (src and engines: another
// tree and table, for tests.)
export async function assembleEngine(name, { src = SRC, engines = ENGINES } = {}) {
  const engine = engines.get(name);
  if (!engine || engine.kind !== 'module') throw new Error(`no module served as /${name}.js`);
  const servedAs = new Map();
  for (const [other, e] of engines) if (e.kind === 'module' && e.sources.length === 1) servedAs.set(join(src, e.sources[0]), other);
  const own = new Set(engine.sources.map((s) => join(src, s)));
  const tables = new Map([...engines].filter(([n]) => MODULE_TABLES[n]).map(([n, e]) => [join(src, e.sources[0]), n]));
  const folders = new Set(engine.sources.map((s) => dirname(join(src, s))));
  const plugin = {
    name: 'tarnel-engine',
    setup(b) {
      b.onResolve({ filter: /^\.\.?\// }, (args) => {
        const path = resolve(args.resolveDir, args.path);
        const other = servedAs.get(path);
        if (other && !own.has(path)) return { path: `./${other}.js`, external: true };
        const rel = relative(src, path);
        if (rel.startsWith('..')) return undefined;
        if (rel.startsWith('base/') || folders.has(dirname(path))) return { path };
        const from = args.importer.startsWith(src) ? `src/${relative(src, args.importer)}` : `/${name}.js`;
        return { errors: [{ text: `${from} imports src/${rel}: an engine imports only the base layer, its own engine folder and the served modules` }] };
      });
      b.onLoad({ filter: /\.js$/ }, (args) => {
        const table = tables.get(args.path);
        if (!table) return undefined;
        return { contents: assembleModule(table, readFileSync(args.path, 'utf8')), loader: 'js' };
      });
    },
  };
  const entry = engine.sources.length === 1 ? { entryPoints: [join(src, engine.sources[0])] }
    : { stdin: { contents: engine.sources.map((s) => `export * from ${JSON.stringify(`./${s}`)};`).join('\n'), resolveDir: src, sourcefile: `${name}.js` } };
  const out = await build({
    ...entry, bundle: true, write: false, format: 'esm', platform: 'browser', target: 'es2022', charset: 'utf8',
    legalComments: 'inline', logLevel: 'silent', absWorkingDir: ROOT, plugins: [plugin],
  });
  return out.outputFiles[0].text;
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

export function assembleIndexHtml(version = packageVersion(), { testModules = false } = {}) {
  const template = readFileSync(join(SRC, 'index.html'), 'utf8');
  const icon = 'data:image/png;base64,' + readFileSync(join(SRC, 'icon-32.png')).toString('base64');
  const bootstrap = inlineSafe(readFileSync(join(SRC, 'bootstrap.js'), 'utf8'), 'bootstrap.js');
  const style = assembleStylesheet();
  const main = inlineSafe(assembleMainScript(version, { testModules }), 'the main script');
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

function buildTailwind(input) {
  const work = mkdtempSync(join(tmpdir(), 'tarnel-tw-'));
  try {
    const out = join(work, 'tailwind.css');
    execFileSync(process.execPath, [
      join(NODE_MODULES, 'tailwindcss/lib/cli.js'),
      '-c', join(ROOT, 'tailwind.config.cjs'),
      '-i', join(SRC, input),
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

// The content of one asset of the table (a promise for a module).
function assetContent(key, kind, src, version, options) {
  switch (kind) {
    case 'index': return assembleIndexHtml(version, options);
    case 'verifier': return assembleVerifierHtml();
    case 'tailwind': return buildTailwind(src);
    case 'file': case 'classic': return readFileSync(join(SRC, src));
    case 'npm': return readFileSync(join(NODE_MODULES, src));
    case 'module': return assembleEngine(key.slice(1).replace(/\.js$/, ''));
    default: throw new Error(`${key}: no asset kind ${kind}`);
  }
}

// Every asset of the page as [key, content], in the order of the table.
export async function pageAssets(version = packageVersion(), { testModules = false } = {}) {
  return Promise.all(ASSETS.map(async ([key, kind, src]) => [key, await assetContent(key, kind, src, version, { testModules })]));
}

async function main(argv) {
  const opts = { out: null, version: packageVersion(), testModules: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out') opts.out = resolve(argv[++i]);
    else if (argv[i] === '--version') opts.version = argv[++i];
    else if (argv[i] === '--test-modules') opts.testModules = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!opts.out) throw new Error('usage: build-page.mjs --out DIR [--version V] [--test-modules]');
  const lines = [];
  for (const [key, content] of await pageAssets(opts.version, { testModules: opts.testModules })) {
    const file = join(opts.out, key.slice(1));
    writeIfChanged(file, content);
    const sha = createHash('sha256').update(content).digest('hex');
    lines.push(`${key}\t${file}\t${sha}`);
  }
  writeIfChanged(join(opts.out, 'assets.manifest'), lines.join('\n') + '\n');
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    await main(process.argv.slice(2));
  } catch (e) {
    console.error(`build-page: ${e.message}`);
    process.exit(1);
  }
}
