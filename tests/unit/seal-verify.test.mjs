// Checking seal bundles in the app: URLs, FAT2 and FAT1, both hash rules,
// both forms of the key, a tamper table, and the inflation cap against a
// DEFLATE bomb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign as nodeSign } from 'node:crypto';
import { deflateRawSync, inflateRawSync } from 'node:zlib';
import { sealPage, COMPANY, CLIENT, fixtureInvoice } from '../fixtures/seal/seal-page.mjs';

const fat1 = (bundle) => 'FAT1:' + Buffer.from(typeof bundle === 'string' ? bundle : JSON.stringify(bundle)).toString('base64');
const fat2 = (bundle) => 'FAT2:' + deflateRawSync(Buffer.from(JSON.stringify(bundle))).toString('base64');
const bundleOf = (fat) => JSON.parse(inflateRawSync(Buffer.from(fat.slice(5), 'base64')).toString('utf8'));
const sha = (text) => createHash('sha256').update(text).digest('hex');

// A bundle signed by another issuer in Node, over `text`.
function foreignBundle(d, text, { jwkKey = false } = {}) {
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = publicKey.export({ format: 'jwk' });
  const s = nodeSign('sha256', Buffer.from(text), { key: privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64');
  return { d, h: sha(text), s, k: jwkKey ? jwk : jwk.x + '.' + jwk.y };
}

test('bundle verdicts: URLs, forms, hash rules, keys and tampering', async () => {
  const { docSeal, state } = sealPage({ config: { ...COMPANY } });
  const s = await docSeal.seal(fixtureInvoice(), CLIENT, state.config);
  const good = bundleOf(s.fatPayload);
  const record = good.d;
  const text = docSeal.stableStringify(record);
  const edited = { ...good, d: { ...record, tot: { ...record.tot, tot: 4440.2 } } };
  const other = foreignBundle(record, text);
  const replacedKey = { ...good, k: other.k };
  // The oldest seals hashed the record's compact JSON in its own order.
  const legacyRecord = { v: 1, doc: { n: 'F-2019-0001' }, iss: { n: 'Vecchia Ditta' } };
  const legacy = foreignBundle(legacyRecord, JSON.stringify(legacyRecord), { jwkKey: true });
  const base = docSeal.verifierUrl();
  const cases = [
    ['the full-payload URL', s.qrPayload, 'ok'],
    ['the FAT2 text', s.fatPayload, 'ok'],
    ['the same bundle as FAT1', fat1(good), 'ok'],
    ['a bundle of another issuer', fat2(other), 'ok'],
    ['an old bundle: JWK key and the plain-JSON hash', fat1(legacy), 'ok'],
    ['a full-payload URL of another issuer in http', 'http://example.test/?p=' + encodeURIComponent(fat2(other)), 'ok'],
    ['the short-code URL', s.qrShort, 'short_code_only'],
    ['a twelve-digit short-code URL', 'https://x.test/c/19a0-3bb8-ace0/', 'short_code_only'],
    ['plain text', 'hello', 'bad_format'],
    ['not text', 42, 'bad_format'],
    ['a URL without payload', base + '/about', 'bad_format'],
    ['an edited record', fat1(edited), 'hash_mismatch'],
    ['a replaced key', fat1(replacedKey), 'invalid_signature'],
    ['a signature of another document', fat1({ ...good, s: other.s }), 'invalid_signature'],
    ['no signature', fat1({ ...good, s: '' }), 'incomplete_bundle'],
    ['no record', fat1({ h: good.h, s: good.s, k: good.k }), 'incomplete_bundle'],
    ['a key without a dot', fat1({ ...good, k: good.k.replace('.', '') }), 'bad_pubkey'],
    ['a key of three parts', fat1({ ...good, k: good.k + '.x' }), 'bad_pubkey'],
    ['a key that is no point', fat1({ ...good, k: 'AAAA.BBBB' }), 'parse_error'],
    ['broken JSON', fat1('{"d":'), 'parse_error'],
    ['FAT1 with invalid UTF-8', 'FAT1:' + Buffer.from([0x7b, 0xff, 0x7d]).toString('base64'), 'parse_error'],
    ['FAT2 that is no DEFLATE stream', 'FAT2:' + Buffer.from('not deflate at all').toString('base64'), 'parse_error'],
  ];
  for (const [what, input, want] of cases) {
    const res = await docSeal.verify(input);
    assert.equal(res.ok ? 'ok' : res.reason, want, what);
  }
  const ok = await docSeal.verify(s.qrPayload);
  assert.deepEqual([ok.hash, ok.shortCode, ok.data.doc.n], [s.hash, s.shortCode, 'F-2026-0007']);
  assert.equal((await docSeal.verify('https://x.test/C/19A03BB8')).shortCode, '19A0-3BB8');
  assert.equal((await docSeal.verify('https://x.test/c/19a03bb8ace0')).shortCode, '19A0-3BB8-ACE0');
  assert.equal((await docSeal.verify(fat1(edited))).data.tot.tot, 4440.2, 'a mismatch names the record');
});

test('a DEFLATE bomb over 256 KiB is refused before it is parsed; a bundle just under the cap is read', async () => {
  const { docSeal } = sealPage();
  const bomb = 'FAT2:' + deflateRawSync(Buffer.alloc(256 * 1024 + 1, 0x20)).toString('base64');
  assert.ok(bomb.length < 2000, 'a small text that inflates far');
  const res = await docSeal.verify(bomb);
  assert.deepEqual([res.ok, res.reason, res.error], [false, 'parse_error', 'decompress_too_large']);
  const huge = 'FAT2:' + deflateRawSync(Buffer.alloc(64 * 1024 * 1024, 0x20)).toString('base64');
  assert.equal((await docSeal.verify(huge)).error, 'decompress_too_large');
  await assert.rejects(docSeal._decompress(bomb.slice(5)), /decompress_too_large/);
  const under = JSON.stringify({ d: { pad: ' '.repeat(256 * 1024 - 40) } });
  assert.equal(Buffer.byteLength(under) <= 256 * 1024, true);
  assert.equal(await docSeal._decompress(deflateRawSync(Buffer.from(under)).toString('base64')), under);
});
