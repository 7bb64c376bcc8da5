// A vault.json of an earlier version whose PIN screen lock is on, through
// the real host: the program opens on the old PIN, not on the data; after
// the PIN it asks for a password, and only then is the file encrypted and
// the old fields gone. A restart opens on the password.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeWithKeyring, startHostSession, LOADED, WAIT_FOR } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const PIN = '2468';
const PW = 'Correct horse 42!';
const CLIENT = 'Patriziato di Gordevio';
const WAIT = WAIT_FOR;

// Asks the page until `script` returns true (at most two minutes).
async function until(h, script) {
  for (let i = 0; i < 240; i++) {
    if (await h.execute(script)) return;
    await new Promise((r) => setTimeout(r, 500));
  }
  throw new Error('timed out: ' + script);
}

const cleanups = [];
let host;
after(async () => {
  await host?.close();
  for (const c of cleanups.reverse()) await c();
});

test('an old vault with the PIN lock on: the PIN, then a password; the file is encrypted only then', async () => {
  const { env, dataDir: dir } = await homeWithKeyring(cleanups);
  const vaultFile = join(dir, 'vault.json');
  mkdirSync(dir, { recursive: true });
  const hash = createHash('sha256').update(PIN).digest('hex');
  writeFileSync(vaultFile, JSON.stringify({
    config: { name: 'Studio Rossi Sagl', city: 'Lugano', country: 'CH', currency: 'CHF', lockEnabled: true, lockPinHash: hash, lockMinutes: 15 },
    clients: [{ id: 'c1', name: CLIENT, country: 'CH' }],
    invoices: [],
  }));

  host = await startHostSession(env);
  await host.navigate(PAGE);
  const seen = await host.execute(`${LOADED} ${WAIT}
    const [pin, client] = arguments;
    await waitFor(() => document.getElementById('old-pin'), 'the old PIN');
    const shown = { title: document.getElementById('lock-dialog-title').textContent === t('oldpin.title'), data: document.getElementById('app').textContent.includes(client) };
    document.getElementById('old-pin').value = '0000';
    document.getElementById('oldpin-form').requestSubmit();
    await waitFor(() => document.getElementById('toast').textContent === t('oldpin.wrong'), 'the refusal');
    document.getElementById('old-pin').value = pin;
    document.getElementById('oldpin-form').requestSubmit();
    await waitFor(() => document.getElementById('oldpin-pw-new'), 'the choice');
    return shown;`, [PIN, CLIENT]);
  assert.deepEqual(seen, { title: true, data: false });
  const before = JSON.parse(readFileSync(vaultFile, 'utf8'));
  assert.deepEqual([before.config.lockEnabled, before.config.lockPinHash], [true, hash], 'nothing dropped before the choice');

  // The key derivation takes its time on a busy machine: each call only
  // asks, and the test waits for the state between the calls.
  await host.execute(`document.getElementById('oldpin-pw-new').value = arguments[0];
    document.getElementById('oldpin-pw-confirm').value = arguments[0];
    document.getElementById('oldpin-pw-form').requestSubmit();
    return true;`, [PW]);
  await until(host, `return Boolean(!state._oldPinLock && state.isEncrypted && document.querySelector('.app-nav') && state._showRecoveryKey);`);
  const text = readFileSync(vaultFile, 'utf8');
  assert.equal(JSON.parse(text).__enc !== undefined, true, 'an envelope');
  assert.ok(!text.includes(CLIENT) && !text.includes('lockPinHash') && !text.includes(hash));

  await host.close();
  host = await startHostSession(env);
  await host.navigate(PAGE);
  const pinAsked = await host.execute(`${LOADED} ${WAIT}
    await waitFor(() => document.getElementById('lock-password'), 'the lock screen');
    const pinAsked = Boolean(document.getElementById('old-pin'));
    document.getElementById('lock-password').value = arguments[0];
    document.getElementById('lock-form').requestSubmit();
    return pinAsked;`, [PW]);
  await until(host, 'return Boolean(!state.locked && state.config);');
  const reopened = await host.execute(`const pinAsked = arguments[0];
    return { pinAsked, fields: [state.config.lockEnabled, state.config.lockPinHash], clients: state.clients.map((c) => c.name), pin: state._oldPinLock };`, [pinAsked]);
  assert.deepEqual(reopened, { pinAsked: false, fields: [false, ''], clients: [CLIENT], pin: null });
});
