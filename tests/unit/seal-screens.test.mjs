// The seal's screens in the whole page: the Verify tab with its archive
// lookup by short code and by TS1 code, the result cards, the seal card's
// actions, and the signing-key block of the Security tab.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign as nodeSign } from 'node:crypto';
import { deflateRawSync, inflateRawSync } from 'node:zlib';
import { loadStartedPage } from '../helpers/page.mjs';
import { COMPANY, CLIENT, fixtureInvoice, fixtureCreditNote, keyFingerprint } from '../fixtures/seal/seal-page.mjs';

const windows = [];
after(() => { for (const w of windows) w.close(); });

async function openPage() {
  const { window } = await loadStartedPage({
    lang: 'en',
    vault: {
      config: { ...COMPANY },
      clients: [{ ...CLIENT }],
      invoices: [{ ...fixtureCreditNote() }, { ...fixtureInvoice(), clientId: 'c1' }],
    },
    before(w) {
      Object.defineProperty(w, 'crypto', { value: globalThis.crypto });
      for (const name of ['TextEncoder', 'TextDecoder', 'CompressionStream', 'DecompressionStream']) w[name] = globalThis[name];
    },
  });
  windows.push(window);
  const toasts = [];
  window.toast = (msg, kind) => toasts.push([msg, kind]);
  const state = window.state;
  const $ = (sel) => window.document.querySelector(sel);
  const docSeal = window.docSeal;
  const verifyTab = async (text) => {
    state.view = 'settings';
    state.settingsTab = 'verify';
    window.render();
    $('#verify-qr-input').value = text;
    await window.onVerifyDocument();
    return $('#verify-result');
  };
  return { window, state, $, docSeal, toasts, verifyTab, t: (k) => window.t(k) };
}

const title = (el) => el.querySelector('.seal-card-title').textContent;
const signedFp = (el) => el.querySelector('[data-key-fp]')?.textContent ?? null;
const rowOf = (el, label) => [...el.querySelectorAll('.seal-row')].find((r) => r.querySelector('.seal-row-label').textContent === label)
  ?.querySelector('.seal-row-value').textContent ?? null;

// A P-256 key of somebody else, with a signer of raw r‖s signatures.
function otherKey() {
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = publicKey.export({ format: 'jwk' });
  return { jwk, sign: (bytes) => nodeSign('sha256', Buffer.from(bytes), { key: privateKey, dsaEncoding: 'ieee-p1363' }) };
}

// A TS1 code of these summary fields, signed with `key`.
function ts1Code(docSeal, key, fields) {
  const summary = docSeal._ts1Summary({ minutes: 3600000, due: 0, currency: 'CHF', customer: CLIENT.name, ...fields });
  const point = docSeal._ts1PubCompressed(key.jwk);
  const pkg = Buffer.concat([Buffer.from([1]), Buffer.from(point), key.sign(summary), Buffer.from(summary)]);
  return 'HTTPS://X.TEST/V/' + docSeal._ts1Encode(Uint8Array.from(pkg));
}

// A FAT1 bundle of record `d`, hashed and signed over its canonical text
// with `key`.
function bundleSignedBy(docSeal, key, d) {
  const text = docSeal.stableStringify(d);
  const bundle = { d, h: createHash('sha256').update(text).digest('hex'), s: key.sign(text).toString('base64'), k: key.jwk.x + '.' + key.jwk.y };
  return 'FAT1:' + Buffer.from(JSON.stringify(bundle)).toString('base64');
}

