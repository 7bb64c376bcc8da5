// Runs the real host (the test build) on an X display of the test file's
// own: either driven by WebKitWebDriver, or started as a user would start it.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { appendFileSync, closeSync, existsSync, lstatSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { ROOT } from './page.mjs';
import { startKeyring, startSessionBus } from './keyring.mjs';

// Every test file gets an X server of its own, started here and known to
// be up before any host starts: a display number taken from the run's
// environment could be one that a concurrent run (another checkout on the
// same machine) also uses, or a server that is just resetting after its
// last client left. The server picks a free number itself (-displayfd)
// and never resets (-noreset); it ends with the test file's process.
function startOwnDisplay() {
  const dir = mkdtempSync(join(tmpdir(), 'tarnel-display-'));
  const numberFile = join(dir, 'display');
  const fd = openSync(numberFile, 'w+');
  // The server ends with this process however it ends (setpriv gives it
  // the parent-death signal), so a killed test file leaves no server behind.
  const server = spawn('setpriv', ['--pdeathsig', 'TERM', '--', 'Xvfb', '-displayfd', '3', '-screen', '0', '1600x1000x24',
    '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'ignore', 'pipe', fd] });
  closeSync(fd);
  let serverLog = '';
  server.stderr.on('data', (d) => { serverLog += d; });
  server.unref();
  server.stderr.unref?.();
  process.on('exit', () => {
    try { server.kill('SIGTERM'); } catch (_) { /* already gone */ }
    rmSync(dir, { recursive: true, force: true });
  });
  return new Promise((res, rej) => {
    let exited = null;
    server.once('error', (e) => { exited = e.message; });
    server.once('exit', (code, signal) => { exited = `ended (${code ?? signal})`; });
    const started = Date.now();
    const poll = () => {
      const text = readFileSync(numberFile, 'utf8');
      if (/^\d+\n/.test(text)) return res(`:${text.trim()}`);
      if (exited) return rej(new Error(`Xvfb ${exited}: ${serverLog.slice(-2000)}`));
      // Not a time being tested: a server that cannot start in this long is broken.
      if (Date.now() - started > 60000) return rej(new Error(`Xvfb did not start: ${serverLog.slice(-2000)}`));
      setTimeout(poll, 20);
    };
    poll();
  });
}

process.env.DISPLAY = await startOwnDisplay();
// The run's authority file names the run's display only; this one needs none.
delete process.env.XAUTHORITY;

// A script that waits for init() to have loaded the vault in the window
// it runs in, put before what a test executes there.
export const LOADED = `for (let i = 0; i < 200 && !_startLoaded; i++) await new Promise((r) => setTimeout(r, 25));
  if (!_startLoaded) throw new Error('the vault did not load');`;

export const HOST_BIN = resolve(process.env.TARNEL_HOST_BIN || join(ROOT, 'build/test/tarnel'));

// A fresh home with its own XDG folders, so a test never meets real data.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'tarnel-e2e-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
  };
  // A host that is just exiting may still write its web caches: retry, and
  // never fail a test over a leftover temporary folder.
  const remove = () => {
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (e) {
      console.warn(`could not remove ${home}: ${e.message}`);
    }
  };
  return { home, env, remove };
}

// What under `root` (itself included) the group or others may read, write
// or open, with its mode; links are not followed, and what a running host
// removes meanwhile is passed over.
export function openToOthers(root) {
  const found = [];
  const walk = (p) => {
    let st;
    let names = [];
    try {
      st = lstatSync(p);
      if (st.isDirectory()) names = readdirSync(p);
    } catch (e) {
      if (e.code === 'ENOENT') return;
      throw e;
    }
    if (st.isSymbolicLink()) return;
    if (st.mode & 0o077) found.push(`${p} ${(st.mode & 0o7777).toString(8)}`);
    for (const name of names) walk(join(p, name));
  };
  walk(root);
  return found;
}

// The name of the program's data folder under XDG_DATA_HOME.
export const DATA_FOLDER = 'com.brumhollow.tarnel';

// A page script that defines waitFor(fn, what): it asks `fn` every 25 ms
// and fails naming `what` when it has not come true in 10 s.
export const WAIT_FOR = `const waitFor = async (fn, what) => {
    for (let i = 0; i < 400; i++) { if (fn()) return; await new Promise((r) => setTimeout(r, 25)); }
    throw new Error('timed out: ' + what);
  };`;

