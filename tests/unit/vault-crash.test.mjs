// A crash at any step of a save leaves a vault that the next start loads:
// the new generation or the one before it, never nothing. Every file
// operation of a save is failed in turn, N = 1, 2, ... until no fault
// triggers, once (a passing fault) and from then on (the program stops
// reaching the disk); then a new page starts on what is left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';

const SOURCES = ['core/page-calls.js', 'core/vault-storage.js', 'core/vault-load.js', 'core/vault-save.js', 'core/import-undo.js'];

const flush = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
};

function openPage(shell, local) {
  const { window: w } = loadScripts(SOURCES, {
    before(win) {
      Object.defineProperty(win, 'crypto', { value: globalThis.crypto });
      shell.install(win);
      for (const [k, v] of Object.entries(local)) win.localStorage.setItem(k, v);
      win.state = {
        services: [], lang: 'it', view: 'invoices', config: null, clients: [], invoices: [],
        isEncrypted: false, password: null, locked: false,
      };
    },
  });
  return w;
}

function localOf(w) {
  const out = {};
  for (let i = 0; i < w.localStorage.length; i++) out[w.localStorage.key(i)] = w.localStorage.getItem(w.localStorage.key(i));
  return out;
}

const vault = (gen) => JSON.stringify({ config: { name: 'Rossi Sagl' }, clients: [{ id: 'c1', name: gen }], invoices: [] });

// The generation a page holds after loading; null for an empty first run.
function generation(w) {
  assert.equal(w.state._corruptDataDetected, undefined, 'the restart found damaged data');
  return w.state.config ? w.state.clients[0].name : null;
}

const FIXTURES = [
  {
    name: 'a healthy vault with its mirror',
    files: { 'vault.json': vault('G1'), 'vault.json.bak': vault('G0') },
    local: { 'tarnel-v2': vault('G1') },
    before: 'G1',
  },
  {
    name: 'a vault too large for the mirror',
    files: { 'vault.json': vault('G1'), 'vault.json.bak': vault('G0') },
    local: { 'tarnel-v2:ondisk': '1' },
    before: 'G1',
  },
  {
    // An interrupted write left the primary empty; only the previous
    // generation holds the data.
    name: 'an empty primary, no mirror, the data in vault.json.bak',
    files: { 'vault.json': '', 'vault.json.bak': vault('G1') },
    local: { 'tarnel-v2:ondisk': '1' },
    before: 'G1',
  },
  {
    name: 'a fresh installation without a data folder',
    files: {},
    local: {},
    dataFolder: false,
    before: null,
  },
];

for (const fixture of FIXTURES) {
  for (const mode of ['once', 'from then on']) {
    test(`crash during a save, ${fixture.name}, failing the Nth file operation ${mode}`, async () => {
      let swept = 0;
      for (let n = 1; ; n++) {
        const shell = createFakeShell({ files: fixture.files, dataFolder: fixture.dataFolder !== false });
        const page = openPage(shell, fixture.local);
        await page.loadState();
        await flush();
        assert.equal(generation(page), fixture.before, `n=${n}: the fixture loads`);

        page.state.config = { name: 'Rossi Sagl' };
        page.state.clients = [{ id: 'c1', name: 'G2' }];
        let k = 0;
        let triggered = false;
        shell.failNext(Infinity, {
          match: () => {
            k += 1;
            const hit = mode === 'once' ? k === n : k >= n;
            if (hit) triggered = true;
            return hit;
          },
        });
        const saved = await page.saveState();
        await flush();
        if (!triggered) {
          assert.equal(saved, true, `n=${n}: a save without faults succeeds`);
          break;
        }
        swept += 1;

        // A new start on what the crash left behind.
        const after = createFakeShell({ files: Object.fromEntries(shell.files) });
        const restart = openPage(after, localOf(page));
        await restart.loadState();
        await flush();
        const gen = generation(restart);
        assert.ok([fixture.before, 'G2'].includes(gen), `n=${n}: loaded ${gen}`);
        if (saved) assert.equal(gen, 'G2', `n=${n}: a save reported as done is on disk`);
      }
      assert.ok(swept >= 2, 'the sweep reached the file operations of a save');
    });
  }
}
