// The seal record and its bundle: the canonical text, hash and short code
// of fixed documents (the contract with every printed seal), the two-decimal
// rule of the totals, signatures that node:crypto verifies, and the FAT1
// form where raw DEFLATE is missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, verify as nodeVerify } from 'node:crypto';
import { inflateRawSync } from 'node:zlib';
import { sealPage, COMPANY, CLIENT, fixtureInvoice, fixtureCreditNote } from '../fixtures/seal/seal-page.mjs';

// Golden vectors: changing any of them breaks every seal already printed.
const GOLDEN_INVOICE_TEXT = '{"cus":{"ci":"Zürich","ct":"CH","n":"Bau \\"Müller\\" AG","vat":""},'
  + '"doc":{"cur":"CHF","d":"2026-03-05","du":"2026-04-04","k":"invoice","n":"F-2026-0007","rel":""},'
  + '"iss":{"ct":"CH","n":"Studio Rossi Sagl","vat":"CHE-123.456.789 IVA"},'
  + '"items":[{"d":"Consulenza \\"base\\"\\nfase é","p":150,"q":2,"r":8.1},{"d":"Trasferta","p":80.5,"q":1,"r":8.1},'
  + '{"c":"ART-1","d":"Materiale","p":10,"q":3,"r":2.6,"sc":10},{"d":"Bollo","p":5,"q":1,"r":0}],'
  + '"tot":{"sg":1,"sub":412.5,"tot":444.02,"vat":31.52},"v":1}';
const GOLDEN_INVOICE_HASH = '19a03bb8ace09a4c5d1eda3688299c400ded3588b8c8094bd87512af4003a9aa';
const GOLDEN_INVOICE_SHORT = '19A0-3BB8';
const GOLDEN_CREDIT_TEXT = '{"cus":null,'
  + '"doc":{"cur":"CHF","d":"2026-03-10","du":"","k":"credit_note","n":"NC-2026-0001","rel":"F-2026-0007"},'
  + '"iss":{"ct":"CH","n":"Studio Rossi Sagl","vat":"CHE-123.456.789 IVA"},'
  + '"items":[{"d":"Storno","p":1000,"q":1,"r":8.1}],"tot":{"sg":-1,"sub":1000,"tot":1081,"vat":81},"v":1}';
const GOLDEN_CREDIT_HASH = 'a3b4a578dcf4798668206f6a79f3b35588a9620af4a46fde4ef7ddf17ca7abe2';
const GOLDEN_CREDIT_SHORT = 'A3B4-A578';

const sha = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');

// The bundle of a FAT text, read with Node's own inflate.
function bundleOf(fat) {
  const raw = Buffer.from(fat.slice(5), 'base64');
  return JSON.parse((fat.startsWith('FAT2:') ? inflateRawSync(raw) : raw).toString('utf8'));
}

function nodeVerifies(text, sigB64, k) {
  const [x, y] = k.split('.');
  return nodeVerify('sha256', Buffer.from(text, 'utf8'), { key: { kty: 'EC', crv: 'P-256', x, y }, format: 'jwk', dsaEncoding: 'ieee-p1363' },
    Buffer.from(sigB64, 'base64'));
}

test('golden vectors: the canonical text, its SHA-256 and the short code of an invoice and a credit note', async () => {
  const { docSeal } = sealPage();
  const cases = [
    ['invoice', fixtureInvoice(), CLIENT, GOLDEN_INVOICE_TEXT, GOLDEN_INVOICE_HASH, GOLDEN_INVOICE_SHORT],
    ['credit note without client', fixtureCreditNote(), null, GOLDEN_CREDIT_TEXT, GOLDEN_CREDIT_HASH, GOLDEN_CREDIT_SHORT],
  ];
  for (const [what, inv, client, text, hash, short] of cases) {
    // The constants agree with each other, independently of the page.
    assert.equal(sha(text), hash, what);
    assert.equal(hash.slice(0, 4).toUpperCase() + '-' + hash.slice(4, 8).toUpperCase(), short, what);
    const record = docSeal.canonical(inv, client, COMPANY);
    assert.equal(docSeal.stableStringify(record), text, what);
    assert.equal(await docSeal.sha256Hex(text), hash, what);
  }
  // The record keeps its build order; only the text is sorted.
  const record = docSeal.canonical(fixtureInvoice(), CLIENT, COMPANY);
  assert.deepEqual(Object.keys(record), ['v', 'iss', 'doc', 'cus', 'items', 'tot']);
  assert.deepEqual(Object.keys(record.items[3]), ['d', 'q', 'p', 'r'], 'a 0 % discount and no code add no members');
});

test('line rates: the line, else the company, else 8.1; a rate that is not numeric is written as null', () => {
  const { docSeal } = sealPage();
  const rate = (line, cfg) => docSeal.canonical({ items: [line] }, null, cfg).items[0].r;
  assert.equal(rate({ vatRate: 2.6 }, COMPANY), 2.6);
  assert.equal(rate({ vatRate: null }, { vatRate: 3.8 }), 3.8);
  assert.equal(rate({}, {}), 8.1);
  assert.equal(rate({ vatRate: 0 }, COMPANY), 0);
  assert.match(docSeal.stableStringify(docSeal.canonical({ items: [{ vatRate: 'x' }] }, null, {})), /"r":null/);
});