// A fresh home with a private session bus and a keyring of its own, for a
// host that keeps a machine secret: `env` reaches both, `dataDir` is the
// program's data folder there. Each thing started is handed to `cleanups`
// (run in reverse order by the test file), so a failing start leaves
// nothing behind.
export async function homeWithKeyring(cleanups) {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const bus = await startSessionBus(join(home.home, 'bus'));
  cleanups.push(() => bus.stop());
  const keyring = await startKeyring(bus.address, join(home.home, 'keyring'));
  cleanups.push(() => keyring.stop());
  const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  return { home, env, keyring, dataDir: join(home.env.XDG_DATA_HOME, DATA_FOLDER) };
}

async function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function request(base, method, path, body, timeoutMs = 30000, signal = AbortSignal.timeout(timeoutMs)) {
  let res;
  try {
    res = await fetch(base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal,
    });
  } catch (e) {
    if (e.name === 'TimeoutError') throw new Error(`WebDriver ${method} ${path}: no answer in ${timeoutMs} ms`, { cause: e });
    throw e;
  }
  const json = await res.json();
  if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

// The processes started with the test home of `env` that `wanted(pid)`
// picks, each with its environment.
export function homeProcesses(env, wanted) {
  const mark = `XDG_DATA_HOME=${env.XDG_DATA_HOME}`;
  const found = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!wanted(pid)) continue;
      const vars = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (vars.includes(mark)) found.push({ pid, env: vars });
    } catch (_) {
      // The process is gone, or not ours to read.
    }
  }
  return found;
}

