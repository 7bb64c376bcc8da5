// The stand-alone verifier page in Chromium: a fixture set sealed by the
// app's own seal module (FAT2, FAT1, TS1, an old JWK-key bundle and tampered
// copies) gets the expected verdicts with the signing key's fingerprint, the
// input normalisation reads labels and addresses, the seal addresses show
// the auto-load banner, and the page asks no host for anything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign as nodeSign } from 'node:crypto';
import { deflateRawSync, inflateRawSync } from 'node:zlib';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { builtAsset } from '../helpers/page.mjs';
import { sealPage, COMPANY, CLIENT, fixtureInvoice, fixtureCreditNote, keyFingerprint } from '../fixtures/seal/seal-page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const fat1 = (bundle) => 'FAT1:' + Buffer.from(typeof bundle === 'string' ? bundle : JSON.stringify(bundle)).toString('base64');
const bundleOf = (fat) => JSON.parse(inflateRawSync(Buffer.from(fat.slice(5), 'base64')).toString('utf8'));

// A FAT2 bundle of another issuer whose Base64 text contains "/V/" (the
// Base64 of plain JSON cannot): ECDSA signatures are random, so signing
// again until one does is enough.
function fat2WithSlashV(privateKey, jwk) {
  const d = { v: 1, iss: { n: 'Altra Ditta' }, doc: { n: 'F-2026-0001' }, tot: { tot: 10, sg: 1 } };
  const text = JSON.stringify(d);
  const h = createHash('sha256').update(text).digest('hex');
  for (let i = 0; i < 200000; i++) {
    const sig = nodeSign('sha256', Buffer.from(text), { key: privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64');
    const fat = 'FAT2:' + deflateRawSync(Buffer.from(JSON.stringify({ d, h, s: sig, k: jwk.x + '.' + jwk.y }))).toString('base64');
    if (fat.includes('/V/')) return fat;
  }
  throw new Error('no signature gives /V/');
}

let made = null;
function fixtures() {
  if (!made) made = makeFixtures();
  return made;
}

async function makeFixtures() {
  const { docSeal, state } = sealPage({ config: { ...COMPANY } });
  const inv = await docSeal.seal(fixtureInvoice(), CLIENT, state.config);
  const cn = await docSeal.seal(fixtureCreditNote(), null, state.config);
  const good = bundleOf(inv.fatPayload);
  const other = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const ojwk = other.publicKey.export({ format: 'jwk' });
  const oldRecord = { v: 1, iss: { n: 'Vecchia Ditta' }, doc: { n: 'F-2019-0001', d: '2019-05-02', cur: 'EUR' }, tot: { tot: 12.5, sg: 1 } };
  const oldText = JSON.stringify(oldRecord);
  const old = {
    d: oldRecord, h: createHash('sha256').update(oldText).digest('hex'),
    s: nodeSign('sha256', Buffer.from(oldText), { key: other.privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64'), k: ojwk,
  };
  const code = inv.qrCompact;
  const at = code.length - 40;
  const altered = code.slice(0, at) + (code[at] === 'A' ? 'B' : 'A') + code.slice(at + 1);
  const bomb = 'FAT2:' + deflateRawSync(Buffer.alloc(300 * 1024, 0x20)).toString('base64');
  const own = keyFingerprint(state.config.bizPubKey);
  return {
    own,
    other: keyFingerprint(ojwk),
    cases: [
      ['FAT2 of the app', inv.fatPayload, 'valid', own],
      ['the full-payload URL', inv.qrPayload, 'valid', own],
      ['the full-payload URL without its scheme', inv.qrPayload.replace(/^https:\/\//, ''), 'valid', own],
      ['FAT1 of the app', fat1(good), 'valid', own],
      ['FAT2 whose Base64 contains /V/', fat2WithSlashV(other.privateKey, ojwk), 'valid', keyFingerprint(ojwk)],
      ['an old bundle with a JWK key and the plain-JSON hash', fat1(old), 'valid', keyFingerprint(ojwk)],
      ['the TS1 code of the app', code, 'valid-compact', own],
      ['the TS1 code of a credit note', cn.qrCompact, 'valid-compact', own],
      ['an edited record', fat1({ ...good, d: { ...good.d, tot: { ...good.d.tot, tot: 1 } } }), 'invalid:hash_mismatch'],
      ['a replaced key', fat1({ ...good, k: ojwk.x + '.' + ojwk.y }), 'invalid:invalid_signature'],
      ['a key of the wrong shape', fat1({ ...good, k: 'short.key' }), 'invalid:invalid_jwk'],
      ['a 200-byte signature', fat1({ ...good, s: Buffer.alloc(200, 1).toString('base64') }), 'invalid:invalid_signature_length'],
      ['one TS1 character altered', altered, /^invalid:(invalid_signature|bad_format|bad_pubkey)$/],
      ['a TS1 code of 150 characters', code.slice(0, code.indexOf('/V/') + 3 + 150), 'invalid:bad_format'],
      ['a DEFLATE bomb', bomb, 'invalid:parse_error'],
      ['plain words', 'hello there', 'invalid:bad_format'],
      ['a short code alone', inv.shortCode, 'short-code'],
      ['a short code with a label', 'codice - ' + inv.shortCode.toLowerCase().replace('-', ''), 'short-code'],
      ['a short-code address', inv.qrShort + '/', 'short-code'],
    ],
  };
}

async function openVerifier(path = '/verifier.html', lang = 'en-US') {
  const { page, context, problems } = await openPage(browser, { locale: lang });
  const html = builtAsset('/verifier.html');
  const requests = [];
  page.on('request', (r) => { if (!r.url().startsWith('data:')) requests.push(r.url()); });
  // The verifier site serves the page for its base URL and for the seal's
  // addresses.
  await page.route(/^http:\/\/tarnel\.test\/(verifier\.html|[CcVv]\/.*|\?p=.*)?$/, (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html }));
  await page.goto(TEST_ORIGIN + path);
  return { page, context, problems, requests };
}

async function check(page, payload) {
  return page.evaluate(async (text) => {
    document.getElementById('input').value = text;
    await window.verify();
    const res = document.querySelector('#result .res');
    const fp = res.querySelector('[data-key-fp]');
    return {
      verdict: res.dataset.verdict + (res.dataset.reason ? ':' + res.dataset.reason : ''),
      fp: fp ? fp.textContent : null,
      text: res.textContent,
      rows: [...res.querySelectorAll('dt')].map((dt) => dt.textContent),
    };
  }, payload);
}

test('a fixture set sealed by the app gets the expected verdicts, with the key that signed, and no request leaves the page', async () => {
  const { own, cases } = await fixtures();
  const { page, context, problems, requests } = await openVerifier();
  try {
    assert.equal(await page.title(), 'Verify authenticity — Tarnel by Brumhollow');
    for (const [what, payload, want, fp] of cases) {
      const got = await check(page, payload);
      if (want instanceof RegExp) assert.match(got.verdict, want, what);
      else assert.equal(got.verdict, want, what);
      if (fp) assert.equal(got.fp, fp, what);
    }
    const full = await check(page, cases[0][1]);
    assert.match(full.text, /Studio Rossi Sagl · CHE-123\.456\.789 IVA/);
    assert.match(full.text, /CHF 444\.02/);
    assert.match(full.text, /Consulenza "base"/);
    assert.match(full.text, /CHF 27\.00/, 'the discounted line total');
    const compact = await check(page, cases[6][1]);
    assert.deepEqual(compact.rows, ['Issuer', 'Customer', 'Document', 'Date', 'Due', 'Total', 'Payment account']);
    assert.match(compact.text, /CH93 0076 2011 6238 5295 7/);
    assert.match(compact.text, /04\.04\.2026/);
    const credit = await check(page, cases[7][1]);
    assert.ok(!credit.rows.includes('Due'), 'a code without due date has no due row');
    assert.ok(!credit.rows.includes('Customer'));
    assert.match(credit.text, /CHF 1'081\.00/);
    const failure = await check(page, cases[11][1]);
    assert.match(failure.text, /Invalid seal \(unknown reason\)/);
    const shortCard = await check(page, cases[16][1]);
    assert.match(shortCard.text, /Verification code: 19A0-3BB8/);
    assert.equal(own.length, 39);
    assert.deepEqual(problems, []);
    assert.deepEqual(requests, [TEST_ORIGIN + '/verifier.html'], 'nothing but the page itself is fetched');
  } finally {
    await context.close();
  }
});

test('the seal addresses show the auto-load banner, and a served payload waits for the click', async () => {
  const { cases } = await fixtures();
  const ts1 = cases[6][1];
  for (const path of ['/V/' + ts1.slice(ts1.indexOf('/V/') + 3), '/c/19A03BB8', '/?p=' + encodeURIComponent(cases[0][1]), '/verifier.html']) {
    const { page, context, requests } = await openVerifier(path);
    try {
      const banner = await page.isVisible('#autofill');
      assert.equal(banner, path !== '/verifier.html', path);
      assert.equal(requests.length, 1, path);
    } finally {
      await context.close();
    }
  }
  const { page, context } = await openVerifier('/verifier.html', 'de-CH');
  try {
    assert.equal(await page.textContent('#lang-code'), 'DE');
    await page.evaluate((p) => window.handleIncoming(p, { skipVerify: true }), ts1);
    assert.equal(await page.inputValue('#input'), 'Erkannter Code: 19A0-3BB8');
    assert.equal(await page.isHidden('#result'), true, 'nothing is checked before the click');
    await page.click('#btn-verify');
    await page.waitForSelector('#result .res-ok');
    assert.match(await page.textContent('#result'), /Dokument unverändert, signiert mit dem Schlüssel unten/);
    // A result stays in the language it was drawn in.
    await page.click('#lang-btn');
    await page.click('#lang-menu [data-lang="fr"]');
    assert.match(await page.textContent('#result'), /Dokument unverändert/);
    assert.equal(await page.textContent('#btn-verify'), 'Vérifier');
    assert.equal(await page.isHidden('#lang-menu'), true);
    await page.fill('#input', 'x');
    assert.equal(await page.isHidden('#tech'), true, 'an edit forgets the loaded payload');
    await page.click('#btn-clear');
    assert.equal(await page.isHidden('#result'), true);
  } finally {
    await context.close();
  }
});

test('a valid verdict says intact and signed with the key it shows, and that only the published fingerprint names the issuer, in all five languages', async () => {
  const { own, other, cases } = await fixtures();
  const { page, context, problems } = await openVerifier();
  try {
    const dictionaries = await page.evaluate(() => Object.fromEntries(Object.entries(I18N).map(([l, d]) => [l, Object.keys(d).sort()])));
    for (const keys of Object.values(dictionaries)) assert.deepEqual(keys, dictionaries.it, 'every language has every text');
    // The app's own TS1 code, its own bundle and another issuer's bundle.
    const payloads = [[cases[6][1], own], [cases[0][1], own], [cases[5][1], other]];
    const seen = new Set();
    for (const lang of ['it', 'de', 'fr', 'es', 'en']) {
      for (const [payload, fp] of payloads) {
        const got = await page.evaluate(async ([code, text]) => {
          setLang(code);
          document.getElementById('input').value = text;
          await window.verify();
          const res = document.querySelector('#result .res');
          const head = res.querySelector('.res-head');
          const keyline = head.nextElementSibling;
          return {
            head: head.querySelector('span').textContent,
            keyline: keyline.textContent,
            fp: keyline.querySelector('[data-key-fp]').textContent,
            note: keyline.nextElementSibling.textContent,
            want: { valid: I18N[code].valid, keyFp: I18N[code].key_fp, keyNote: I18N[code].key_note },
          };
        }, [lang, payload]);
        assert.equal(got.head, got.want.valid, lang);
        assert.equal(got.fp, fp, lang + ': the fingerprint of the key that signed, right under the verdict');
        assert.equal(got.keyline, got.want.keyFp + ' ' + fp, lang);
        assert.equal(got.note, got.want.keyNote, lang);
        seen.add(got.head);
      }
    }
    assert.equal(seen.size, 5, 'each language has its own words');
    const en = await check(page, cases[0][1]);
    assert.match(en.text, /^Document intact, signed with the key below/);
    assert.match(en.text, /shows that the document is intact, not who signed it/);
    assert.match(en.text, /confirmed only if this fingerprint matches the one the issuer publishes/);
    assert.doesNotMatch(en.text, /authentic|genuine/i);
    assert.doesNotMatch(await page.textContent('#t-lead'), /authentic|genuine/i);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
