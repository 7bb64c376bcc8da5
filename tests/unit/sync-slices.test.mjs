// A sync pass reads the vault in slices, from each record's kept texts: the
// text it sends and the digest it records are those of JSON.stringify and
// vaultDigest, whatever happens between the slices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRecordTexts, freezeVault, vaultDigest } from '../../src/sync/engine/sync.js';
import { hashContent } from '../../src/sync/engine/merge.js';
import { randomBytes } from 'node:crypto';

const every = { due: () => true, pause: async () => {} };

function vault() {
  return {
    config: { name: 'Studio Rossi Sagl', city: 'Zürich', _fieldRev: { name: '5.0' }, sync: undefined },
    clients: [{ id: 'c1', name: 'Alfa — SA', _sync: { rev: '2.0', by: 'a', deleted: null } }, { id: 'c2', tags: ['x', null] }],
    invoices: [{ id: 'i1', number: 'F-1', items: [{ qty: 2, price: 120.5, note: 'a "quoted" \u2028 line' }], gone: undefined },
      null, 7, 'text', undefined, [1, { _rev: 'x', b: 1 }]],
    services: [],
    accounts: [{ number: 1020, id: 'acct-1020', nested: { z: 1, a: { _sync: 'meta', k: 'v' } } }],
    journal: [],
    openings: null,
    budget: {},
    journalMeta: { seq: 3, reg: { b: 2, a: 1 } },
    _tombstones: [{ id: 'x', coll: 'clients', _sync: { rev: '0.0', by: 'a', deleted: '9.0' } }],
    _rev: { config: '5.0' },
  };
}

test('the frozen text and digest are JSON.stringify and vaultDigest, with the kept texts cold and warm', async () => {
  const texts = createRecordTexts();
  const cases = [
    ['the vault', vault()],
    ['fields missing or empty', { config: null, invoices: [], extra: { kept: true } }],
    ['no fields', {}],
  ];
  for (const [label, v] of cases) {
    for (const round of ['cold', 'warm']) {
      const frozen = await freezeVault(v, texts, every);
      assert.equal(frozen.text, JSON.stringify(v), `${label}, ${round}`);
      assert.equal(frozen.digest, vaultDigest(v), `${label}, ${round}`);
    }
  }
});

test('a record changed in place is read again; its stable hash is that of hashContent', async () => {
  const texts = createRecordTexts();
  const v = vault();
  const before = await freezeVault(v, texts, every);
  texts.look();
  v.invoices[0].items[0].qty = 3;
  v.clients[0]._sync = { rev: '3.0', by: 'a', deleted: null };
  const after = await freezeVault(v, texts, every);
  assert.notEqual(after.digest, before.digest);
  assert.equal(after.digest, vaultDigest(v));
  assert.equal(after.text, JSON.stringify(v));
  assert.equal(texts.hash(v.invoices[0]), hashContent(v.invoices[0]));
  // A new stamp alone is no change of content.
  v.clients[0]._sync = { rev: '4.0', by: 'b', deleted: null };
  texts.look();
  assert.equal((await freezeVault(v, texts, every)).digest, after.digest);
});

test('what is frozen is the vault as each record was read, not an edit made between the slices', async () => {
  const v = vault();
  const expected = JSON.parse(JSON.stringify(v));
  const texts = createRecordTexts();
  let pauses = 0;
  const editing = {
    due: () => true,
    pause: async () => {
      pauses += 1;
      // After the first record of the clients is read: it changes, a record
      // is added, and a later list is replaced.
      if (pauses === 1) {
        v.clients[0].name = 'Changed meanwhile';
        v.clients.push({ id: 'c3' });
        v.journal = [{ id: 'j1' }];
      }
    },
  };
  const frozen = await freezeVault(v, texts, editing);
  assert.ok(pauses > 5);
  assert.deepEqual(JSON.parse(frozen.text), expected);
  assert.equal(frozen.digest, vaultDigest(expected));
});

test('a request body with a long blob, escaped and encoded in slices, is the UTF-8 of JSON.stringify', async () => {
  const { JSON_PIECE, bodyBytesInSlices, jsonStringInSlices } = await import('../../src/sync/engine/sync.js');
  let pauses = 0;
  const slice = { due: () => true, pause: async () => { pauses += 1; } };
  const d = Buffer.from(crypto.getRandomValues(new Uint8Array(JSON_PIECE))).toString('base64');
  const envelope = JSON.stringify({ __enc: 1, v: 2, aadV: 1, grp: 'default', i: 'aXY=', d, w: { pw: { s: 'c2FsdA==' } }, kdf: { iter: 1000 } });
  // A pair on a piece's edge, lone surrogates, quotes and control characters.
  const odd = 'x'.repeat(JSON_PIECE - 1) + '😀' + '"\\\n\u0001\ud800 \udc00'.repeat(JSON_PIECE / 8) + '😀';
  for (const [label, text] of [['envelope', envelope], ['odd characters', odd], ['short', 'a"b'], ['empty', '']]) {
    assert.equal(await jsonStringInSlices(text, slice), JSON.stringify(text), label);
    const body = { licKey: 'k"ey', deviceId: null, baseVersion: 4, blob: text, version: 5, gone: undefined, envelopeV: '2.1', groupId: 'g' };
    const bytes = await bodyBytesInSlices(body, slice);
    assert.ok(bytes instanceof Uint8Array, label);
    assert.deepEqual(Buffer.from(bytes), Buffer.from(new TextEncoder().encode(JSON.stringify(body))), label);
  }
  assert.ok(pauses > 2);
});

