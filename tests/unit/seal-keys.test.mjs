// The signing key pair: its wrap under the installation's machine secret
// (kept through the keyring, never derived from machine facts), the
// machine-change question, older plain keys, the key the sync shares, and
// the key backup file with its import.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { sealPage, COMPANY, CLIENT, fixtureInvoice } from '../fixtures/seal/seal-page.mjs';

const WRAP = /^v1:[A-Za-z0-9+/]+=*:[A-Za-z0-9+/]+=*$/;
const PASS = 'pw-12345';

// A page in the host (fake shell) with its dialogs, toasts, saves and
// downloads answered and recorded.
function hostPage({ shell = createFakeShell(), config = { ...COMPANY } } = {}) {
  const p = sealPage({ shell, config });
  const { window } = p;
  const rec = { asked: [], toasts: [], saves: 0, downloads: [], answers: [] };
  window.askConfirm = (o) => {
    rec.asked.push(o);
    const a = rec.answers.length ? rec.answers.shift() : false;
    setTimeout(() => (a === false ? o.onCancel() : o.onConfirm(a === true ? undefined : a)), 0);
  };
  window.toast = (msg, kind) => rec.toasts.push([msg, kind]);
  window.saveState = async () => { rec.saves++; return true; };
  window.render = () => {};
  window.downloadBlob = async (blob, name, o) => { rec.downloads.push({ name, type: blob.type, text: await blob.text(), ownerOnly: !!o?.ownerOnly }); return true; };
  return { ...p, shell, rec, t: (k) => window.t(k) };
}

function pickFile(window, text) {
  const input = { files: [{ text: async () => text }], value: 'C:\\fakepath\\key.json' };
  return { event: { target: input }, input };
}

test('a new key: the private half only wrapped, under a random secret that the keyring protects', async () => {
  const page = hostPage();
  const { docSeal, state, shell } = page;
  await docSeal.ensureKey(state.config);
  assert.match(state.config.bizKeyEnc, WRAP);
  assert.equal(Buffer.from(state.config.bizKeyEnc.split(':')[1], 'base64').length, 12);
  assert.deepEqual(Object.keys(state.config.bizPubKey).sort(), ['crv', 'ext', 'key_ops', 'kty', 'x', 'y']);
  assert.equal(state.config.bizKey, undefined);
  assert.ok(!JSON.stringify(state.config).includes('"d"'), 'no private scalar in the configuration');
  assert.match(shell.files.get('.sealkey'), /^fake-protected:/, 'the machine secret rests protected');
  const priv = await docSeal._getBizKey(state.config);
  assert.deepEqual([priv.x, priv.y], [state.config.bizPubKey.x, state.config.bizPubKey.y]);
  // Same host facts, another installation: the wrap does not open.
  const twin = hostPage({ shell: createFakeShell() });
  await assert.rejects(twin.docSeal._decryptKey(state.config.bizKeyEnc));
  await assert.rejects(docSeal._decryptKey('v2:' + state.config.bizKeyEnc.slice(3)), /bizKeyEnc format mismatch/);
  await assert.rejects(docSeal._decryptKey(null), /bizKeyEnc format mismatch/);
});

test('a plain browser keeps its machine secret in local storage', async () => {
  const { window, docSeal, state } = sealPage({ config: { ...COMPANY } });
  await docSeal.ensureKey(state.config);
  assert.match(window.localStorage.getItem('tarnel-v2:sealKey'), /^[A-Za-z0-9+/]{43}=$/);
  assert.ok(await docSeal._getBizKey(state.config));
});

test('machine change: the question, then a new pair on yes; no fails the seal; old seals still verify', async () => {
  const first = hostPage();
  const old = await first.docSeal.seal(fixtureInvoice(), CLIENT, first.state.config);
  const moved = { ...first.state.config };
  const cases = [
    ['another computer', () => createFakeShell()],
    ['the keyring lost its key', () => {
      const s = createFakeShell({ files: { '.sealkey': first.shell.files.get('.sealkey') } });
      s.keyring.dropKey();
      return s;
    }],
    ['a wrap of another form', () => createFakeShell(), 'xx:' + moved.bizKeyEnc],
  ];
  for (const [what, makeShell, enc] of cases) {
    const page = hostPage({ shell: makeShell(), config: { ...moved, bizKeyEnc: enc || moved.bizKeyEnc } });
    const { docSeal, state, rec, t } = page;
    rec.answers.push(false);
    await assert.rejects(docSeal.seal(fixtureInvoice(), CLIENT, state.config), /User cancelled machine key recovery/, what);
    assert.equal(rec.asked[0].title, t('docseal.machine_change_title'));
    assert.equal(rec.asked[0].danger, true);
    assert.equal(state.config.bizPubKey.x, moved.bizPubKey.x, what + ': nothing changed on no');
    rec.answers.push(true);
    const fresh = await docSeal.seal(fixtureInvoice(), CLIENT, state.config);
    assert.notEqual(state.config.bizPubKey.x, moved.bizPubKey.x, what);
    assert.equal(rec.saves, 1, what + ': the new pair was saved');
    assert.equal((await docSeal.verify(fresh.qrPayload)).ok, true, what);
    assert.equal((await docSeal.verify(old.qrPayload)).ok, true, what + ': the old seal carries its own key');
    assert.equal((await docSeal.verifyCompact(old.qrCompact)).ok, true, what);
  }
});

