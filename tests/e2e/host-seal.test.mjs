// The seal in the real host: a document sealed in the web view verifies in
// node:crypto (bundle and TS1 code), the Verify tab tells the company's own
// bundle from one that names the company but was signed with another key,
// the machine secret rests in the data folder only as the keyring protected
// it, and after a restart the same key signs without the machine-change
// question.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, createPublicKey, generateKeyPairSync, sign as nodeSign, verify as nodeVerify } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { inflateRawSync } from 'node:zlib';
import { join } from 'node:path';
import { homeWithKeyring, startHostSession, LOADED } from '../helpers/host.mjs';
import { keyFingerprint } from '../fixtures/seal/seal-page.mjs';

const PAGE = 'tarnel://localhost/index.html';
const SEAL = `${LOADED}
  const inv = { id: 'inv1', kind: 'invoice', number: 'F-2026-0007', date: '2026-03-05', dueDate: '2026-04-04',
    items: [{ description: 'Consulenza "base"\\nfase é', qty: 2, price: 150, vatRate: 8.1 }] };
  const client = { name: 'Bau AG', country: 'CH', city: 'Zürich' };
  const asked = [];
  const ask = askConfirm;
  askConfirm = (o) => { asked.push(o.title); ask(o); };
  if (!state.config) {
    state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
    Object.assign(state.config, { name: 'Studio Rossi Sagl', iban: 'CH9300762011623852957', vatRate: 8.1 });
  }
  const s = await docSeal.seal(inv, client, state.config);
  await saveState();
  return { s, pub: state.config.bizPubKey, enc: state.config.bizKeyEnc, asked,
    text: docSeal.stableStringify(docSeal.canonical(inv, client, state.config)) };`;

// Checks each text on the Verify tab; the verdict of each card and the
// fingerprint of the company key that the tab shows.
const VERIFY_TAB = `state.view = 'settings';
  state.settingsTab = 'verify';
  render();
  const cards = [];
  for (const text of a[0]) {
    document.getElementById('verify-qr-input').value = text;
    await onVerifyDocument();
    const card = document.querySelector('#verify-result .seal-card');
    cards.push({ ok: card.classList.contains('seal-card-ok'), verdict: card.dataset.verdict || '',
      title: card.querySelector('.seal-card-title').textContent, fp: card.querySelector('[data-key-fp]')?.textContent || null });
  }
  const own = document.getElementById('seal-own-fp');
  for (let i = 0; i < 200 && !own.textContent; i++) await new Promise((r) => setTimeout(r, 25));
  return { cards, own: own.textContent };`;

const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUV';
function base32hexBytes(text) {
  let bits = '';
  for (const ch of text) bits += ALPHABET.indexOf(ch).toString(2).padStart(5, '0');
  const out = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) out.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(out);
}

const cleanups = [];
let host;
after(async () => {
  await host?.close();
  for (const c of cleanups.reverse()) await c();
});

test('a seal made in the host verifies in node:crypto, and the key survives a restart', async () => {
  const { env, dataDir } = await homeWithKeyring(cleanups);

  host = await startHostSession(env);
  await host.navigate(PAGE);
  const first = await host.execute(SEAL, []);
  assert.deepEqual(first.asked, []);
  const bundle = JSON.parse(inflateRawSync(Buffer.from(first.s.fatPayload.slice(5), 'base64')).toString('utf8'));
  assert.equal(bundle.h, createHash('sha256').update(first.text).digest('hex'));
  const [x, y] = bundle.k.split('.');
  assert.deepEqual([x, y], [first.pub.x, first.pub.y]);
  const key = createPublicKey({ key: { kty: 'EC', crv: 'P-256', x, y }, format: 'jwk' });
  assert.ok(nodeVerify('sha256', Buffer.from(first.text), { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(bundle.s, 'base64')), 'the bundle');
  const pkg = base32hexBytes(first.s.qrCompact.split('/V/')[1]);
  const spki = Buffer.concat([Buffer.from('3039301306072a8648ce3d020106082a8648ce3d030107032200', 'hex'), pkg.subarray(1, 34)]);
  const point = createPublicKey({ key: spki, format: 'der', type: 'spki' });
  assert.ok(nodeVerify('sha256', pkg.subarray(98), { key: point, dsaEncoding: 'ieee-p1363' }, pkg.subarray(34, 98)), 'the TS1 code');

  // The same record with a raised total, signed again with another key.
  const forger = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const fjwk = forger.publicKey.export({ format: 'jwk' });
  const raised = { ...bundle.d, tot: { ...bundle.d.tot, tot: 4440.2 } };
  const raisedText = await host.execute('return docSeal.stableStringify(a[0]);', [raised]);
  const forged = 'FAT1:' + Buffer.from(JSON.stringify({
    d: raised, h: createHash('sha256').update(raisedText).digest('hex'),
    s: nodeSign('sha256', Buffer.from(raisedText), { key: forger.privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64'),
    k: fjwk.x + '.' + fjwk.y,
  })).toString('base64');
  const tab = await host.execute(VERIFY_TAB, [[first.s.fatPayload, forged]]);
  assert.deepEqual(tab.cards.map((c) => [c.ok, c.verdict, c.fp]), [[true, '', null], [false, 'not-ours', keyFingerprint(fjwk)]]);
  assert.equal(tab.own, keyFingerprint(first.pub), 'the fingerprint to publish');

  const secret = readFileSync(join(dataDir, '.sealkey'), 'utf8');
  assert.ok(secret.length > 0);
  assert.ok(!/^[A-Za-z0-9+/]{43}=$/.test(secret), 'the machine secret is not stored as it is');
  const vault = readFileSync(join(dataDir, 'vault.json'), 'utf8');
  assert.ok(vault.includes(first.enc) && !vault.includes('"d":"'), 'the vault holds the wrapped key only');

  await host.close();
  host = await startHostSession(env);
  await host.navigate(PAGE);
  const again = await host.execute(SEAL, []);
  assert.deepEqual(again.asked, [], 'no machine-change question after a restart');
  assert.deepEqual([again.pub.x, again.enc], [first.pub.x, first.enc]);
  assert.equal(again.s.hash, first.s.hash);
});
