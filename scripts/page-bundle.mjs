// The page's main script: ES modules in the folders of src/ (the start is
// src/app/index.js), bundled by esbuild into the one classic script the page
// loads. The order comes from the imports; of the modules' exports, those
// that the markup's handlers, the module files, the other windows and the
// host call by name are published on the page's global scope.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { build } from 'esbuild';
import { GENERATED_MODULES } from './page-tables.mjs';
import { markupNames, markupSources, nameProblems, publishedNames } from './page-names.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SRC = join(ROOT, 'src');

// The layers of the main script's folders, lowest first: a module may
// import from its own layer and the layers before it, never from a later
// one. The generated tables sit below them all; base (the rules the main
// script shares with the engines) is the lowest folder; a folder not named
// here is a feature folder; app (the start and its wiring,
// src/app/index.js) is above them all. A folder's engine/ sub-folder holds
// the sources of the module files the page is served (ASSETS in
// scripts/build-page.mjs), which the main script does not read.
export const LAYERS = [
  ['base'],
  ['core'],
  ['shell'],
  ['qrbill', 'money'],
  null,
  ['app'],
];
const FEATURES_LAYER = LAYERS.indexOf(null);

// The folders of the main script: every folder of src/ but the string
// tables, by layer and by name inside a layer.
export function mainScriptFolders(src = SRC) {
  const dirs = readdirSync(src, { withFileTypes: true }).filter((d) => d.isDirectory() && d.name !== 'i18n').map((d) => d.name).sort();
  return dirs.sort((a, b) => folderLayer(a) - folderLayer(b));
}

function folderLayer(folder) {
  const at = LAYERS.findIndex((l) => l && l.includes(folder));
  return at >= 0 ? at : FEATURES_LAYER;
}

export function packageVersion(root = ROOT) {
  return JSON.parse(readFileSync(join(root, 'package.json'), 'utf8')).version;
}

// The modules of the main script (paths below src/): every .js file of the
// main-script folders, by folder in layer order and by name inside a
// folder.
export function mainScriptModules(src = SRC) {
  const files = [];
  for (const folder of mainScriptFolders(src)) {
    for (const f of readdirSync(join(src, folder)).filter((n) => n.endsWith('.js')).sort()) files.push(`${folder}/${f}`);
  }
  return files;
}

// The layer of a module: its folder's index in LAYERS; the generated
// tables -1.
function layerOf(path) {
  if (!path.includes('/')) return -1;
  return folderLayer(path.slice(0, path.indexOf('/')));
}

// The names a module exports by its top-level declarations, with their
// kind: 'function', 'let', 'var', 'const' or 'class'.
function exportedNames(text) {
  return [...text.matchAll(/^export (?:async )?(function)\*? ?([A-Za-z_$][\w$]*)|^export (let|var|const|class) ([A-Za-z_$][\w$]*)/gm)]
    .map((m) => ({ name: m[2] || m[4], kind: m[1] || m[3] }));
}

// The code that publishes a module's exports: those named in `published`
// on the global scope, as a classic script's top-level declarations were:
// each name an accessor of its binding, so that the markup's handlers, the
// module files, the other windows and the host read it live, and assigning
// a function or a `let` changes what the page itself calls (as assigning a
// global function did). A `const` or `class` is only read, and does not
// take over a global the window had before (a lexical declaration shadowed
// it). Every other export stays inside the bundle; a page built for the
// tests lists all of them, published or not, in the same way in the
// registry the tests reach them by (`__TARNEL_TEST_MODULES__`).
export function publishingCode(text, published, testModules = false) {
  const entries = exportedNames(text).filter(({ name }) => testModules || published.has(name)).map(({ name, kind }) => {
    const onPage = published.has(name);
    return ['function', 'let', 'var'].includes(kind)
      ? `[${JSON.stringify(name)}, () => ${name}, (v) => { ${name} = v; }, ${kind === 'function'}, ${onPage}]`
      : `[${JSON.stringify(name)}, () => ${name}, undefined, false, ${onPage}]`;
  });
  if (!entries.length) return '';
  return `\nimport { publish as __publish } from 'generated:publish';\n__publish([\n  ${entries.join(',\n  ')},\n]);\n`;
}

const publishModule = (testModules) => `const registry = ${testModules
  ? "globalThis.__TARNEL_TEST_MODULES__ || (globalThis.__TARNEL_TEST_MODULES__ = Object.create(null))"
  : 'null'};
export function publish(entries) {
  for (const [name, get, set, isFunction, onPage] of entries) {
    if (registry) Object.defineProperty(registry, name, { get, set, configurable: true, enumerable: true });
    if (!onPage || (!isFunction && !set && name in globalThis)) continue;
    Object.defineProperty(globalThis, name, { get, set, configurable: true, enumerable: true });
  }
}`;

