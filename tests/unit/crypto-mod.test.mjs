// The crypto module: envelopes v1 and v2, the data key and its wraps, the
// recovery key, the sync envelope, and the keys in memory. Interop is checked
// both ways against an independent implementation on node:crypto.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';
import * as ref from '../fixtures/crypto/node-envelopes.mjs';

// Small counts where the caller chooses them, so the suite stays fast.
const ITER = 1000;
const PLAIN = JSON.stringify({ config: { companyName: 'Müller & Söhne AG' }, clients: [], invoices: [{ id: 'a', total: 1081 }] });
const RK_RE = /^([0-9A-HJKMNP-TV-Z]{5}-){5}[0-9A-HJKMNP-TV-Z]$/;
const HEX32 = '0123456789abcdef0123456789abcdef';

// A fresh page with the module loaded and the given application state.
function page(initial = {}, webCrypto = globalThis.crypto) {
  const { window } = loadScripts(['core/crypto-mod.js'], {
    without: ['core/state.js'],
    before(w) {
      Object.defineProperty(w, 'crypto', { value: webCrypto });
      w.state = { password: null, _dek: null, _wraps: null, _kdfIter: null, ...initial };
    },
  });
  return { window, cm: window.eval('cryptoMod'), state: window.state };
}

const buf = (bytes) => Buffer.from(bytes);
const keysOf = (text) => Object.keys(JSON.parse(text));

describe('interop with the node:crypto implementation', () => {
  test('version 1: ours opens there, theirs opens here with decrypt and open', async () => {
    const { cm } = page();
    const ours = await cm.encrypt(PLAIN, 'pässwort 1');
    assert.deepEqual(keysOf(ours), ['__enc', 'v', 's', 'i', 'd']);
    const o = JSON.parse(ours);
    assert.equal(o.__enc, 1);
    assert.equal(o.v, 1);
    assert.equal(Buffer.from(o.s, 'base64').length, 16);
    assert.equal(Buffer.from(o.i, 'base64').length, 12);
    assert.equal(ref.decryptV1(ours, 'pässwort 1'), PLAIN);

    const theirs = ref.encryptV1(PLAIN, 'pässwort 1');
    assert.equal(await cm.decrypt(theirs, 'pässwort 1'), PLAIN);
    const opened = await cm.open(theirs, 'pässwort 1');
    assert.equal(opened.plaintext, PLAIN);
    assert.equal(opened.dek, null);
  });

  test('version 2 made here opens there with the password, the recovery key and a device wrap', async () => {
    const { cm, window } = page();
    const dek = cm.generateDek();
    assert.equal(dek.length, 32);
    const rk = window.generateRecoveryKey();
    const rkSecret = window.normalizeRecoveryKey(rk);
    let wraps = { pw: await cm.wrapDek(dek, 'hunter2', ITER), pwAt: 1, rk: await cm.wrapDek(dek, rkSecret, ITER), rkAt: 2 };
    wraps = await cm.addDeviceWrap(wraps, dek, 'ZGV2aWNlLXNlY3JldA==', HEX32, ITER);
    const text = await cm.encryptV2(PLAIN, dek, wraps, ITER);
    assert.deepEqual(keysOf(text), ['__enc', 'v', 'i', 'd', 'w', 'kdf']);
    const o = JSON.parse(text);
    assert.deepEqual(Object.keys(o.w), ['pw', 'pwAt', 'rk', 'rkAt', 'dev']);
    assert.deepEqual(Object.keys(o.w.pw), ['s', 'i', 'k']);
    assert.equal(Buffer.from(o.w.pw.k, 'base64').length, 48);
    assert.deepEqual(o.kdf, { iter: ITER });

    for (const secret of [['pw', 'hunter2'], ['rk', rkSecret]]) {
      const key = ref.unwrap(o.w[secret[0]], secret[1], o.kdf.iter);
      assert.deepEqual(key, buf(dek));
      assert.equal(ref.decryptV2(o, key), PLAIN);
    }
    const devKey = ref.unwrap(o.w.dev[HEX32], 'ZGV2aWNlLXNlY3JldA==', o.kdf.iter);
    assert.equal(ref.decryptV2(o, devKey), PLAIN);
  });

  test('version 2 made there opens here with the password, the recovery key and a device wrap', async () => {
    const { cm } = page();
    const dek = ref.makeDek();
    const rkSecret = 'ABCDE0123456789FGHJKMNPQRS';
    const wraps = {
      pw: ref.wrap(dek, 'hunter2', ITER),
      rk: ref.wrap(dek, rkSecret, ITER),
      dev: { [HEX32]: ref.wrap(dek, 'device-secret', ITER) },
    };
    const text = ref.encryptV2(PLAIN, dek, wraps, ITER);

    const byPw = await cm.open(text, 'hunter2');
    assert.equal(byPw.plaintext, PLAIN);
    assert.deepEqual(buf(byPw.dek), dek);
    assert.equal(byPw.obj.w.pw.s, wraps.pw.s);

    const byRk = await cm.openWithRecovery(text, 'abcde-o123-4567-89fgh-jkmnp-qrs');
    assert.equal(byRk.plaintext, PLAIN);
    assert.deepEqual(buf(byRk.dek), dek);

    const obj = cm.parseEnc(text);
    const byDev = await cm.unwrapWithDevice(obj, 'device-secret', HEX32);
    assert.deepEqual(buf(byDev), dek);
    assert.equal(await cm.decryptV2WithDek(obj, byDev), PLAIN);
  });

  test('the sync envelope opens both ways only with the same account, group and version', async () => {
    const { cm } = page();
    const dek = ref.makeDek();
    const wraps = { pw: ref.wrap(dek, 'pw', ITER) };
    const ours = await cm.encryptSync(PLAIN, dek, wraps, ITER, 'acct-hash', null, 7);
    assert.deepEqual(keysOf(ours), ['__enc', 'v', 'aadV', 'grp', 'i', 'd', 'w', 'kdf']);
    const o = JSON.parse(ours);
    assert.equal(o.grp, 'default');
    assert.equal(o.aadV, 1);
    assert.equal(ref.decryptSync(o, dek, 'acct-hash', 'default', 7), PLAIN);
    assert.throws(() => ref.decryptSync(o, dek, 'acct-hash', 'default', 8));
    // Without the additional data it is not an ordinary version-2 envelope.
    await assert.rejects(cm.decryptV2WithDek(o, dek), { code: 'decrypt_failed' });

    const theirs = JSON.parse(ref.encryptSync(PLAIN, dek, wraps, ITER, 'acct-hash', 'team', 12));
    assert.equal(await cm.decryptSyncWithDek(theirs, dek, 'acct-hash', 'team', 12), PLAIN);
    for (const [hash, grp, version] of [['other-hash', 'team', 12], ['acct-hash', 'default', 12], ['acct-hash', 'team', 11], ['acct-hash', 'team', '012']]) {
      await assert.rejects(cm.decryptSyncWithDek(theirs, dek, hash, grp, version), { code: 'decrypt_failed' },
        `${hash}|${grp}|${version}`);
    }
  });
});

