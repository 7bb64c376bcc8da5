// A crash at any step of a save never loses a save that was confirmed: the
// next start loads the last confirmed generation or a later one, never an
// older one and never nothing.
//
// A crash is modelled as a kill: from the Nth file operation of a save on,
// nothing reaches the disk any more (every operation fails and changes
// nothing). A passing fault (only the Nth operation fails) is swept too.
// Local storage reaches the disk lazily in the web view, so the restart may
// find the mirror as it was after any earlier step, not only the latest one;
// every such state is tried. The restart itself may be killed in turn while
// it writes a rescued copy back, and the start after that must hold too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';

const SOURCES = ['core/page-calls.js', 'core/vault-storage.js', 'core/vault-load.js', 'core/vault-save.js', 'core/import-undo.js'];

const flush = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
};

// One clock for the page and the disk, a millisecond per reading, so that
// modification times and the mirror's time compare as they do on a real
// machine.
function makeClock() {
  let now = Date.parse('2026-12-01T08:00:00Z');
  return () => (now += 1);
}

function openPage(shell, local, clock) {
  const { window: w } = loadScripts(SOURCES, {
    tables: ['primitives'],
    before(win) {
      Object.defineProperty(win, 'crypto', { value: globalThis.crypto });
      win.Date.now = clock;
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

const vault = (gen) => JSON.stringify({ config: { name: 'Rossi Sagl' }, clients: [{ id: 'c1', name: `G${gen}` }], invoices: [] });

// The generation a page holds after loading: 0 for an empty first run.
function generation(w, label) {
  assert.ok(!w.state._corruptDataDetected, `${label}: the start found damaged data`);
  return w.state.config ? Number(w.state.clients[0].name.slice(1)) : 0;
}

// From the nth file operation on (or only at the nth, for a passing fault)
// the disk refuses. Returns whether the fault was reached.
function armFault(shell, n, mode) {
  let k = 0;
  const armed = { triggered: false };
  shell.failNext(Infinity, {
    match: () => {
      k += 1;
      const hit = mode === 'once' ? k === n : k >= n;
      if (hit) armed.triggered = true;
      return hit;
    },
  });
  return armed;
}

// Distinct local-storage states, in order.
function pushLocal(list, local) {
  const text = JSON.stringify(local);
  if (!list.some((l) => JSON.stringify(l) === text)) list.push(local);
}

const FIXTURES = [
  {
    name: 'a healthy vault with its mirror',
    files: { 'vault.json': vault(1), 'vault.json.bak': vault(0) },
    local: { 'tarnel-v2': vault(1) },
    loads: 1,
  },
  {
    name: 'a vault too large for the mirror',
    files: { 'vault.json': vault(1), 'vault.json.bak': vault(0) },
    local: { 'tarnel-v2:ondisk': '1' },
    loads: 1,
  },
  {
    // An interrupted write left the primary empty; only the previous
    // generation holds the data.
    name: 'an empty primary, no mirror, the data in vault.json.bak',
    files: { 'vault.json': '', 'vault.json.bak': vault(1) },
    local: { 'tarnel-v2:ondisk': '1' },
    loads: 1,
  },
  {
    name: 'a fresh installation without a data folder',
    files: {},
    local: {},
    dataFolder: false,
    loads: 0,
  },
];

for (const fixture of FIXTURES) {
  for (const mode of ['once', 'from then on']) {
    test(`a crash during a save, ${fixture.name}, the disk refusing ${mode}: no confirmed save is lost`, async () => {
      const clock = makeClock();
      let swept = 0;
      for (let n = 1; ; n++) {
        const label = `n=${n}`;
        const shell = createFakeShell({ files: fixture.files, dataFolder: fixture.dataFolder !== false, clock });
        const page = openPage(shell, fixture.local, clock);
        await page.loadState();
        await flush();
        assert.equal(generation(page, label), fixture.loads, `${label}: the fixture loads`);

        // Two confirmed saves, each leaving a local storage that a crash may
        // take back to.
        const locals = [{ ...fixture.local }];
        for (const gen of [2, 3]) {
          page.state.config = { name: 'Rossi Sagl' };
          page.state.clients = [{ id: 'c1', name: `G${gen}` }];
          assert.equal(await page.saveState(), true, `${label}: save G${gen}`);
          pushLocal(locals, localOf(page));
        }

        page.state.clients = [{ id: 'c1', name: 'G4' }];
        const fault = armFault(shell, n, mode);
        const saved = await page.saveState();
        await flush();
        if (!fault.triggered) {
          assert.equal(saved, true, `${label}: a save without faults succeeds`);
          break;
        }
        swept += 1;
        pushLocal(locals, localOf(page));
        const confirmed = saved ? 4 : 3;

        for (const [i, local] of locals.entries()) {
          const at = `${label}, local storage #${i}`;
          // A new start on what the crash left behind, killed in turn at
          // each of its own file operations.
          for (let m = 1; ; m++) {
            const disk = createFakeShell({ files: Object.fromEntries(shell.files), mtimes: Object.fromEntries(shell.mtimes), clock });
            const killed = armFault(disk, m, 'from then on');
            const restart = openPage(disk, local, clock);
            await restart.loadState();
            await flush();
            if (!killed.triggered || m > 40) {
              assert.ok(generation(restart, at) >= confirmed, `${at}: loaded G${generation(restart, at)}, G${confirmed} was confirmed`);
              break;
            }
            // The start after the killed start.
            const again = createFakeShell({ files: Object.fromEntries(disk.files), mtimes: Object.fromEntries(disk.mtimes), clock });
            const third = openPage(again, localOf(restart), clock);
            await third.loadState();
            await flush();
            const gen = generation(third, `${at}, start killed at m=${m}`);
            assert.ok(gen >= confirmed, `${at}, start killed at m=${m}: loaded G${gen}, G${confirmed} was confirmed`);
          }
        }
      }
      assert.ok(swept >= 3, 'the sweep reached the file operations of a save');
    });
  }
}

test('after a crash, the next save after the restart keeps the newest generation as the previous one', async () => {
  // The crash of the older save order: vault.json gone, vault.json.bak
  // holding the last confirmed save, the mirror three saves older on disk.
  const clock = makeClock();
  const shell = createFakeShell({ files: { 'vault.json.bak': vault(5) }, mtimes: { 'vault.json.bak': clock() + 100 }, clock });
  const stale = { 'tarnel-v2': vault(2), 'tarnel-v2:mirrorAt': String(clock()) };
  const page = openPage(shell, stale, clock);
  await page.loadState();
  await flush();
  assert.equal(generation(page, 'restart'), 5);
  page.state.clients = [{ id: 'c1', name: 'G6' }];
  assert.equal(await page.saveState(), true);
  page.state.clients = [{ id: 'c1', name: 'G7' }];
  assert.equal(await page.saveState(), true);
  assert.equal(JSON.parse(shell.files.get('vault.json')).clients[0].name, 'G7');
  assert.equal(JSON.parse(shell.files.get('vault.json.bak')).clients[0].name, 'G6');
});
