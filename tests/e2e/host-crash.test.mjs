// A web process that ends under the real host, started as a user starts it
// (WebDriver ends its session when a page crashes): the main window loads
// its page again, which says what happened, and the window stays the one.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeProcesses, makeHome, sleep, startHost, windowsOf } from '../helpers/host.mjs';

const home = makeHome();
let child;
after(async () => {
  if (child && child.exitCode === null && child.signalCode === null) {
    child.kill('SIGTERM');
    await child.exited;
  }
  home.remove();
});

const webProcesses = () => homeProcesses(home.env, (pid) =>
  readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].endsWith('WebKitWebProcess')).map((p) => Number(p.pid));

async function waitFor(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function mainWindowsOf(pid) {
  return windowsOf(pid, 'Tarnel — by Brumhollow').map((w) => w.id);
}

test('the web process killed: the page comes back, says so, and the window stays', async () => {
  const dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
  mkdirSync(dataDir, { recursive: true });
  // A damaged vault.json beside a good previous generation: the page's start
  // sets the damaged copy aside and writes the good one back, which shows
  // from outside that the page has loaded.
  const good = JSON.stringify({ config: { name: 'Studio Rossi Sagl' }, clients: [], invoices: [] });
  writeFileSync(join(dataDir, 'vault.json'), '{"config":');
  writeFileSync(join(dataDir, 'vault.json.bak'), good);
  child = startHost({ ...home.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' });
  const windows = await waitFor('the main window', () => { const w = mainWindowsOf(child.pid); return w.length === 1 && w; });
  await waitFor('the first page', () => readdirSync(dataDir).includes('vault.corrupt.json') &&
    readFileSync(join(dataDir, 'vault.json'), 'utf8') === good);
  // The damaged bytes went aside only; the previous generation is untouched.
  assert.equal(readFileSync(join(dataDir, 'vault.corrupt.json'), 'utf8'), '{"config":');
  assert.equal(readFileSync(join(dataDir, 'vault.json.bak'), 'utf8'), good);
  const before = await waitFor('a web process', () => { const p = webProcesses(); return p.length > 0 && p; });
  for (const pid of before) process.kill(pid, 'SIGKILL');

  await waitFor('the host to see the web process end', () => /the web process of the window main crashed/.test(child.output));
  await waitFor('the page again, saying what happened',
    () => /\[start\] .*(stopped unexpectedly|interrotto inaspettatamente|unerwartet beendet|arrêté de manière inattendue|detenido de forma inesperada)/
      .test(child.output));
  assert.ok(webProcesses().some((pid) => !before.includes(pid)), 'a new web process');
  assert.deepEqual(mainWindowsOf(child.pid), windows);
  assert.equal(child.exitCode, null);
});