describe('wrong secrets and damaged envelopes fail cleanly', () => {
  test('a wrong password, recovery key or device secret, or a flipped byte, is an authentication failure', async () => {
    const { cm } = page();
    const dek = ref.makeDek();
    const v2 = ref.encryptV2(PLAIN, dek, {
      pw: ref.wrap(dek, 'right', ITER),
      rk: ref.wrap(dek, 'ABCDE0123456789FGHJKMNPQRS', ITER),
      dev: { [HEX32]: ref.wrap(dek, 'dev', ITER) },
    }, ITER);
    const v1 = ref.encryptV1(PLAIN, 'right');
    const damaged = JSON.parse(v2);
    const d = Buffer.from(damaged.d, 'base64');
    d[3] ^= 1;
    damaged.d = d.toString('base64');

    const cases = [
      ['v2 wrong password', () => cm.open(v2, 'wrong')],
      ['v1 wrong password (open)', () => cm.open(v1, 'wrong')],
      ['v1 wrong password (decrypt)', () => cm.decrypt(v1, 'wrong')],
      ['wrong recovery key', () => cm.openWithRecovery(v2, 'ABCDE-01234-56789-FGHJK-MNPQR-T')],
      ['wrong device secret', () => cm.unwrapWithDevice(JSON.parse(v2), 'other', HEX32)],
      ['flipped data byte', () => cm.open(JSON.stringify(damaged), 'right')],
    ];
    for (const [name, run] of cases) {
      await assert.rejects(run(), { code: 'decrypt_failed' }, name);
    }
  });

  test('texts that are no envelope, and envelopes without the asked-for wrap, are refused by name', async () => {
    const { cm } = page();
    const dek = ref.makeDek();
    const v1 = ref.encryptV1(PLAIN, 'pw');
    const pwOnly = ref.encryptV2(PLAIN, dek, { pw: ref.wrap(dek, 'pw', ITER) }, ITER);
    const cases = [
      ['open of plain JSON', () => cm.open(PLAIN, 'pw'), { message: 'Not encrypted' }],
      ['decrypt of plain JSON', () => cm.decrypt(PLAIN, 'pw'), { message: 'Not encrypted' }],
      ['open of a text "1"', () => cm.open('{"__enc":"1","v":1}', 'pw'), { message: 'Not encrypted' }],
      ['recovery on version 1', () => cm.openWithRecovery(v1, 'X'), { code: 'no_rk' }],
      ['recovery without rk', () => cm.openWithRecovery(pwOnly, 'X'), { code: 'no_rk' }],
      ['device on version 1', () => cm.unwrapWithDevice(JSON.parse(v1), 's', HEX32), { code: 'no_dev' }],
      ['device without entry', () => cm.unwrapWithDevice(JSON.parse(pwOnly), 's', HEX32), { code: 'no_dev' }],
      ['device id of the prototype', () => cm.unwrapWithDevice({ __enc: 1, v: 2, w: { dev: {} } }, 's', 'constructor'), { code: 'no_dev' }],
      ['v2 without pw read as v1', () => cm.open(ref.encryptV2(PLAIN, dek, {}, ITER), 'pw'), { code: 'unreadable' }],
    ];
    for (const [name, run, expected] of cases) await assert.rejects(run(), expected, name);
  });
});

