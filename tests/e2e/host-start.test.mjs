// The real host started as a user starts it: its main window, and one
// instance per user.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeProcesses, makeHome, sleep, startHost, startHostSession, windowsOf, xQuery } from '../helpers/host.mjs';
import { startSessionBus } from '../helpers/keyring.mjs';

const TITLE = 'Tarnel — by Brumhollow';
const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c(); });

// Windows titled like the main window that belong to the given processes
// (other tests may have windows of their own on the display).
function mainWindows(...children) {
  return windowsOf(children.map((c) => c.pid), TITLE);
}

function screenSize() {
  const info = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' });
  return { width: +info.match(/Width: (\d+)/)[1], height: +info.match(/Height: (\d+)/)[1] };
}

// The limit is for a state that never comes: on a busy machine the first
// window takes half a minute.
async function waitFor(what, fn, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function runHost(env) {
  const child = startHost(env);
  cleanups.push(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await child.exited;
    }
  });
  return child;
}

function withHome() {
  const home = makeHome();
  cleanups.push(() => home.remove());
  return home;
}

// A private session bus, as a desktop session would have, once it answers.
async function sessionBus(dir) {
  const bus = await startSessionBus(dir);
  cleanups.push(async () => { bus.stop(); });
  return bus.address;
}

// The top-level windows from the topmost down, by id.
function stackingOrder() {
  return xQuery('xwininfo', ['-root', '-children']).split('\n')
    .map((l) => l.match(/^\s*(0x[0-9a-f]+) /)).filter(Boolean).map((m) => m[1]);
}

// A plain X window over the whole screen, mapped above everything there.
async function coveringWindow() {
  const name = `tarnel-cover-${process.pid}`;
  const child = spawn('xmessage', ['-name', name, '-geometry', '1600x1000+0+0', 'cover'], { stdio: 'ignore' });
  cleanups.push(async () => { child.kill('SIGTERM'); });
  const id = await waitFor('the covering window', () => {
    const line = xQuery('xwininfo', ['-root', '-children']).split('\n').find((l) => l.includes(`"${name}"`));
    return line && line.trim().split(' ')[0];
  });
  return { id, child };
}

test('the main window opens centred at its size, no smaller than its minimum', async () => {
  const home = withHome();
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };  // no bus: still starts
  const host = runHost(env);
  await waitFor('the main window', () => mainWindows(host).length === 1);
  // Without a window manager the window is mapped first and moved to its
  // place a moment later: read its geometry once it stays put.
  let last = '';
  const win = await waitFor('the window to settle', () => {
    const [w] = mainWindows(host);
    const now = JSON.stringify(w);
    const settled = now === last && w.x !== 0;
    last = now;
    return settled && w;
  });
  const screen = screenSize();
  assert.deepEqual([win.width, win.height], [1320, 860]);
  assert.deepEqual([win.x, win.y], [Math.floor((screen.width - 1320) / 2), Math.floor((screen.height - 860) / 2)]);
  const hints = execFileSync('xprop', ['-id', win.id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
  assert.match(hints, /minimum size: 880 by 600/);
  assert.doesNotMatch(hints, /maximum size/);
  host.kill('SIGTERM');
  await host.exited;
});

test('a second start presents the running instance instead of opening another', async () => {
  const home = withHome();
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: await sessionBus(home.home) };
  const first = runHost(env);
  const [win] = await waitFor('the first main window', () => mainWindows(first).length === 1 && mainWindows(first));
  // Another window over it, so that its coming to the front can be seen.
  const cover = await coveringWindow();
  await waitFor('the other window on top', () => stackingOrder().indexOf(cover.id) < stackingOrder().indexOf(win.id));

  const second = runHost(env);
  const result = await Promise.race([second.exited, sleep(120000).then(() => 'still running')]);
  assert.deepEqual(result, { code: 0, signal: null }, second.output);
  // The first instance has taken the start: its window comes to the front,
  // and it is still the only one.
  await waitFor('the first window in front', () => stackingOrder().indexOf(win.id) < stackingOrder().indexOf(cover.id));
  assert.equal(mainWindows(first, second).length, 1);
  assert.equal(first.exitCode, null);
  first.kill('SIGTERM');
  await first.exited;
  await waitFor('the window to close', () => mainWindows(first).length === 0);
});

// Two logins of one user have two session buses: the second start cannot
// reach the first window, and the data folder's lock stops it, saying that
// the data is open elsewhere (a message window; it opens no main window).
test('a second start on another session bus finds the data folder held and opens no window on it', async () => {
  const home = withHome();
  const first = runHost({ ...home.env, DBUS_SESSION_BUS_ADDRESS: await sessionBus(join(home.home, 'bus-1')) });
  await waitFor('the first main window', () => mainWindows(first).length === 1);
  const lock = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', '.tarnel.lock');
  assert.equal(existsSync(lock), true);

  const second = runHost({ ...home.env, DBUS_SESSION_BUS_ADDRESS: await sessionBus(join(home.home, 'bus-2')) });
  await waitFor('the second start to say the data is open elsewhere', () => /is open in another running Tarnel/.test(second.output));
  await waitFor('its message', () => {
    const tree = xQuery('xwininfo', ['-root', '-tree']);
    return tree.split('\n').some((l) => l.includes('"Tarnel"'));
  });
  assert.equal(mainWindows(first, second).length, 1);
  assert.equal(mainWindows(second).length, 0);
  second.kill('SIGTERM');
  await second.exited;
  first.kill('SIGTERM');
  await first.exited;
  await waitFor('the window to close', () => mainWindows(first).length === 0);
});

// Without a render node (a virtual display, a container) WebKit's GPU
// painting runs on the software rasteriser, whose painting threads crashed
// the web process now and then, and the blur behind a dialog is made in
// software at every frame: the engine paints with the processor, a value
// the user gave stands, and the backdrops lose their blur.
test('without a graphics device the engine paints with the processor and the backdrops have no blur', async (t) => {
  if (existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD'))) {
    t.skip('this machine has a graphics device');
    return;
  }
  for (const [given, expected] of [[undefined, '1'], ['0', '0']]) {
    const home = withHome();
    const env = { ...home.env };
    if (given === undefined) delete env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
    else env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = given;
    const host = await startHostSession(env);
    try {
      await host.navigate('tarnel://localhost/index.html');
      const filter = await host.execute(`const bg = document.createElement('div');
        bg.className = 'modal-bg';
        document.body.append(bg);
        const cs = getComputedStyle(bg);
        const value = cs.backdropFilter || cs.webkitBackdropFilter;
        bg.remove();
        return value;`);
      assert.equal(filter, 'none', 'the dialog backdrop keeps no blur');
      const envs = homeProcesses(env, (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')).map((p) => p.env);
      assert.ok(envs.length > 0, 'a web process of the host was found');
      for (const vars of envs) assert.ok(vars.includes(`WEBKIT_SKIA_ENABLE_CPU_RENDERING=${expected}`), `given ${given}: ${expected}`);
    } finally {
      await host.close();
    }
  }
});
