// Debian's chromium driven by playwright-core, offline, with the built page
// served from a fixed test origin by request interception (no server).
import { readFileSync, existsSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { PAGE_DIR } from './page.mjs';

export const TEST_ORIGIN = 'http://tarnel.test';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // The test origin counts as secure, as the host's own scheme does, so
    // that Web Crypto (the seal) is there.
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', `--unsafely-treat-insecure-origin-as-secure=${TEST_ORIGIN}`],
  });
}

// The page's start is a document of about 2 MB parsed and run, and takes
// seconds on an idle core and many times that on a busy machine; the state
// a test waits for after it comes a moment after the load event. A
// navigation and a wait for a state get this limit, which only a page that
// never comes up reaches: the start's speed is not what a test checks
// (a test that times a thing names its own limit).
export const PAGE_LIMIT_MS = 180000;

// A test's functions run in the page with the exports the page keeps to
// itself in scope (the registry of a page built for the tests), as the
// page's published names are: `page.evaluate(() => saveState())` reaches
// the module's saveState. The function's text is compiled in the page once.
// (Each runs in the page on its own: it names nothing of this file.)
const scopedCall = ([src, args]) => {
  const made = globalThis.__tarnelScoped || (globalThis.__tarnelScoped = new Map());
  let fn = made.get(src);
  if (!fn) {
    fn = (0, eval)(`(() => { with (globalThis.__TARNEL_TEST_MODULES__ || {}) return (${src}); })()`);
    made.set(src, fn);
  }
  return fn(...args);
};
const scopedElementCall = (el, [src, args]) => {
  const made = globalThis.__tarnelScoped || (globalThis.__tarnelScoped = new Map());
  let fn = made.get(src);
  if (!fn) {
    fn = (0, eval)(`(() => { with (globalThis.__TARNEL_TEST_MODULES__ || {}) return (${src}); })()`);
    made.set(src, fn);
  }
  return fn(el, ...args);
};

export function scopePage(page) {
  const { evaluate, evaluateHandle, waitForFunction, $eval, $$eval } = page;
  const fnOnly = (f) => typeof f === 'function';
  page.evaluate = (f, arg) => (fnOnly(f) ? evaluate.call(page, scopedCall, [String(f), [arg]]) : evaluate.call(page, f, arg));
  page.evaluateHandle = (f, arg) => (fnOnly(f) ? evaluateHandle.call(page, scopedCall, [String(f), [arg]]) : evaluateHandle.call(page, f, arg));
  page.waitForFunction = (f, arg, options) => (fnOnly(f)
    ? waitForFunction.call(page, scopedCall, [String(f), [arg]], options) : waitForFunction.call(page, f, arg, options));
  page.$eval = (sel, f, arg) => (fnOnly(f) ? $eval.call(page, sel, scopedElementCall, [String(f), [arg]]) : $eval.call(page, sel, f, arg));
  page.$$eval = (sel, f, arg) => (fnOnly(f) ? $$eval.call(page, sel, scopedElementCall, [String(f), [arg]]) : $$eval.call(page, sel, f, arg));
  return page;
}

// A page whose requests to the test origin are answered from the built page;
// every other request is refused. Collects console errors and page errors.
export async function openPage(browser, { viewport = { width: 1320, height: 860 }, ...contextOptions } = {}) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  context.setDefaultNavigationTimeout(PAGE_LIMIT_MS);
  context.setDefaultTimeout(PAGE_LIMIT_MS);
  const page = scopePage(await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== TEST_ORIGIN) return route.abort();
    const file = normalize(join(PAGE_DIR, decodeURIComponent(url.pathname)));
    if (!file.startsWith(PAGE_DIR + '/') || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({
      status: 200,
      contentType: TYPES[extname(file)] || 'application/octet-stream',
      body: readFileSync(file),
    });
  });
  return { page, context, problems };
}

// The page started on a vault of the local-storage mirror (`vault`, the
// stored object, put there before the page's scripts run unless a vault is
// there already, as after a reload) in the language `lang`, once its start
// screen has gone.
export async function openVaultPage(browser, { vault, lang }) {
  const opened = await openPage(browser);
  const { page } = opened;
  await page.addInitScript(([stored, language]) => {
    if (!localStorage.getItem('tarnel-v2')) localStorage.setItem('tarnel-v2', JSON.stringify(stored));
    localStorage.setItem('tarnel-v2:lang', language);
  }, [vault, lang]);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => window.state && !document.querySelector('#app .tn-splash'));
  return opened;
}

// Pauses the page's installed fake clock a second from its present time.
// The clock runs while the request travels: on a loaded machine more than a
// second can pass, and the clock refuses to go back to a time it passed, so
// the pause is asked again from the clock's new time until it takes.
export async function pauseClockSoon(page) {
  for (;;) {
    const at = await page.evaluate(() => Date.now() + 1000);
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (e) {
      if (!/fast-forward to the past/.test(String(e && e.message))) throw e;
    }
  }
}
