// The page's assets as the build makes them from its one table: each
// engine a module file of its own, bundled with what it takes from the
// base layer, importing the other served modules by their served names;
// an engine reaching into the main script fails the build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ASSETS, ENGINES, assembleEngine } from '../../scripts/build-page.mjs';
import { ROOT } from '../helpers/page.mjs';

const SRC = join(ROOT, 'src');

// Every file of a tree, as paths below it.
function filesBelow(dir, at = '') {
  return readdirSync(join(dir, at), { withFileTypes: true })
    .flatMap((d) => (d.isDirectory() ? filesBelow(dir, join(at, d.name)) : [join(at, d.name)]));
}

function tree(files) {
  const dir = mkdtempSync(join(tmpdir(), 'tarnel-assets-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

test('the table serves every engine source once, and no engine piece is left out of it', async () => {
  const keys = ASSETS.map(([key]) => key);
  assert.equal(new Set(keys).size, keys.length);
  const sources = [...ENGINES.values()].flatMap((e) => e.sources);
  for (const s of sources) {
    assert.ok(existsSync(join(SRC, s)), `src/${s}`);
    assert.match(s, /^[a-z0-9-]+\/engine\/[a-z0-9-]+\.js$/, s);
  }
  // Every file of an engine folder is served, or bundled into a served module.
  const bundled = new Set(sources);
  for (const name of [...ENGINES.keys()].filter((n) => ENGINES.get(n).kind === 'module')) {
    const code = await assembleEngine(name);
    for (const m of code.matchAll(/^\/\/ src\/(.+\.js)$/gm)) bundled.add(m[1]);
  }
  const pieces = filesBelow(SRC).filter((f) => /^[^/]+\/engine\//.test(f));
  assert.deepEqual(pieces.filter((f) => !bundled.has(f)), []);
  // At the root of src/ only the page's own files.
  assert.deepEqual(readdirSync(SRC).filter((f) => f.endsWith('.js')), ['bootstrap.js']);
});

test('the served modules load side by side under their names, the catalogue as one module', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tarnel-served-'));
  try {
    for (const name of ['services', 'sync', 'sync-engine', 'merge', 'mca2', 'mca2-piano']) {
      writeFileSync(join(dir, `${name}.js`), await assembleEngine(name));
    }
    const services = await import(pathToFileURL(join(dir, 'services.js')).href);
    // The records, the workbook reader, the strings, the screens and the import.
    for (const name of ['validateService', 'parseXlsxRows', 'I18N', 'importServicesFromRows']) {
      assert.ok(name in services, name);
    }
    const sync = await import(pathToFileURL(join(dir, 'sync.js')).href);
    assert.equal(typeof sync.createSync, 'function');
    const mca2 = (await import(pathToFileURL(join(dir, 'mca2.js')).href)).default;
    assert.ok(mca2);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('an engine takes in the base layer and its own pieces, imports a served module by its name, and reaches nothing else', async () => {
  const dir = tree({
    'base/rules.js': 'export const rule = () => "base";\n',
    'core/page.js': 'export const page = 1;\n',
    'x/engine/piece.js': 'export const piece = () => "piece";\n',
    'x/engine/a.js': 'import { rule } from "../../base/rules.js";\nimport { piece } from "./piece.js";\nimport { b } from "../../y/engine/b.js";\nexport const a = () => rule() + piece() + b;\n',
    'y/engine/b.js': 'export const b = "b";\n',
    'y/engine/stray.js': 'import { page } from "../../core/page.js";\nexport const stray = page;\n',
    'y/engine/reach.js': 'import { piece } from "../../x/engine/piece.js";\nexport const reach = piece;\n',
  });
  const engines = new Map([
    ['a', { kind: 'module', sources: ['x/engine/a.js'] }],
    ['b', { kind: 'module', sources: ['y/engine/b.js'] }],
    ['stray', { kind: 'module', sources: ['y/engine/stray.js'] }],
    ['reach', { kind: 'module', sources: ['y/engine/reach.js'] }],
  ]);
  try {
    const a = await assembleEngine('a', { src: dir, engines });
    assert.match(a, /^import \{ b \} from "\.\/b\.js";$/m);
    assert.match(a, /"base"/);
    assert.match(a, /"piece"/);
    assert.doesNotMatch(a, /from "\.\.\//);
    // [engine, what it must not reach]
    for (const [name, message] of [
      ['stray', 'src/y/engine/stray.js imports src/core/page.js'],
      ['reach', 'src/y/engine/reach.js imports src/x/engine/piece.js'],
    ]) {
      await assert.rejects(assembleEngine(name, { src: dir, engines }), (e) => e.message.includes(message), name);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
