// The main page in a plain browser: the splash, the fonts and the bootstrap.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function loadIndex(options, hash = '') {
  const opened = await openPage(browser, options);
  await opened.page.addInitScript(() => {
    window.__modulesReady = new Promise((resolve) => {
      document.addEventListener('tarnel:modules-ready', () => resolve(true), { once: true });
    });
  });
  await opened.page.goto(`${TEST_ORIGIN}/index.html${hash}`);
  return opened;
}

test('the splash shows the product name on the page background', async () => {
  // The first render replaces the splash at once: look at it before any script runs.
  const { page, problems, context } = await loadIndex({ javaScriptEnabled: false });
  await page.evaluate(() => document.fonts.ready);
  const look = await page.evaluate(() => {
    const css = (sel) => getComputedStyle(document.querySelector(sel));
    const name = css('#app .tn-splash-name');
    const by = css('#app .tn-splash-by');
    const splash = document.querySelector('#app .tn-splash').getBoundingClientRect();
    return {
      name: document.querySelector('#app .tn-splash-name').textContent,
      by: document.querySelector('#app .tn-splash-by').textContent,
      background: css('#app .tn-splash').backgroundColor,
      color: css('#app .tn-splash').color,
      nameSize: name.fontSize,
      nameStyle: name.fontStyle,
      bySize: by.fontSize,
      bySpacing: by.letterSpacing,
      byColor: by.color,
      serifLoaded: document.fonts.check('italic 34px "Instrument Serif"'),
      monoLoaded: document.fonts.check('10px "Geist Mono"'),
      fullHeight: Math.round(splash.height) === window.innerHeight,
    };
  });
  assert.deepEqual(look, {
    name: 'Tarnel',
    by: 'BY BRUMHOLLOW',
    background: 'rgb(246, 244, 239)',
    color: 'rgb(14, 14, 12)',
    nameSize: '34px',
    nameStyle: 'italic',
    bySize: '10px',
    bySpacing: '2.2px',
    byColor: 'rgb(111, 111, 106)',
    serifLoaded: true,
    monoLoaded: true,
    fullHeight: true,
  });
  const dir = join(PAGE_DIR, '..', 'screens');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, 'splash-chromium.png') });
  assert.deepEqual(problems, []);
  await context.close();
});

test('the bootstrap fills the registry and announces it, without a host', async () => {
  const { page, problems, context } = await loadIndex();
  assert.equal(await page.evaluate(() => window.__modulesReady), true);
  const seen = await page.evaluate(() => ({
    members: Object.keys(window.Tarnel).filter((k) => !k.startsWith('_')),
    app: Object.keys(window.Tarnel._app),
    storeBuild: 'window.__TARNEL_STORE_BUILD__' in window ? window.__TARNEL_STORE_BUILD__ : 'unset',
    shell: typeof window.__SHELL__,
    qrcode: typeof window.qrcode,
    html2pdf: typeof window.html2pdf,
  }));
  assert.deepEqual(seen, {
    members: ['PostalLayout', 'updateSvcFilter', 'resetSvcFilters', 'updateSvcPickQuery', 'svcPickFirst', 'focusSvcPickSearch',
      'Services', 'Banks', 'Camt', 'Updater', 'QRBillValidator', 'Backup', 'Accounting', 'Banana', 'Bexio',
      'Mca2', 'Mca2Piano', 'Sync'],
    app: ['state', 'cryptoMod', 'vaultStorage', 'docSeal', 'DeviceIdentity', 'saveState', 'normalizeData', 'wipeLocalData',
      'onSyncDisconnected', 'render', 't', 'toast', 'log', 'savesQueued'],
    storeBuild: 'unset',
    shell: 'undefined',
    qrcode: 'function',
    // The PDF library is the print-preview window's alone.
    html2pdf: 'undefined',
  });
  assert.deepEqual(problems, []);
  await context.close();
});