test('a long JSON text read in slices is what JSON.parse gives, and what it refuses is refused', async () => {
  const { JSON_PIECE, parseJsonInSlices } = await import('../../src/sync/engine/sync.js');
  let pauses = 0;
  const slice = { due: () => true, pause: async () => { pauses += 1; } };
  const d = randomBytes(JSON_PIECE * 2).toString('base64');
  // Escapes near every piece's edge: a \u escape, a run of backslashes, a
  // pair written as two escapes and one written as itself.
  const edges = Array.from({ length: 6 }, (_, k) => 'y'.repeat(JSON_PIECE - 3 - k) + '\u0001\\\\"😀\ud83d\ude00').join('');
  const envelope = JSON.stringify({ __enc: 1, v: 2, grp: 'g', i: 'aXY=', d, w: { pw: { s: 'c2FsdA==' } }, kdf: { iter: 1000 } });
  const vault = { config: { name: 'Studio "Rossi"', logo: 'data:image/png;base64,' + d }, clients: [{ id: 'c1', note: edges }, null, 7, 'x', [1, [2]], {}],
    invoices: [], journal: [{ id: 'j1', lines: [{ debit: 1.5e-7 }, { credit: -0 }] }], openings: null, budget: {}, ok: true, n: -12.5e3 };
  const cases = [
    ['a relay answer with the blob', JSON.stringify({ ok: true, version: 7, blob: envelope, upToDate: false, groupId: 'g' })],
    ['the envelope', envelope],
    ['a vault', JSON.stringify(vault)],
    ['a vault with blanks', JSON.stringify(vault, null, 2) + '\n'],
    ['a long text with escapes on the edges', JSON.stringify({ t: edges, u: 'end' })],
    ['a key given twice, and __proto__', '{"a":1,"__proto__":{"x":1},"b":[1,2],"a":[3]}'],
    ['no object', JSON.stringify([1, 2, { a: 'b' }])],
    ['an empty object', ' {} '],
  ];
  for (const [label, text] of cases) {
    const read = await parseJsonInSlices(text, slice);
    assert.deepEqual(read, JSON.parse(text), label);
    assert.equal(JSON.stringify(read), JSON.stringify(JSON.parse(text)), label);
    assert.equal(Object.getPrototypeOf(read), Object.getPrototypeOf(JSON.parse(text)), label);
  }
  assert.ok(pauses > 10);
  const refused = ['{"a":1,}', '{"a":[1,]}', '{"a":"b"} x', '{"a":"x\ny"}', '{"a":tru}', '{"a":1', `{"t":"${'z'.repeat(JSON_PIECE * 2)}\\q"}`, '{"a":[1 2]}'];
  for (const text of refused) {
    assert.throws(() => JSON.parse(text), text.slice(0, 20));
    await assert.rejects(parseJsonInSlices(text, slice), SyntaxError, text.slice(0, 20));
  }
});

test('Base64 and UTF-8 in slices are the one-call forms', async () => {
  const { b64InSlices, bytesOfB64InSlices, textOfUtf8InSlices } = await import('../../src/core/slices.js');
  const slice = { due: () => true, pause: async () => {} };
  for (const n of [0, 1, 2, 3, 1000, 196608, 196609, 200002]) {
    const bytes = new Uint8Array(randomBytes(n));
    const b64 = Buffer.from(bytes).toString('base64');
    assert.equal(await b64InSlices(bytes, slice, 30), b64, `${n} bytes`);
    assert.equal(await b64InSlices(bytes, slice), b64, `${n} bytes`);
    assert.deepEqual(Buffer.from(await bytesOfB64InSlices(b64, slice, 40)), Buffer.from(bytes), `${n} bytes`);
    assert.deepEqual(Buffer.from(await bytesOfB64InSlices(b64, slice)), Buffer.from(bytes), `${n} bytes`);
  }
  // Not plain Base64: left to the one-call reader.
  for (const text of ['QUJD RA==', 'QUJ', 'QU=D', 'QUJD\n', 'Q===']) assert.equal(await bytesOfB64InSlices(text, slice, 4), null, text);
  const text = 'Zürich 😀 ' + 'àé\u2028'.repeat(50000) + '😀';
  const utf8 = new TextEncoder().encode(text);
  for (const size of [1, 7, 4096, 1 << 20]) assert.equal(await textOfUtf8InSlices(utf8, slice, size), text, `pieces of ${size}`);
});