test('seals waiting on one machine-change question share the answer and the new pair', async () => {
  const first = hostPage();
  await first.docSeal.ensureKey(first.state.config);
  const page = hostPage({ config: { ...first.state.config } });
  page.rec.answers.push(true);
  const results = await Promise.all([1, 2, 3].map(() => page.docSeal.seal(fixtureInvoice(), CLIENT, page.state.config)));
  assert.equal(page.rec.asked.length, 1);
  for (const r of results) assert.equal((await page.docSeal.verify(r.qrPayload)).ok, true);
  assert.equal(new Set(results.map((r) => r.fatPayload && page.state.config.bizPubKey.x)).size, 1);
});

test('without the keyring the seal fails and asks nothing', async () => {
  const first = hostPage();
  await first.docSeal.ensureKey(first.state.config);
  const shell = createFakeShell({ files: { '.sealkey': first.shell.files.get('.sealkey') } });
  shell.keyring.available = false;
  const page = hostPage({ shell, config: { ...first.state.config } });
  await assert.rejects(page.docSeal._getBizKey(page.state.config), /machine key unavailable/);
  assert.equal(page.rec.asked.length, 0);
  assert.equal(shell.files.get('.sealkey'), first.shell.files.get('.sealkey'), 'the stored secret is left alone');
});

test('an older plain key signs and is wrapped; a shared company key wins at the next seal', async () => {
  const page = hostPage();
  const { docSeal, state } = page;
  const pair = await docSeal.generateKey();
  state.config.bizKey = pair.priv;
  state.config.bizPubKey = pair.pub;
  const s = await docSeal.seal(fixtureInvoice(), CLIENT, state.config);
  assert.equal((await docSeal.verify(s.qrPayload)).ok, true);
  assert.equal(state.config.bizKey, undefined);
  assert.match(state.config.bizKeyEnc, WRAP);
  assert.equal((await docSeal._getBizKey(state.config)).d, pair.priv.d);

  const shared = await docSeal.generateKey();
  state.config._syncSeal = { priv: shared.priv, pub: shared.pub };
  const s2 = await docSeal.seal(fixtureInvoice(), CLIENT, state.config);
  assert.deepEqual(state.config.bizPubKey, shared.pub);
  assert.equal((await docSeal._getBizKey(state.config)).d, shared.priv.d);
  assert.equal((await docSeal.verifyCompact(s2.qrCompact)).key.x, shared.pub.x);
  await docSeal.ensureKey(null);
  await assert.rejects(docSeal._getBizKey({}), /No bizKey on config/);
});

