// The main script as the build bundles it: every module of the main-script
// folders is in it, layered and without a cycle; the check of an import
// graph names each cycle and each import from a later layer, each cycle of
// folders with one import of each of its links and each import of an
// engine's sources; a left-out module's stand-in reads the window's globals
// when it is used.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { folderProblems, graphProblems, mainScriptGraph, mainScriptModules } from '../../scripts/page-bundle.mjs';
import { loadScripts } from '../helpers/page.mjs';

const graphOf = (edges) => new Map(Object.entries(edges));

test('the check names every cycle and every import from a later layer, and passes a layered graph', () => {
  // [edges, problems]
  const cases = [
    [{ 'core/a.js': [], 'shell/b.js': ['core/a.js'], 'invoices/c.js': ['shell/b.js', 'core/a.js', 'base/p.js'], 'app/index.js': ['invoices/c.js'] }, []],
    [{ 'core/a.js': ['core/b.js'], 'core/b.js': ['core/a.js'] }, ['an import cycle: src/core/a.js, src/core/b.js']],
    [{ 'invoices/a.js': ['clients/b.js'], 'clients/b.js': ['books/c.js'], 'books/c.js': ['invoices/a.js'], 'core/d.js': [] },
      ['an import cycle: src/books/c.js, src/clients/b.js, src/invoices/a.js']],
    [{ 'core/a.js': ['core/a.js'] }, ['an import cycle: src/core/a.js']],
    [{ 'core/a.js': ['shell/b.js'], 'shell/b.js': [] }, ['src/core/a.js imports src/shell/b.js, from a later layer']],
    [{ 'shell/b.js': ['app/index.js'], 'app/index.js': [] }, ['src/shell/b.js imports src/app/index.js, from a later layer']],
    [{ 'qrbill/a.js': ['invoices/b.js'], 'invoices/b.js': [] }, ['src/qrbill/a.js imports src/invoices/b.js, from a later layer']],
    [{ 'base/p.js': ['core/a.js'], 'core/a.js': [] }, ['src/base/p.js imports src/core/a.js, from a later layer']],
  ];
  for (const [edges, problems] of cases) assert.deepEqual(graphProblems(graphOf(edges)), problems, JSON.stringify(edges));
});

test('the folder check names each cycle of folders with one import of each link, and each engine import', () => {
  // [edges, problems]
  const cases = [
    // Acyclic folders, the shared rules at the root and a generated table.
    [{ 'core/a.js': ['primitives.js'], 'invoices/b.js': ['core/a.js', 'vault-schema.js', 'country-names.js', 'generated:i18n-tables'],
      'clients/c.js': ['invoices/b.js', 'invoices/d.js'], 'invoices/d.js': [], 'invoices/e.js': ['invoices/b.js'] }, []],
    // Files without a cycle whose folders import each other.
    [{ 'invoices/a.js': ['clients/b.js'], 'clients/b.js': [], 'clients/c.js': ['invoices/d.js'], 'invoices/d.js': [] },
      ['a folder cycle: clients, invoices (src/clients/c.js -> src/invoices/d.js; src/invoices/a.js -> src/clients/b.js)']],
    // A cycle through three folders, beside a folder outside it; the first
    // importing file of a link is named.
    [{ 'invoices/a.js': ['books/c.js'], 'invoices/z.js': ['books/c.js'], 'books/c.js': ['reminders/d.js'], 'reminders/d.js': [],
      'reminders/e.js': ['invoices/a.js'], 'clients/f.js': ['invoices/a.js'] },
      ['a folder cycle: books, invoices, reminders (src/books/c.js -> src/reminders/d.js; '
        + 'src/invoices/a.js -> src/books/c.js; src/reminders/e.js -> src/invoices/a.js)']],
    // Two folders of one layer.
    [{ 'money/a.js': ['qrbill/b.js'], 'qrbill/b.js': ['money/c.js'], 'money/c.js': [] },
      ['a folder cycle: money, qrbill (src/money/a.js -> src/qrbill/b.js; src/qrbill/b.js -> src/money/c.js)']],
    // Engine sources: a root module file, or a file of an engine/ folder;
    // what an engine imports itself is not the main script's.
    [{ 'books/a.js': ['accounting.js', 'books/engine/vat.js'], 'accounting.js': ['sync.js'], 'books/engine/vat.js': ['base/primitives.js'],
      'base/primitives.js': [], 'app/index.js': ['bootstrap.js'], 'sync.js': [] }, [
      "src/books/a.js imports src/accounting.js, an engine's source: the page serves it as a module file of its own",
      "src/books/a.js imports src/books/engine/vat.js, an engine's source: the page serves it as a module file of its own",
    ]],
  ];
  for (const [edges, problems] of cases) assert.deepEqual(folderProblems(graphOf(edges)), problems, JSON.stringify(edges));
});

test('the main script is every module of its folders, layered, without a cycle of files or folders', async () => {
  const graph = await mainScriptGraph();
  assert.deepEqual(mainScriptModules().filter((m) => !graph.has(m)), []);
  assert.deepEqual(graphProblems(graph), []);
  assert.deepEqual(folderProblems(graph), []);
});

test('a left-out module stands in by the window: its functions and values are read when used', () => {
  const { window } = loadScripts(['profile/phone.js'], {
    without: ['shell/i18n.js'],
    before: (w) => { w.t = (k) => `first:${k}`; },
  });
  const html = () => window.phoneFieldHtml('phone', '', 'p');
  assert.match(html(), /first:/);
  window.t = (k) => `later:${k}`;
  assert.match(html(), /later:/);
  assert.doesNotMatch(html(), /first:/);
});
