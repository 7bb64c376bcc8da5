// The main script as the build bundles it: every module of the main-script
// folders is in it, layered and without a cycle; the check of an import
// graph names each cycle and each import from a later layer; a left-out
// module's stand-in reads the window's globals when it is used.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { graphProblems, mainScriptGraph, mainScriptModules } from '../../scripts/page-bundle.mjs';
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

test('the main script is every module of its folders, layered and without a cycle', async () => {
  const graph = await mainScriptGraph();
  assert.deepEqual(mainScriptModules().filter((m) => !graph.has(m)), []);
  assert.deepEqual(graphProblems(graph), []);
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