describe('isEncrypted and parseEnc', () => {
  test('only JSON whose __enc is the number 1 counts as an envelope', () => {
    const { cm } = page();
    const cases = [
      [PLAIN, false],
      ['', false],
      ['{"__enc":1', false],
      ['not json at all', false],
      ['{"__enc":"1"}', false],
      ['{"__enc":true}', false],
      ['null', false],
      ['[1]', false],
      ['1', false],
      [undefined, false],
      ['{"__enc":1,"v":2}', true],
    ];
    for (const [text, expected] of cases) {
      assert.equal(cm.isEncrypted(text), expected, String(text));
      assert.equal(cm.parseEnc(text) !== null, expected, String(text));
    }
    assert.equal(cm.parseEnc('{"__enc":1,"v":2}').v, 2);
  });
});

describe('the iteration count of an envelope', () => {
  // An envelope whose wraps were made with ITER but that names `iter`.
  async function envelopeNaming(iter) {
    const dek = ref.makeDek();
    const secret = 'ABCDE0123456789FGHJKMNPQRS';
    const o = JSON.parse(ref.encryptV2(PLAIN, dek, {
      pw: ref.wrap(dek, 'pw', ITER), rk: ref.wrap(dek, secret, ITER), dev: { [HEX32]: ref.wrap(dek, 'dev', ITER) },
    }, ITER));
    o.kdf = { iter };
    return JSON.stringify(o);
  }

  test('counts outside 1000..10000000 or not whole are refused as unreadable on every path, at once', async () => {
    // A Web Crypto that counts the key derivations asked of it.
    let derivations = 0;
    const subtle = globalThis.crypto.subtle;
    const counting = {
      getRandomValues: (a) => globalThis.crypto.getRandomValues(a),
      subtle: new Proxy(subtle, {
        get(target, name) {
          if (name === 'deriveKey' || name === 'deriveBits') return (...a) => { derivations++; return target[name](...a); };
          const v = target[name];
          return typeof v === 'function' ? v.bind(target) : v;
        },
      }),
    };
    const { cm } = page({}, counting);
    for (const iter of [999, 10000001, 1.5, 1e308, 0, -600000]) {
      const text = await envelopeNaming(iter);
      await assert.rejects(cm.open(text, 'pw'), { code: 'unreadable' }, `open ${iter}`);
      await assert.rejects(cm.openWithRecovery(text, 'ABCDE0123456789FGHJKMNPQRS'), { code: 'unreadable' }, `rk ${iter}`);
      await assert.rejects(cm.unwrapWithDevice(JSON.parse(text), 'dev', HEX32), { code: 'unreadable' }, `dev ${iter}`);
      assert.equal(derivations, 0, `refused without a derivation: ${iter}`);
    }
    // The count sees the derivation of a count that is allowed.
    await cm.open(await envelopeNaming(ITER), 'pw');
    assert.ok(derivations > 0);
    const adopting = page();
    await assert.rejects(adopting.cm.adoptKeys({ dek: new Uint8Array(32), obj: { w: {}, kdf: { iter: 1e308 } } }, 'pw'),
      { code: 'unreadable' });
    assert.equal(adopting.state._dek, null);
  });

  test('the bounds themselves are accepted', async () => {
    const { cm } = page();
    assert.equal((await cm.open(await envelopeNaming(1000), 'pw')).plaintext, PLAIN);
    // The wraps were made with 1000, so 10000000 runs the derivation and
    // then fails to authenticate: the count itself was not refused.
    await assert.rejects(cm.open(await envelopeNaming(10000000), 'pw'), { code: 'decrypt_failed' });
  });

  test('an absent or non-numeric count means 600000', async () => {
    const { cm } = page();
    const dek = ref.makeDek();
    const wraps = { dev: { [HEX32]: ref.wrap(dek, 'dev', 600000) } };
    for (const kdf of [undefined, { iter: '1000' }, { iter: null }]) {
      const o = JSON.parse(ref.encryptV2(PLAIN, dek, wraps, 600000));
      if (kdf === undefined) delete o.kdf; else o.kdf = kdf;
      assert.deepEqual(buf(await cm.unwrapWithDevice(o, 'dev', HEX32)), dek, JSON.stringify(kdf));
    }
    assert.equal(JSON.parse(await cm.encryptV2(PLAIN, dek, wraps)).kdf.iter, 600000);
  });
});

