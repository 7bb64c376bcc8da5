// The table of the main script (scripts/page-files.mjs): its dependencies
// match what the sources use, the scanner that reads them, the closure the
// test helpers load, and the build's check of the table against the tree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mainScriptEntries, mainScriptEntrySource } from '../../scripts/build-page.mjs';
import { PAGE_FILES, withDependencies } from '../../scripts/page-files.mjs';
import { GENERATED_CHUNKS } from '../../scripts/page-tables.mjs';
import { crossUses, scanScript } from '../../scripts/top-level-names.mjs';

const sorted = (set) => [...set].sort();

// What the entries of the real main script use of each other (read once).
let real = null;
const realUses = () => {
  real ??= crossUses(new Map(mainScriptEntries().map((name) => [name, mainScriptEntrySource(name)])));
  return real;
};

// What is wrong with the table's dependencies, given what the entries use:
// a use of another entry's top-level name that the entry's line does not
// cover, a dependency it does not use, a name two entries declare.
function dependencyProblems(table, { uses, clashes } = realUses()) {
  const problems = clashes.map(([name, owners]) => `${name} is declared by ${owners.join(' and ')}`);
  for (const [name, deps] of Object.entries(table)) {
    for (const [owner, names] of uses.get(name)) {
      if (!deps.includes(owner)) problems.push(`'${name}' uses ${names.join(', ')} of '${owner}': add '${owner}' to its line`);
    }
    for (const dep of deps) {
      if (!uses.get(name).has(dep)) problems.push(`'${name}' uses nothing of '${dep}': remove it from its line`);
    }
  }
  return problems;
}

test('each line of the table names exactly the entries whose top-level names the entry uses', () => {
  assert.deepEqual(dependencyProblems(PAGE_FILES), []);
});

test('the check finds a dependency taken off a line, one that is not used, and a name declared twice', () => {
  const without = (name, dep) => ({ ...PAGE_FILES, [name]: PAGE_FILES[name].filter((d) => d !== dep) });
  assert.deepEqual(dependencyProblems(without('core/vault-save.js', 'core/vault-storage.js')),
    ["'core/vault-save.js' uses storage, _vaultKey, _vaultIsEnvelope, vaultStorage of 'core/vault-storage.js': add 'core/vault-storage.js' to its line"]);
  assert.deepEqual(dependencyProblems(without('shell/brand.js', 'shell/icons')),
    ["'shell/brand.js' uses LUCIDE_ICONS of 'shell/icons': add 'shell/icons' to its line"]);
  assert.deepEqual(dependencyProblems({ ...PAGE_FILES, 'core/version.js': ['core/state.js'] }),
    ["'core/version.js' uses nothing of 'core/state.js': remove it from its line"]);
  const twice = crossUses(new Map([['a.js', 'function todayISO() {}'], ['b.js', 'const todayISO = () => 1;']]));
  assert.deepEqual(dependencyProblems({ 'a.js': [], 'b.js': [] }, twice), ['todayISO is declared by a.js and b.js']);
});

test('the scanner: top-level declarations, free uses and names only used behind typeof', () => {
  // [source, declared, used, guarded]
  const cases = [
    ['function a() {} async function b() {} function* c() {} class D {}', ['D', 'a', 'b', 'c'], [], []],
    ['const x = 1, y = f(2, 3); let { p, q: r } = o; const [s, ...u] = l;', ['p', 'r', 's', 'u', 'x', 'y'], ['f', 'l', 'o'], []],
    ['function f() { const local = 1; return local + outer; }', ['f'], ['outer'], []],
    // Parameters, arrow parameters and catch bindings shadow a global name.
    ['function f(state, { t }) { return state + t; }', ['f'], [], []],
    ['const g = (state) => state; const h = t => t + k; const i = async (a = dflt) => a;', ['g', 'h', 'i'], ['dflt', 'k'], []],
    ['try { x(); } catch (render) { render; }', [], ['x'], []],
    // Property names, object keys and method names are no uses; shorthand
    // properties are.
    ['const o = { render: 1, state, t() {}, async toast() {} }; o.render; o?.lock;', ['o'], ['o', 'state'], []],
    ['class A { render() { return shell; } static t(x) {} }', ['A'], ['shell'], []],
    // Strings, comments and regular expressions hide their contents;
    // template substitutions do not.
    ["const s = 'render' + \"state\"; // toast\n/* t */ const r = /`[a-z]/g.test(s);", ['r', 's'], ['s'], []],
    ['const m = `a ${render(`b ${toast}`)} c`; x = y / 2 / z;', ['m'], ['render', 'toast', 'x', 'y', 'z'], []],
    // Used after a typeof test in the same top-level statement: optional.
    ["function f() { if (typeof render === 'function') render(); }", ['f'], [], ['render']],
    ["function f() { return typeof render; }\nfunction g() { render(); }", ['f', 'g'], ['render'], []],
    ["function f() { if (typeof state.config === 'object') return state; }", ['f'], ['state'], []],
    ["function f() { return typeof cryptoMod !== 'undefined' && cryptoMod.open(); }", ['f'], [], ['cryptoMod']],
    // Declarations inside functions and blocks are not top-level ones.
    ['if (a) { const b = 1; function c() {} }', [], ['a'], []],
  ];
  for (const [source, declared, used, guarded] of cases) {
    const scan = scanScript(source);
    assert.deepEqual([sorted(scan.declared), sorted(scan.used), sorted(scan.guarded)], [declared, used, guarded], source);
  }
});

