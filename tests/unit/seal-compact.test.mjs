// The compact TS1 code: the summary's bytes for fixed inputs, the package
// sizes, base32hex, point decompression, verification of codes made here by
// node:crypto (with its own reading of the compressed point), and a tamper
// table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPublicKey, generateKeyPairSync, sign as nodeSign, verify as nodeVerify } from 'node:crypto';
import { sealPage, COMPANY, CLIENT, fixtureInvoice, fixtureCreditNote } from '../fixtures/seal/seal-page.mjs';

const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUV';
const FINGERPRINT = '19a03bb8ace09a4c5d1eda3688299c40';

// The summary of a credit note of 1081.00 sealed on 2026-09-06 at 01:00
// UTC (3513660 minutes), due 2020-01-11 (10 days), whose issuer's 28th byte
// falls inside "é": the name ends before that letter.
const GOLDEN_SUMMARY_HEX = '01'
  + '1b' + Buffer.from('Falegnameria Bernasconi Sà').toString('hex')
  + '06' + Buffer.from('Bau AG').toString('hex')
  + '0c' + Buffer.from('NC-2026-0001').toString('hex')
  + '00359d3c' + '000a'
  + '03' + Buffer.from('CHF').toString('hex')
  + '0001a644'
  + '15' + Buffer.from('CH9300762011623852957').toString('hex')
  + FINGERPRINT;
const GOLDEN_SUMMARY_FROZEN = '011b46616c65676e616d65726961204265726e6173636f6e692053c3a0064261752041470c4e432d323032362d3030303100359d3c000a034348460001a6441543483933303037363230313136323338353239353719a03bb8ace09a4c5d1eda3688299c40';

// Independent base32hex decoding.
function base32hexBytes(text) {
  let bits = '';
  for (const ch of text) bits += ALPHABET.indexOf(ch).toString(2).padStart(5, '0');
  const out = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) out.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(out);
}

function base32hexText(bytes) {
  let bits = '';
  for (const b of bytes) bits += b.toString(2).padStart(8, '0');
  while (bits.length % 5) bits += '0';
  let out = '';
  for (let i = 0; i < bits.length; i += 5) out += ALPHABET[parseInt(bits.slice(i, i + 5), 2)];
  return out;
}

// node:crypto reads the compressed point itself (SPKI of a compressed
// P-256 key), without the page's decompression.
function nodeKeyOfPoint(point) {
  const spki = Buffer.concat([Buffer.from('3039301306072a8648ce3d020106082a8648ce3d030107032200', 'hex'), point]);
  return createPublicKey({ key: spki, format: 'der', type: 'spki' });
}

function packageOf(url) {
  return base32hexBytes(url.slice(url.indexOf('/V/') + 3));
}

test('golden bytes: the summary of fixed inputs, cut inside "é", due 10 days, a credit note in unsigned cents', () => {
  const { docSeal } = sealPage();
  assert.equal(GOLDEN_SUMMARY_HEX, GOLDEN_SUMMARY_FROZEN);
  const bytes = docSeal._ts1Summary({
    issuer: 'Falegnameria Bernasconi Sàé', customer: 'Bau AG', number: 'NC-2026-0001', minutes: 3513660, due: 10,
    currency: 'CHF', cents: 108100, iban: 'CH9300762011623852957', fingerprint: Buffer.from(FINGERPRINT, 'hex'),
  });
  assert.equal(Buffer.from(bytes).toString('hex'), GOLDEN_SUMMARY_FROZEN);
  const parsed = docSeal._ts1Parse(bytes);
  assert.deepEqual({ ...parsed }, {
    version: 1, emisor: 'Falegnameria Bernasconi Sà', cliente: 'Bau AG', numero: 'NC-2026-0001',
    emitidaEn: '2026-09-06T01:00:00.000Z', vencimiento: '2020-01-11', moneda: 'CHF', total: 1081, iban: 'CH9300762011623852957',
    huella: FINGERPRINT,
  });
});