describe('the recovery key', () => {
  test('a generated key has 26 alphabet characters in groups of five and opens after normalisation', async () => {
    const { window, cm } = page();
    const seen = new Set();
    for (let n = 0; n < 50; n++) {
      const rk = window.generateRecoveryKey();
      assert.match(rk, RK_RE);
      assert.equal(rk.length, 31);
      assert.equal(window.normalizeRecoveryKey(rk), rk.replace(/-/g, ''));
      seen.add(rk);
    }
    assert.equal(seen.size, 50);

    const rk = window.generateRecoveryKey();
    const dek = cm.generateDek();
    const text = await cm.encryptV2(PLAIN, dek, { rk: await cm.wrapDek(dek, window.normalizeRecoveryKey(rk), ITER) }, ITER);
    const typed = ` ${rk.toLowerCase().replace(/-/g, ' ').replace(/0/g, 'o').replace(/1/g, 'l')} `;
    assert.equal((await cm.openWithRecovery(text, typed)).plaintext, PLAIN);
  });

  test('normalisation of the forms a user may type', () => {
    const { window } = page();
    const cases = [
      ['ABCDE-FGHJK-MNPQR-STVWX-YZ012-3', 'ABCDEFGHJKMNPQRSTVWXYZ0123'],
      ['abcde fghjk mnpqr stvwx yz012 3', 'ABCDEFGHJKMNPQRSTVWXYZ0123'],
      ['  abcde-fghjk-mnpqr-stvwx-yz012-3\n', 'ABCDEFGHJKMNPQRSTVWXYZ0123'],
      ['oO-iI-lL-uU', '001111VV'],
      ['A.B_C/D–E', 'ABCDE'],
      ['', ''],
      [null, ''],
    ];
    for (const [typed, expected] of cases) assert.equal(window.normalizeRecoveryKey(typed), expected, String(typed));
  });

  test('a password change keeps the recovery key; a new recovery key retires the old one', async () => {
    const { window, cm } = page();
    const dek = cm.generateDek();
    const rk1 = window.generateRecoveryKey();
    const wraps = { pw: await cm.wrapDek(dek, 'old', ITER), rk: await cm.wrapDek(dek, window.normalizeRecoveryKey(rk1), ITER) };
    const afterPwChange = { ...wraps, pw: await cm.wrapDek(dek, 'new', ITER) };
    const t1 = await cm.encryptV2(PLAIN, dek, afterPwChange, ITER);
    assert.equal((await cm.openWithRecovery(t1, rk1)).plaintext, PLAIN);
    assert.equal((await cm.open(t1, 'new')).plaintext, PLAIN);
    await assert.rejects(cm.open(t1, 'old'), { code: 'decrypt_failed' });

    const rk2 = window.generateRecoveryKey();
    const t2 = await cm.encryptV2(PLAIN, dek, { ...afterPwChange, rk: await cm.wrapDek(dek, window.normalizeRecoveryKey(rk2), ITER) }, ITER);
    assert.equal((await cm.openWithRecovery(t2, rk2)).plaintext, PLAIN);
    await assert.rejects(cm.openWithRecovery(t2, rk1), { code: 'decrypt_failed' });
  });
});