test('the Verify tab finds an own document by its short code, typed the ways paper allows', async () => {
  const { docSeal, state, verifyTab, t } = await openPage();
  const inv = state.invoices[1];
  const s = await docSeal.seal(inv, state.clients[0], state.config);
  assert.equal(s.shortCode, '19A0-3BB8');
  const found = ['19A0-3BB8', '19a0 3bb8', '19a03bb8', 'FAT:19A0-3BB8', '  fat:19a0-3bb8 ', s.qrShort, '19A0-3BB8'.replace(/1/g, 'l')];
  for (const input of found) {
    const el = await verifyTab(input);
    assert.equal(title(el), '✓ ' + t('seal.lookup_found') + '19A0-3BB8', input);
    assert.ok(el.classList.contains('seal-card-ok') || el.querySelector('.seal-card-ok'), input);
  }
  const el = await verifyTab('19A0-3BB8');
  assert.match(el.textContent, /F-2026-0007/);
  assert.match(el.textContent, /05\.03\.2026 → 04\.04\.2026/);
  assert.match(el.textContent, /Bau "Müller" AG · Zürich/);
  assert.match(el.textContent, /CHF 444\.02/);
  const credit = await verifyTab('A3B4-A578');
  assert.match(credit.textContent, new RegExp(t('cn.section') + ' NC-2026-0001'));
  assert.match(credit.textContent, /\u2212CHF 1.081\.00/);
  for (const input of ['DEAD-BEEF', '19A0-3BB8-ACE0']) {
    const miss = await verifyTab(input);
    assert.equal(title(miss), '✗ ' + t('seal.lookup_not_found'), input);
  }
});

test('a TS1 code: own and unchanged is found; forged with another key, or disagreeing with the archive, says what differs', async () => {
  const { docSeal, state, verifyTab, t } = await openPage();
  const inv = state.invoices[1];
  const s = await docSeal.seal(inv, state.clients[0], state.config);
  const own = await verifyTab(s.qrCompact);
  assert.equal(title(own), '✓ ' + t('seal.lookup_found') + '19A0-3BB8');
  assert.equal(title(await verifyTab(s.qrCompact.slice(s.qrCompact.indexOf('/V/') + 3))), title(own), 'the bare code too');

  // A forger copies the fingerprint, names the company and puts his own
  // IBAN and key in: not ours, with the key that signed, never found.
  const forger = otherKey();
  const claim = { issuer: COMPANY.name, number: 'F-2026-0007', cents: 44402, iban: 'CH5604835012345678009', fingerprint: Buffer.from(s.compactSummary.huella, 'hex') };
  const forgedCodes = [
    ['the company name', ts1Code(docSeal, forger, claim)],
    ['the name in other case, accents and spacing', ts1Code(docSeal, forger, { ...claim, issuer: ' STÙDIO  rossi SAGL. ' })],
    ['a made-up fingerprint', ts1Code(docSeal, forger, { ...claim, fingerprint: Buffer.alloc(16, 7) })],
  ];
  for (const [what, code] of forgedCodes) {
    assert.equal((await docSeal.verifyCompact(code)).ok, true, what + ': validly signed by its own key');
    const card = await verifyTab(code);
    assert.equal(card.firstElementChild.dataset.verdict, 'not-ours', what);
    assert.equal(title(card), '✗ ' + t('seal.not_ours_title'), what);
    assert.equal(card.querySelector('.seal-card-ok'), null, what);
    assert.equal(signedFp(card), keyFingerprint(forger.jwk), what);
    assert.equal(rowOf(card, t('seal.own_fp_label')), keyFingerprint(state.config.bizPubKey), what);
    assert.equal(rowOf(card, t('seal.diff_iban')), 'CH5604835012345678009', what);
  }

  // Another issuer's name on a copied fingerprint: the archive document is
  // found, and the card says that the key is not ours and which it is.
  const copied = await verifyTab(ts1Code(docSeal, forger, { ...claim, issuer: 'Altra Ditta SA' }));
  assert.equal(title(copied), '✗ ' + t('seal.lookup_mismatch') + '19A0-3BB8');
  assert.deepEqual([...copied.querySelectorAll('.seal-diffs li')].map((li) => li.textContent),
    [t('seal.lookup_foreign_key'), t('seal.diff_iban') + ': CH5604835012345678009 ≠ ' + COMPANY.iban]);
  assert.equal(signedFp(copied), keyFingerprint(forger.jwk));
  // Another issuer's own code is looked up as ever, and not found.
  const foreign = await verifyTab(ts1Code(docSeal, forger, { ...claim, issuer: 'Altra Ditta SA', fingerprint: Buffer.alloc(16, 7) }));
  assert.equal(title(foreign), '✗ ' + t('seal.lookup_not_found'));

  // The company's own code, after the profile's IBAN changed.
  state.config.iban = 'CH5604835012345678009';
  const changed = await verifyTab(s.qrCompact);
  assert.deepEqual([...changed.querySelectorAll('.seal-diffs li')].map((li) => li.textContent),
    [t('seal.diff_iban') + ': ' + COMPANY.iban + ' ≠ CH5604835012345678009']);

  const broken = s.qrCompact.slice(0, -30) + (s.qrCompact.at(-30) === '0' ? '1' : '0') + s.qrCompact.slice(-29);
  const brokenCard = await verifyTab(broken);
  assert.ok(brokenCard.textContent.includes(t('seal.invalid_sig')), brokenCard.textContent);
  const cut = s.qrCompact.slice(0, s.qrCompact.indexOf('/V/') + 3 + 150);
  assert.ok((await verifyTab(cut)).textContent.includes(t('seal.invalid_format')));
});