test('the two-decimal rule of the totals works on the exact binary value, ties away from zero', () => {
  const { window } = sealPage();
  const round2 = window.eval('_sealRound2');
  for (const [x, want] of [[0.1 + 0.2, 0.3], [1081.5, 1081.5], [1.125, 1.13], [-1.125, -1.13], [1.005, 1], [2.675, 2.67], [12.345, 12.35]]) {
    assert.equal(round2(x), want, String(x));
  }
});

test('the canonical text follows RFC 8785 for keys, strings and numbers', () => {
  const { docSeal } = sealPage();
  const cases = [
    [{ b: 1, a: [true, null, 'x'] }, '{"a":[true,null,"x"],"b":1}'],
    ['\u0001\b\t\n\f\r"\\/é€', '"\\u0001\\b\\t\\n\\f\\r\\"\\\\/é€"'],
    [[1e21, 0.000001, 1081.5, -0, 100], '[1e+21,0.000001,1081.5,0,100]'],
    [[NaN, Infinity], '[null,null]'],
    [{ z: undefined, y: 1 }, '{"y":1}'],
  ];
  for (const [value, text] of cases) assert.equal(docSeal.stableStringify(value), text);
});

test('a seal: the bundle verifies in node:crypto, carries record, hash and key, and two seals differ only where they may', async () => {
  const { docSeal, state } = sealPage({ config: { ...COMPANY } });
  const inv = fixtureInvoice();
  const a = await docSeal.seal(inv, CLIENT, state.config);
  const b = await docSeal.seal(inv, CLIENT, state.config);
  assert.equal(inv._issuedNumber, 'F-2026-0007', 'the seal froze the issued number');
  assert.equal(a.hash, GOLDEN_INVOICE_HASH);
  assert.equal(a.shortCode, GOLDEN_INVOICE_SHORT);
  assert.equal(b.hash, a.hash);
  assert.notEqual(b.signature, a.signature);
  assert.match(a.signature, /^[A-Za-z0-9+/]{86}==$/);
  assert.match(a.sealedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.ok(a.fatPayload.startsWith('FAT2:'));
  const bundle = bundleOf(a.fatPayload);
  assert.deepEqual(Object.keys(bundle), ['d', 'h', 's', 'k']);
  assert.equal(bundle.h, a.hash);
  assert.equal(bundle.k, state.config.bizPubKey.x + '.' + state.config.bizPubKey.y);
  assert.ok(nodeVerifies(GOLDEN_INVOICE_TEXT, bundle.s, bundle.k), 'node:crypto verifies the signature over the golden text');
  assert.ok(nodeVerifies(GOLDEN_INVOICE_TEXT, bundleOf(b.fatPayload).s, bundle.k));
  const base = docSeal.verifierUrl();
  assert.equal(a.qrPayload, base + '/?p=' + encodeURIComponent(a.fatPayload));
  assert.match(a.qrPayload, /\?p=FAT2%3A[^:+/=]*$/);
  assert.equal(a.qrShort, base.toUpperCase() + '/C/19A03BB8');
  assert.match(a.qrCompact, /^[0-9A-Z.:/-]+\/V\/[0-9A-V]+$/, 'the compact URL stays in the QR alphanumeric set');
  assert.equal(a.compactSummary.huella, GOLDEN_INVOICE_HASH.slice(0, 32));
});

test('the verifier base URL comes from the page global, without a trailing slash', async () => {
  const { window, docSeal, state } = sealPage({ config: { ...COMPANY } });
  window.__TARNEL_VERIFIER_URL__ = 'http://127.0.0.1:8123/';
  assert.equal(docSeal.verifierUrl(), 'http://127.0.0.1:8123');
  const s = await docSeal.seal(fixtureCreditNote(), null, state.config);
  assert.ok(s.qrPayload.startsWith('http://127.0.0.1:8123/?p=FAT2%3A'));
  assert.equal(s.qrShort, 'HTTP://127.0.0.1:8123/C/A3B4A578');
  assert.ok(s.qrCompact.startsWith('HTTP://127.0.0.1:8123/V/'));
});

test('without raw DEFLATE the seal is FAT1 and still verifies', async () => {
  const { docSeal, state } = sealPage({ noCompression: true, config: { ...COMPANY } });
  assert.equal(await docSeal._compress('x'), null);
  const s = await docSeal.seal(fixtureCreditNote(), null, state.config);
  assert.ok(s.fatPayload.startsWith('FAT1:'));
  const bundle = bundleOf(s.fatPayload);
  assert.ok(nodeVerifies(GOLDEN_CREDIT_TEXT, bundle.s, bundle.k));
  const res = await docSeal.verify(s.fatPayload);
  assert.equal(res.ok, true);
  assert.equal(res.shortCode, GOLDEN_CREDIT_SHORT);
});