test('key backup: exported under a passphrase, imported on another computer, old and new seals verify', async () => {
  const a = hostPage();
  const before = await a.docSeal.seal(fixtureInvoice(), CLIENT, a.state.config);
  a.rec.answers.push(PASS);
  await a.window.exportBizKey();
  assert.deepEqual(a.rec.toasts, [[a.t('seal.bizkey_exported'), 'ok']]);
  const [file] = a.rec.downloads;
  assert.match(file.name, /^tarnel-bizkey-\d{4}-\d\d-\d\d\.json$/);
  assert.deepEqual([file.type, file.ownerOnly], ['application/json', true], 'the key backup is the user\'s alone');
  const parsed = JSON.parse(file.text);
  assert.equal(file.text, JSON.stringify(parsed, null, 2));
  assert.deepEqual(Object.keys(parsed), ['version', 'type', 'generatedAt', 'issuer', 'pubKey', 'privateKeyEnc', 'kdf', 'note']);
  assert.deepEqual([parsed.version, parsed.type, parsed.kdf.iter], [1, 'tarnel-bizkey', 600000]);
  assert.deepEqual(parsed.issuer, { name: COMPANY.name, vatNumber: COMPANY.vatNumber, email: '' });
  assert.equal(Buffer.from(parsed.privateKeyEnc.s, 'base64').length, 16);
  assert.equal(Buffer.from(parsed.privateKeyEnc.i, 'base64').length, 12);
  assert.ok(!file.text.includes(JSON.stringify(await a.docSeal._getBizKey(a.state.config)).slice(0, 30)));

  const b = hostPage({ config: { ...COMPANY } });
  await b.docSeal.ensureKey(b.state.config);
  const own = { ...b.state.config };
  // A wrong passphrase leaves the key as it was.
  b.rec.answers.push('wrong-pass');
  const { event, input } = pickFile(b.window, file.text);
  assert.equal(await b.window.onBizKeyFilePicked(event), false);
  assert.equal(input.value, '', 'the input is cleared for the next choice');
  assert.deepEqual(b.rec.toasts.pop(), [b.t('seal.bizkey_invalid') + ': ' + b.t('seal.bizkey_pass_wrong'), 'err']);
  assert.deepEqual([b.state.config.bizKeyEnc, b.state.config.bizPubKey], [own.bizKeyEnc, own.bizPubKey]);
  // The right one replaces it.
  b.rec.answers.push(PASS);
  assert.equal(await b.window.onBizKeyFilePicked(pickFile(b.window, file.text).event), true);
  assert.equal(b.rec.asked.at(-1).confirmLabel, b.t('seal.bizkey_import_confirm'));
  assert.deepEqual(b.rec.toasts.pop(), [b.t('seal.bizkey_imported'), 'ok']);
  assert.equal(JSON.stringify(b.state.config.bizPubKey), JSON.stringify(a.state.config.bizPubKey));
  assert.notEqual(b.state.config.bizKeyEnc, a.state.config.bizKeyEnc, 'wrapped again for this computer');
  const after = await b.docSeal.seal(fixtureInvoice(), CLIENT, b.state.config);
  assert.equal(after.qrCompact.slice(-1) && (await b.docSeal.verifyCompact(after.qrCompact)).key.x, a.state.config.bizPubKey.x);
  assert.equal((await b.docSeal.verify(after.qrPayload)).ok, true);
  assert.equal((await b.docSeal.verify(before.qrPayload)).ok, true);
  assert.equal(b.rec.asked.filter((q) => q.title === b.t('docseal.machine_change_title')).length, 0);
});

test('key import refuses what cannot sign verifiable seals, and takes an older plain file', async () => {
  const page = hostPage();
  const { window, docSeal, state, rec, t } = page;
  await docSeal.ensureKey(state.config);
  const own = { ...state.config };
  const one = await docSeal.generateKey();
  const two = await docSeal.generateKey();
  const plain = (priv, pub) => JSON.stringify({ version: 1, type: 'tarnel-bizkey', pubKey: pub, privateKey: priv });
  const refused = [
    ['a pair of two keys', plain(one.priv, two.pub), t('seal.bizkey_invalid') + ': ' + t('seal.bizkey_pair_mismatch')],
    ['not JSON', 'nope', t('seal.bizkey_invalid')],
    ['another type', JSON.stringify({ type: 'tarnel-backup', pubKey: one.pub, privateKey: one.priv }), t('seal.bizkey_invalid')],
    ['no private key', JSON.stringify({ type: 'tarnel-bizkey', pubKey: one.pub }), t('seal.bizkey_invalid')],
  ];
  for (const [what, text, toastText] of refused) {
    rec.answers.push(true);
    assert.equal(await window.onBizKeyFilePicked(pickFile(window, text).event), false, what);
    assert.deepEqual(rec.toasts.pop(), [toastText, 'err'], what);
    assert.deepEqual([state.config.bizKeyEnc, state.config.bizPubKey], [own.bizKeyEnc, own.bizPubKey], what);
    rec.answers.length = 0;
  }
  // Cancelled: nothing changes and nothing is said.
  rec.answers.push(false);
  assert.equal(await window.onBizKeyFilePicked(pickFile(window, plain(one.priv, one.pub)).event), false);
  assert.equal(rec.toasts.length, 0);
  rec.answers.push(true);
  assert.equal(await window.onBizKeyFilePicked(pickFile(window, plain(one.priv, one.pub)).event), true);
  assert.equal(JSON.stringify(state.config.bizPubKey), JSON.stringify(one.pub));
  assert.match(state.config.bizKeyEnc, WRAP);
  assert.equal(state.config.bizKey, undefined);
  assert.equal(await window.onBizKeyFilePicked({ target: { files: [] } }), false);
});

test('export: before any key, with a short passphrase, and a cancelled save dialog', async () => {
  const page = hostPage();
  const { window, state, rec, t } = page;
  await window.exportBizKey();
  assert.deepEqual(rec.toasts.pop(), [t('seal.bizkey_export_failed') + ': No bizKey on config', 'err']);
  await page.docSeal.ensureKey(state.config);
  rec.answers.push('short');
  await window.exportBizKey();
  assert.deepEqual(rec.toasts.pop(), [t('seal.bizkey_pass_short'), 'err']);
  rec.answers.push(false);
  await window.exportBizKey();
  window.downloadBlob = async () => { throw new (window.eval('DownloadCancelled'))(); };
  rec.answers.push(PASS);
  await window.exportBizKey();
  assert.deepEqual(rec.toasts, []);
  assert.equal(rec.downloads.length, 0);
});