test('the UTF-8 cut keeps whole characters only', () => {
  const { docSeal } = sealPage();
  const cut = (text, n) => Buffer.from(docSeal._ts1Str(text, n)).toString('utf8');
  assert.equal(cut('x'.repeat(40), 28), 'x'.repeat(28));
  assert.equal(cut('x'.repeat(27) + 'é', 28), 'x'.repeat(27), 'a two-byte letter whose second byte is the 29th');
  assert.equal(cut('x'.repeat(26) + 'é', 28), 'x'.repeat(26) + 'é', 'ending exactly at the limit fits');
  assert.equal(cut('x'.repeat(26) + '€', 28), 'x'.repeat(26));
  assert.equal(cut('€', 3), '€');
  assert.equal(cut('€', 2), '');
});

test('base32hex: the 32-character alphabet is 20 bytes; a lower-case letter is refused; encoding pads with zero bits', () => {
  const { docSeal } = sealPage();
  const bytes = docSeal._ts1Decode(ALPHABET);
  assert.equal(bytes.length, 20);
  assert.deepEqual(Buffer.from(bytes), base32hexBytes(ALPHABET));
  assert.equal(docSeal._ts1Decode('0123a'), null);
  for (const sample of [[], [0], [255], [1, 2, 3], [...Buffer.from('Tarnel seal')]]) {
    assert.equal(docSeal._ts1Encode(Uint8Array.from(sample)), base32hexText(sample));
    assert.deepEqual([...docSeal._ts1Decode(base32hexText(sample))], sample);
  }
});

test('point decompression: the y of 40 random keys, x not below p and an x off the curve fail', () => {
  const { docSeal } = sealPage();
  for (let i = 0; i < 40; i++) {
    const jwk = generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey.export({ format: 'jwk' });
    const point = docSeal._ts1PubCompressed(jwk);
    assert.equal(point.length, 33);
    const y = docSeal._ts1DecompressY(point.slice(1), point[0] === 3);
    assert.equal(Buffer.from(y).toString('base64url'), jwk.y);
  }
  const p = Buffer.from('ffffffff00000001000000000000000000000000ffffffffffffffffffffffff', 'hex');
  assert.equal(docSeal._ts1DecompressY(Uint8Array.from(p), false), null);
  // x = 1 gives y² = b - 2, which is no square modulo p (node:crypto
  // refuses that point too).
  const one = new Uint8Array(32);
  one[31] = 1;
  assert.throws(() => nodeKeyOfPoint(Buffer.concat([Buffer.from([2]), one])));
  assert.equal(docSeal._ts1DecompressY(one, false), null);
  assert.equal(docSeal._ts1PubCompressed({ x: Buffer.alloc(31).toString('base64url'), y: Buffer.alloc(32).toString('base64url') }), null);
});

test('a code sealed here verifies in node:crypto; package sizes 130 (empty strings) and 247 (all strings full)', async () => {
  const { docSeal, state } = sealPage({ config: { ...COMPANY } });
  const s = await docSeal.seal(fixtureInvoice(), CLIENT, state.config);
  const pkg = packageOf(s.qrCompact);
  const point = pkg.subarray(1, 34);
  const sig = pkg.subarray(34, 98);
  const summary = pkg.subarray(98);
  assert.equal(pkg[0], 1);
  assert.ok(nodeVerify('sha256', summary, { key: nodeKeyOfPoint(point), dsaEncoding: 'ieee-p1363' }, sig));
  const jwk = nodeKeyOfPoint(point).export({ format: 'jwk' });
  assert.deepEqual([jwk.x, jwk.y], [state.config.bizPubKey.x, state.config.bizPubKey.y]);
  assert.equal(s.compactSummary.total, 444.02);
  assert.equal(s.compactSummary.iban, COMPANY.iban);

  assert.equal(98 + docSeal._ts1Summary({ issuer: '', customer: '', number: '', minutes: 0, due: 0, currency: '', cents: 0, iban: '', fingerprint: new Uint8Array(16) }).length, 130);
  const full = { ...state.config, name: 'N'.repeat(40), currency: 'EURO', iban: 'X'.repeat(40) };
  const inv = { ...fixtureInvoice(), number: '9'.repeat(30), _issuedNumber: '9'.repeat(30) };
  const big = await docSeal.compactSeal(inv, { name: 'C'.repeat(40) }, full, s.hash, '2026-03-05T10:00:00.000Z');
  assert.equal(packageOf(big.url).length, 247);
  assert.equal(big.resumen.moneda, 'EUR');
});

