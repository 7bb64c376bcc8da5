// The main window on screens smaller than its size, each a display of its
// own: it fits the screen, stays centred, and keeps its minimum size unless
// the screen itself is smaller.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { makeHome, sleep, startHost, windowsOf, xQuery } from '../helpers/host.mjs';

const TITLE = 'Tarnel — by Brumhollow';
const cleanups = [];
after(async () => { for (const c of cleanups.reverse()) await c(); });

// A virtual screen of the given size; resolves with its display name.
async function screen(size) {
  // Never reset: a server resets whenever its last client leaves, and the
  // window queries below come and go while the program is still connecting
  // (it failed with "cannot open display" when it came in at a reset).
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  cleanups.push(async () => {
    if (server.exitCode === null) {
      server.kill('SIGTERM');
      await new Promise((r) => server.once('exit', r));
    }
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  return `:${number}`;
}

function mainWindow(display, pid) {
  const env = { ...process.env, DISPLAY: display };
  const [w] = windowsOf(pid, TITLE, env);
  if (!w) return null;
  const hints = xQuery('xprop', ['-id', w.id, 'WM_NORMAL_HINTS'], env);
  if (hints === null) return null;
  return { width: w.width, height: w.height, x: w.x, y: w.y, hints };
}

async function openOn(size) {
  const display = await screen(size);
  const home = makeHome();
  cleanups.push(() => home.remove());
  const host = startHost({ ...home.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' });
  cleanups.push(async () => {
    if (host.exitCode === null && host.signalCode === null) {
      host.kill('SIGTERM');
      await host.exited;
    }
  });
  // Without a window manager the window is mapped, then moved to its place:
  // read its geometry once it has stayed the same for a while.
  let last = '';
  let same = 0;
  for (let i = 0; i < 200; i++) {
    const w = mainWindow(display, host.pid);
    const now = JSON.stringify(w);
    same = w && now === last ? same + 1 : 0;
    last = now;
    if (same >= 5) {
      host.kill('SIGTERM');
      await host.exited;
      return w;
    }
    await sleep(100);
  }
  throw new Error(`no settled main window on ${size}: ${host.output}`);
}

test('on a 1280 × 720 screen the window is cut to the screen and keeps its minimum', async () => {
  const w = await openOn('1280x720');
  assert.deepEqual([w.width, w.height, w.x, w.y], [1280, 720, 0, 0]);
  assert.match(w.hints, /minimum size: 880 by 600/);
});

test('on a 1366 × 700 screen it keeps its width, centred, and fits the height', async () => {
  const w = await openOn('1366x700');
  assert.deepEqual([w.width, w.height, w.x, w.y], [1320, 700, 23, 0]);
  assert.match(w.hints, /minimum size: 880 by 600/);
});

test('on a screen smaller than the minimum the minimum shrinks to the screen', async () => {
  const w = await openOn('800x560');
  assert.deepEqual([w.width, w.height, w.x, w.y], [800, 560, 0, 0]);
  assert.match(w.hints, /minimum size: 800 by 560/);
});
