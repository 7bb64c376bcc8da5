// The real host, driven through WebKitWebDriver: what the page sees of the
// origin, the web platform and the bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

let home;
let host;
before(async () => {
  home = makeHome();
  // The one test that raises errors on purpose says which.
  host = await startHostSession(home.env, { allowPageErrors: [/deliberately uncaught/] });
  await host.navigate('tarnel://localhost/index.html');
});
after(async () => {
  await host?.close();
  home?.remove();
});

test('the page is served from the fixed secure origin with Web Crypto', async () => {
  const seen = await host.execute(`return {
    origin: location.origin, href: location.href, secure: isSecureContext,
    subtle: typeof crypto.subtle, digest: typeof crypto.subtle?.digest,
    random: crypto.getRandomValues(new Uint8Array(4)).length,
  };`);
  assert.deepEqual(seen, {
    origin: 'tarnel://localhost', href: 'tarnel://localhost/index.html', secure: true,
    subtle: 'object', digest: 'function', random: 4,
  });
  assert.equal(await host.title(), 'Tarnel — by Brumhollow');
});

test('is_store_build answers false and a misspelled command rejects', async () => {
  assert.equal(await host.execute(`return await window.__SHELL__.core.invoke('is_store_build');`), false);
  await assert.rejects(host.execute(`return await window.__SHELL__.core.invoke('is_store_buld');`),
    /no such command: is_store_buld/);
  // A build without a real update key refuses every update.
  await assert.rejects(host.execute(`return await window.__SHELL_IPC__.invoke('updater.check');`),
    /updates are off in this build: the update public key is not a valid minisign public key/);
});

test('the bootstrap runs with the host and records its answer', async () => {
  const seen = await host.execute(`
    for (let i = 0; i < 100 && !('__TARNEL_STORE_BUILD__' in window); i++) await new Promise((r) => setTimeout(r, 50));
    return { store: window.__TARNEL_STORE_BUILD__, members: Object.keys(window.Tarnel || {}).filter((k) => !k.startsWith('_')).length,
             version: window.APP_VERSION, updaterOff: window.__TARNEL_UPDATER_DISABLED__ === true };`);
  // Twelve modules, the postal layout of the head scripts and the five
  // page operations of the catalogue.
  assert.deepEqual(seen, { store: false, members: 18, version: '1.0.48-beta', updaterOff: false });
});

test('every asset loads through the scheme, an unknown path does not', async () => {
  const seen = await host.execute(`
    const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength]; };
    return { font: await get('/vendor/fonts/geist-mono-500.woff2'), module: await get('/services.js'),
             css: await get('/tailwind.css'), missing: (await fetch('/nope.js')).status };`);
  assert.deepEqual(seen.font.slice(0, 2), [200, 'font/woff2']);
  assert.equal(seen.font[2], readFileSync(join(PAGE_DIR, 'vendor/fonts/geist-mono-500.woff2')).length);
  assert.deepEqual(seen.module.slice(0, 2), [200, 'text/javascript; charset=utf-8']);
  assert.equal(seen.css[0], 200);
  assert.equal(seen.missing, 404);
});

test('the first screen and the frame in the real window, and the version marker is written', async () => {
  await host.execute(`await document.fonts.ready; return true;`);
  const first = await host.execute(`
    const start = document.querySelector('#app #setup-start');
    return { setup: !!start, nav: !!document.querySelector('.app-nav'), bg: getComputedStyle(document.body).backgroundColor };`);
  assert.deepEqual(first, { setup: true, nav: false, bg: 'rgb(246, 244, 239)' });
  const dir = join(PAGE_DIR, '..', 'screens');
  mkdirSync(dir, { recursive: true });
  const png = await host.screenshot();
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  writeFileSync(join(dir, 'first-run-host.png'), png);

  // With a profile (not saved: the test only looks) the frame and its navigation.
  const nav = await host.execute(`
    state.config = { name: 'Studio Rossi Sagl', city: 'Lugano', tutorialDismissed: true };
    state.lang = 'it';
    render();
    await document.fonts.ready;
    return Array.from(document.querySelectorAll('.app-nav .nav-link'), (b) => b.textContent);`);
  assert.deepEqual(nav, ['Fatture', 'Clienti', 'Statistiche', 'Contabilità', 'Servizi', 'Impostazioni']);
  writeFileSync(join(dir, 'shell-host.png'), await host.screenshot());
  await host.execute(`state.config = null; render(); return true;`);

  const marker = join(home.env.XDG_STATE_HOME, 'com.brumhollow.tarnel', '.app-version');
  assert.ok(existsSync(marker));
  assert.equal(readFileSync(marker, 'utf8'), '1.0.48-beta');
});

test('an uncaught error or rejection of the page reaches the test; a logged error does not', async () => {
  await host.execute(`setTimeout(() => { throw new Error('deliberately uncaught 1'); }, 0);
    Promise.reject(new Error('deliberately uncaught 2'));
    console.error('deliberately logged');
    await new Promise((r) => setTimeout(r, 50));
    return true;`);
  // The host's output comes through the driver's pipe a moment later.
  for (let i = 0; i < 100 && host.pageErrors().length < 2; i++) await new Promise((r) => setTimeout(r, 50));
  const errors = host.pageErrors();
  assert.equal(errors.length, 2, errors.join('\n'));
  assert.ok(errors.some((l) => l.includes('deliberately uncaught 1')));
  assert.ok(errors.some((l) => l.includes('deliberately uncaught 2')));
  assert.ok(!errors.some((l) => l.includes('deliberately logged')));
});