test('bundles on the Verify tab: the signed content, or the reason in words', async () => {
  const { docSeal, state, verifyTab, t } = await openPage();
  const s = await docSeal.seal(state.invoices[1], state.clients[0], state.config);
  const ok = await verifyTab(s.qrPayload);
  assert.equal(title(ok), '✓ ' + t('seal.valid_title') + '19A0-3BB8');
  assert.match(ok.textContent, /Studio Rossi Sagl · CHE-123\.456\.789 IVA/);
  assert.match(ok.textContent, /CHF 444\.02/);
  const cn = await docSeal.seal(state.invoices[0], null, state.config);
  assert.match((await verifyTab(cn.fatPayload)).textContent, /\u2212CHF 1.081\.00/);
  const bomb = 'FAT2:' + deflateRawSync(Buffer.alloc(300 * 1024, 0x20)).toString('base64');
  const cases = [
    [bomb, 'seal.invalid_parse'],
    ['FAT1:' + Buffer.from('{"d":{"v":1},"h":"00","s":"AA==","k":"a.b"}').toString('base64'), 'seal.invalid_hash'],
    ['just words', 'seal.invalid_format'],
  ];
  for (const [input, key] of cases) {
    const el = await verifyTab(input);
    assert.equal(title(el), '✗ ' + t('seal.invalid_title'), key);
    assert.match(el.textContent, new RegExp(t(key).slice(0, 20).replace(/[.()]/g, '\\$&')), key);
  }
});

test('a bundle naming the company but signed with another key is not ours; the company own and other issuers verify', async () => {
  const { docSeal, state, verifyTab, t } = await openPage();
  const s = await docSeal.seal(state.invoices[1], state.clients[0], state.config);
  const record = JSON.parse(inflateRawSync(Buffer.from(s.fatPayload.slice(5), 'base64')).toString('utf8')).d;
  const forger = otherKey();
  const raised = { ...record, tot: { ...record.tot, tot: 4440.2 } };
  const cases = [
    ['our own bundle', s.qrPayload, 'valid'],
    ['our bundle, total changed and signed again', bundleSignedBy(docSeal, forger, raised), 'not-ours'],
    ['the same as a full-payload URL', 'https://x.test/?p=' + encodeURIComponent(bundleSignedBy(docSeal, forger, raised)), 'not-ours'],
    ['our name written otherwise', bundleSignedBy(docSeal, forger, { ...raised, iss: { ...raised.iss, n: 'studio ROSSI sagl.' } }), 'not-ours'],
    ['only our VAT number, in another form', bundleSignedBy(docSeal, forger, { ...raised, iss: { n: 'Rossi', vat: 'CHE123456789MWST', ct: 'CH' } }), 'not-ours'],
    ['another issuer', bundleSignedBy(docSeal, forger, { ...raised, iss: { n: 'Altra Ditta SA', vat: 'CHE-999.888.777 MWST', ct: 'CH' } }), 'valid'],
  ];
  for (const [what, input, want] of cases) {
    const el = await verifyTab(input);
    if (want === 'valid') {
      assert.ok(title(el).startsWith('✓ ' + t('seal.valid_title')), what);
      assert.equal(signedFp(el), null, what);
      continue;
    }
    assert.equal(el.firstElementChild.dataset.verdict, 'not-ours', what);
    assert.equal(title(el), '✗ ' + t('seal.not_ours_title'), what);
    assert.equal(signedFp(el), keyFingerprint(forger.jwk), what);
    assert.equal(rowOf(el, t('seal.own_fp_label')), keyFingerprint(state.config.bizPubKey), what);
    assert.match(el.textContent, /CHF 4.440\.20/, what);
  }
  assert.match((await verifyTab(cases.at(-1)[1])).textContent, /Altra Ditta SA · CHE-999\.888\.777 MWST/);
  // The key the sync shares is the company's too.
  state.config._syncSeal = { pub: forger.jwk };
  assert.equal(title(await verifyTab(cases[1][1])).startsWith('✓ ' + t('seal.valid_title')), true);
  // A company without name or VAT number is named by no seal.
  Object.assign(state.config, { name: '', vatNumber: '', _syncSeal: undefined });
  const blank = await verifyTab(bundleSignedBy(docSeal, otherKey(), { ...raised, iss: { n: '', vat: '', ct: 'CH' } }));
  assert.equal(title(blank).startsWith('✓ ' + t('seal.valid_title')), true);
});

