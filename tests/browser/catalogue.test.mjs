// The services catalogue in a real browser: the list page with its figures,
// filters and sorts; the form (create, the refusals, edit, archive, restore,
// delete after its question); the line picker of the invoice form with its
// keys; Escape, the Tab trap and the backdrop of the dialogs. Leaves
// screenshots of the list, the form and the picker for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');

const EVIL = '<img src=x onerror=alert(1)>';

let seq = 0;
const svc = (name, unitPrice, extra = {}) => ({
  id: `svc_t${++seq}`, createdAt: `2026-01-${String(10 + seq).padStart(2, '0')}T09:00:00.000Z`, name, description: '',
  unitPrice, unit: 'h', vat: 8.1, currency: 'CHF', category: '', code: '', archived: false, ...extra,
});

const SERVICES = [
  svc('Consulenza fiscale', 160, { category: 'Consulenza', code: 'CONS-01', description: 'Dichiarazione d’imposta e pianificazione' }),
  svc('Consulenza aziendale', 180, { category: 'Consulenza', code: 'CONS-02' }),
  svc('Analisi dei processi', 150, { category: 'Consulenza', unit: 'gg', description: 'Una giornata presso il cliente' }),
  svc('Revisione contabile', 1450, { category: 'Consulenza', unit: 'forfait', code: 'REV-10' }),
  svc('Manutenzione impianto', 95, { category: 'Manutenzione', code: 'MAN-01', description: 'Controllo annuale con rapporto' }),
  svc('Pulizia uffici', 42.5, { category: 'Manutenzione', unit: 'h' }),
  svc('Sostituzione filtri', 38, { category: 'Manutenzione', unit: 'pz', code: 'MAN-07' }),
  svc('Abbonamento assistenza', 120, { category: 'Manutenzione', unit: 'mese', vat: 8.1 }),
  svc('Trasferta', 0.7, { category: 'Trasferte', unit: 'km', code: 'TR-KM' }),
  svc('Pernottamento', 140, { category: 'Trasferte', unit: 'gg', vat: 3.8, currency: 'EUR', description: 'Albergo convenzionato a Milano' }),
  svc('Diaria', 60, { category: 'Trasferte', unit: 'gg', vat: 0 }),
  svc(EVIL, 10, { description: EVIL }),
  svc('Vecchio servizio', 55, { category: 'Consulenza', archived: true }),
];

const VAULT = {
  config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', invoicePrefix: 'F', nextNumber: 3, paymentDays: 30, vatRate: 8.1, currency: 'CHF' },
  clients: [{ id: 'c1', name: 'Bianchi Costruzioni SA', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH' }],
  invoices: [
    { id: 'i1', kind: 'invoice', number: 'F-2026-0001', clientId: 'c1', date: '2026-01-12', dueDate: '2026-02-11', status: 'open',
      items: [{ description: 'Consulenza fiscale — Dichiarazione d’imposta e pianificazione', qty: 3, price: 160, vatRate: 8.1 }] },
    { id: 'i2', kind: 'invoice', number: 'F-2026-0002', clientId: 'c1', date: '2026-02-02', dueDate: '2026-03-04', status: 'open',
      items: [{ description: 'Consulenza fiscale', qty: 1, price: 160, vatRate: 8.1 }, { description: 'Trasferta', qty: 42, price: 0.7, vatRate: 8.1 }] },
  ],
  services: SERVICES,
};

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.waitForTimeout(150);
}

async function shot(page, name, fullPage = true) {
  await settle(page);
  await page.screenshot({ path: join(SCREENS, name), fullPage });
}

// A page on the seeded vault once the catalogue module and its strings are
// there; alerts and image requests (script run from data) are recorded.
async function openSeeded(lang = 'it') {
  const opened = await openPage(browser);
  const { page } = opened;
  const ran = [];
  page.on('dialog', (d) => { ran.push('dialog: ' + d.message()); d.dismiss(); });
  page.on('request', (r) => { if (/\/x$/.test(new URL(r.url()).pathname)) ran.push('request: ' + r.url()); });
  await page.exposeFunction('__ran', (what) => ran.push(what));
  await page.addInitScript(({ vault, lang }) => {
    window.alert = (m) => window.__ran('alert: ' + m);
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarnel-v2', JSON.stringify(vault));
      localStorage.setItem('tarnel-v2:lang', lang);
      sessionStorage.setItem('seeded', '1');
    }
  }, { vault: VAULT, lang });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded
    && window.Tarnel && window.Tarnel.Services && I18N._svcMerged);
  return { ...opened, ran };
}