// The names the page publishes (see publishedNames), read once.
let pagePublished = null;
export function pagePublishedNames() {
  if (!pagePublished) pagePublished = publishedNames(moduleExports(), markupNames(markupSources(SRC)));
  return pagePublished;
}

// The esbuild plugin of the page: the generated tables as modules
// ('generated:<name>'), the version in the sources, the entry given as text,
// and modules left out (`stubs`: path below src/ -> module text).
function pagePlugin({ version, entry, stubs = new Map(), testModules = false }) {
  const published = pagePublishedNames();
  return {
    name: 'tarnel-page',
    setup(build) {
      build.onResolve({ filter: /^generated:/ }, (args) => (stubs.has(args.path)
        ? { path: args.path, namespace: 'stub' }
        : { path: args.path.slice('generated:'.length), namespace: 'generated' }));
      build.onLoad({ filter: /.*/, namespace: 'generated' }, (args) => {
        if (args.path === 'publish') return { contents: publishModule(testModules), loader: 'js' };
        const make = GENERATED_MODULES[args.path];
        if (!make) return { errors: [{ text: `no generated table '${args.path}'` }] };
        const text = make();
        return { contents: text + publishingCode(text, published, testModules), loader: 'js' };
      });
      build.onResolve({ filter: /^tarnel-entry$/ }, () => ({ path: 'entry', namespace: 'tarnel-entry' }));
      build.onLoad({ filter: /.*/, namespace: 'tarnel-entry' }, () => ({ contents: entry, loader: 'js', resolveDir: SRC }));
      // A stand-in is a module of its own namespace, read as CommonJS.
      build.onResolve({ filter: /^\.\.?\// }, (args) => {
        if (!stubs.size || args.namespace === 'stub') return undefined;
        const rel = relative(SRC, resolve(args.resolveDir, args.path));
        return stubs.has(rel) ? { path: rel, namespace: 'stub' } : undefined;
      });
      build.onLoad({ filter: /.*/, namespace: 'stub' }, (args) => ({ contents: stubs.get(args.path), loader: 'js' }));
      build.onLoad({ filter: /\.js$/ }, (args) => {
        const rel = relative(SRC, args.path);
        if (rel.startsWith('..')) return undefined;
        const text = readFileSync(args.path, 'utf8').replaceAll('@APP_VERSION@', version);
        return { contents: text + publishingCode(text, published, testModules), loader: 'js' };
      });
    },
  };
}

async function bundle(entry, { version, stubs, metafile = false, testModules = false }) {
  const result = await build({
    entryPoints: ['tarnel-entry'],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    charset: 'utf8',
    legalComments: 'inline',
    banner: { js: "'use strict';" },
    metafile,
    logLevel: 'silent',
    absWorkingDir: ROOT,
    plugins: [pagePlugin({ version, entry, stubs, testModules })],
  });
  return { code: result.outputFiles[0].text, metafile: result.metafile };
}

// A bundle input as the graph names it: a path below src/, or a generated
// table by its import name; null for what comes from npm.
const srcPath = (input) => {
  if (input.startsWith('src/')) return input.slice(4);
  if (input.startsWith('stub:')) return input.slice('stub:'.length);
  if (input.startsWith('generated:')) return input;
  return null;
};

// The import graph of a bundle's modules below src/ (paths below src/),
// from esbuild's metafile.
function importGraph(metafile) {
  const graph = new Map();
  for (const [input, { imports }] of Object.entries(metafile.inputs)) {
    const from = srcPath(input);
    if (!from) continue;
    graph.set(from, imports.map((i) => srcPath(i.path)).filter(Boolean));
  }
  return graph;
}

// The cycles of the graph: its strongly connected components of more than
// one module (or a module importing itself).
export function importCycles(graph) {
  let index = 0;
  const stack = [];
  const on = new Set();
  const idx = new Map();
  const low = new Map();
  const cycles = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index++;
    stack.push(v);
    on.add(v);
    for (const w of graph.get(v) || []) {
      if (!graph.has(w)) continue;
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const c = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        c.push(w);
      } while (w !== v);
      if (c.length > 1 || (graph.get(v) || []).includes(v)) cycles.push(c.sort());
    }
  };
  for (const v of [...graph.keys()].sort()) if (!idx.has(v)) visit(v);
  return cycles;
}

// Imports from a later layer: [from, to] pairs.
export function layerBreaks(graph) {
  const breaks = [];
  for (const [from, tos] of graph) {
    for (const to of tos) {
      if (layerOf(to) > layerOf(from)) breaks.push([from, to]);
    }
  }
  return breaks;
}

