// The visual-identity panel and the Preferences tab in a real browser: a
// logo uploaded through the file input and scaled by the canvas, a heavy
// photograph stored as an opaque JPEG, the colour fields, dragging the
// logo grip of the header editor, the saved header on the printed
// invoice, and a removed logo that stays on the documents until the save.
// Leaves screenshots of the panel, the tab and the document for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { greyPng } from '../helpers/png.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');

const VAULT = {
  config: {
    ...SAMPLE_CONFIG, email: 'info@rossi.test', phone: '+41 91 234 56 78', iban: 'CH9300762011623852957',
    vatNumber: 'CHE-116.281.710 IVA', currency: 'CHF', vatRate: 8.1, postalLayout: 'c65-right', tutorialCompleted: true,
    slogan: 'Architettura e consulenza',
  },
  clients: [{ id: 'c1', name: 'Bianchi Costruzioni SA', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH' }],
  invoices: [{ id: 'i1', kind: 'invoice', number: 'F-2026-0001', _issuedNumber: 'F-2026-0001', clientId: 'c1', date: '2026-01-12',
    dueDate: '2026-02-11', status: 'open', items: [{ description: 'Consulenza', qty: 3, price: 160, vatRate: 8.1 }] }],
};

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

async function openProfile() {
  const opened = await openPage(browser, { viewport: { width: 1500, height: 1000 } });
  const { page } = opened;
  await page.addInitScript(({ vault }) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarnel-v2', JSON.stringify(vault));
      localStorage.setItem('tarnel-v2:lang', 'it');
      sessionStorage.setItem('seeded', '1');
    }
  }, { vault: VAULT });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded);
  await page.evaluate(() => { state.view = 'settings'; state.settingsTab = 'profile'; render(); });
  await page.locator('#doc-editor-host .doc-ed-sheet').waitFor();
  return opened;
}

// The size and type of the logo in the form, decoded by the browser, and
// the colour of one pixel of it.
function logoFacts(page, x = 0, y = 0) {
  return page.evaluate(async ([px, py]) => {
    const src = document.getElementById('cfg-logo').value;
    const img = new Image();
    img.src = src;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return { type: src.slice(5, src.indexOf(';')), w: img.naturalWidth, h: img.naturalHeight, length: src.length,
      pixel: [...ctx.getImageData(px, py, 1, 1).data] };
  }, [x, y]);
}

async function shot(page, name, locator) {
  await page.waitForTimeout(300);
  if (locator) await page.locator(locator).screenshot({ path: join(SCREENS, name) });
  else await page.screenshot({ path: join(SCREENS, name), fullPage: true });
}

test('upload, colour, drag and save: the printed invoice shows the new header', async () => {
  const { page, problems } = await openProfile();

  // A 4000 x 3000 PNG through the file input: stored at 800 x 600 as PNG.
  await page.setInputFiles('#brand-logo-file', { name: 'big.png', mimeType: 'image/png', buffer: greyPng(4000, 3000, (x) => (x < 2000 ? 40 : 200)) });
  await page.waitForFunction(() => document.getElementById('cfg-logo').value !== '');
  assert.deepEqual(await logoFacts(page).then((f) => [f.type, f.w, f.h]), ['image/png', 800, 600]);
  assert.equal(await page.evaluate(() => state._configDirty), true);

  // A photograph of noise, its left half transparent: too heavy as PNG,
  // stored as JPEG drawn over white.
  await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 1400;
    c.height = 600;
    const ctx = c.getContext('2d');
    const data = ctx.createImageData(1400, 600);
    let s = 7;
    for (let i = 0; i < data.data.length; i += 4) {
      s = (s * 1664525 + 1013904223) >>> 0;
      data.data[i] = s >>> 24;
      data.data[i + 1] = (s >>> 16) & 255;
      data.data[i + 2] = (s >>> 8) & 255;
      data.data[i + 3] = (i / 4) % 1400 < 700 ? 0 : 255;
    }
    ctx.putImageData(data, 0, 0);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const file = new File([blob], 'photo.png', { type: 'image/png' });
    await handleLogoUpload({ files: [file], value: '' });
  });
  const photo = await logoFacts(page, 10, 10);
  assert.equal(photo.type, 'image/jpeg');
  assert.deepEqual([photo.w, photo.h], [1400, 600]);
  assert.ok(photo.length <= 400 * 1024, String(photo.length));
  assert.ok(photo.pixel[3] === 255 && photo.pixel.slice(0, 3).every((v) => v > 240), `transparent became white: ${photo.pixel}`);

  // Back to a logo with a clear shape for the pictures.
  await page.setInputFiles('#brand-logo-file', { name: 'mark.png', mimeType: 'image/png',
    buffer: greyPng(300, 120, (x, y) => ((x - 60) ** 2 + (y - 60) ** 2 < 2500 ? 30 : (x > 130 && y > 40 && y < 80 ? 90 : 255))) });
  await page.waitForFunction(() => document.getElementById('cfg-logo').value.length < 50000);
  // The preview and the header editor show it at once, before any save.
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#brand-preview-logo, #doc-editor-host .doc-ed-logo')]
    .map((img) => img.getAttribute('src') === document.getElementById('cfg-logo').value)), [true, true]);
  await shot(page, 'brand-upload-unsaved-it.png', '.cfg-brand');

  // The colour typed without its "#".
  await page.fill('#cfg-brand-color-text', '1f7a3a');
  assert.equal(await page.inputValue('#cfg-brand-color'), '#1f7a3a');
  await page.fill('#cfg-brand-color-text', 'zz');
  assert.equal(await page.locator('#cfg-brand-color-text').evaluate((e) => e.style.borderColor), 'rgb(185, 28, 28)');
  assert.equal(await page.inputValue('#cfg-brand-color'), '#1f7a3a');
  await page.fill('#cfg-brand-color-text', '#1f7a3a');

  // Save, then drag the logo grip down by 11 mm at the editor's scale: 22
  // becomes 33.
  await page.evaluate(() => onSubmitConfig({ target: document.getElementById('cfg-form'), preventDefault() {} }));
  await page.locator('#doc-editor-host [data-grip="logo"]').waitFor();
  assert.equal(await page.evaluate(() => state.config.brandColor), '#1f7a3a');
  const K = await page.evaluate(() => _docEditorK);
  assert.ok(K >= 1.1 && K <= 2.2, String(K));
  const grip = await page.locator('#doc-editor-host [data-grip="logo"]').boundingBox();
  const x = grip.x + grip.width / 2;
  const y = grip.y + grip.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 5 * K, { steps: 2 });
  await page.mouse.move(x, y + 11 * K, { steps: 3 });
  await page.mouse.up();
  assert.equal(await page.inputValue('#cfg-docLogoSize'), '33');
  assert.equal(await page.evaluate(() => state._configDirty), true);
  const logoH = await page.locator('#doc-editor-host .doc-ed-logo').evaluate((e) => e.getBoundingClientRect().height);
  assert.ok(Math.abs(logoH - ((33 * 14) / 22) * K) < 1.5, `editor logo ${logoH}px`);
  await shot(page, 'brand-panel.png', '.cfg-side');

  await page.evaluate(() => onSubmitConfig({ target: document.getElementById('cfg-form'), preventDefault() {} }));
  assert.equal(await page.evaluate(() => state.config.docLogoSize), 33);

  // The printed invoice: the stored logo at 33 mm, the title in the colour.
  const doc = await page.evaluate(() => {
    const inv = state.invoices[0];
    const client = state.clients[0];
    document.body.innerHTML = `<div id="doc-host" style="width:210mm;background:#fff">${renderPrintInvoice(inv, client, calcInvoice(inv, state.config), state.config)}</div>`;
    const img = document.querySelector('#doc-host img.doc-logo, #doc-host img.doc-clogo');
    return { src: img && img.getAttribute('src'), height: img && img.getBoundingClientRect().height, logo: state.config.logo };
  });
  assert.equal(doc.src, doc.logo);
  const mm = 96 / 25.4;
  assert.ok(doc.height <= 33 * mm + 1 && doc.height > 10 * mm, `logo ${doc.height}px`);
  await shot(page, 'brand-invoice.png', '#doc-host');
  assert.deepEqual(problems, []);
});

