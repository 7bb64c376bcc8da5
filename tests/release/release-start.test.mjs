// The release build as users start it: no automation, so everything is
// seen from outside, as the X server sees it. On a display, a session bus
// and folders of its own, the program shows its window with its title and
// a drawn first screen; a second start hands over to the first (through the
// session bus) and ends, and the first window comes to the front and takes
// the focus. No window manager runs: the host raises and focuses the window
// itself then, so the stacking order and the focus show what it did.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startSessionBus, startKeyring } from '../helpers/keyring.mjs';

const BIN = resolve(process.env.TARNEL_RELEASE_BIN || 'build/release/tarnel');
const SHOTS = resolve('build/release/screens');
const TITLE = 'Tarnel — by Brumhollow';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs a program to its end: its standard output, or null when it failed.
function run(file, args, env, options = {}) {
  return new Promise((done) => {
    execFile(file, args, { env, encoding: options.encoding ?? 'utf8', maxBuffer: 64 << 20 }, (error, stdout) =>
      done(error ? null : stdout));
  });
}

// Polls `probe` until it gives a value (not null or false), or fails naming
// `what` and the last thing seen.
async function waitFor(what, probe, ms, seen = () => '') {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== null && value !== false && value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${seen() ? ': ' + seen() : ''}`);
    await sleep(100);
  }
}

// A process whose output is kept, and whose end can be awaited; in a
// process group of its own, so that ending it ends the web processes that
// the program started too.
function start(file, args, env) {
  const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const out = { text: '' };
  child.stdout.on('data', (d) => { out.text += d; });
  child.stderr.on('data', (d) => { out.text += d; });
  const ended = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return { child, out, ended };
}

// A display of its own: Xvfb picks a free number and says which.
async function startDisplay() {
  // Never reset: a server resets whenever its last client leaves, and the
  // window queries below come and go while the program is still connecting
  // (it failed with "cannot open display" when it came in at a reset).
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let said = '';
  let errors = '';
  xvfb.stderr.on('data', (d) => { errors += d; });
  const number = await new Promise((done, fail) => {
    xvfb.stdio[3].on('data', (d) => {
      said += d;
      if (said.includes('\n')) done(said.trim());
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb ended (${code}): ${errors}`)));
  });
  const ended = new Promise((r) => xvfb.on('exit', r));
  return { display: `:${number}`, stop: async () => { xvfb.kill('SIGTERM'); await ended; } };
}

let work;
let display;
let bus;
let keyring;
let env;
const started = [];

before(async () => {
  assert.ok(existsSync(BIN), `no release build at ${BIN} (scripts/run.sh builds it)`);
  work = mkdtempSync(join(tmpdir(), 'tarnel-release-'));
  display = await startDisplay();
  bus = await startSessionBus(join(work, 'bus'));
  keyring = await startKeyring(bus.address, join(work, 'keyring'));
  for (const d of ['home', 'data', 'config', 'cache', 'run']) mkdirSync(join(work, d), { recursive: true });
  chmodSync(join(work, 'run'), 0o700);
  env = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address,
    HOME: join(work, 'home'), XDG_DATA_HOME: join(work, 'data'), XDG_CONFIG_HOME: join(work, 'config'),
    XDG_CACHE_HOME: join(work, 'cache'), XDG_RUNTIME_DIR: join(work, 'run'),
  };
});

