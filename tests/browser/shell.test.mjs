// The shell in a real browser: first run, the frame and its navigation,
// switching views and languages, toasts, both confirm dialogs, the
// wordmark, printing, and a look at the finished frame.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, pauseClockSoon, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

// The page started with an optional vault in the local-storage mirror.
async function start({ vault = { config: { ...SAMPLE_CONFIG } }, lang = 'it', clock = false } = {}) {
  const opened = await openPage(browser);
  const { page } = opened;
  if (clock) await page.clock.install();
  await page.addInitScript(([v, l]) => {
    if (v) localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', l);
    window.__modulesReady = new Promise((r) => document.addEventListener('tarnel:modules-ready', () => r(true), { once: true }));
  }, [vault, lang]);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  if (!clock) await page.evaluate(() => window.__modulesReady);
  await page.waitForFunction(() => !document.querySelector('#app .tn-splash'));
  return opened;
}

const navLabels = (page) => page.$$eval('.app-nav .nav-link', (els) => els.map((e) => e.textContent));

test('first run shows the setup without the frame; with a profile the frame and its navigation', async () => {
  const first = await start({ vault: null });
  assert.equal(await first.page.locator('#app #setup-start').count(), 1);
  assert.equal(await first.page.locator('.app-nav').count(), 0);
  assert.deepEqual(first.problems, []);
  await first.context.close();

  const { page, problems, context } = await start();
  // The screens that are built; the others have no item yet.
  assert.deepEqual(await navLabels(page), ['Fatture', 'Clienti', 'Statistiche', 'Contabilità', 'Servizi', 'Impostazioni']);
  assert.equal(await page.locator('.nav-active').textContent(), 'Fatture');
  assert.deepEqual(problems, []);
  await context.close();
});

