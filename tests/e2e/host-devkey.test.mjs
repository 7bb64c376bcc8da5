// The device wrap secret through the real host and a private keyring: kept
// in .devkey only in protected form, the same after a restart, and out of
// reach once the keyring is gone.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession } from '../helpers/host.mjs';
import { startKeyring, startSessionBus } from '../helpers/keyring.mjs';

const PAGE = 'tarnel://localhost/index.html';
const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c(); });

async function withHost(env, body) {
  const host = await startHostSession(env);
  try {
    await host.navigate(PAGE);
    return await host.execute(body);
  } finally {
    await host.close();
  }
}

test('the .devkey secret survives a restart and is unreadable without the keyring', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const bus = await startSessionBus(join(home.home, 'bus'));
  cleanups.push(() => bus.stop());
  const keyring = await startKeyring(bus.address, join(home.home, 'keyring'));
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const devkey = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', '.devkey');

  const first = await withHost(env, `
    const before = DeviceIdentity.readDeviceWrapSecret();
    const pair = await DeviceIdentity.ensureDeviceWrapSecret();
    return { before, pair, cached: DeviceIdentity.readDeviceWrapSecret() };`);
  assert.equal(first.before, null);
  assert.match(first.pair.wrapId, /^[0-9a-f]{32}$/);
  assert.equal(Buffer.from(first.pair.secret, 'base64').length, 32);
  assert.deepEqual(first.cached, first.pair);
  const stored = readFileSync(devkey, 'utf8');
  assert.match(stored, /^tarnel-protected:v1:[A-Za-z0-9+/]+=*$/);
  assert.ok(!stored.includes(first.pair.secret) && !stored.includes(first.pair.wrapId));

  const again = await withHost(env, `return await DeviceIdentity.ensureDeviceWrapSecret();`);
  assert.deepEqual(again, first.pair);

  await keyring.stop();
  const without = await withHost(env, `
    return await DeviceIdentity.ensureDeviceWrapSecret().then(() => 'opened', (e) => e.code);`);
  assert.equal(without, 'device_secret_unavailable');
  assert.equal(readFileSync(devkey, 'utf8'), stored);
});
