// The seal's screens in the whole page: the Verify tab with its archive
// lookup by short code and by TS1 code, the result cards, the seal card's
// actions, and the signing-key block of the Security tab.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { generateKeyPairSync, sign as nodeSign } from 'node:crypto';
import { deflateRawSync } from 'node:zlib';
import { loadStartedPage } from '../helpers/page.mjs';
import { COMPANY, CLIENT, fixtureInvoice, fixtureCreditNote } from '../fixtures/seal/seal-page.mjs';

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

  // A forger copies the fingerprint and puts his own IBAN and key in.
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const forged = docSeal._ts1Summary({
    issuer: COMPANY.name, customer: CLIENT.name, number: 'F-2026-0007', minutes: 3600000, due: 0, currency: 'CHF',
    cents: 44402, iban: 'CH5604835012345678009', fingerprint: Buffer.from(s.compactSummary.huella, 'hex'),
  });
  const point = docSeal._ts1PubCompressed(publicKey.export({ format: 'jwk' }));
  const pkg = Buffer.concat([Buffer.from([1]), Buffer.from(point), nodeSign('sha256', Buffer.from(forged), { key: privateKey, dsaEncoding: 'ieee-p1363' }), Buffer.from(forged)]);
  const code = 'HTTPS://X.TEST/V/' + docSeal._ts1Encode(Uint8Array.from(pkg));
  assert.equal((await docSeal.verifyCompact(code)).ok, true, 'the forged code is validly signed by its own key');
  const card = await verifyTab(code);
  assert.equal(title(card), '✗ ' + t('seal.lookup_mismatch') + '19A0-3BB8');
  const diffs = [...card.querySelectorAll('.seal-diffs li')].map((li) => li.textContent);
  assert.deepEqual(diffs, [t('seal.lookup_foreign_key'), t('seal.diff_iban') + ': CH5604835012345678009 ≠ ' + COMPANY.iban]);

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
});