test('after the signing key changes, the company own earlier seals are ours, sealed with an earlier key, with its fingerprint', async () => {
  const { window, docSeal, state, verifyTab, t } = await openPage();
  const inv = state.invoices[1];
  const before = await docSeal.seal(inv, state.clients[0], state.config);
  const first = { ...state.config.bizPubKey };
  // A new computer: the wrapped key no longer opens and the user takes a new one.
  window.askConfirm = (o) => setTimeout(() => o.onConfirm(), 0);
  state.config.bizKeyEnc = 'xx:' + state.config.bizKeyEnc;
  const after = await docSeal.seal(inv, state.clients[0], state.config);
  assert.notEqual(state.config.bizPubKey.x, first.x);
  assert.deepEqual(JSON.parse(JSON.stringify(state.config.bizPubKeysEarlier)), [{ kty: 'EC', crv: 'P-256', x: first.x, y: first.y }]);

  const earlierNote = (el) => el.querySelector('[data-verdict="earlier-key"]')?.textContent ?? null;
  const cases = [
    ['the full bundle', before.qrPayload, '✓ ' + t('seal.valid_title') + '19A0-3BB8'],
    ['the printed TS1 code', before.qrCompact, '✓ ' + t('seal.lookup_found') + '19A0-3BB8'],
  ];
  for (const [what, input, heading] of cases) {
    const el = await verifyTab(input);
    assert.equal(title(el), heading, what);
    assert.equal(el.querySelector('[data-verdict="not-ours"]'), null, what);
    assert.equal(earlierNote(el), t('seal.earlier_key_note'), what);
    assert.equal(rowOf(el, t('seal.key_fp_earlier')), keyFingerprint(first), what);
  }
  // A seal of the current key says nothing of earlier keys.
  for (const input of [after.qrPayload, after.qrCompact]) assert.equal(earlierNote(await verifyTab(input)), null);

  // The key the sync shares takes over next: the list only grows, the first
  // key's seals stay ours.
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const second = { ...state.config.bizPubKey };
  state.config._syncSeal = { priv: privateKey.export({ format: 'jwk' }), pub: publicKey.export({ format: 'jwk' }) };
  await docSeal.ensureKey(state.config);
  assert.deepEqual([...state.config.bizPubKeysEarlier.map((k) => k.x)], [first.x, second.x]);
  assert.equal(rowOf(await verifyTab(before.qrPayload), t('seal.key_fp_earlier')), keyFingerprint(first));
  assert.equal(rowOf(await verifyTab(after.qrPayload), t('seal.key_fp_earlier')), keyFingerprint(second));
  await docSeal.ensureKey(state.config);
  assert.equal(state.config.bizPubKeysEarlier.length, 2, 'the same key twice is listed once');
});

