// The camt.053 parser reading a long statement a piece at a time (here
// with tiny pieces, so that every document is split): each document gives
// exactly what the parse in one go gives, the same record or the same
// error, and a document the scan cannot split safely is parsed whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { parseCamt053, parseCamt053Steps } from '../../src/bank/engine/camt053.js';
import { NS08, PIECE_DOCUMENTS as DOCUMENTS, doc, ntry, stmt, three } from '../fixtures/camt/pieces.mjs';

const jsdomWindow = new JSDOM('').window;
let savedParser;
// The texts handed to the XML parser, in order.
let parsed = [];
before(() => {
  savedParser = globalThis.DOMParser;
  globalThis.DOMParser = class extends jsdomWindow.DOMParser {
    parseFromString(text, type) {
      parsed.push(text);
      return super.parseFromString(text, type);
    }
  };
});
after(() => {
  globalThis.DOMParser = savedParser;
});

// The outcome of parsing `text` in pieces of `pieceChars` characters, with
// the texts parsed.
function outcome(text, pieceChars) {
  parsed = [];
  const steps = parseCamt053Steps(text, pieceChars);
  let out;
  try {
    let next = steps.next();
    while (!next.done) next = steps.next();
    out = { result: next.value };
  } catch (e) {
    out = { error: String(e && e.message) };
  }
  return { out: JSON.parse(JSON.stringify(out)), texts: parsed };
}

test('in pieces every document gives what the parse in one go gives', () => {
  for (const [name, text, split] of DOCUMENTS) {
    const whole = outcome(text, Infinity);
    assert.equal(whole.texts.length <= 1, true, name);
    const pieces = outcome(text, 1);
    assert.deepStrictEqual(pieces.out, whole.out, name);
    if (split === true) {
      assert.ok(pieces.texts.length > 2, `${name}: parsed in pieces`);
      assert.ok(!pieces.texts.includes(text.trim()), `${name}: never whole`);
    } else if (split === false) {
      // Parsed whole, at last: that parse decides and reports.
      assert.equal(pieces.texts.at(-1), text.trim(), name);
    }
  }
});

test('the pieces: each entry once, in its namespaces and under the declaration', () => {
  const text = doc(stmt(three + ntry('4.00')));
  for (const [size, groups] of [[1, 4], [ntry('1.00').length * 2, 2], [text.length - 1, 1]]) {
    const { out, texts } = outcome(text, size);
    assert.deepEqual(out.result.entries.map((e) => e.amount), [1, 2, 3, 4]);
    // The document with empty entries, then the groups of entries.
    assert.equal(texts.length, 1 + groups, String(size));
    assert.equal(texts[0].match(/<Ntry\/>/g).length, 4);
    assert.ok(!texts[0].includes('<Amt Ccy="CHF">1.00'));
    for (const piece of texts.slice(1)) {
      assert.ok(piece.startsWith(`<?xml version="1.0" encoding="UTF-8"?><Document xmlns="${NS08}"><BkToCstmrStmt><Stmt>`), piece);
      assert.ok(piece.endsWith('</Stmt></BkToCstmrStmt></Document>'), piece);
    }
  }
});

test('a statement is read in steps, each a fraction of the whole', () => {
  const entries = Array.from({ length: 50 }, (_, i) => ntry(String(i + 1) + '.00')).join('');
  parsed = [];
  const steps = parseCamt053Steps(doc(stmt(entries)), 200);
  const seen = [];
  let next = steps.next();
  for (; !next.done; next = steps.next()) seen.push(next.value);
  assert.equal(next.value.entries.length, 50);
  assert.ok(seen.length >= 50 + parsed.length - 1, 'a step for each entry and each piece');
  assert.ok(seen.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f >= seen[i - 1])), 'fractions grow from 0 to 1');
  assert.equal(seen.at(-1), 1);
});

test('parseCamt053 hands out its steps when asked for them', () => {
  const text = doc(stmt(three));
  const steps = parseCamt053(text, { steps: true });
  let next = steps.next();
  while (!next.done) next = steps.next();
  assert.deepStrictEqual(next.value, parseCamt053(text));
  assert.throws(() => parseCamt053('x', { steps: true }).next(), { message: 'Invalid input: not an XML string' });
});
