// DeviceIdentity: the per-installation device id and the device wrap secret.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { webcrypto } from 'node:crypto';
import { JSDOM, VirtualConsole } from 'jsdom';
import { ROOT } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';

const SCRIPT = readFileSync(join(ROOT, 'src/sync/engine/device-identity.js'), 'utf8');
const HEX32 = /^[0-9a-f]{32}$/;
const BASE64_32 = /^[A-Za-z0-9+/]{43}=$/;

// Runs the head script in a fresh window, as a page load would: with the fake
// bridge installed first (none for a plain browser) and, for a plain
// browser, local storage seeded with `storage`.
function loadScript({ shell, storage = {} } = {}) {
  const warnings = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('warn', (...args) => warnings.push(args));
  const { window } = new JSDOM('<!DOCTYPE html><p>', {
    url: 'https://localhost/index.html',
    runScripts: 'outside-only',
    virtualConsole,
  });
  if (!window.crypto || typeof window.crypto.getRandomValues !== 'function') {
    Object.defineProperty(window, 'crypto', { value: webcrypto });
  }
  for (const [k, v] of Object.entries(storage)) window.localStorage.setItem(k, v);
  if (shell) shell.install(window);
  window.eval(SCRIPT);
  return { window, DeviceIdentity: window.DeviceIdentity, warnings };
}

function storageOf(window) {
  const out = {};
  for (let i = 0; i < window.localStorage.length; i++) {
    const k = window.localStorage.key(i);
    out[k] = window.localStorage.getItem(k);
  }
  return out;
}

async function rejectsUnavailable(window, promise) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof window.Error);
    assert.equal(e.code, 'device_secret_unavailable');
    return true;
  });
}

// ---- device id

test('device id: null until resolved, then the same 32 hex kept in .deviceid', async () => {
  const shell = createFakeShell({ dataFolder: false });
  const { DeviceIdentity } = loadScript({ shell });
  assert.equal(DeviceIdentity.getDeviceIdFull(), null);
  const id = await DeviceIdentity.getDeviceId();
  assert.match(id, HEX32);
  assert.equal(DeviceIdentity.getDeviceIdFull(), id);
  assert.equal(await DeviceIdentity.getDeviceId(), id);
  assert.equal(shell.files.get('.deviceid'), id);
});

test('device id: resolving starts at load, and concurrent callers share it', async () => {
  const shell = createFakeShell();
  const { DeviceIdentity } = loadScript({ shell });
  assert.equal(shell.count('exists', '.deviceid'), 1, 'started by loading the script');
  const ids = await Promise.all([DeviceIdentity.getDeviceId(), DeviceIdentity.getDeviceId()]);
  assert.equal(ids[0], ids[1]);
  assert.equal(shell.count('exists', '.deviceid'), 1);
  assert.equal(shell.count('writeTextFile', '.deviceid'), 1);
});

test('device id: the same across page loads of one installation, different for another', async () => {
  const shell = createFakeShell();
  const first = await loadScript({ shell }).DeviceIdentity.getDeviceId();
  const again = await loadScript({ shell }).DeviceIdentity.getDeviceId();
  assert.equal(again, first);
  assert.equal(shell.count('writeTextFile', '.deviceid'), 1);
  const other = await loadScript({ shell: createFakeShell() }).DeviceIdentity.getDeviceId();
  assert.match(other, HEX32);
  assert.notEqual(other, first);
});

test('device id: a .deviceid that is not exactly 32 hex characters is replaced', async () => {
  const valid = '0123456789abcdef0123456789abcdef';
  for (const content of ['', 'abc', `${valid}\n`, ` ${valid}`, valid.slice(1), `${valid}0`, 'g'.repeat(32), '{"id":1}']) {
    const shell = createFakeShell({ files: { '.deviceid': content } });
    const id = await loadScript({ shell }).DeviceIdentity.getDeviceId();
    assert.match(id, HEX32, JSON.stringify(content));
    assert.equal(shell.files.get('.deviceid'), id, JSON.stringify(content));
  }
  // Hex digits in capitals are still this installation's id.
  const shell = createFakeShell({ files: { '.deviceid': valid.toUpperCase() } });
  assert.equal(await loadScript({ shell }).DeviceIdentity.getDeviceId(), valid);
  assert.equal(shell.count('writeTextFile', '.deviceid'), 0);
});

