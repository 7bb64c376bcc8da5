// Work in slices: the vault's JSON text and its UTF-8 bytes, made piece by
// piece, are byte for byte those of JSON.stringify and TextEncoder, and the
// window gets its turns in between.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { _slicePieceEnd, jsonTextInSlices, utf8InSlices } from '../../src/core/slices.js';

const every = () => {
  const s = { pauses: 0, due: () => true, pause: async () => { s.pauses += 1; } };
  return s;
};
const never = { due: () => false, pause: async () => { throw new Error('no pause expected'); } };

function sparse() {
  const a = [1];
  a[3] = { id: 'x' };
  return a;
}

// Values JSON.stringify treats in its own ways, in lists and outside them.
function oddRecord() {
  return {
    config: { name: 'Müller & Söhne AG', quote: 'a "b" \\ c\n\u2028', gone: undefined, fn() {}, nan: NaN, inf: -Infinity, zero: -0,
      when: new Date(Date.UTC(2026, 0, 2)), emoji: 'Zürich 🏔️', lone: 'x\ud800y\udc00' },
    clients: [{ id: 'c1', name: 'Alfa' }, null, undefined, () => 1, Symbol('s'), 7, 'text', NaN, [1, [2, { z: undefined }]]],
    invoices: sparse(),
    services: [],
    openings: null,
    budget: {},
    journalMeta: { seq: 3, reg: { b: 2, a: 1 } },
    skipped: undefined,
    method() {},
    count: 5,
    text: 'plain',
    flag: false,
    withToJSON: { toJSON: () => ({ replaced: true }) },
  };
}

test('the sliced JSON text is that of JSON.stringify, whatever the fields hold', async () => {
  const many = { config: { name: 'X' }, invoices: Array.from({ length: 300 }, (_, i) => ({ id: `i${i}`, n: i, note: '€'.repeat(i % 7) })) };
  const cases = [
    ['odd values', oddRecord()],
    ['many records', many],
    ['no fields', {}],
    ['only lists, empty', { a: [], b: [] }],
    ['only values', { a: null, b: 'x', c: 1 }],
  ];
  for (const [label, record] of cases) {
    for (const [mode, slice] of [['a pause after every element', every()], ['no pause', never]]) {
      assert.equal(await jsonTextInSlices(record, slice), JSON.stringify(record), `${label}, ${mode}`);
    }
  }
  const s = every();
  await jsonTextInSlices(many, s);
  assert.equal(s.pauses, 300);
});

test('the sliced text holds the lists as they were at its start', async () => {
  const record = { config: { name: 'Before' }, clients: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }] };
  const expected = JSON.stringify(record);
  let turns = 0;
  const slice = {
    due: () => true,
    async pause() {
      turns += 1;
      // Between the slices the user edits: new records and a new name.
      if (turns === 1) {
        record.clients.push({ id: 'c', name: 'C' });
        record.config = { name: 'After' };
      }
    },
  };
  assert.equal(await jsonTextInSlices(record, slice), expected);
});

test('UTF-8 in pieces is TextEncoder\'s, with pairs and lone surrogates on the pieces\' edges', async () => {
  const enc = new TextEncoder();
  const texts = [
    ['empty', ''],
    ['ascii', 'plain text '.repeat(50)],
    ['umlauts and euro', 'Grüezi € Zürich '.repeat(40)],
    ['pairs everywhere', '🏔️a😀'.repeat(200)],
    ['lone surrogates', 'a\ud800b\udc00\ud83d'.repeat(30) + '\ud800'],
    ['a pair split by every piece size', 'x😀'.repeat(3) + '😀'.repeat(100)],
  ];
  for (const [label, text] of texts) {
    for (const size of [2, 3, 7, 64, 1 << 16]) {
      const ours = await utf8InSlices(text, every(), size);
      assert.deepEqual(Buffer.from(ours), Buffer.from(enc.encode(text)), `${label}, pieces of ${size}`);
    }
  }
});

test('a piece never ends between the halves of a pair, and always moves on', () => {
  const text = 'a😀b';
  assert.equal(_slicePieceEnd(text, 0, 2), 1);
  assert.equal(_slicePieceEnd(text, 1, 2), 3);
  assert.equal(_slicePieceEnd(text, 0, 1), 1);
  assert.equal(_slicePieceEnd(text, 3, 10), 4);
  // A high surrogate at the very end stays in the last piece.
  assert.equal(_slicePieceEnd('ab\ud800', 1, 2), 3);
});
