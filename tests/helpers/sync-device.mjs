// One device of a sync network for page tests: the main script in jsdom
// with an in-memory host (files, keyring), a protected and unlocked vault,
// and its own instance of the sync module over the given fetch.
import { loadStartedPage } from './page.mjs';
import { createFakeShell } from './fake-shell.mjs';
import { createSync } from '../../src/sync/engine/sync.js';

export const PW = 'Correct horse 42!';
// The fewest iterations the crypto module accepts: the tests stay quick.
export const TEST_ITER = 1000;

export const flush = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
};

let counter = 0;

export async function openDevice({
  fetch, url = 'http://relay.test', accountKey = 'account-key-1', password = PW, clients = [], invoices = [],
  name = 'Studio Rossi Sagl', files = {}, deviceId = null, clock = null, now = null,
  // The sync module to run (another version's createSync), the device's
  // wrap pair, and whether the vault comes from the files only.
  makeSync = createSync, wrapPair = null, fromFiles = false,
} = {}) {
  counter += 1;
  const id = deviceId || counter.toString(16).padStart(32, '0');
  const shell = createFakeShell({ files: { ...files } });
  if (accountKey && !shell.files.has('.synckey')) shell.files.set('.synckey', shell.keyring.protectNow(accountKey));
  const identity = {
    pair: wrapPair,
    getDeviceId: async () => id,
    getDeviceIdFull: () => id,
    async ensureDeviceWrapSecret() {
      if (!this.pair) this.pair = { wrapId: (counter * 7 + 3).toString(16).padStart(32, 'e'), secret: Buffer.from(crypto.getRandomValues(new Uint8Array(32))).toString('base64') };
      return this.pair;
    },
    readDeviceWrapSecret() { return this.pair || null; },
  };
  const toasts = [];
  const { window: w } = await loadStartedPage({
    lang: 'en',
    vault: fromFiles ? undefined : { config: { name, city: 'Lugano', country: 'CH' }, clients, invoices },
    before(win) {
      Object.defineProperty(win, 'crypto', { value: globalThis.crypto });
      // A shared fake clock ({ t }), for the page and the sync alike.
      if (clock) win.Date.now = () => clock.t;
      shell.install(win);
      win.DeviceIdentity = identity;
      win.__TARNEL_SYNC_URL__ = url;
    },
  });
  const realToast = w.toast;
  w.toast = (msg, kind) => { toasts.push([msg, kind]); realToast(msg, kind); };
  const state = w.state;
  const cm = w.cryptoMod;
  if (password) {
    const dek = cm.generateDek();
    state._dek = dek;
    state._wraps = { pw: await cm.wrapDek(dek, password, TEST_ITER), pwAt: Date.now() };
    state._kdfIter = TEST_ITER;
    state.password = password;
    state.isEncrypted = true;
  }
  const noTimer = () => 0;
  const sync = makeSync({
    window: w, fetch, setTimeout: noTimer, clearTimeout: () => {}, setInterval: noTimer, clearInterval: () => {},
    ...(now ? { now } : clock ? { now: () => clock.t } : {}),
  });
  w.Tarnel._app.DeviceIdentity = identity;
  w.Tarnel.Sync = sync;
  await sync.init(w.Tarnel._app);
  const device = {
    w, state, sync, shell, toasts, id, identity,
    async save() { await w.saveState(); await flush(); },
    vaultText: () => shell.files.get('vault.json'),
    clientNames: () => Array.from(state.clients || [], (c) => c.name).sort(),
    close: () => w.close(),
  };
  return device;
}