// What xwininfo or xprop prints of the display. A window that goes while
// the tool reads it fails the query with an X error ("BadWindow"): the
// windows changed meanwhile, and xwininfo reads them again; xprop of a
// window that went gives null.
export function xQuery(tool, args, env = process.env) {
  for (let i = 0; ; i++) {
    try {
      return execFileSync(tool, args, { encoding: 'utf8', env, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (e) {
      const gone = /Bad ?(Window|Drawable)|Can't query window tree/.test(`${e.stderr || ''} ${e.message}`);
      if (!gone || i === 50) throw e;
      if (tool === 'xprop') return null;
    }
  }
}

// The windows titled `title` that belong to one of the processes `pids`
// (other tests may have windows of their own on the display), with their
// geometry: [{ id, width, height, x, y }].
export function windowsOf(pids, title, env = process.env) {
  const wanted = new Set([].concat(pids));
  return xQuery('xwininfo', ['-root', '-tree'], env).split('\n').filter((l) => l.includes(`"${title}"`)).map((l) => {
    const m = l.match(/^\s*(0x[0-9a-f]+) .* (\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    return m && { id: m[1], width: +m[2], height: +m[3], x: +m[4], y: +m[5] };
  }).filter((w) => {
    if (!w) return false;
    const prop = xQuery('xprop', ['-id', w.id, '_NET_WM_PID'], env);
    return prop !== null && wanted.has(Number(prop.split('=')[1]));
  });
}

// A host the driver started can outlive the driver (a session that did not
// end cleanly leaves it running, and with it the test file's process).
// Stops every host binary running with this test home, after a grace for
// its own exit, and returns once none is left: a host still ending (on a
// busy machine, or killed inside an fsync) holds the data folder's lock and
// the program's one instance, and the next start would hand over to it and
// exit.
export async function stopStrayHosts(env, binary = HOST_BIN) {
  const strays = () => hostPids(env, binary);
  for (let i = 0; i < 150 && strays().length; i++) await sleep(100);
  for (const pid of strays()) {
    try { process.kill(Number(pid), 'SIGKILL'); } catch (_) { /* already gone */ }
  }
  for (let i = 0; strays().length; i++) {
    if (i === 600) throw new Error(`host processes ${strays().join(', ')} did not end after SIGKILL`);
    await sleep(100);
  }
  // An ending host whose memory is gone reads as no process (its command
  // line is empty) while the kernel has yet to close its files: the data
  // folder is free once its lock is.
  const lock = join(env.XDG_DATA_HOME || '', 'com.brumhollow.tarnel', '.tarnel.lock');
  for (let i = 0; env.XDG_DATA_HOME && existsSync(lock) && spawnSync('flock', ['-n', lock, 'true']).status !== 0; i++) {
    if (i === 600) throw new Error(`the data folder's lock ${lock} was still held 60 s after its host ended`);
    await sleep(100);
  }
}

// What the web view writes of an error that no page code caught (an
// uncaught exception, an unhandled rejection), from the host's output.
export function uncaughtPageErrors(output, allowed = []) {
  return output.split('\n').filter((line) => /CONSOLE JS ERROR/.test(line) && !allowed.some((re) => re.test(line)));
}

// Where the first tries that failed are recorded for the whole run: the file
// TARNEL_E2E_FIRST_TRIES names, or else one named after the test runner's
// process, whose child every test file is. The last file of the stage,
// tests/e2e/zz-first-tries.test.mjs, reports them.
export const FIRST_TRIES_LOG = process.env.TARNEL_E2E_FIRST_TRIES
  || join(tmpdir(), `tarnel-e2e-first-tries-${process.ppid}.log`);

function recordFirstTry(cause) {
  const file = (process.argv[1] || '').replace(`${ROOT}/`, '');
  const line = `${file}: ${cause.replace(/\s+/g, ' ').slice(0, 600)}`;
  console.error(`[host] first try failed: ${line}`);
  try { appendFileSync(FIRST_TRIES_LOG, line + '\n'); } catch (_) { /* the line above still tells */ }
}

// A session that could not come up; `hostFailed` tells that the host itself
// failed (it exited, or never answered the driver), which no retry mends.
class SessionError extends Error {
  constructor(message, hostFailed) {
    super(message);
    this.hostFailed = hostFailed;
  }
}

const SESSION_LIMIT_MS = 180000;

// The host binaries running with this test home.
const hostPids = (env, binary) => homeProcesses(env, (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === binary)
  .map((p) => p.pid);

// One WebKitWebDriver on a free port with a session on the host binary. While
// the session is asked for, the driver and the host it starts are watched: a
// host that exits before its first window is reported at once with what it
// wrote (the driver passes the host's output on). On failure the driver and
// the host it started are stopped and the error carries the driver's output.
async function startDriverSession(env, binary) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let driverLog = '';
  const collect = (d) => { driverLog += d; };
  driver.stdout.on('data', collect);
  driver.stderr.on('data', collect);
  let driverExit = null;
  driver.once('exit', (code, signal) => { driverExit = `the driver exited (${code ?? signal})`; });
  const base = `http://127.0.0.1:${port}`;
  let watching = null;
  try {
    for (let i = 0; ; i++) {
      try {
        await request(base, 'GET', '/status', null, 1000);
        break;
      } catch (e) {
        if (driverExit) throw new SessionError(driverExit, false);
        if (i > 100) throw new SessionError('WebKitWebDriver did not start', false);
        await sleep(100);
      }
    }
    const asked = new AbortController();
    let hostSeen = false;
    let failure = null;
    watching = setInterval(() => {
      const alive = hostPids(env, binary).length > 0;
      if (alive) hostSeen = true;
      else if (hostSeen && !failure) failure = new SessionError('the host exited before its first window came up', true);
      if (driverExit && !failure) failure = new SessionError(driverExit, false);
      if (failure) asked.abort();
    }, 100);
    // Without automation the session request hangs, hence the time limit; a
    // host that is up and has not answered in this long is not coming up (a
    // busy machine takes half a minute to show the first window; a host
    // that fails ends before this and is told at once).
    const limit = AbortSignal.timeout(SESSION_LIMIT_MS);
    let session;
    try {
      session = await request(base, 'POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
      }, SESSION_LIMIT_MS, AbortSignal.any([asked.signal, limit]));
    } catch (e) {
      if (failure) throw failure;
      if (limit.aborted || e.name === 'TimeoutError') {
        const s = SESSION_LIMIT_MS / 1000;
        throw new SessionError(hostSeen ? `the host ran for ${s} s without its first window coming up`
          : `the driver did not start the host within ${s} s`, hostSeen);
      }
      // An answer of the driver's own (an error status, a closed connection).
      throw new SessionError(e.message, false);
    }
    clearInterval(watching);
    driver.stdout.off('data', collect);
    driver.stderr.off('data', collect);
    return { base, driver, session, driverLog };
  } catch (e) {
    clearInterval(watching);
    driver.kill('SIGKILL');
    await stopStrayHosts(env, binary);
    const error = new SessionError(`${e.message}; the driver wrote: ${driverLog.slice(-4000) || '(nothing)'}`, e.hostFailed === true);
    throw error;
  }
}

// Starts WebKitWebDriver and a session on the host binary. Returns a small
// client: execute(script, args) runs an async function body in the page.
// Closing the session fails when a page logged an uncaught error, except
// the ones `allowPageErrors` (regular expressions) names. `callTimeoutMs`
// limits each call to the driver: only a call that never ends reaches it,
// a busy machine takes many seconds for a page's start. `scriptTimeoutMs`
// sets the driver's own limit for a script (30 s unless given).
export async function startHostSession(env, { binary = HOST_BIN, allowPageErrors = [], callTimeoutMs = 120000, scriptTimeoutMs = null } = {}) {
  // Only a failure of the driver's own is tried once more, with a new driver
  // on a new port; a host that failed fails the test at once. Every first
  // try that failed is put on record for the end of the run.
  let started;
  try {
    started = await startDriverSession(env, binary);
  } catch (first) {
    recordFirstTry(first.message);
    if (first.hostFailed) throw new Error(`the host did not start: ${first.message}`);
    try {
      started = await startDriverSession(env, binary);
    } catch (second) {
      throw new Error(`no WebDriver session: ${second.message}\n-- first attempt: ${first.message}`);
    }
  }
  const { base, driver, session } = started;
  let { driverLog } = started;
  driver.stdout.on('data', (d) => { driverLog += d; });
  driver.stderr.on('data', (d) => { driverLog += d; });
  const sid = `/session/${session.sessionId}`;
  const call = (method, path, body) => request(base, method, path, body, callTimeoutMs);
  if (scriptTimeoutMs !== null) await call('POST', `${sid}/timeouts`, { script: scriptTimeoutMs });
  return {
    log: () => driverLog,
    // The uncaught errors the pages have logged so far, allowed ones included.
    pageErrors: () => uncaughtPageErrors(driverLog),
    navigate: (url) => call('POST', `${sid}/url`, { url }),
    title: () => call('GET', `${sid}/title`),
    // Runs `body` as an async function; resolves with its value. The body
    // reaches the exports the page keeps to itself (the registry of the
    // test build's page) as it reaches the page's published names.
    execute: (body, args = []) => call('POST', `${sid}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
               with (globalThis.__TARNEL_TEST_MODULES__ || {}) (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
                 .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));`,
      args,
    }).then((r) => { if ('err' in r) throw new Error(r.err); return r.ok; }),
    screenshot: () => call('GET', `${sid}/screenshot`).then((b64) => Buffer.from(b64, 'base64')),
    // A real click (a user gesture) on the first element the selector finds.
    async click(css) {
      const element = await call('POST', `${sid}/element`, { using: 'css selector', value: css });
      return call('POST', `${sid}/element/${Object.values(element)[0]}/click`, {});
    },
    // Chooses files for a file input, as a user would in the file chooser
    // the input opens (the automation answers the chooser).
    async sendFiles(css, paths) {
      const element = await call('POST', `${sid}/element`, { using: 'css selector', value: css });
      return call('POST', `${sid}/element/${Object.values(element)[0]}/value`, { text: paths.join('\n') });
    },
    // Windows: the host labels the next one the test asks for (test builds).
    handle: () => call('GET', `${sid}/window`),
    handles: () => call('GET', `${sid}/window/handles`),
    newWindow: () => call('POST', `${sid}/window/new`, { type: 'window' }).then((r) => r.handle),
    switchTo: (handle) => call('POST', `${sid}/window`, { handle }),
    async close() {
      try { await request(base, 'DELETE', sid, null, 10000); } catch (_) { /* the binary is stopped below */ }
      driver.kill('SIGTERM');
      await stopStrayHosts(env, binary);
      const errors = uncaughtPageErrors(driverLog, allowPageErrors);
      if (errors.length) throw new Error(`the page logged ${errors.length} uncaught error(s):\n${errors.join('\n')}`);
    },
  };
}

// Runs `action` in the current window and returns the handle of the window
// it opens, or null when none opened within 10 s.
export async function windowOpenedBy(host, action) {
  const known = new Set(await host.handles());
  await host.execute(`${action}; return true;`);
  for (let i = 0; i < 100; i++) {
    const handle = (await host.handles()).find((h) => !known.has(h));
    if (handle) return handle;
    await sleep(100);
  }
  return null;
}

// Starts the host as a user would; returns the child with its output.
export function startHost(env, args = []) {
  const child = spawn(HOST_BIN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  child.exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })));
  // A host that fails on its own (it could not open its display, say) is
  // told at once with what it wrote, whatever the test waits for next.
  child.on('exit', (code) => {
    if (code) console.error(`[host] ${HOST_BIN} ${args.join(' ')} exited with ${code}: ${child.output.slice(-4000)}`);
  });
  return child;
}

export { sleep };