test('the seal card: verify and copy before and after the seal, and the way to the Verify tab', async () => {
  const { window, docSeal, state, $, toasts, t } = await openPage();
  state.view = 'invoice-detail';
  state.currentInvoiceId = state.invoices[1].id;
  state._currentSeal = null;
  window.render();
  state._currentSeal = undefined;
  await window.featureApi('seal').verifyCurrentInvoice();
  assert.equal($('#seal-self-result').textContent, t('seal.no_seal_yet'));
  await window.featureApi('seal').copyCurrentSealPayload();
  assert.deepEqual(toasts.pop(), [t('seal.no_seal_yet'), 'err']);

  state._currentSeal = await docSeal.seal(state.invoices[1], state.clients[0], state.config);
  await window.featureApi('seal').verifyCurrentInvoice();
  assert.equal($('#seal-self-result').textContent, '✓ ' + t('seal.valid_title') + ' · ' + t('seal.short_code') + ': 19A0-3BB8');
  state._currentSeal = { ...state._currentSeal, qrPayload: 'FAT1:' + Buffer.from('{}').toString('base64') };
  await window.featureApi('seal').verifyCurrentInvoice();
  assert.equal($('#seal-self-result').textContent, '✗ ' + t('seal.invalid_title') + ' (incomplete_bundle)');

  let copied = null;
  Object.defineProperty(window.navigator, 'clipboard', { value: { writeText: async (x) => { copied = x; } }, configurable: true });
  await window.featureApi('seal').copyCurrentSealPayload();
  assert.equal(copied, state._currentSeal.qrPayload);
  assert.deepEqual(toasts.pop(), [t('seal.copied'), 'ok']);
  Object.defineProperty(window.navigator, 'clipboard', { value: { writeText: async () => { throw new Error('denied'); } }, configurable: true });
  window.document.execCommand = () => false;
  await window.featureApi('seal').copyCurrentSealPayload();
  assert.deepEqual(toasts.pop(), [t('seal.copy_failed'), 'err']);

  // Opening the Verify tab checks the current document there.
  state._currentSeal = await docSeal.seal(state.invoices[1], state.clients[0], state.config);
  const timers = [];
  const realTimeout = window.setTimeout;
  window.setTimeout = (fn, ms) => { timers.push([fn, ms]); return 0; };
  window.featureApi('seal').openVerifyTab();
  window.setTimeout = realTimeout;
  assert.deepEqual([state.view, state.settingsTab], ['settings', 'verify']);
  const [[fire, ms]] = timers.filter(([, delay]) => delay === 50);
  assert.equal(ms, 50);
  fire();
  assert.equal($('#verify-qr-input').value, '19A0-3BB8');
  for (let i = 0; i < 100 && !$('#verify-result .seal-card'); i++) await new Promise((r) => realTimeout(r, 5));
  assert.equal(title($('#verify-result')), '✓ ' + t('seal.lookup_found') + '19A0-3BB8');
});

test('the signing-key block sits on the Security tab, whether protection is on or off', async () => {
  const { window, state, $, t } = await openPage();
  state.view = 'settings';
  state.settingsTab = 'security';
  window.render();
  assert.equal($('#sec-bizkey .settings-section-title').textContent, t('seal.bizkey_title'));
  assert.equal($('#bizkey-export').textContent, '↓ ' + t('seal.bizkey_export'));
  assert.equal($('#bizkey-import').textContent, '↑ ' + t('seal.bizkey_import'));
  assert.equal($('#bizkey-file').getAttribute('accept'), 'application/json,.json');
  assert.match($('#sec-bizkey').textContent, new RegExp(t('seal.bizkey_warning').slice(0, 30)));
  // The public key shows on the Verify tab once there is one.
  state.settingsTab = 'verify';
  window.render();
  assert.equal($('#seal-verify details'), null);
  await window.docSeal.ensureKey(state.config);
  window.render();
  assert.equal(JSON.parse($('#seal-verify details textarea').value).x, state.config.bizPubKey.x);
  // So does its fingerprint, the one to publish, outside the closed details;
  // with a key shared by the sync, the shared one, which signs from the next
  // seal on.
  const ownFp = async () => {
    for (let i = 0; i < 200 && !$('#seal-own-fp').textContent; i++) await new Promise((r) => window.setTimeout(r, 5));
    return $('#seal-own-fp').textContent;
  };
  assert.equal($('#seal-own-fp').closest('details'), null);
  assert.equal(await ownFp(), keyFingerprint(state.config.bizPubKey));
  window.render();
  assert.equal($('#seal-own-fp').textContent, keyFingerprint(state.config.bizPubKey), 'drawn at once the next time');
  const shared = await window.docSeal.generateKey();
  state.config._syncSeal = shared;
  window.render();
  assert.equal(await ownFp(), keyFingerprint(shared.pub));
});
