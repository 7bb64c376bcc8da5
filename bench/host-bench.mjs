// What the benchmarks of the real host share: the number of runs, medians,
// the printed lines (figure, floor, ratio), the web processes of a host
// from /proc, and the page-side scripts that time a painted screen.
import { readdirSync, readFileSync } from 'node:fs';
import { HOST_BIN } from '../tests/helpers/host.mjs';

// `--runs N` (or BENCH_RUNS=N); a small default keeps a run to a few minutes.
export function runsOption(fallback = 3) {
  const at = process.argv.indexOf('--runs');
  const raw = at >= 0 ? process.argv[at + 1] : process.env.BENCH_RUNS;
  const n = Math.floor(Number(raw));
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

// `--only A,B`: the sections of a benchmark to run (all when absent).
// Unknown names are refused, so a typo does not run nothing quietly.
export function onlyOption(sections) {
  const at = process.argv.indexOf('--only');
  if (at < 0) return () => true;
  const wanted = new Set(String(process.argv[at + 1] || '').split(',').map((s) => s.trim()).filter(Boolean));
  const unknown = [...wanted].filter((s) => !sections.includes(s));
  if (!wanted.size || unknown.length) throw new Error(`--only takes some of ${sections.join(', ')}`);
  return (section) => wanted.has(section);
}

export { median } from './timing.mjs';

export const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(1)} ms` : 'n/a');
export const mib = (bytes) => (Number.isFinite(bytes) ? `${(bytes / 1048576).toFixed(1)} MiB` : 'n/a');

// One line: the figure, its floor and the ratio of the two.
export function line(label, value, floor, { unit = ms, note = '' } = {}) {
  const ratio = Number.isFinite(value) && Number.isFinite(floor) && floor > 0 ? `${(value / floor).toFixed(2)} x` : '';
  const cols = [label.padEnd(44), unit(value).padStart(11)];
  if (floor !== undefined) cols.push(`floor ${unit(floor).padStart(11)}`, ratio.padStart(8));
  if (note) cols.push(` ${note}`);
  console.log(cols.join('  '));
}

// ---- processes

function readStatus(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => {
      const m = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text);
      return m ? Number(m[1]) * 1024 : NaN;
    };
    // User and system time in clock ticks (a hundredth of a second here).
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const cpu = (Number(fields[11]) + Number(fields[12])) * 10;
    return { rss: kb('VmRSS'), peak: kb('VmHWM'), cpu };
  } catch (_) {
    return null;
  }
}

function processTable() {
  const table = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmd = readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0')[0];
      table.push({ pid: Number(d), ppid, cmd });
    } catch (_) {
      // Gone meanwhile.
    }
  }
  return table;
}

// The host started with this test home and its WebKitWebProcess children
// (any depth), each with its resident and peak resident memory and the
// processor time it has used (ms).
export function hostProcesses(env, binary = HOST_BIN) {
  const mark = `XDG_DATA_HOME=${env.XDG_DATA_HOME}`;
  const table = processTable();
  const host = table.find((p) => {
    if (p.cmd !== binary) return false;
    try {
      return readFileSync(`/proc/${p.pid}/environ`, 'utf8').split('\0').includes(mark);
    } catch (_) {
      return false;
    }
  });
  if (!host) return { host: null, web: [] };
  const below = new Set([host.pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of table) {
      if (!below.has(p.pid) && below.has(p.ppid)) { below.add(p.pid); grew = true; }
    }
  }
  const web = table.filter((p) => below.has(p.pid) && /WebKitWebProcess$/.test(p.cmd))
    .map((p) => ({ pid: p.pid, ...readStatus(p.pid) }));
  return { host: { pid: host.pid, ...readStatus(host.pid) }, web };
}

// ---- the driver

// The host session with every script's value handed back as JSON text:
// WebKitWebDriver now and then fails to read a structured result ("Could
// not parse script result"), never a string. NaN and Infinity come back as
// null.
//
// A script that a navigation or a reload cuts off comes back with that same
// error, or with one about the page going away. Each page is marked with a
// name of its own when a script first runs in it: after such an error the
// session waits until the page answers again and, when it is a new page
// (the old one was replaced under the script), runs the script once more
// in it; in the same page the error is the script's own and stands. The
// first script after a navigation is in a page not seen yet: it is sent
// again once the new page answers. (Waiting for an answer before it would
// add a turn to the start the scripts after a navigation time.)
const CUT_OFF = /Could not parse script result|unloaded|navigat|context (was )?(destroyed|discarded)|no such (frame|window)/i;
const PAGE_NAME = '(window.__benchPage = window.__benchPage || Math.random().toString(36).slice(2))';

export function textResults(host, { waitMs = 30000 } = {}) {
  // The page the last script answered in.
  let page = null;
  const run = (body, args) => host.execute(`const page = ${PAGE_NAME};
      const value = await (async () => { ${body} })();
      return JSON.stringify({ page, value: value === undefined ? null : value });`, args).then((text) => {
    const r = JSON.parse(text);
    page = r.page;
    return r.value;
  });
  // The name of the page once it answers a script.
  const answering = async () => {
    const end = Date.now() + waitMs;
    for (;;) {
      try {
        return JSON.parse(await host.execute(`return JSON.stringify(${PAGE_NAME});`));
      } catch (e) {
        if (Date.now() > end) {
          const log = typeof host.log === 'function' ? String(host.log()).split('\n').slice(-20).join('\n') : '';
          throw new Error(`the page did not answer again: ${e.message}${log ? `\n-- the driver's last lines:\n${log}` : ''}`);
        }
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  };
  return {
    ...host,
    async navigate(url) {
      page = null;
      return host.navigate(url);
    },
    async execute(body, args = []) {
      try {
        return await run(body, args);
      } catch (e) {
        if (!CUT_OFF.test(String(e && e.message))) throw e;
        let now;
        try {
          now = await answering();
        } catch (again) {
          again.message += `\n-- after: ${e.message}`;
          throw again;
        }
        if (page !== null && now === page) throw e;
        page = now;
        return run(body, args);
      }
    },
  };
}

// ---- page-side scripts (bodies for host.execute)

// Resolves with performance.now() once the frame after the current task is
// painted: a requestAnimationFrame callback runs just before the rendering
// update, and a message posted from it is handled after that update.
export const AFTER_PAINT = `const afterPaint = () => new Promise((r) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => r(performance.now());
    ch.port2.postMessage(0);
  }));`;

// Resolves with performance.now() in the second requestAnimationFrame after
// the current task: the first one runs before the rendering update of the
// frame that shows what the task changed, the second once that frame is
// out, where a user sees it.
export const TWO_FRAMES = `const twoFrames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));`;

// The longest the main thread was held between two turns of a chain of
// zero timeouts, from start() to stop(): the longest task a user's input
// would have waited behind (to about 4 ms, the timeouts' clamping).
export const LONGEST_TASK = `const longestTask = () => {
    let longest = 0;
    let last = performance.now();
    let on = true;
    const tick = () => {
      const now = performance.now();
      if (now - last > longest) longest = now - last;
      last = now;
      if (on) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    return { stop: () => { on = false; tick(); return longest; } };
  };`;

// Run right after a navigation: waits for the selector to appear and for
// the frame that shows it, and returns its time since the navigation began,
// with the document's own milestones and the page's marks named tarnel:*
// (without the prefix). `already` means the screen was there
// before this script ran (the figure is then an upper bound).
export const TIME_SCREEN = `${AFTER_PAINT}
  const [sel, limit] = arguments;
  const already = !!document.querySelector(sel);
  if (!already) {
    await new Promise((resolve, reject) => {
      const mo = new MutationObserver(() => { if (document.querySelector(sel)) { mo.disconnect(); resolve(); } });
      mo.observe(document, { subtree: true, childList: true });
      setTimeout(() => { mo.disconnect(); reject(new Error('no ' + sel + ' within ' + limit + ' ms')); }, limit);
    });
  }
  const seen = performance.now();
  const painted = already ? seen : await afterPaint();
  const nav = performance.getEntriesByType('navigation')[0] || {};
  const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const marks = {};
  for (const m of performance.getEntriesByType('mark')) if (m.name.startsWith('tarnel:')) marks[m.name.slice(7)] = m.startTime;
  return { painted, seen, already, fcp: fcp ? fcp.startTime : null,
    domContentLoaded: nav.domContentLoadedEventEnd || null, load: nav.loadEventEnd || null,
    document: nav.responseEnd || null, unload: nav.unloadEventStart || null, marks };`;