after(async () => {
  for (const p of started) {
    try {
      process.kill(-p.child.pid, 'SIGTERM');
    } catch {
      // the group has ended already
    }
    await p.ended;
  }
  await keyring?.stop();
  bus?.stop();
  await display?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const xdotool = (...args) => run('xdotool', args, env);
const visibleWindows = async (klass) =>
  ((await xdotool('search', '--onlyvisible', '--class', klass)) || '').split('\n').filter(Boolean).map(Number);
const focused = async () => Number((await xdotool('getwindowfocus')) || 0);
// The root's children, top to bottom, as the X server stacks them.
async function stacking() {
  const out = (await run('xwininfo', ['-root', '-children'], env)) || '';
  return [...out.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => Number(m[1]));
}
const above = (order, a, b) => order.includes(a) && order.indexOf(a) < order.indexOf(b);

// The window's picture as raw pixels, three bytes each.
const picture = (id) => run('import', ['-window', String(id), '-depth', '8', 'rgb:-'], env, { encoding: 'buffer' });
// The share of the picture in its most common colour: all of it in a blank
// window, nearly all in the start splash (a name on a plain ground), far
// less on a screen of the program.
function plainShare(pixels) {
  const counts = new Map();
  for (let i = 0; i + 2 < pixels.length; i += 3) {
    const colour = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
    counts.set(colour, (counts.get(colour) || 0) + 1);
  }
  return Math.max(...counts.values()) / (pixels.length / 3);
}

test('the release build starts to its first screen, and a second start brings that window to the front', async () => {
  const first = start(BIN, [], env);
  started.push(first);
  const said = () => first.out.text.slice(-2000);
  const gone = async () => {
    if (first.child.exitCode !== null || first.child.signalCode !== null) {
      throw new Error(`the program ended (${first.child.exitCode ?? first.child.signalCode}): ${said()}`);
    }
  };

  // The window, found by its class, with the program's title.
  const [win] = await waitFor('the window', async () => {
    await gone();
    const ids = await visibleWindows('tarnel');
    return ids.length ? ids : null;
  }, 120000, said);
  const title = await xdotool('getwindowname', String(win));
  assert.equal(title?.trim(), TITLE);
  const klass = await run('xprop', ['-id', String(win), 'WM_CLASS'], env);
  assert.match(klass, /"tarnel", "Tarnel"/);

  // The first screen drawn and settled: the same picture twice in a row,
  // neither a blank window nor the start splash.
  let last = null;
  let share = 1;
  await waitFor('a settled first screen', async () => {
    await gone();
    const now = await picture(win);
    const same = now && last && now.length > 0 && now.equals(last);
    last = now;
    if (!same) return null;
    share = plainShare(now);
    return share < 0.9;
  }, 180000, () => `${(share * 100).toFixed(1)}% of the last settled picture in one colour; ${said()}`);
  mkdirSync(SHOTS, { recursive: true });
  await run('import', ['-window', String(win), join(SHOTS, 'release-first-screen.png')], env);

  // Another window over it, with the focus.
  const cover = start('xmessage', ['-title', 'cover', '-geometry', '1600x1000+0+0', 'a window over Tarnel'], env);
  started.push(cover);
  const [over] = await waitFor('the covering window', async () => {
    const ids = ((await xdotool('search', '--onlyvisible', '--name', '^cover$')) || '').split('\n').filter(Boolean);
    return ids.length ? ids.map(Number) : null;
  }, 20000);
  let seen = '';
  await waitFor('the covering window on top with the focus', async () => {
    await xdotool('windowraise', String(over));
    await xdotool('windowfocus', String(over));
    const order = await stacking();
    const focus = await focused();
    seen = `focus on ${focus}, stacking ${order}, cover ${over}, Tarnel ${win}`;
    return focus === over && above(order, over, win);
  }, 20000, () => seen);

  // The second start hands over to the first and ends; the first window
  // comes up with the focus, and no second window is opened.
  const second = start(BIN, [], env);
  started.push(second);
  let timer;
  const end = await Promise.race([second.ended, new Promise((r) => { timer = setTimeout(() => r(null), 60000); })]);
  clearTimeout(timer);
  assert.ok(end, `the second start did not end: ${second.out.text}`);
  assert.deepEqual(end, { code: 0, signal: null }, second.out.text);
  let focus = 0;
  await waitFor('the first window on top with the focus', async () => {
    focus = await focused();
    return focus === win && above(await stacking(), win, over);
  }, 20000, () => `the focus is on ${focus}, Tarnel's window is ${win}`);
  assert.deepEqual(await visibleWindows('tarnel'), [win]);
  await gone();
});