test('a test loads the named entries with what they depend on, in table order, without what it leaves out', () => {
  const table = {
    'a/tables': [],
    'a/base.js': [],
    'a/util.js': ['a/base.js'],
    'b/view.js': ['a/tables', 'a/util.js', 'b/shell.js'],
    'b/shell.js': ['b/view.js', 'a/base.js'],
  };
  const cases = [
    [['a/util.js'], [], ['a/base.js', 'a/util.js']],
    // Dependencies come in table order, cycles included, each once.
    [['b/shell.js'], [], ['a/tables', 'a/base.js', 'a/util.js', 'b/view.js', 'b/shell.js']],
    // What is left out is not loaded, nor what only it brings in.
    [['b/view.js'], ['b/shell.js'], ['a/tables', 'a/base.js', 'a/util.js', 'b/view.js']],
    [['b/view.js'], ['a/util.js', 'b/shell.js'], ['a/tables', 'b/view.js']],
    [['b/view.js'], ['a/util.js'], ['a/tables', 'a/base.js', 'b/view.js', 'b/shell.js']],
  ];
  for (const [names, without, expected] of cases) {
    assert.deepEqual(withDependencies(names, without, table), expected, `${names} without ${without}`);
  }
  assert.throws(() => withDependencies(['a/nothing.js'], [], table), /a\/nothing\.js is no entry/);
  assert.throws(() => withDependencies(['a/util.js'], ['a/typo.js'], table), /a\/typo\.js is no entry/);
  assert.throws(() => withDependencies(['a/util.js'], ['a/util.js'], table), /both asked for and left out/);
});

test('the build refuses a table that does not match the tree, and says which line to add or remove', () => {
  const drop = (...names) => Object.fromEntries(Object.entries(PAGE_FILES).filter(([n]) => !names.includes(n)));
  const cases = [
    [drop('core/error-nets.js', 'core/page-calls.js', 'shell/zip-ch', 'profile/phone.js'), [
      "it has no line for src/core/error-nets.js: add\n    'core/error-nets.js': [],\n  after the line 'core/primitives'",
      "it has no line for src/core/page-calls.js: add\n    'core/page-calls.js': [],\n  after the line 'core/import-undo.js'",
      "it has no line for the generated chunk shell/zip-ch: add\n    'shell/zip-ch': [],\n  after the line 'shell/icons'",
      "it has no line for src/profile/phone.js: add\n    'profile/phone.js': ['core/helpers.js', 'shell/i18n.js'],\n  after the line 'profile/feature.js'",
    ]],
    [{ ...PAGE_FILES, 'core/ghost.js': [] }, ["its line 'core/ghost.js' names src/core/ghost.js, which does not exist: remove the line"]],
    [{ ...PAGE_FILES, 'accounting.js': [] }, ["its line 'accounting.js' names no file of the main script"]],
    [{ ...PAGE_FILES, 'core/tables': [] }, ["its line 'core/tables' names no generated chunk of scripts/page-tables.mjs: remove the line"]],
    [{ ...PAGE_FILES, 'core/guards.js': ['core/gone.js'] },
      ["the line 'core/guards.js' names the dependency 'core/gone.js', which is neither a file of the main script nor a generated chunk"]],
  ];
  for (const [table, messages] of cases) {
    assert.throws(() => mainScriptEntries({ table }), (e) => messages.every((m) => e.message.includes(m)), messages[0]);
  }
  // A chunk registered by folder, as the build once had them.
  const chunks = { ...GENERATED_CHUNKS, core: [['core/extra (generated)', () => '']] };
  assert.throws(() => mainScriptEntries({ chunks }), /GENERATED_CHUNKS\['core'\] of scripts\/page-tables\.mjs must be the function/);
  assert.deepEqual(mainScriptEntries(), Object.keys(PAGE_FILES));
});