test('switching views and the language redraws every text of the frame', async () => {
  const { page, problems, context } = await start();
  await page.getByRole('button', { name: 'Clienti' }).click();
  assert.equal(await page.evaluate(() => state.view), 'clients');
  assert.equal(await page.locator('.nav-active').textContent(), 'Clienti');
  await page.getByRole('button', { name: 'Impostazioni' }).click();
  assert.equal(await page.locator('.nav-active').textContent(), 'Impostazioni');

  const seen = {};
  for (const lang of ['de', 'fr', 'es', 'en', 'it']) {
    await page.selectOption('select.app-lang', lang);
    seen[lang] = {
      nav: await navLabels(page),
      htmlLang: await page.evaluate(() => document.documentElement.lang),
      stored: await page.evaluate(() => localStorage.getItem('tarnel-v2:lang')),
      selected: await page.inputValue('select.app-lang'),
      sub: await page.locator('.app-header .tarnel-sub').textContent(),
    };
    // No text of the window shows a key instead of its text.
    const raw = await page.evaluate(() => (document.getElementById('app').innerText.match(/\b[a-z_]+\.[a-z_]+\b/g) || []));
    assert.deepEqual(raw, [], lang);
  }
  assert.deepEqual(seen.de.nav, ['Rechnungen', 'Kunden', 'Statistiken', 'Buchhaltung', 'Leistungen', 'Einstellungen']);
  assert.equal(seen.fr.nav[0], 'Factures');
  assert.equal(seen.en.nav[0], 'Invoices');
  for (const lang of Object.keys(seen)) {
    assert.equal(seen[lang].htmlLang, lang);
    assert.equal(seen[lang].stored, lang);
    assert.equal(seen[lang].selected, lang);
  }
  assert.equal(await page.evaluate(() => state.view), 'settings', 'the language switch keeps the view');
  // The wordmark goes back to the invoices from the keyboard.
  await page.focus('.tarnel-brand');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => state.view), 'invoices');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a toast replaces the one on screen and stays its full time from its own start', async () => {
  const { page, problems, context } = await start({ clock: true });
  // The installed clock also moves with real time: paused, only runFor
  // moves the toast's timer, however slowly the page answers.
  await pauseClockSoon(page);
  const look = () => page.$eval('#toast', (el) => [el.textContent, getComputedStyle(el).opacity === '0' ? 'hidden' : 'shown',
    getComputedStyle(el).backgroundColor, getComputedStyle(el).zIndex]);
  // The fade itself runs on real time, and a busy machine draws late: the
  // toast is read until it shows the wanted state, for up to 3 s.
  const settled = async (want) => {
    let seen = await look();
    for (let i = 0; i < 30 && seen[1] !== want; i++) {
      await new Promise((r) => setTimeout(r, 100));
      seen = await look();
    }
    return seen;
  };
  await page.evaluate(() => toast('Fattura salvata', 'ok'));
  await page.clock.runFor(1000);
  await page.evaluate(() => toast('Salvataggio fallito', 'err'));
  await page.clock.runFor(2000); // 3.0 s after the first, 2.0 s after the second
  const second = await settled('shown');
  assert.deepEqual(second.slice(0, 1), ['Salvataggio fallito']);
  assert.equal(second[1], 'shown');
  assert.equal(second[2], 'rgb(213, 43, 30)');
  assert.equal(second[3], '200');
  await page.clock.runFor(500);
  assert.equal((await settled('hidden'))[1], 'hidden');
  await page.evaluate(() => toast('Ok', 'warn'));
  await page.waitForTimeout(300);
  assert.equal((await look())[2], 'rgb(14, 14, 12)', 'warn looks like ok');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the confirm modal: cancel does nothing, confirm runs the action with the typed value', async () => {
  const { page, problems, context } = await start({ lang: 'en' });
  await page.evaluate(() => {
    window.answers = [];
    askConfirm({ title: 'Unlock', message: 'Enter the password', input: { type: 'password' }, onConfirm: (v) => window.answers.push(v) });
  });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-input', 'the field takes the focus');
  assert.equal(await page.$eval('.confirm-layer', (el) => getComputedStyle(el).zIndex), '60');
  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await page.locator('.confirm-layer').count(), 0);
  assert.deepEqual(await page.evaluate(() => window.answers), []);

  await page.evaluate(() => askConfirm({ title: 'Unlock', input: { type: 'password' }, onConfirm: (v) => window.answers.push(v) }));
  await page.fill('#confirm-input', 'hunter2');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.confirm-layer').count(), 0);
  await page.evaluate(() => askConfirm({ title: 'Delete?', danger: true, confirmLabel: 'Delete', onConfirm: () => window.answers.push('deleted') }));
  assert.equal(await page.$eval('#confirm-ok', (el) => getComputedStyle(el).backgroundColor), 'rgb(168, 34, 26)');
  await page.getByRole('button', { name: 'Delete' }).click();
  assert.deepEqual(await page.evaluate(() => window.answers), ['hunter2', 'deleted']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the simple dialog stands above a feature dialog of the render loop and can be answered', async () => {
  const { page, problems, context } = await start({ lang: 'en' });
  await page.evaluate(() => {
    registerFeature({ id: 'probe', overlays: () => '<div id="feature" style="position:fixed;inset:0;z-index:100;background:#fff"><button id="under">under</button></div>' });
    render();
    window.done = 0;
    confirmDialog('Mark 3 invoices as paid?', () => { window.done++; });
    render(); // a redraw under it leaves it in place
  });
  const top = await page.evaluate(() => {
    const r = document.getElementById('confirm-btn').getBoundingClientRect();
    return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).id;
  });
  assert.equal(top, 'confirm-btn');
  await page.mouse.click(5, 5); // the backdrop
  assert.equal(await page.locator('.modal-bg').count(), 0);
  await page.evaluate(() => confirmDialog('Again?', () => { window.done++; }));
  await page.locator('.modal-card').click({ position: { x: 10, y: 10 } });
  assert.equal(await page.locator('.modal-bg').count(), 1, 'a click inside the card keeps it');
  await page.click('#confirm-btn');
  assert.equal(await page.evaluate(() => window.done), 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the wordmark keeps its proportions at every size', async () => {
  const { page, problems, context } = await start();
  const ratios = await page.evaluate(() => [34, 72].map((px) => {
    const box = document.createElement('div');
    box.innerHTML = tarnelWordmark(px);
    document.body.appendChild(box);
    const r = (sel) => box.querySelector(sel).getBoundingClientRect();
    const lockup = r('.tarnel-lockup');
    const out = [lockup.width / px, lockup.height / px, r('.tarnel-word-logo').height / px, r('.tarnel-beta').left / px - lockup.left / px];
    box.remove();
    return out.map((v) => Math.round(v * 20) / 20);
  }));
  assert.deepEqual(ratios[0], ratios[1]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('printing hides the frame and the toast and lays out A4 with 12 mm free at the top', async () => {
  const { page, problems, context } = await start();
  await page.evaluate(() => {
    document.querySelector('main.app-main').innerHTML = '<h1 style="margin:0">Printed body</h1>';
    toast('Toast text', 'ok');
  });
  const pdf = await page.pdf({ preferCSSPageSize: true, printBackground: true });
  const work = mkdtempSync(join(tmpdir(), 'tarnel-print-'));
  try {
    writeFileSync(join(work, 'p.pdf'), pdf);
    const info = execFileSync('pdfinfo', [join(work, 'p.pdf')], { encoding: 'utf8' });
    const [, w, h] = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/);
    assert.ok(Math.abs(w - 595.28) < 1 && Math.abs(h - 841.89) < 1, `A4, not ${w} x ${h}`);
    const text = execFileSync('pdftotext', ['-layout', join(work, 'p.pdf'), '-'], { encoding: 'utf8' });
    assert.match(text, /Printed body/);
    for (const hidden of ['Fatture', 'Impostazioni', 'SIX QR-Bill', 'Toast text', 'Studio Rossi']) assert.ok(!text.includes(hidden), hidden);
    // The first line of text starts below the 12 mm top margin (34 pt).
    const bbox = execFileSync('pdftotext', ['-bbox', join(work, 'p.pdf'), '-'], { encoding: 'utf8' });
    const yMin = Math.min(...[...bbox.matchAll(/yMin="([\d.]+)"/g)].map((m) => Number(m[1])));
    assert.ok(yMin >= 34, `text starts at ${yMin} pt`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('the frame at 1320 x 860, as a user sees it', async () => {
  const { page, problems, context } = await start({ vault: { config: { ...SAMPLE_CONFIG, welcomeDismissed: true } } });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(SCREENS, 'shell-chromium.png') });
  const box = (sel) => page.$eval(sel, (el) => { const r = el.getBoundingClientRect(); return [r.top, r.bottom, r.left, r.right]; });
  const [hTop, hBottom] = await box('header.app-header');
  const [fTop, fBottom] = await box('footer.app-footer');
  assert.equal(hTop, 0);
  assert.ok(hBottom < 90, 'a compact header');
  assert.ok(Math.abs(fBottom - 860) < 1, 'the footer sits at the foot of an empty view');
  assert.ok(fTop > hBottom);
  // The navigation's click targets are at least 40 px high.
  const heights = await page.$$eval('.app-nav .nav-link', (els) => els.map((e) => e.getBoundingClientRect().height));
  assert.ok(heights.every((h) => h >= 40), heights.join());
  assert.equal(await page.$eval('header.app-header', (el) => getComputedStyle(el).zIndex), '30');
  assert.deepEqual(problems, []);
  await context.close();
});

test('every navigation entry, the lock button and the language menu can be clicked at every window width, in every language', async () => {
  const { page, problems, context } = await start({ lang: 'de' });
  await page.evaluate(() => document.fonts.ready);
  // What lies under the centre of each control of the header.
  const hits = () => page.evaluate(() => {
    const controls = [...document.querySelectorAll('.app-nav .nav-link'), document.querySelector('.header-lock'), document.querySelector('select.app-lang')];
    return controls.map((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { label: el.textContent.trim().slice(0, 20), reachable: !!hit && (hit === el || el.contains(hit)), inside: r.left >= 0 && r.right <= innerWidth };
    });
  });
  for (const width of [880, 960, 1100, 1320]) {
    await page.setViewportSize({ width, height: 600 });
    for (const lang of ['de', 'fr', 'es', 'it', 'en']) {
      // Protection on: the lock button stands beside the navigation.
      await page.evaluate((l) => { state.isEncrypted = true; changeLang(l); }, lang);
      for (const h of await hits()) assert.ok(h.reachable && h.inside, `${width} px, ${lang}: "${h.label}" cannot be clicked`);
      if (width === 880 && lang === 'de') await page.screenshot({ path: join(SCREENS, 'shell-880-de.png') });
    }
  }
  // A real click on the last entry at the smallest width.
  await page.setViewportSize({ width: 880, height: 600 });
  await page.evaluate(() => changeLang('de'));
  await page.getByRole('button', { name: 'Einstellungen' }).click();
  assert.equal(await page.evaluate(() => state.view), 'settings');
  assert.deepEqual(problems, []);
  await context.close();
});