describe('device wraps', () => {
  test('adding a device wrap copies the wraps and keeps the other entries', async () => {
    const { cm } = page();
    const dek = cm.generateDek();
    const other = 'f'.repeat(32);
    const wraps = { pw: await cm.wrapDek(dek, 'pw', ITER), dev: { [other]: await cm.wrapDek(dek, 'other', ITER) } };
    const before = JSON.stringify(wraps);
    const next = await cm.addDeviceWrap(wraps, dek, 'mine', HEX32, ITER);
    assert.equal(JSON.stringify(wraps), before);
    assert.deepEqual(Object.keys(next.dev), [other, HEX32]);
    assert.equal(next.pw, wraps.pw);
    const obj = JSON.parse(await cm.encryptV2(PLAIN, dek, next, ITER));
    for (const [id, secret] of [[other, 'other'], [HEX32, 'mine']]) {
      assert.deepEqual(buf(await cm.unwrapWithDevice(obj, secret, id)), buf(dek));
    }
    const fresh = await cm.addDeviceWrap(null, dek, 'mine', '__proto__', ITER);
    assert.ok(Object.prototype.hasOwnProperty.call(fresh.dev, '__proto__'));
  });
});

describe('the keys in memory', () => {
  test('encryptCurrent uses the data key, else the password, else refuses', async () => {
    const dek = ref.makeDek();
    const wraps = { pw: ref.wrap(dek, 'pw', ITER) };

    const withDek = page({ _dek: new Uint8Array(dek), _wraps: wraps, _kdfIter: ITER, password: 'pw' });
    const v2 = JSON.parse(await withDek.cm.encryptCurrent(PLAIN));
    assert.equal(v2.v, 2);
    assert.deepEqual(v2.w, wraps);
    assert.equal(v2.kdf.iter, ITER);
    assert.equal(ref.decryptV2(v2, dek), PLAIN);
    assert.equal(withDek.cm.canSync(), true);

    const unsetIter = page({ _dek: new Uint8Array(dek), _wraps: wraps });
    assert.equal(JSON.parse(await unsetIter.cm.encryptCurrent(PLAIN)).kdf.iter, 600000);

    const pwOnly = page({ password: 'pw' });
    const v1 = await pwOnly.cm.encryptCurrent(PLAIN);
    assert.equal(JSON.parse(v1).v, 1);
    assert.equal(ref.decryptV1(v1, 'pw'), PLAIN);
    assert.equal(pwOnly.cm.canSync(), false);

    const none = page();
    await assert.rejects(none.cm.encryptCurrent(PLAIN), { message: 'no_key_in_memory' });
    await assert.rejects(none.cm.openCurrent(v1), { message: 'no_key_in_memory' });
    assert.equal(none.cm.canSync(), false);
    assert.equal(page({ _dek: new Uint8Array(dek) }).cm.canSync(), false);
  });

  test('openCurrent opens version 2 with the data key and version 1 with the password', async () => {
    const dek = ref.makeDek();
    const v2 = ref.encryptV2(PLAIN, dek, { pw: ref.wrap(dek, 'pw', ITER) }, ITER);
    const v1 = ref.encryptV1(PLAIN, 'pw');
    // Unlocked with the recovery key: data key, no password.
    const rkUnlocked = page({ _dek: new Uint8Array(dek), _wraps: {} });
    assert.equal(await rkUnlocked.cm.openCurrent(v2), PLAIN);
    await assert.rejects(rkUnlocked.cm.openCurrent(v1), { message: 'no_key_in_memory' });
    const both = page({ _dek: new Uint8Array(dek), _wraps: {}, password: 'pw' });
    assert.equal(await both.cm.openCurrent(v1), PLAIN);
    assert.equal(await page({ password: 'pw' }).cm.openCurrent(v2), PLAIN);
    await assert.rejects(both.cm.openCurrent(PLAIN), { message: 'Not encrypted' });
  });

  test('adopting a version-2 envelope keeps its keys; a version-1 one is migrated to a fresh data key', async () => {
    const dek = ref.makeDek();
    const wraps = { pw: ref.wrap(dek, 'pw', ITER), rk: ref.wrap(dek, 'RK', ITER) };
    const v2 = page();
    const opened = await v2.cm.open(ref.encryptV2(PLAIN, dek, wraps, ITER), 'pw');
    assert.equal(await v2.cm.adoptKeys(opened, 'pw'), false);
    assert.deepEqual(buf(v2.state._dek), dek);
    assert.equal(JSON.stringify(v2.state._wraps), JSON.stringify(wraps));
    assert.equal(v2.state._kdfIter, ITER);
    assert.equal(v2.state.password, 'pw');

    const v1 = page();
    const old = await v1.cm.open(ref.encryptV1(PLAIN, 'pw'), 'pw');
    assert.equal(await v1.cm.adoptKeys(old, 'pw'), true);
    assert.deepEqual(Object.keys(v1.state._wraps), ['pw']);
    assert.equal(v1.state._kdfIter, 600000);
    // The next file is version 2 and opens with the password elsewhere.
    const next = JSON.parse(await v1.cm.encryptCurrent(PLAIN));
    assert.equal(next.v, 2);
    assert.deepEqual(next.kdf, { iter: 600000 });
    const key = ref.unwrap(next.w.pw, 'pw', 600000);
    assert.deepEqual(key, buf(v1.state._dek));
    assert.equal(ref.decryptV2(next, key), PLAIN);
  });

  test('clearing the keys zeroes the data key bytes and leaves nothing to encrypt with', async () => {
    const dek = new Uint8Array(ref.makeDek());
    const held = dek;
    const { cm, state } = page({ _dek: dek, _wraps: { pw: {} }, _kdfIter: ITER, password: 'pw' });
    cm.clearKeys();
    assert.ok(held.every((b) => b === 0));
    assert.deepEqual([state._dek, state._wraps, state._kdfIter, state.password], [null, null, null, null]);
    assert.equal(cm.canSync(), false);
    await assert.rejects(cm.encryptCurrent(PLAIN), { message: 'no_key_in_memory' });
  });
});