test('device id: an unreadable .deviceid is kept and the id is not guessed', async () => {
  const id = 'fedcba9876543210fedcba9876543210';
  const shell = createFakeShell({ files: { '.deviceid': id } });
  shell.failNext(1, { op: 'readTextFile', message: 'Permission denied (os error 13)' });
  const { DeviceIdentity, warnings } = loadScript({ shell });
  await assert.rejects(DeviceIdentity.getDeviceId(), /Permission denied/);
  assert.equal(DeviceIdentity.getDeviceIdFull(), null);
  assert.equal(shell.files.get('.deviceid'), id);
  assert.ok(warnings.some((w) => String(w[0]).startsWith('[device-identity]')));
  // A later call tries again.
  assert.equal(await DeviceIdentity.getDeviceId(), id);
  assert.equal(DeviceIdentity.getDeviceIdFull(), id);
});

test('device id: a failed write still gives an id for this page', async () => {
  const shell = createFakeShell();
  shell.failNext(1, { op: 'writeTextFile', message: 'No space left on device (os error 28)' });
  const { DeviceIdentity } = loadScript({ shell });
  const id = await DeviceIdentity.getDeviceId();
  assert.match(id, HEX32);
  assert.equal(await DeviceIdentity.getDeviceId(), id);
  assert.equal(shell.files.has('.deviceid'), false);
});

test('device id: a plain browser keeps it in local storage', async () => {
  const first = loadScript();
  const id = await first.DeviceIdentity.getDeviceId();
  assert.match(id, HEX32);
  assert.deepEqual(storageOf(first.window), { 'tarnel-v2:deviceId': id });
  // A reload over the same storage gives the same id.
  const again = loadScript({ storage: storageOf(first.window) });
  assert.equal(await again.DeviceIdentity.getDeviceId(), id);
  // A stored value that is not an id is replaced.
  const bad = loadScript({ storage: { 'tarnel-v2:deviceId': 'nope' } });
  const fresh = await bad.DeviceIdentity.getDeviceId();
  assert.match(fresh, HEX32);
  assert.equal(bad.window.localStorage.getItem('tarnel-v2:deviceId'), fresh);
});

test('device id: a bridge without the file operations takes the plain-browser path', async () => {
  const shell = createFakeShell({ services: ['opener'] });
  const { window, DeviceIdentity } = loadScript({ shell });
  const id = await DeviceIdentity.getDeviceId();
  assert.equal(window.localStorage.getItem('tarnel-v2:deviceId'), id);
  assert.equal(shell.calls.length, 0);
});

// ---- device wrap secret

test('wrap secret: made on first use, kept protected in .devkey, the same after a reload', async () => {
  const shell = createFakeShell({ dataFolder: false });
  const { DeviceIdentity } = loadScript({ shell });
  assert.equal(DeviceIdentity.readDeviceWrapSecret(), null);
  assert.equal(shell.files.has('.devkey'), false, 'not made at load');
  const pair = await DeviceIdentity.ensureDeviceWrapSecret();
  assert.deepEqual(Object.keys(pair), ['wrapId', 'secret']);
  assert.match(pair.wrapId, HEX32);
  assert.match(pair.secret, BASE64_32);
  assert.equal(Buffer.from(pair.secret, 'base64').length, 32);
  assert.notEqual(pair.wrapId, await DeviceIdentity.getDeviceId());
  assert.equal(DeviceIdentity.readDeviceWrapSecret(), pair);
  assert.equal(await DeviceIdentity.ensureDeviceWrapSecret(), pair);

  const stored = shell.files.get('.devkey');
  assert.ok(!stored.includes(pair.secret) && !stored.includes(pair.wrapId), 'not in the clear');
  assert.equal(await shell.bridge.secret.unprotect(stored), JSON.stringify(pair));

  const reload = loadScript({ shell }).DeviceIdentity;
  assert.equal(reload.readDeviceWrapSecret(), null);
  assert.deepEqual({ ...(await reload.ensureDeviceWrapSecret()) }, { ...pair });
  assert.equal(shell.count('writeTextFile', '.devkey'), 1);
});

test('wrap secret: concurrent callers share one pair and one write', async () => {
  const shell = createFakeShell();
  const { DeviceIdentity } = loadScript({ shell });
  const [a, b] = await Promise.all([DeviceIdentity.ensureDeviceWrapSecret(), DeviceIdentity.ensureDeviceWrapSecret()]);
  assert.equal(a, b);
  assert.equal(shell.count('writeTextFile', '.devkey'), 1);
});

test('wrap secret: a .devkey in plain JSON is used and written again protected', async () => {
  const pair = { wrapId: 'a'.repeat(32), secret: Buffer.alloc(32, 7).toString('base64') };
  const shell = createFakeShell({ files: { '.devkey': JSON.stringify(pair) } });
  const { DeviceIdentity } = loadScript({ shell });
  assert.deepEqual({ ...(await DeviceIdentity.ensureDeviceWrapSecret()) }, pair);
  const stored = shell.files.get('.devkey');
  assert.ok(!stored.includes(pair.secret));
  assert.equal(await shell.bridge.secret.unprotect(stored), JSON.stringify(pair));
});

