// Killing the real host while it saves never loses a confirmed save and
// never ends on the damaged-data screen. The page saves generation after
// generation; after each confirmed save it notes the generation in a file of
// its own (written through the host before the next save starts). The host
// is then killed at an arbitrary moment: the whole program, or first its web
// process or its network process (which keeps local storage). The next
// start must load the noted generation or a later one.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession, stopStrayHosts, HOST_BIN, sleep } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const PASSWORD = 'Correct horse 42!';
const home = makeHome();
const dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
let host;
after(async () => {
  await host?.close();
  home.remove();
});

const LOADED = `for (let i = 0; i < 400 && !_startLoaded; i++) await new Promise((r) => setTimeout(r, 25));
  if (!_startLoaded) throw new Error('the vault did not load');`;

// The processes of the host started for this test home: the host itself and
// the web and network processes it started.
function hostProcesses() {
  const mark = `XDG_DATA_HOME=${home.env.XDG_DATA_HOME}`;
  const procs = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mark)) continue;
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
      procs.push({ pid: Number(pid), cmd });
    } catch (_) {
      // Gone meanwhile.
    }
  }
  return {
    host: procs.filter((p) => p.cmd === HOST_BIN).map((p) => p.pid),
    web: procs.filter((p) => /WebKitWebProcess/.test(p.cmd)).map((p) => p.pid),
    network: procs.filter((p) => /WebKitNetworkProcess/.test(p.cmd)).map((p) => p.pid),
  };
}

function kill(pids) {
  for (const pid of pids) {
    try { process.kill(pid, 'SIGKILL'); } catch (_) { /* already gone */ }
  }
}

function confirmed() {
  const f = join(dataDir, 'confirmed-generation.txt');
  return existsSync(f) ? Number(readFileSync(f, 'utf8') || 0) : 0;
}

// Starts the host and opens the vault; unlocks a protected one.
async function start() {
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  // The start removes stray temporary files in the save queue, after its
  // first screen.
  return host.execute(`${LOADED}
    if (state.locked) {
      const r = await unlockWithPassword(${JSON.stringify(PASSWORD)});
      if (state.locked) throw new Error('the unlock failed: ' + JSON.stringify(r));
    }
    while (_saveQueued > 0) await _saveChain;
    const gen = state.config && state.config.name ? Number(String(state.config.name).split(' ').pop()) : 0;
    return { gen, damaged: Boolean(state._corruptDataDetected), encrypted: Boolean(state.isEncrypted),
             clients: state.clients.length, recovered: Boolean(state._autoRecovered) };`);
}

// Starts saving generation after generation without waiting for them.
async function startSaving(fromGen) {
  await host.execute(`
    const fs = __SHELL__.fs, base = { baseDir: fs.BaseDirectory.AppData };
    (async () => {
      for (let gen = ${fromGen}; gen < ${fromGen} + 100000; gen++) {
        state.config.name = 'Studio Rossi ' + gen;
        state.clients[gen % state.clients.length].notes = 'generation ' + gen;
        if (await saveState()) await fs.writeTextFile('confirmed-generation.txt', String(gen), base);
      }
    })();
    return true;`);
}

async function killDuring(how, ms) {
  await sleep(ms);
  const p = hostProcesses();
  if (how === 'web') kill(p.web);
  if (how === 'network') kill(p.network);
  if (how !== 'host') await sleep(30 + (ms % 50));
  kill(hostProcesses().host);
  await host.close().catch(() => {});
  await stopStrayHosts(home.env);
  // The web processes end with their host.
  for (let i = 0; i < 50 && (hostProcesses().web.length || hostProcesses().network.length); i++) await sleep(100);
  kill([...hostProcesses().web, ...hostProcesses().network]);
  host = null;
}

test('repeated kills during saving never lose a confirmed save, plain and encrypted', async () => {
  // A vault of some size, so that a save takes long enough to be hit.
  await start();
  await host.execute(`
    state.config = { ...DEFAULT_CONFIG, name: 'Studio Rossi 1', street: 'Via Nassa', number: '5', zip: '6900',
                     city: 'Lugano', country: 'CH' };
    for (let i = 0; i < 3000; i++) {
      state.clients.push({ id: 'c' + i, name: 'Cliente ' + i, street: 'Via Cantonale ' + i, zip: '6900', city: 'Lugano',
                           country: 'CH', notes: 'x'.repeat(60) });
    }
    if (!(await saveState())) throw new Error('the first save failed');
    return true;`);
  await host.close();
  host = null;

  const kinds = ['host', 'web', 'network'];
  let gen = 2;
  const seen = [];
  for (const phase of ['plain', 'encrypted']) {
    if (phase === 'encrypted') {
      await start();
      const ok = await host.execute(`return setPassword(${JSON.stringify(PASSWORD)});`);
      assert.equal(ok, true, 'protection switched on');
      await host.close();
      host = null;
    }
    for (let round = 0; round < 6; round++) {
      const loaded = await start();
      const floor = confirmed();
      seen.push({ phase, round, floor, ...loaded });
      assert.equal(loaded.damaged, false, `${phase} round ${round}: the damaged-data screen`);
      assert.equal(loaded.encrypted, phase === 'encrypted', `${phase} round ${round}: protection`);
      assert.equal(loaded.clients, 3000, `${phase} round ${round}: the clients`);
      assert.ok(loaded.gen >= floor, `${phase} round ${round}: loaded generation ${loaded.gen}, ${floor} was confirmed`);
      gen = Math.max(gen, loaded.gen) + 1;
      await startSaving(gen);
      await killDuring(kinds[round % kinds.length], 150 + ((round * 137) % 400));
      gen += 1000;
    }
  }
  const last = await start();
  assert.equal(last.damaged, false);
  assert.ok(last.gen >= confirmed(), `the last start loaded ${last.gen}, ${confirmed()} was confirmed`);
  // The kills did hit saves in progress (some generations were confirmed).
  assert.ok(seen.some((s) => s.floor > 2), JSON.stringify(seen));
  const stray = readdirSync(dataDir).filter((n) => /\.(tmp|link)-/.test(n));
  assert.deepEqual(stray, [], 'temporary files are gone after loading');
});