test('a removed logo stays on the documents when the profile is left without saving', async () => {
  const { page, problems } = await openProfile();
  await page.setInputFiles('#brand-logo-file', { name: 'l.png', mimeType: 'image/png', buffer: greyPng(200, 80, (x) => (x < 100 ? 0 : 255)) });
  await page.waitForFunction(() => document.getElementById('cfg-logo').value !== '');
  const ok = await page.evaluate(() => onSubmitConfig({ target: document.getElementById('cfg-form'), preventDefault() {} }));
  const saved = await page.evaluate(() => state.config.logo);
  assert.equal(ok, true, await page.locator('#toast').textContent());
  assert.match(saved, /^data:image\/png;base64,/);

  await page.click('#brand-remove-btn');
  assert.equal(await page.inputValue('#cfg-logo'), '');
  assert.equal(await page.locator('#brand-logo-box').textContent(), '—');
  await page.evaluate(() => goto('invoices'));
  assert.equal(await page.evaluate(() => state._configDirty), true);
  await page.click('#confirm-btn');
  assert.equal(await page.evaluate(() => state.view), 'invoices');
  assert.equal(await page.evaluate(() => state.config.logo), saved);
  const printed = await page.evaluate(() => {
    const box = document.createElement('div');
    box.innerHTML = renderPrintInvoice(state.invoices[0], state.clients[0], calcInvoice(state.invoices[0], state.config), state.config);
    const img = box.querySelector('img.doc-logo, img.doc-clogo');
    return img && img.getAttribute('src');
  });
  assert.equal(printed, saved);
  assert.deepEqual(problems, []);
});

test('the Preferences tab as a user sees it', async () => {
  const { page, problems } = await openProfile();
  await page.evaluate(() => { state.config.website = 'https://rossi.test'; setSettingsTab('prefs'); });
  await page.locator('.prefs-tab').waitFor();
  await page.fill('#prefs-email-subject', 'Rechnung {nummer} von {firma}');
  await page.locator('#prefs-email-subject').blur();
  assert.equal(await page.evaluate(() => state.config.emailSubjectTpl), 'Rechnung {nummer} von {firma}');
  assert.equal(await page.evaluate(() => emailTplFor(state.invoices[0], state.clients[0], state.config).subject), 'Rechnung F-2026-0001 von Studio Rossi Sagl');
  await page.click('text=' + await page.evaluate(() => t('prefs.sig_use_template')));
  assert.match(await page.inputValue('#prefs-email-signature'), /^—\nStudio Rossi Sagl\n/);
  assert.equal(await page.locator('#prefs-sig-html a').getAttribute('href'), 'https://rossi.test');
  await shot(page, 'preferences-tab.png');
  assert.deepEqual(problems, []);
});