// What is wrong with an import graph: each cycle and each import from a
// later layer, naming the files.
export function graphProblems(graph) {
  const problems = [];
  for (const c of importCycles(graph)) problems.push(`an import cycle: ${c.map((m) => `src/${m}`).join(', ')}`);
  for (const [from, to] of layerBreaks(graph)) problems.push(`src/${from} imports src/${to}, from a later layer`);
  return problems;
}

// The folder of a module below src/ ('books/journal.js' -> 'books'), or null
// for a file at the root of src/ and a generated table.
function folderOf(path) {
  if (path.startsWith('generated:') || !path.includes('/')) return null;
  return path.slice(0, path.indexOf('/'));
}

// The folder-level cycles of an import graph: folders A and B are tied when
// a module of A imports one of B and B, directly or through other folders,
// imports from A. Each cycle is { folders, links }: its folders by name and,
// for each import between two of them, the first file of one that imports
// a file of the other ([from, to], paths below src/).
export function folderCycles(graph) {
  const folders = new Map();
  const link = new Map();
  for (const [from, tos] of graph) {
    const a = folderOf(from);
    if (!a) continue;
    if (!folders.has(a)) folders.set(a, new Set());
    for (const to of [...tos].sort()) {
      const b = folderOf(to);
      if (!b || b === a) continue;
      folders.get(a).add(b);
      const key = `${a}\n${b}`;
      if (!link.has(key) || from < link.get(key)[0]) link.set(key, [from, to]);
    }
  }
  const folderGraph = new Map([...folders].map(([a, bs]) => [a, [...bs]]));
  return importCycles(folderGraph).map((cycle) => ({
    folders: cycle,
    links: cycle.flatMap((a) => cycle.filter((b) => folderGraph.get(a).includes(b)).map((b) => link.get(`${a}\n${b}`))),
  }));
}

// The files at the root of src/ that the main script may import: the rules
// it shares with the module files.
export const SHARED_ROOT_FILES = ['primitives.js', 'vault-schema.js', 'country-names.js'];

// Whether a path below src/ is the source of a module file the page serves
// on its own (an engine): a file in an engine/ folder, or a .js file at the
// root of src/ other than the bootstrap and the shared rules.
export function isEngineSource(path) {
  if (path.startsWith('generated:') || !path.endsWith('.js')) return false;
  if (path.split('/').includes('engine')) return true;
  return !path.includes('/') && path !== 'bootstrap.js' && !SHARED_ROOT_FILES.includes(path);
}

// Imports of an engine's sources by the main script: [from, to] pairs. The
// main script reaches an engine through the module the page serves, never
// by bundling its sources a second time.
export function engineImports(graph) {
  const found = [];
  for (const [from, tos] of graph) {
    if (isEngineSource(from)) continue;
    for (const to of tos) if (isEngineSource(to)) found.push([from, to]);
  }
  return found;
}

// What is wrong with the main script's folders: each folder cycle and each
// import of an engine's sources, naming the folders and files.
export function folderProblems(graph) {
  const problems = [];
  for (const { folders, links } of folderCycles(graph)) {
    problems.push(`a folder cycle: ${folders.join(', ')} (${links.map(([from, to]) => `src/${from} -> src/${to}`).join('; ')})`);
  }
  for (const [from, to] of engineImports(graph)) {
    problems.push(`src/${from} imports src/${to}, an engine's source: the page serves it as a module file of its own`);
  }
  return problems;
}

// The exports of the given modules of the main script (paths below src/)
// and of the generated tables: name -> the modules exporting it.
export function moduleExports(modules = mainScriptModules(), src = SRC) {
  const exports = new Map();
  const texts = [...modules.map((m) => [m, readFileSync(join(src, m), 'utf8')]),
    ...Object.entries(GENERATED_MODULES).map(([name, make]) => [`generated:${name}`, make()])];
  for (const [module, text] of texts) {
    for (const { name } of exportedNames(text)) {
      if (!exports.has(name)) exports.set(name, []);
      exports.get(name).push(module);
    }
  }
  return exports;
}

// What is wrong with the names of the whole main script (see nameProblems):
// the markup's calls of names no module publishes, and names published twice.
export function pageNameProblems(src = SRC) {
  const exports = moduleExports(mainScriptModules(src), src);
  return nameProblems(exports, markupNames(markupSources(src)), { published: new Set(exports.keys()) });
}

// The entry's import of a module (a path below src/, or a generated table).
const importOf = (m) => `import ${JSON.stringify(m.startsWith('generated:') ? m : `./${m}`)};`;

// The import graph of the given modules and what they import.
async function moduleGraph(modules, { version, stubs }) {
  const { metafile } = await bundle(modules.map(importOf).join('\n'), { version, stubs, metafile: true });
  return importGraph(metafile);
}

