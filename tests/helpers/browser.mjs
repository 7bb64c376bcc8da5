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

// A page whose requests to the test origin are answered from the built page;
// every other request is refused. Collects console errors and page errors.
export async function openPage(browser, { viewport = { width: 1320, height: 860 }, ...contextOptions } = {}) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  const page = await context.newPage();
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