const tr = (page, key, vars) => page.evaluate(([k, v]) => t(k, v), [key, vars]);
const rowNames = (page) => page.locator('.svc-row .svc-name').evaluateAll((els) => els.map((e) => e.firstChild.textContent));
const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

test('the list page: figures, filters and sorts, a name with markup shown as text', async () => {
  const { page, context, problems, ran } = await openSeeded();
  await page.click('.app-nav button[onclick="goto(\'services\')"]');
  await page.locator('.svc-page').waitFor();
  assert.equal(await page.locator('.app-nav .nav-active').textContent(), await tr(page, 'nav.services'));

  // Twelve active services by name; the archived one is hidden but counted.
  assert.equal(await page.locator('.svc-row').count(), 12);
  assert.deepEqual(await page.locator('.svc-stat .inv-stat-value').allTextContents(), ['12', '3', '12', '1']);
  assert.equal((await rowNames(page))[0], EVIL);
  assert.equal(await page.locator('#app img:not(.tarnel-word-logo)').count(), 0);
  // Used: two documents write the tax service, one the travel.
  const used = (name) => page.locator('.svc-row', { hasText: name }).locator('.svc-c-used').textContent();
  assert.equal(await used('Consulenza fiscale'), '2');
  assert.equal(await used('Trasferta'), '1');
  assert.equal(await used('Diaria'), '—');
  assert.equal(await page.locator('.svc-row', { hasText: 'Pernottamento' }).locator('.svc-c-price').textContent(), 'EUR 140.00');
  assert.equal(await page.locator('.svc-row', { hasText: 'Revisione' }).locator('.svc-c-price').textContent(), 'CHF 1’450.00');
  await shot(page, 'catalogue-list.png');

  // Sorted by category: a heading opens each category, those without last.
  await page.selectOption('#svc-filter-sort', 'category');
  assert.deepEqual(await page.locator('.svc-cat-row').allTextContents(),
    ['Consulenza', 'Manutenzione', 'Trasferte', await tr(page, 'svc.cat_uncat')]);
  await shot(page, 'catalogue-by-category.png');

  // Searching keeps the focus and the caret at the end while the list changes.
  await page.click('#svc-search');
  await page.keyboard.type('cons');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'svc-search');
  assert.equal(await page.evaluate(() => document.getElementById('svc-search').selectionStart), 4);
  assert.deepEqual(await rowNames(page), ['Analisi dei processi', 'Consulenza aziendale', 'Consulenza fiscale', 'Revisione contabile']);
  await page.keyboard.type('-0');
  await page.waitForFunction(() => document.querySelectorAll('.svc-row').length === 2);
  assert.equal(await page.inputValue('#svc-search'), 'cons-0');
  assert.equal(await focusedId(page), 'svc-search');
  assert.deepEqual(await page.locator('.svc-stat .inv-stat-value').allTextContents(), ['12', '3', '2', '1']);

  // The archived service appears, dimmed and tagged, once asked for.
  await page.fill('#svc-search', '');
  await page.check('#svc-filter-archived');
  assert.equal(await page.locator('.svc-row').count(), 13);
  const old = page.locator('.svc-row-archived');
  assert.equal(await old.locator('.svc-archived-tag').textContent(), await tr(page, 'svc.archived_tag'));
  assert.equal(await old.locator('td').first().evaluate((td) => getComputedStyle(td).opacity), '0.55');

  // A category, then the price sorts.
  await page.selectOption('#svc-filter-category', 'Trasferte');
  await page.selectOption('#svc-filter-sort', 'price-desc');
  assert.deepEqual(await rowNames(page), ['Pernottamento', 'Diaria', 'Trasferta']);
  await page.selectOption('#svc-filter-sort', 'price-asc');
  assert.deepEqual(await rowNames(page), ['Trasferta', 'Diaria', 'Pernottamento']);
  await page.selectOption('#svc-filter-category', '__uncat__');
  assert.deepEqual(await rowNames(page), [EVIL]);

  // Nothing matches: the reset brings the defaults back.
  await page.fill('#svc-search', 'zzz');
  await page.locator('.svc-no-results').waitFor();
  await page.click('.svc-no-results button');
  assert.equal(await page.locator('.svc-row').count(), 12);
  assert.equal(await page.inputValue('#svc-filter-sort'), 'name');
  assert.equal(await page.isChecked('#svc-filter-archived'), false);

  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('units in the user\'s language in the list, the form and the picker; an unknown unit named in the import', async () => {
  const units = {
    de: { h: 'Std.', pz: 'Stk.', gg: 'Tag', mese: 'Monat', forfait: 'pauschal', km: 'km' },
    fr: { h: 'h', pz: 'pce', gg: 'jour', mese: 'mois', forfait: 'forfait', km: 'km' },
  };
  for (const [lang, names] of Object.entries(units)) {
    const { page, context, problems } = await openSeeded(lang);
    await page.evaluate(() => goto('services'));
    await page.locator('.svc-page').waitFor();
    const unitOf = (name) => page.locator('.svc-row', { hasText: name }).first().locator('.svc-c-unit').textContent();
    for (const [name, code] of [['Consulenza fiscale', 'h'], ['Sostituzione filtri', 'pz'], ['Diaria', 'gg'],
      ['Abbonamento assistenza', 'mese'], ['Revisione contabile', 'forfait'], ['Trasferta', 'km']]) {
      assert.equal(await unitOf(name), names[code], `${lang} ${name}`);
    }
    await shot(page, `catalogue-list-${lang}.png`);
    await page.locator('.svc-row', { hasText: 'Abbonamento' }).locator('[data-action="service-edit"]').click();
    const select = page.locator('[data-modal="service-form"] select[name="unit"]');
    assert.equal(await select.inputValue(), 'mese');
    assert.equal(await select.locator('option:checked').textContent(), names.mese);
    await page.keyboard.press('Escape');

    const csv = 'Artikelnummer;Bezeichnung;Preis;Einheit\r\nW-1;Wartung;1200;Jahr\r\nS-1;Schrauben;0.40;Stück\r\n';
    const chooser = page.waitForEvent('filechooser');
    await page.locator('[data-action="service-import"]').click();
    await (await chooser).setFiles({ name: 'preise.csv', mimeType: 'text/csv', buffer: Buffer.from(csv, 'utf8') });
    const notice = page.locator('[data-modal="service-import"] .svcimp-notice-red');
    const allUnits = await page.evaluate(() => Tarnel.Services.UNITS.map((u) => Tarnel.Services.unitLabel(t, u)).join(', '));
    assert.equal(await notice.textContent(), await tr(page, 'svc.import_unit_unknown_warn', { lines: '2', unit: 'Jahr', units: allUnits }));
    await shot(page, `catalogue-import-unknown-unit-${lang}.png`, false);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('the form: create, the refusals, edit, archive, restore, and delete after its question', async () => {
  const { page, context, problems, ran } = await openSeeded();
  await page.evaluate(() => goto('services'));
  await page.click('[data-action="service-new"]');
  const modal = page.locator('[data-modal="service-form"]');
  await modal.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.name), 'name');
  assert.equal(await modal.locator('select[name="unit"]').inputValue(), 'h');
  assert.equal(await modal.locator('select[name="vat"]').inputValue(), '8.1');
  assert.equal(await modal.locator('select[name="currency"]').inputValue(), 'CHF');
  await page.fill('#app [name="name"]', 'Sopralluogo');
  await page.fill('#app [name="code"]', 'SOP-1');
  await page.fill('#app [name="description"]', 'Visita sul posto con rilievo delle misure');
  await page.fill('#app [name="category"]', 'Manutenzione');
  await page.fill('#app [name="unitPrice"]', '85');
  await shot(page, 'catalogue-form.png', false);

  // The browser's own checks come first: an empty price is never submitted.
  await page.fill('#app [name="unitPrice"]', '');
  await modal.locator('button[type="submit"]').click();
  assert.equal(await page.evaluate(() => state.services.length), 13);
  // A name of blanks passes the browser and is refused with the field named.
  await page.fill('#app [name="unitPrice"]', '85');
  await page.fill('#app [name="name"]', '   ');
  await modal.locator('button[type="submit"]').click();
  assert.equal(await page.locator('#toast').textContent(),
    `${await tr(page, 'svc.invalid')} — ${await tr(page, 'svc.f_name')}: required`);
  assert.equal(await modal.count(), 1);
  // A code already in the catalogue is refused as well.
  await page.fill('#app [name="name"]', 'Sopralluogo');
  await page.fill('#app [name="code"]', 'man-01');
  await modal.locator('button[type="submit"]').click();
  assert.match(await page.locator('#toast').textContent(), /: already exists$/);
  await page.fill('#app [name="code"]', 'SOP-1');
  await modal.locator('button[type="submit"]').click();
  await modal.waitFor({ state: 'detached' });
  const created = await page.evaluate(() => state.services.find((s) => s.code === 'SOP-1'));
  assert.equal(created.unitPrice, 85);
  assert.equal(created.vat, 8.1);
  assert.equal(created.category, 'Manutenzione');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('tarnel-v2')).services.some((s) => s.code === 'SOP-1'));

  // Edit: the values are in the form; a new price is saved.
  const row = page.locator('.svc-row', { hasText: 'Sopralluogo' });
  await row.locator('[data-action="service-edit"]').click();
  await modal.waitFor();
  assert.equal(await page.inputValue('#app [name="name"]'), 'Sopralluogo');
  assert.equal(await page.inputValue('#app [name="description"]'), 'Visita sul posto con rilievo delle misure');
  assert.match(await modal.locator('.svc-form-dates').textContent(), /\d{4}-\d{2}-\d{2}/);
  await page.fill('#app [name="unitPrice"]', '92.5');
  await modal.locator('button[type="submit"]').click();
  await modal.waitFor({ state: 'detached' });
  assert.equal(await row.locator('.svc-c-price').textContent(), 'CHF 92.50');
  await row.locator('[data-action="service-edit"]').click();
  await shot(page, 'catalogue-form-edit.png', false);
  await modal.locator('button[data-action="service-cancel"]', { hasText: await tr(page, 'common.cancel') }).click();

  // Archive: the row leaves the list and the archived figure grows; restore.
  await row.locator('[data-action="service-toggle-archive"]').click();
  assert.equal(await row.count(), 0);
  assert.equal(await page.locator('.svc-stat .inv-stat-value').nth(3).textContent(), '2');
  const archived = await page.evaluate(() => state.services.find((s) => s.code === 'SOP-1'));
  assert.equal(archived.archived, true);
  assert.equal(archived.unitPrice, 92.5);
  assert.equal(archived.description, 'Visita sul posto con rilievo delle misure');
  await page.check('#svc-filter-archived');
  await row.locator('[data-action="service-toggle-archive"]').click();
  assert.equal(await page.evaluate(() => state.services.find((s) => s.code === 'SOP-1').archived), false);
  await page.uncheck('#svc-filter-archived');
  assert.equal(await row.count(), 1);

  // Delete asks first; cancelling keeps the service, confirming removes it.
  await row.locator('[data-action="service-delete"]').click();
  await page.locator('.confirm-layer').waitFor();
  assert.equal(await page.locator('#confirm-title').textContent(), await tr(page, 'svc.confirm_delete'));
  assert.match(await page.getAttribute('#confirm-ok', 'class'), /btn-danger/);
  await page.click('.confirm-layer button:has-text("' + await tr(page, 'common.cancel') + '")');
  assert.equal(await row.count(), 1);
  await row.locator('[data-action="service-delete"]').click();
  await page.click('#confirm-ok');
  assert.equal(await row.count(), 0);
  await page.waitForFunction(() => !JSON.parse(localStorage.getItem('tarnel-v2')).services.some((s) => s.code === 'SOP-1'));

  // The form closes on its backdrop, not on a click inside, and on Escape.
  await page.click('[data-action="service-new"]');
  await modal.locator('.svc-modal-title').click();
  assert.equal(await modal.count(), 1);
  await page.mouse.click(8, 8);
  assert.equal(await modal.count(), 0);
  await page.click('[data-action="service-new"]');
  await page.keyboard.press('Escape');
  assert.equal(await modal.count(), 0);

  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the picker from the invoice form: arrows, Enter, Escape order, the Tab trap, the backdrop', async () => {
  const { page, context, problems, ran } = await openSeeded();
  await page.evaluate(() => newInvoice('invoice'));
  await page.locator('.inv-lines-card').waitFor();
  const open = page.locator('[data-action="svc-picker-open"]');
  assert.equal(await open.textContent(), `↗ ${await tr(page, 'svc.from_catalog')}`);
  await open.click();
  const picker = page.locator('[data-modal="service-picker"]');
  await picker.waitFor();
  assert.equal(await focusedId(page), 'svc-pick-search');
  assert.equal(await picker.locator('.svc-pick-row').count(), 12);
  assert.equal(await picker.locator('.svc-pick-more').count(), 0);
  // Measured once after opening, within 55 % of the window height.
  const listH = await page.evaluate(() => state._svcPickListH);
  assert.ok(listH > 100 && listH <= 860 * 0.55 + 1, String(listH));
  await shot(page, 'catalogue-picker.png', false);

  // The arrows walk from the box through the results and back.
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'svc_t12');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'svc_t8');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focusedId(page), 'svc-pick-search');

  // Typing repaints the results only; the height stays; an exact code first.
  await page.keyboard.type('man');
  assert.equal(await focusedId(page), 'svc-pick-search');
  assert.deepEqual(await picker.locator('.svc-pick-name').allTextContents(),
    ['Manutenzione impianto', 'Sostituzione filtri', 'Abbonamento assistenza', 'Pulizia uffici']);
  assert.equal(await page.evaluate(() => document.getElementById('svc-pick-list').getBoundingClientRect().height), listH);
  await page.keyboard.press('Control+A');
  await page.keyboard.type('man-07');
  assert.equal(await picker.locator('.svc-pick-name').first().textContent(), 'Sostituzione filtri');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('qqq');
  await picker.locator('.svc-pick-none').waitFor();
  await page.keyboard.press('Enter');
  assert.equal(await picker.count(), 1, 'Enter without a result does nothing');

  // Enter takes the first result into the blank line of the new invoice.
  await page.keyboard.press('Control+A');
  await page.keyboard.type('fiscale');
  await page.keyboard.press('Enter');
  assert.equal(await picker.count(), 0);
  const items = await page.evaluate(() => state.draftInvoice.items);
  assert.deepEqual(items, [{ description: 'Consulenza fiscale — Dichiarazione d’imposta e pianificazione', qty: 1, price: 160, vatRate: 8.1, code: 'CONS-01' }]);
  assert.equal(await page.evaluate(() => state._draftDirty), true);
  assert.equal(await page.inputValue('[data-line="0"] .inv-c-desc input'), items[0].description);

  // A EUR service in a CHF invoice: the notice, and the price unchanged.
  await open.click();
  await picker.locator('.svc-pick-row[data-id="svc_t10"]').click();
  assert.equal(await page.locator('#toast').textContent(), await tr(page, 'svc.currency_mismatch', { svc: 'EUR', inv: 'CHF' }));
  const second = await page.evaluate(() => state.draftInvoice.items[1]);
  assert.deepEqual(second, { description: 'Pernottamento — Albergo convenzionato a Milano', qty: 1, price: 140, vatRate: 3.8 });

  // Tab and Shift+Tab cycle inside the picker's card.
  await open.click();
  await picker.waitFor();
  const inCard = () => page.evaluate(() => !!document.activeElement.closest('[data-modal-content]'));
  const stops = await picker.locator('button, input').count();
  for (let i = 0; i < stops; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await inCard(), true, `tab ${i + 1}`);
  }
  assert.equal(await focusedId(page), 'svc-pick-search', 'a full round comes back to the search box');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'svc-picker-close');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'svc_t9', 'Shift+Tab on the first goes to the last');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'svc-picker-close', 'Tab on the last goes to the first');

  // A click inside the card keeps it; the backdrop closes it.
  await picker.locator('.svc-pick-hint').click();
  assert.equal(await picker.count(), 1);
  await page.mouse.click(8, 8);
  assert.equal(await picker.count(), 0);

  // Escape with the form and the picker both set: the form first.
  await open.click();
  await page.evaluate(() => { state._svcEdit = true; render(); });
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [state._svcEdit, state._svcPickerOpen]), [null, true]);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => state._svcPickerOpen), false);
  assert.equal(await picker.count(), 0);

  // Leaving the invoice form closes the picker, once the question about the
  // picked lines is answered.
  await open.click();
  await page.evaluate(() => goto('clients'));
  await page.click('#modal-root #confirm-btn');
  assert.equal(await page.evaluate(() => state.view), 'clients');
  assert.equal(await page.evaluate(() => state._svcPickerOpen), false);

  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the import from the list page: the chooser, its dialog over the list, Escape before the form, the trap, the backdrop, undo', async () => {
  const { context, page, problems, ran } = await openSeeded();
  await page.evaluate(() => goto('services'));
  const csv = '\ufeffCodice;Nome;Prezzo;Unità;IVA;Categoria\r\n'
    + 'CONS-01;Consulenza fiscale;160.00;h;8.1;Consulenza\r\n'
    + 'NEW-1;Sopralluogo;1\'250.-;Std.;8,1 %;Consulenza\r\n'
    + 'NEW-2;Cavo;3.7;m;2.5;Materiale\r\n';
  const chooser = page.waitForEvent('filechooser');
  await page.locator('[data-action="service-import"]').click();
  await (await chooser).setFiles({ name: 'listino.csv', mimeType: 'text/csv', buffer: Buffer.from(csv, 'utf8') });
  const dialog = page.locator('[data-modal="service-import"]');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /listino\.csv/);
  // The retired 2.5 % rate of line 4 is named, with the rate that replaced
  // it, before anything is applied.
  assert.match(await dialog.textContent(), new RegExp(await tr(page, 'svc.import_vat_replaced_warn', { lines: '4', from: '2.5', to: '2.6' })
    .then((s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))));
  await shot(page, 'catalogue-import-mapping.png', false);

  // Tab and Shift+Tab stay inside the dialog's card.
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
    assert.ok(await page.evaluate(() => !!document.activeElement.closest('[data-modal="service-import"] [data-modal-content]')), `Tab ${i}`);
  }

  // With the form open too, Escape closes the import first, then the form.
  await page.evaluate(() => { state._svcEdit = true; render(); });
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [state._svcImport, state._svcEdit]), [null, true]);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => state._svcEdit), null);

  // Chosen again: a click inside keeps the dialog, the backdrop closes it.
  const again = page.waitForEvent('filechooser');
  await page.locator('[data-action="service-import"]').click();
  await (await again).setFiles({ name: 'listino.csv', mimeType: 'text/csv', buffer: Buffer.from(csv, 'utf8') });
  await dialog.waitFor();
  await dialog.locator('[data-modal-content]').click({ position: { x: 20, y: 20 } });
  assert.equal(await dialog.count(), 1);
  await page.mouse.click(8, 8);
  assert.equal(await dialog.count(), 0);

  // Applied, then undone: the catalogue is what it was.
  const before = await page.evaluate(() => state.services.map((s) => s.id).sort());
  const third = page.waitForEvent('filechooser');
  await page.locator('[data-action="service-import"]').click();
  await (await third).setFiles({ name: 'listino.csv', mimeType: 'text/csv', buffer: Buffer.from(csv, 'utf8') });
  await page.locator('#svcimp-confirm').click();
  await dialog.locator('[onclick="undoServiceImport()"]').waitFor();
  const added = await page.evaluate(() => state.services.filter((s) => s.code === 'NEW-1' || s.code === 'NEW-2')
    .map((s) => [s.code, s.unitPrice, s.unit, s.vat]).sort());
  assert.deepEqual(added, [['NEW-1', 1250, 'h', 8.1], ['NEW-2', 3.7, 'm', 2.6]]);
  await shot(page, 'catalogue-import-result.png', false);
  await dialog.locator('[onclick="undoServiceImport()"]').click();
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(await page.evaluate(() => state.services.map((s) => s.id).sort()), before);

  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
  await context.close();
});
