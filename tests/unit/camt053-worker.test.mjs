// A statement read in a worker: the strict reader gives what the parser
// gives on jsdom's XML parser for every fixture and document, or leaves the
// document to it (every one that is not well-formed, and what it does not
// read); the worker's answers come back as the parser's; and the page falls
// back to the parser when the worker is missing, fails or leaves the
// document to it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import Camt, { matchIndexSteps, parseCamt053, parseCamt053Strict, parseCamt053InWorker, serveInWorker } from '../../src/bank/engine/camt053.js';
import { CAMT_CASES } from '../fixtures/camt/cases.mjs';
import { PIECE_DOCUMENTS, doc, stmt, ntry, three, NS08 } from '../fixtures/camt/pieces.mjs';
import { loadScripts } from '../helpers/page.mjs';

const jsdomWindow = new JSDOM('').window;
let savedParser;
before(() => {
  savedParser = globalThis.DOMParser;
  globalThis.DOMParser = jsdomWindow.DOMParser;
});
after(() => {
  globalThis.DOMParser = savedParser;
});

const outcome = (fn, text) => {
  try {
    return { result: fn(text) };
  } catch (e) {
    return { error: e.message };
  }
};

const info = (text) => ntry('1.00', `<AddtlNtryInf>${text}</AddtlNtryInf>`);
// [name, text, whether the strict reader reads it (else it leaves it to the parser)]
const DOCUMENTS = [
  ...CAMT_CASES.map(([name, text, want]) => [`fixture ${name}`, text, !want.parseError]),
  ...PIECE_DOCUMENTS.filter(([name]) => !name.startsWith('fixture ')).map(([name, text]) => [`pieces: ${name}`, text, null]),
  ['line ends CR LF and CR, in text and in an attribute', doc(stmt(info('a\r\nb\rc') + ntry('2.00', '', '<Ntry x="1\r\n2">'))).replace(/\n/g, '\r\n'), true],
  ['character references and the predefined entities', doc(stmt(info('&#x41;&#66;&#x1F600; &amp;&lt;&gt;&quot;&apos; &#13;x'))), true],
  ['blanks in an attribute value, a reference to a line feed kept', doc(stmt(ntry('3.00', '', '<Ntry>').replace('Ccy="CHF"', 'Ccy = \'CH\tF\'')
    + ntry('4.00').replace('Ccy="CHF"', 'Ccy="C&#10;HF"'))), true],
  ['text holding ">" and quotes', doc(stmt(info('a > b "c" \'d\''))), true],
  ['a standalone declaration, upper-case UTF-8', doc(stmt(three)).replace('encoding="UTF-8"', "encoding='utf-8' standalone=\"yes\""), true],
  ['no declaration', doc(stmt(three)).replace(/^<\?xml[^>]*>\n/, ''), true],
  ['a default namespace undeclared below', doc(stmt(ntry('5.00', '<AddtlNtryInf xmlns="">x</AddtlNtryInf>'))), true],
  ['prefixed attributes', doc(stmt(three)).replace('<Document ', '<Document xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="a b" '), true],
  ['another encoding declared', doc(stmt(three)).replace('UTF-8', 'ISO-8859-1'), false],
  ['version 1.1', doc(stmt(three)).replace('1.0', '1.1'), false],
  ['an upper-case declaration', doc(stmt(three)).replace('<?xml version', '<?XML VERSION'), false],
  ['a name outside ASCII', doc(stmt(ntry('1.00', '<Prüfung>x</Prüfung>'))), false],
  ['a parsererror element in the XHTML namespace', doc(stmt(ntry('1.00', '<parsererror xmlns="http://www.w3.org/1999/xhtml">x</parsererror>'))), false],
  ['a reference to character 0', doc(stmt(info('&#0;'))), false],
  ['a control character', doc(stmt(info('a\u0001b'))), false],
  ['a lone surrogate', doc(stmt(info('a\uD800b'))), false],
  ['an unclosed reference', doc(stmt(info('a &amp b'))), false],
  ['"--" in a comment', doc(stmt(three + '<!-- a -- b -->')), false],
  ['no blank between attributes', doc(stmt(ntry('1.00', '', '<Ntry a="1"b="2">'))), false],
  ['a prefix bound to nothing', doc(stmt(ntry('1.00', '<x:A xmlns:x="">x</x:A>'))), false],
  ['the same attribute under two prefixes', doc(stmt(ntry('1.00', '', '<Ntry xmlns:p="urn:p" xmlns:q="urn:p" p:a="1" q:a="2">'))), false],
  ['an undeclared attribute prefix', doc(stmt(ntry('1.00', '', '<Ntry z:a="1">'))), false],
  ['a processing instruction named xml inside', doc(stmt(three + '<?xml version="1.0"?>')), false],
  ['an end tag of another name', doc(stmt(three)).replace('</Stmt>', '</Stmts>'), false],
  ['an empty root', `<Document xmlns="${NS08}"/>`, true],
  ['a root of no camt namespace', '<Document><Stmt/></Document>', true],
];