test('the summary: sealing time in minutes, due days, unsigned cents of a credit note, the number issued', async () => {
  const { docSeal, state } = sealPage({ config: { ...COMPANY } });
  await docSeal.ensureKey(state.config);
  const cn = { ...fixtureCreditNote(), _issuedNumber: 'NC-2026-0001', number: 'NC-2026-0009' };
  const r = await docSeal.compactSeal(cn, null, state.config, 'ab'.repeat(32), '2026-03-10T08:31:59.000Z');
  assert.equal(r.resumen.emitidaEn, '2026-03-10T08:31:00.000Z');
  assert.equal(r.resumen.vencimiento, '', 'no due date encodes 0');
  assert.equal(r.resumen.total, 1081);
  assert.equal(r.resumen.numero, 'NC-2026-0001');
  assert.equal(r.resumen.cliente, '');
  const due = await docSeal.compactSeal({ ...fixtureInvoice(), dueDate: '2020-01-11' }, CLIENT, state.config, 'ab'.repeat(32), '2026-03-10T08:31:00Z');
  assert.equal(due.resumen.vencimiento, '2020-01-11');
  assert.equal(await docSeal.compactSeal(fixtureInvoice(), CLIENT, state.config, 'ab'.repeat(32), 'not a time'), null);
  assert.equal(await docSeal.compactSeal(fixtureInvoice(), CLIENT, state.config, 'ab'.repeat(32), '2019-12-31T23:59:00Z'), null);
});

test('a public key whose x is 31 bytes gives no compact code, and the seal keeps its full payload', async () => {
  const { docSeal, state } = sealPage({ config: { ...COMPANY } });
  await docSeal.ensureKey(state.config);
  const pub = state.config.bizPubKey;
  state.config.bizPubKey = { ...pub, x: Buffer.from(pub.x, 'base64url').subarray(1).toString('base64url') };
  assert.equal(await docSeal.compactSeal(fixtureInvoice(), CLIENT, state.config, 'ab'.repeat(32)), null);
  state.config.bizPubKey = pub;
});

test('tamper table of TS1 codes', async () => {
  const { docSeal, state } = sealPage({ config: { ...COMPANY } });
  const s = await docSeal.seal(fixtureInvoice(), CLIENT, state.config);
  const base = s.qrCompact.slice(0, s.qrCompact.indexOf('/V/') + 3);
  const pkg = packageOf(s.qrCompact);
  const withPkg = (bytes) => base + base32hexText(bytes);
  const edit = (fn) => {
    const copy = Buffer.from(pkg);
    fn(copy);
    return withPkg(copy);
  };
  const other = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const otherPoint = docSeal._ts1PubCompressed(other.publicKey.export({ format: 'jwk' }));
  // A summary that ends early, signed properly with another key: it must
  // read as an error, not as a code with garbage fields.
  const short = Buffer.from(pkg.subarray(98, 98 + 40));
  const selfSigned = Buffer.concat([Buffer.from([1]), Buffer.from(otherPoint),
    nodeSign('sha256', short, { key: other.privateKey, dsaEncoding: 'ieee-p1363' }), short]);
  const amountAt = 98 + pkg.subarray(98).indexOf(Buffer.from('CHF')) + 3;
  const cases = [
    ['the code itself', s.qrCompact, true],
    ['the bare text in lower case with blanks and a W', ' ' + s.qrCompact.slice(base.length).toLowerCase() + 'W ', true],
    ['one byte of the amount changed', edit((b) => { b[amountAt + 3] ^= 1; }), 'bad_signature'],
    ['one byte of the IBAN changed', edit((b) => { b[b.length - 20] ^= 1; }), 'bad_signature'],
    ['another valid key', edit((b) => { Buffer.from(otherPoint).copy(b, 1); }), 'bad_signature'],
    ['the other parity of the key', edit((b) => { b[1] ^= 1; }), 'bad_signature'],
    ['an x off the curve', edit((b) => { b.fill(0, 2, 34); b[33] = 1; }), 'bad_key'],
    ['version 2', edit((b) => { b[0] = 2; }), 'bad_format'],
    ['159 characters', base + s.qrCompact.slice(base.length, base.length + 159), 'bad_format'],
    ['a self-signed summary cut short', withPkg(selfSigned), 'error'],
  ];
  for (const [what, text, want] of cases) {
    const res = await docSeal.verifyCompact(text);
    if (want === true) assert.equal(res.ok, true, what);
    else assert.deepEqual([res.ok, res.reason], [false, want], what);
  }
});
