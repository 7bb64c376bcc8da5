// A sync pass reads the vault in slices, from each record's kept texts: the
// text it sends and the digest it records are those of JSON.stringify and
// vaultDigest, whatever happens between the slices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRecordTexts, freezeVault, vaultDigest } from '../../src/sync/engine/sync.js';
import { hashContent } from '../../src/sync/engine/merge.js';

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