test('the strict reader gives what the parser gives, or leaves the document to it', () => {
  for (const [name, text, reads] of DOCUMENTS) {
    const want = outcome(parseCamt053, text);
    const got = outcome(parseCamt053Strict, text);
    if (got.result === null) {
      assert.notEqual(reads, true, `${name}: left to the parser`);
      continue;
    }
    assert.notEqual(reads, false, `${name}: read by the strict reader`);
    assert.deepStrictEqual(got, want, name);
  }
  // Every document the parser refuses as not well-formed is left to it.
  for (const [name, text] of DOCUMENTS) {
    if (/^XML parse error/.test(outcome(parseCamt053, text).error || '')) assert.equal(parseCamt053Strict(text), null, name);
  }
  assert.throws(() => parseCamt053Strict('  plain text'), /^Error: Invalid input: not an XML string$/);
  assert.throws(() => parseCamt053Strict(null), /^Error: Invalid input: not an XML string$/);
});

// A worker as the platform makes one, on this module as its script: each
// message a task of its own, the data cloned both ways.
function fakeWorkers({ broken = null } = {}) {
  const made = [];
  const create = (url) => {
    if (broken === 'create') throw new Error('workers are not allowed');
    const inside = [];
    const worker = {
      url,
      terminated: false,
      postMessage(data) {
        const copy = structuredClone(data);
        setTimeout(() => {
          if (broken === 'load') worker.onerror({ message: 'the script did not load', preventDefault() {} });
          else inside.forEach((fn) => fn({ data: copy }));
        });
      },
      terminate() {
        worker.terminated = true;
      },
    };
    serveInWorker({
      addEventListener: (type, fn) => type === 'message' && inside.push(fn),
      postMessage: (data) => {
        const copy = structuredClone(data);
        setTimeout(() => !worker.terminated && worker.onmessage({ data: copy }));
      },
    });
    made.push(worker);
    return worker;
  };
  return { made, create };
}

test('in a worker a statement comes back as the parser gives it, its entries in parts; an error as its message', async () => {
  const { made, create } = fakeWorkers();
  // More entries than one part holds.
  const many = doc(stmt(Array.from({ length: 1203 }, (_, i) => info('riga ' + i)).join('')));
  for (const [name, text] of [...CAMT_CASES.map(([n, t]) => [n, t]), ['1203 entries', many]]) {
    const want = outcome(parseCamt053, text);
    const got = await parseCamt053InWorker(text, { createWorker: create });
    if (want.result) assert.deepStrictEqual(got, { statement: want.result }, name);
    else if (/^XML parse error/.test(want.error)) assert.equal(got, null, `${name}: left to the parser`);
    else assert.deepStrictEqual(got, { error: want.error }, name);
  }
  assert.ok(made.every((w) => w.terminated), 'each worker ends with its answer');
  assert.match(String(made[0].url), /camt053\.js$/, 'the module is the worker\'s script');
});

