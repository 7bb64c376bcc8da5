// The names the page publishes: the handlers read from the markup, the
// check that refuses markup calling a name no module publishes and a name
// published by two modules, and the page as it stands passing that check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { handlerNames, markupHandlers, markupNames, nameProblems, publishedNames } from '../../scripts/page-names.mjs';
import { JSDOM } from 'jsdom';
import { pageNameProblems, pagePublishedNames, moduleExports } from '../../scripts/page-bundle.mjs';
import { loadMainScript } from '../helpers/page.mjs';

test('a handler names the globals it calls and reads, not members, keys, parameters or its strings', () => {
  // [handler code, called, read]
  const cases = [
    ['saveThing(this.value)', ['saveThing'], []],
    ["event.stopPropagation(); openInvoice('${inv.id}')", ['openInvoice'], ['event']],
    ["featureApi('accounting').exportCEPDF()", ['featureApi'], []],
    ['dateFieldInput(this, (v) => { updateDraftDate(v); })', ['dateFieldInput', 'updateDraftDate'], []],
    ["if (event.key === 'Enter') { submitForm(event); return false; }", ['submitForm'], ['event']],
    ["setTab({ tab: 'x', again: true }); state.open = !state.open", ['setTab'], ['state']],
    ["Tarnel.updateSvcFilter('query', this.value)", [], ['Tarnel']],
    ["toast('call(me) later')", ['toast'], []],
    ["onChangeReminderDays(this.value, this, ${level})", ['onChangeReminderDays'], []],
  ];
  for (const [code, called, read] of cases) {
    const got = handlerNames(code);
    assert.deepEqual({ called: got.called.sort(), read: got.read.sort() }, { called, read }, code);
  }
});

test('the markup\'s handlers are read from html and from the strings and templates of modules', () => {
  const text = [
    '<button onclick="a1()" onchange=\'b1(this)\'>',
    'const x = `<input oninput="c1(\'${id}\', this.value)" onblur="${blur ? \'d1()\' : "e1()"}">`;',
    "const y = '<a onclick=\"f1(' + n + ')\">';",
  ].join('\n');
  const found = markupHandlers(text);
  assert.deepEqual(found.flatMap((c) => handlerNames(c).called).sort(), ['a1', 'b1', 'c1', 'f1']);
  // The calls handed to a helper that writes the attribute are published.
  const names = markupNames(new Map([['x/screen.js', text]]));
  for (const n of ['d1', 'e1']) assert.ok(names.passed.has(n), n);
});

test('the check refuses markup calling an unpublished name and a name published twice', () => {
  const sources = new Map([
    ['index.html', '<button onclick="openThing(); Number(1)">'],
    ['things/list.js', 'const row = `<tr onclick="pickThing(\'${id}\')"><td onclick="goneThing()">`;'],
    ['things/form.js', "const help = _helpButton(label, 'showHelp()');"],
  ]);
  const exports = new Map([
    ['openThing', ['things/list.js']],
    ['pickThing', ['things/list.js', 'things/form.js']],
    ['showHelp', ['things/form.js', 'shell/help.js']],
    ['helperOnly', ['things/list.js', 'things/form.js']],
    ['state', ['core/state.js']],
  ]);
  const markup = markupNames(sources);
  assert.deepEqual(nameProblems(exports, markup, { globals: { state: 'the modules' } }), [
    'the markup of src/things/list.js calls goneThing(), which no module publishes',
    'pickThing is published by src/things/list.js and src/things/form.js',
    'showHelp is published by src/things/form.js and src/shell/help.js',
  ]);
  // A global no module exports is refused too; a name two modules keep to
  // themselves is theirs.
  assert.deepEqual(nameProblems(new Map([['openThing', ['a/b.js']]]), markupNames(new Map([['index.html', '<a onclick="openThing()">']])), { globals: { lost: 'the host' } }),
    ['the page global lost is exported by no module']);
  assert.deepEqual([...publishedNames(exports, markup, { state: 'the modules' })].sort(), ['openThing', 'pickThing', 'showHelp', 'state']);
});

test('the page\'s markup calls only published names, and no name is published twice', () => {
  assert.deepEqual(pageNameProblems(), []);
});

// The names the main script leaves on a window it ran in, beside those of
// an empty window; and its registry of the tests.
function namesLeft(testModules) {
  const blank = new Set(Object.getOwnPropertyNames(new JSDOM('').window));
  const { dom } = loadMainScript({ testModules });
  const left = Object.getOwnPropertyNames(dom.window).filter((n) => !blank.has(n));
  const registry = dom.window.__TARNEL_TEST_MODULES__;
  dom.window.close();
  return { left, registry: registry ? Object.keys(registry) : null };
}

test('the page as users get it publishes only its handlers and globals; the test build lists every export besides', () => {
  const published = pagePublishedNames();
  const users = namesLeft(false);
  assert.equal(users.registry, null);
  const exports = new Set(moduleExports().keys());
  assert.deepEqual(users.left.filter((n) => exports.has(n) && !published.has(n)), []);
  for (const name of ['goto', 'state', 'featureApi', 't']) assert.ok(published.has(name) && users.left.includes(name), name);
  const tests = namesLeft(true);
  assert.deepEqual(tests.registry.sort(), [...exports].sort());
});
