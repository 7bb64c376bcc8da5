// The crash sweep on the real host's file service: a save is cut off at each
// of its file operations in turn (from the Nth operation on nothing reaches
// the disk, as when the program is killed there), and the page then starts
// again on what the disk holds, with the local-storage mirror as it was
// after the last save, after the save before it, or as the cut-off save left
// it. Every start must load the last confirmed generation or a later one.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeHome, sleep, startHostSession } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const home = makeHome();
const dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
const aside = mkdtempSync(join(tmpdir(), 'tarnel-sweep-'));
let host;
after(async () => {
  await host?.close();
  home.remove();
  rmSync(aside, { recursive: true, force: true });
});

const LOADED = `for (let i = 0; i < 400 && !_startLoaded; i++) await new Promise((r) => setTimeout(r, 25));
  if (!_startLoaded) throw new Error('the vault did not load');`;

// The vault files of the data folder, kept aside with their times and put
// back, so that every start begins on the same disk.
const vaultFiles = (dir) => readdirSync(dir).filter((n) => n.startsWith('vault.'));
function keepDisk() {
  rmSync(aside, { recursive: true, force: true });
  for (const n of vaultFiles(dataDir)) cpSync(join(dataDir, n), join(aside, n), { preserveTimestamps: true });
}
function restoreDisk() {
  for (const n of vaultFiles(dataDir)) rmSync(join(dataDir, n));
  for (const n of vaultFiles(aside)) cpSync(join(aside, n), join(dataDir, n), { preserveTimestamps: true });
}

const MIRROR_KEYS = `['tarnel-v2', 'tarnel-v2:rev', 'tarnel-v2:mirrorAt', 'tarnel-v2:ondisk']`;

// Saves generations in the page; returns the local storage after each.
async function saveGenerations(gens) {
  return host.execute(`
    const out = [];
    for (const gen of ${JSON.stringify(gens)}) {
      state.config.name = 'Studio Rossi ' + gen;
      if (!(await saveState())) throw new Error('save ' + gen + ' failed');
      await new Promise((r) => setTimeout(r, 5));
      const local = {};
      for (const k of ${MIRROR_KEYS}) local[k] = localStorage.getItem(k);
      out.push(local);
    }
    return out;`);
}

// A save whose file operations stop reaching the disk from the nth on.
// Returns whether it was confirmed, whether the cut was reached, and the
// local storage it left.
async function cutSave(gen, n) {
  return host.execute(`
    const real = __SHELL__.fs;
    let count = 0;
    let reached = false;
    const cut = {};
    for (const k of Object.keys(real)) {
      cut[k] = typeof real[k] !== 'function' ? real[k] : (...a) => {
        count += 1;
        if (count >= ${n}) {
          reached = true;
          return Promise.reject(new Error('Input/output error (os error 5)'));
        }
        return real[k](...a);
      };
    }
    _hostFs = () => cut;
    state.config.name = 'Studio Rossi ${gen}';
    const saved = await saveState();
    const local = {};
    for (const k of ${MIRROR_KEYS}) local[k] = localStorage.getItem(k);
    return { saved, reached, local };`);
}

// A new start of the page with the given local storage.
async function restart(local) {
  await host.execute(`
    const local = ${JSON.stringify(local)};
    for (const [k, v] of Object.entries(local)) { if (v === null) localStorage.removeItem(k); else localStorage.setItem(k, v); }
    return true;`);
  await host.execute('window.__beforeRestart = true; setTimeout(() => location.reload(), 0); return true;');
  // The new page no longer carries the mark; a script that meets the reload
  // under way fails and is sent again.
  const end = Date.now() + 30000;
  for (;;) {
    try {
      if (await host.execute('return !window.__beforeRestart;')) break;
    } catch (_) {
      // The page is being replaced.
    }
    if (Date.now() > end) throw new Error('the page did not start again');
    await sleep(50);
  }
  // The start removes stray temporary files in the save queue, after its
  // first screen: the disk is the start's once the queue is empty.
  return host.execute(`${LOADED}
    while (_saveQueued > 0) await _saveChain;
    return { gen: state.config ? Number(String(state.config.name).split(' ').pop()) : 0,
             damaged: Boolean(state._corruptDataDetected) };`);
}

test('a save cut off at any file operation of the host never loses a confirmed generation', async () => {
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  await host.execute(`${LOADED}
    state.config = { ...DEFAULT_CONFIG, name: 'Studio Rossi 1', city: 'Lugano', country: 'CH' };
    state.clients.push({ id: 'c1', name: 'Patriziato di Gordevio', country: 'CH' });
    if (!(await saveState())) throw new Error('the first save failed');
    return true;`);

  let gen = 10;
  let swept = 0;
  for (let n = 1; n < 40; n++) {
    const locals = await saveGenerations([gen, gen + 1]);
    const cut = await cutSave(gen + 2, n);
    if (!cut.reached) {
      assert.equal(cut.saved, true, `n=${n}: a save that was not cut succeeds`);
      break;
    }
    swept += 1;
    const confirmed = cut.saved ? gen + 2 : gen + 1;
    keepDisk();
    for (const [i, local] of [...locals, cut.local].entries()) {
      restoreDisk();
      const loaded = await restart(local);
      const at = `n=${n}, mirror #${i}`;
      assert.equal(loaded.damaged, false, `${at}: the damaged-data screen`);
      assert.ok(loaded.gen >= confirmed, `${at}: loaded ${loaded.gen}, ${confirmed} was confirmed`);
    }
    gen += 10;
  }
  assert.ok(swept >= 3, `the sweep reached the file operations of a save (${swept})`);
});
