// Saves through the real host where the disk is not as expected: a data
// folder reached through a link (kept in a synced folder outside the home)
// holds every save; a vault.json that is a folder shows the banner and no
// "saved"; a full file system keeps no temporary file of a failed save and
// the program saves again once there is room.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeHome, startHostSession, LOADED } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const cleanups = [];
let host;
after(async () => {
  await host?.close();
  for (const c of cleanups.reverse()) await c();
});

const TEMP = /\.tmp-[0-9a-z]{8}$/;
const clientsIn = (file) => JSON.parse(readFileSync(file, 'utf8')).clients.map((c) => c.name);

// Adds a client and saves; answers what the save said and what the banner
// shows then.
const ADD_AND_SAVE = `${LOADED}
  const [name, notes] = arguments;
  state.config = state.config || { name: 'Studio Rossi Sagl' };
  state.clients.push({ id: uid2(), name, country: 'CH', notes: notes || '' });
  const ok = await saveState();
  await new Promise((r) => requestAnimationFrame(() => r()));
  const banner = document.querySelector('[data-save-health]');
  return { ok, banner: banner ? banner.textContent : null };`;

test('a data folder that is a link to a folder outside the home holds each save', async () => {
  const home = makeHome();
  const synced = mkdtempSync(join(tmpdir(), 'tarnel-synced-'));
  cleanups.push(() => home.remove(), () => rmSync(synced, { recursive: true, force: true }));
  mkdirSync(home.env.XDG_DATA_HOME, { recursive: true });
  symlinkSync(synced, join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel'));
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  for (const [i, name] of ['Patriziato di Gordevio', 'Comune di Maggia'].entries()) {
    const seen = await host.execute(ADD_AND_SAVE, [name]);
    assert.equal(seen.ok, true, name);
    assert.equal(seen.banner, null, name);
    assert.deepEqual(clientsIn(join(synced, 'vault.json')).slice(-1 - i), ['Patriziato di Gordevio', 'Comune di Maggia'].slice(0, i + 1));
  }
  await host.close();
  host = null;
});

test('a vault.json that is a folder: the banner names the file, the save says it failed, nothing is left', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  assert.equal((await host.execute(ADD_AND_SAVE, ['Patriziato di Gordevio'])).ok, true);
  unlinkSync(join(dataDir, 'vault.json'));
  mkdirSync(join(dataDir, 'vault.json'));
  const seen = await host.execute(ADD_AND_SAVE, ['Comune di Maggia']);
  assert.equal(seen.ok, false);
  assert.ok(seen.banner && seen.banner.includes(join(dataDir, 'vault.json')), seen.banner);
  assert.deepEqual(readdirSync(dataDir).filter((n) => TEMP.test(n)), []);
  // The message names the file and what stands in its place.
  const toast = await host.execute(`return document.getElementById('toast').textContent;`);
  assert.ok(toast.includes(join(dataDir, 'vault.json')), toast);
  assert.match(toast, /folder|cartella|Ordner|dossier|carpeta/);
  assert.doesNotMatch(toast, /Storage full|Saved\./);
  await host.close();
  host = null;
});

// A small tmpfs as the data folder. Mounting needs the right to mount (root
// in the test container); where it is missing the test says so and skips.
function mountSmallTmpfs(dir, size) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'pipe' });
    return () => execFileSync('umount', ['-l', dir], { stdio: 'pipe' });
  } catch (e) {
    return null;
  }
}

test('a full disk: the failed save leaves no temporary file, says the disk is full, and the retry saves', async (t) => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
  mkdirSync(dataDir, { recursive: true });
  const unmount = mountSmallTmpfs(dataDir, '1m');
  if (!unmount) {
    t.skip('cannot mount a tmpfs here (no right to mount)');
    return;
  }
  cleanups.push(unmount);
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  assert.equal((await host.execute(ADD_AND_SAVE, ['Patriziato di Gordevio'])).ok, true);
  // Fill the disk to a few KiB of room, then save a vault larger than that.
  const filler = join(dataDir, 'filler.bin');
  try {
    writeFileSync(filler, Buffer.alloc(1024 * 1024));
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  }
  const big = 'x'.repeat(64 * 1024);
  const seen = await host.execute(ADD_AND_SAVE, ['Comune di Maggia', big]);
  assert.equal(seen.ok, false);
  assert.match(seen.banner, /disk is full|disco è pieno|Datenträger ist voll|disque est plein|disco está lleno/);
  assert.deepEqual(readdirSync(dataDir).filter((n) => TEMP.test(n)), []);
  assert.deepEqual(clientsIn(join(dataDir, 'vault.json')), ['Patriziato di Gordevio']);
  // Room again: the retry writes what is in memory.
  unlinkSync(filler);
  const retried = await host.execute(`await retrySave();
    return { failed: state._saveFailed === true, banner: document.querySelector('[data-save-health]') !== null };`);
  assert.deepEqual(retried, { failed: false, banner: false });
  assert.deepEqual(clientsIn(join(dataDir, 'vault.json')), ['Patriziato di Gordevio', 'Comune di Maggia']);
  await host.close();
  host = null;
});