test('a worker that cannot be made, fails to load or is missing gives no answer, never an error', async () => {
  const text = CAMT_CASES[0][1];
  assert.equal(await parseCamt053InWorker(text, { createWorker: fakeWorkers({ broken: 'create' }).create }), null);
  const failing = fakeWorkers({ broken: 'load' });
  assert.equal(await parseCamt053InWorker(text, { createWorker: failing.create }), null);
  assert.ok(failing.made[0].terminated);
  const saved = globalThis.Worker;
  globalThis.Worker = undefined;
  try {
    assert.equal(await parseCamt053InWorker(text), null);
  } finally {
    globalThis.Worker = saved;
  }
});

// The page's reading of a chosen file, with the module's worker reading as
// `page.inWorker` says.
function loadPage() {
  const calls = { toasts: [], inWorker: 0 };
  const { window } = loadScripts(['bank/camt-import.js', 'bank/camt-books.js', 'bank/camt-modal.js'], {
    without: ['shell/i18n.js', 'core/vault-save.js', 'shell/modals.js', 'shell/render.js'],
    before(w) {
      w.t = (key) => key;
      w.pluralCount = (n, key) => key + ' ' + n;
      w.saveState = () => Promise.resolve(true);
      w.toast = (msg, kind) => calls.toasts.push([msg, kind]);
      w.render = () => {};
      w.Tarnel = {
        // As the page's module registry holds it.
        Camt: {
          ...Camt,
          matchIndexSteps,
          parseCamt053InWorker: (text) => {
            calls.inWorker += 1;
            return page.inWorker(text);
          },
        },
      };
    },
  });
  const state = window.eval('state');
  state.config = { currency: 'CHF', iban: 'CH9300762011623852957' };
  state.clients = [];
  state.invoices = [];
  const pick = (text) => {
    calls.toasts = [];
    calls.inWorker = 0;
    state._camtModal = null;
    return window.onCamtFilePicked({ target: { files: [{ name: 's.xml', size: text.length, text: () => Promise.resolve(text) }] } });
  };
  const page = { window, state, calls, pick, inWorker: null };
  return page;
}

test('the page opens a statement the worker read, and reads it itself when the worker gives no answer', async () => {
  const [, text] = CAMT_CASES.find(([name]) => name === 'reconcile');
  const want = parseCamt053(text);
  const { create } = fakeWorkers();
  const cases = [
    ['read in the worker', (x) => parseCamt053InWorker(x, { createWorker: create })],
    ['the worker fails', (x) => parseCamt053InWorker(x, { createWorker: fakeWorkers({ broken: 'load' }).create })],
    ['no worker', () => Promise.resolve(null)],
  ];
  const page = loadPage();
  const { state, calls, pick } = page;
  for (const [name, parseInWorker] of cases) {
    page.inWorker = parseInWorker;
    await pick(text);
    assert.equal(calls.inWorker, 1, name);
    assert.equal(state._camtReading, null, name);
    assert.deepStrictEqual(JSON.parse(JSON.stringify(state._camtModal.stmt)), JSON.parse(JSON.stringify(want)), name);
    assert.equal(state._camtModal.matches.length, want.entries.filter((e) => e.direction === 'CRDT').length, name);
  }
});

test('a statement the worker or the parser refuses is told as unreadable, once', async () => {
  const { create } = fakeWorkers();
  const page = loadPage();
  const { state, calls, pick } = page;
  page.inWorker = (x) => parseCamt053InWorker(x, { createWorker: create });
  for (const name of ['camt054-001-08', 'no-stmt', 'malformed: cut off', 'malformed: undeclared entity']) {
    const [, text] = CAMT_CASES.find(([n]) => n === name);
    await pick(text);
    assert.deepEqual(calls.toasts, [['bank.error_parse', 'err']], name);
    assert.equal(calls.inWorker, 1, name);
    assert.equal(state._camtModal, null, name);
    assert.equal(state._camtReading, null, name);
  }
});