test('wrap secret: without a usable keyring it is unavailable and nothing is written', async (t) => {
  const plain = JSON.stringify({ wrapId: 'b'.repeat(32), secret: Buffer.alloc(32, 1).toString('base64') });
  const cases = [
    { name: 'plain browser', shell: null },
    { name: 'no secret service', shell: () => createFakeShell({ services: ['fs'] }) },
    { name: 'keyring unavailable, fresh installation', shell: () => createFakeShell(), offline: true },
    { name: 'keyring unavailable, plain JSON file', shell: () => createFakeShell({ files: { '.devkey': plain } }), offline: true },
    {
      name: 'keyring unavailable, protected file',
      shell: () => {
        const s = createFakeShell();
        s.files.set('.devkey', s.keyring.protectNow(plain));
        return s;
      },
      offline: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const shell = c.shell && c.shell();
      if (c.offline) shell.keyring.available = false;
      const before = shell && new Map(shell.files);
      const { window, DeviceIdentity } = loadScript({ shell });
      await DeviceIdentity.getDeviceId();
      await rejectsUnavailable(window, DeviceIdentity.ensureDeviceWrapSecret());
      assert.equal(DeviceIdentity.readDeviceWrapSecret(), null);
      if (shell) {
        assert.deepEqual(shell.files, before.set('.deviceid', DeviceIdentity.getDeviceIdFull()));
        assert.equal(shell.count('writeTextFile', '.devkey'), 0);
      } else {
        assert.deepEqual(Object.keys(storageOf(window)), ['tarnel-v2:deviceId']);
      }
      if (c.offline) {
        // Once the keyring is back, the pair is found or made.
        shell.keyring.available = true;
        const pair = await DeviceIdentity.ensureDeviceWrapSecret();
        if (before.has('.devkey')) assert.equal(JSON.stringify(pair), plain);
      }
    });
  }
});

test('wrap secret: a .devkey that can never be opened again gives a new pair', async (t) => {
  const old = JSON.stringify({ wrapId: 'c'.repeat(32), secret: Buffer.alloc(32, 2).toString('base64') });
  const cases = [
    { name: 'key gone from the keyring', file: (s) => { const f = s.keyring.protectNow(old); s.keyring.dropKey(); return f; } },
    { name: 'unprotects to garbage', file: (s) => s.keyring.protectNow('not json') },
    { name: 'unprotects to an incomplete pair', file: (s) => s.keyring.protectNow('{"wrapId":"cc"}') },
    { name: 'neither protected nor a pair', file: () => 'hello' },
    { name: 'plain JSON of a broken pair', file: () => '{"wrapId":"zz","secret":"abc"}' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const shell = createFakeShell();
      shell.files.set('.devkey', c.file(shell));
      const { DeviceIdentity } = loadScript({ shell });
      const pair = await DeviceIdentity.ensureDeviceWrapSecret();
      assert.match(pair.wrapId, HEX32);
      assert.match(pair.secret, BASE64_32);
      assert.notEqual(JSON.stringify(pair), old);
      assert.equal(await shell.bridge.secret.unprotect(shell.files.get('.devkey')), JSON.stringify(pair));
    });
  }
});

test('wrap secret: a failed read or write is reported, nothing is cached, a later call succeeds', async (t) => {
  for (const op of ['exists', 'readTextFile', 'mkdir', 'writeTextFile']) {
    await t.test(op, async () => {
      const shell = createFakeShell();
      const { DeviceIdentity } = loadScript({ shell });
      await DeviceIdentity.getDeviceId();
      const protectedOld = shell.keyring.protectNow(
        JSON.stringify({ wrapId: 'd'.repeat(32), secret: Buffer.alloc(32, 3).toString('base64') }));
      if (op === 'readTextFile') shell.files.set('.devkey', protectedOld);
      shell.failNext(1, { op, message: 'Input/output error (os error 5)' });
      await assert.rejects(DeviceIdentity.ensureDeviceWrapSecret(), /Input\/output error/);
      assert.equal(DeviceIdentity.readDeviceWrapSecret(), null);
      if (op === 'readTextFile') assert.equal(shell.files.get('.devkey'), protectedOld, 'an unreadable file is not replaced');
      const pair = await DeviceIdentity.ensureDeviceWrapSecret();
      assert.equal(DeviceIdentity.readDeviceWrapSecret(), pair);
      if (op === 'readTextFile') assert.equal(pair.wrapId, 'd'.repeat(32));
    });
  }
});