describe('Base64', () => {
  test('bytesToB64 matches the standard encoding for empty, odd and large inputs', async () => {
    const { window, cm } = page();
    for (const n of [0, 1, 2, 3, 0x8000 - 1, 0x8000, 0x8000 * 3 + 7, 400000]) {
      const bytes = new Uint8Array(n);
      for (let i = 0; i < n; i++) bytes[i] = (i * 151 + 7) & 255;
      assert.equal(window.bytesToB64(bytes), Buffer.from(bytes).toString('base64'), String(n));
    }
    // A large vault goes through an envelope whole.
    const big = JSON.stringify({ notes: 'x€'.repeat(300000) });
    const dek = cm.generateDek();
    const text = await cm.encryptV2(big, dek, {}, ITER);
    assert.equal(ref.decryptV2(JSON.parse(text), buf(dek)), big);
  });

  test('a plaintext encoded in slices makes the same envelopes, which open there', async () => {
    const { cm, state } = page();
    let pauses = 0;
    const slice = { due: () => true, pause: async () => { pauses += 1; } };
    // Pairs and lone surrogates across the pieces' edges.
    const big = JSON.stringify({ notes: 'x€🏔️'.repeat(70000), odd: 'a\ud800b'.repeat(9000) });
    const dek = ref.makeDek();
    const wraps = { pw: ref.wrap(dek, 'pw', ITER) };
    // What TextEncoder makes of it: lone surrogates become U+FFFD.
    const sent = new TextDecoder().decode(new TextEncoder().encode(big));
    const v2text = await cm.encryptV2(big, dek, wraps, ITER, slice);
    const v2 = JSON.parse(v2text);
    assert.equal(ref.decryptV2(v2, dek), sent);
    const sync = await cm.encryptSync(big, dek, wraps, ITER, 'acct-hash', 'team', 3, slice);
    assert.deepEqual(keysOf(sync), ['__enc', 'v', 'aadV', 'grp', 'i', 'd', 'w', 'kdf']);
    assert.equal(ref.decryptSync(JSON.parse(sync), dek, 'acct-hash', 'team', 3), sent);
    Object.assign(state, { password: 'pw' });
    const v1text = await cm.encryptCurrent(big, slice);
    assert.equal(ref.decryptV1(v1text, 'pw'), sent);
    // Each envelope's text is JSON.stringify of its fields, in their order.
    for (const text of [v2text, sync, v1text, await cm.encryptV2(PLAIN, dek, undefined, ITER)]) {
      assert.equal(text, JSON.stringify(JSON.parse(text)));
    }
    assert.deepEqual(keysOf(v1text), ['__enc', 'v', 's', 'i', 'd']);
    assert.deepEqual(keysOf(v2text), ['__enc', 'v', 'i', 'd', 'w', 'kdf']);
    assert.ok(pauses > 10);
  });
});