// The entry module: imports the given modules and, when app/index.js is among
// the modules of the bundle, starts the page once all of them have run.
function entryText(modules, graph, extra = '') {
  const lines = modules.map(importOf);
  if (graph.has('core/page-calls.js')) lines.push(`import { registerPageHooks } from './core/page-calls.js';`);
  if (graph.has('app/index.js')) lines.push(`import { startPage } from './app/index.js';`);
  if (extra) lines.push(extra);
  if (graph.has('app/index.js')) lines.push('startPage();');
  return lines.join('\n');
}

const cache = new Map();

// The classic script of the given modules (paths below src/; default: the
// whole main script) and what they import, with their exports published.
//   stubs: Map of path below src/ -> module text, for modules left out.
// Throws on an import cycle, an import from a later layer, a folder cycle
// or an import of an engine's sources, naming the files, and for the whole
// main script on markup that calls a name no module publishes or a name
// published twice (check false: no check).
//   hookStandIns: { 'shell/modals.js': { toast: 'toast', ... }, ... }: for
//   each of these modules that the bundle lacks or stubs, the core's page
//   hooks named forward to the globals named (tests that put their own
//   there).
export async function bundleMainScript({
  modules = mainScriptModules(), version = packageVersion(), stubs = new Map(), check = true, hookStandIns = null,
  testModules = false,
} = {}) {
  const key = JSON.stringify([modules, version, [...stubs], check, hookStandIns, testModules]);
  if (cache.has(key)) return cache.get(key);
  const graph = await moduleGraph(modules, { version, stubs });
  if (check) {
    const problems = [...graphProblems(graph), ...folderProblems(graph)];
    if (problems.length) throw new Error(`the main script's imports are not layered:\n${problems.map((p) => `- ${p}`).join('\n')}`);
    if (JSON.stringify(modules) === JSON.stringify(mainScriptModules())) {
      const names = pageNameProblems();
      if (names.length) throw new Error(`the page's global names do not hold:\n${names.map((p) => `- ${p}`).join('\n')}`);
    }
  }
  let extra = '';
  if (hookStandIns && graph.has('core/page-calls.js')) {
    const pairs = Object.entries(hookStandIns).filter(([file]) => !graph.has(file) || stubs.has(file))
      .flatMap(([, hooks]) => Object.entries(hooks));
    if (pairs.length) {
      const hooks = pairs.map(([hook, n]) => `${hook}: (...a) => (typeof globalThis.${n} === 'function' ? globalThis.${n}(...a) : undefined)`);
      extra = `registerPageHooks({ ${hooks.join(', ')} });`;
    }
  }
  const out = (await bundle(entryText(modules, graph, extra), { version, stubs, testModules })).code;
  cache.set(key, out);
  return out;
}

// The module graph of the whole main script: path below src/ -> the paths it
// imports.
export function mainScriptGraph() {
  return moduleGraph(mainScriptModules(), { version: packageVersion(), stubs: new Map() });
}

// bundleMainScript for callers that cannot wait (the tests' page loaders):
// the same bundle, made by a child process.
export function bundleMainScriptSync({ modules, version, stubs = new Map(), check, hookStandIns, testModules } = {}) {
  const key = JSON.stringify([modules, version, [...stubs], check, hookStandIns, testModules, 'sync']);
  if (cache.has(key)) return cache.get(key);
  const run = spawnSync(process.execPath, [fileURLToPath(import.meta.url)], {
    input: JSON.stringify({ modules, version, stubs: [...stubs], check, hookStandIns, testModules }),
    encoding: 'utf8',
    maxBuffer: 256 * 1024 * 1024,
  });
  if (run.status !== 0) throw new Error(`bundling the main script failed: ${run.stderr.trim()}`);
  cache.set(key, run.stdout);
  return run.stdout;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const chunks = [];
  for await (const c of process.stdin) chunks.push(c);
  const { modules, version, stubs, check, hookStandIns, testModules } = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  try {
    process.stdout.write(await bundleMainScript({ modules, version, stubs: new Map(stubs), check, hookStandIns, testModules }));
  } catch (e) {
    process.stderr.write(e.message);
    process.exit(1);
  }
}

// A module that stands in for a module of the main script that a test
// leaves out: each of its exports reads the global of the same name when
// it is used, as a classic script's free names did, so that a test may put
// its stand-ins on the window before or after the load. (A CommonJS module:
// its importers read its exports at each use.)
export function standInModule(path) {
  const text = path.startsWith('generated:') ? GENERATED_MODULES[path.slice('generated:'.length)]()
    : readFileSync(join(SRC, path), 'utf8');
  const names = exportedNames(text).map(({ name }) => name);
  return `for (const name of ${JSON.stringify(names)}) {
  Object.defineProperty(exports, name, { get: () => globalThis[name], enumerable: true });
}
`;
}
