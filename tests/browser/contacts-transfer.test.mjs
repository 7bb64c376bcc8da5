// The contact import wizard in a real browser, from the file choice to the
// summary, with a vCard and then a bexio CSV; the client list shows the
// result, the undo banner takes the last import back; and the export screen.
// Leaves screenshots of each stage for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, ROOT, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const FIXTURES = join(ROOT, 'tests/fixtures/contacts');

const VAULT = {
  config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957' },
  clients: [
    { id: 'c-rossi', name: 'Rossi Costruzioni SA', email: 'info@rossi-costruzioni.ch', zip: '6900', city: 'Lugano', country: 'CH' },
  ],
  invoices: [],
};

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.waitForTimeout(150);
}

async function shot(page, name) {
  await settle(page);
  await page.screenshot({ path: join(SCREENS, name), fullPage: true });
}

async function openSeeded() {
  const opened = await openPage(browser);
  await opened.page.addInitScript((vault) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarnel-v2', JSON.stringify(vault));
      localStorage.setItem('tarnel-v2:lang', 'en');
      sessionStorage.setItem('seeded', '1');
    }
  }, VAULT);
  await opened.page.goto(`${TEST_ORIGIN}/index.html`);
  await opened.page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && !document.querySelector('#app .tn-splash'));
  return opened;
}

const cardNames = (page) => page.locator('.client-card-name').allTextContents();

test('import a vCard and a bexio CSV through the wizard, then undo the last import', async () => {
  const { page, context, problems } = await openSeeded();
  await page.click('.app-nav button[onclick="goto(\'clients\')"]');
  await page.click('button[onclick="startClientImport()"]');
  await page.locator('#imp-file').waitFor({ state: 'attached' });
  await shot(page, 'contacts-import-upload.png');

  // The vCard: straight to the preview.
  await page.setInputFiles('#imp-file', join(FIXTURES, 'vcard21-qp.vcf'));
  await page.locator('#imp-execute').waitFor();
  assert.match(await page.locator('.settings-eyebrow').first().textContent(), /vCard/);
  assert.deepEqual(await page.locator('.xfer-stat-value').allTextContents(), ['2', '0', '0']);
  assert.ok((await page.locator('.xfer-table').textContent()).includes('Bäckerei Müller AG'));
  await shot(page, 'contacts-import-preview-vcard.png');
  await page.click('#imp-execute');
  await page.locator('#imp-done').waitFor();
  assert.deepEqual(await page.locator('#imp-done .xfer-stat-value').allTextContents(), ['2', '0', '0', '0']);
  await shot(page, 'contacts-import-done-vcard.png');

  // The bexio CSV: one company already there.
  await page.click('button[onclick="importReset()"]');
  await page.setInputFiles('#imp-file', join(FIXTURES, 'bexio.csv'));
  await page.locator('#imp-execute').waitFor();
  assert.match(await page.locator('.settings-eyebrow').first().textContent(), /bexio/);
  assert.deepEqual(await page.locator('.xfer-stat-value').allTextContents(), ['1', '1', '0']);
  await page.locator('#imp-dup-skip').waitFor();
  await shot(page, 'contacts-import-preview-bexio.png');
  await page.click('#imp-execute');
  await page.locator('#imp-done').waitFor();
  assert.deepEqual(await page.locator('#imp-done .xfer-stat-value').allTextContents(), ['1', '0', '1', '0']);
  await page.click('#imp-go-clients');
  await page.locator('.clients-page').waitFor();
  assert.deepEqual((await cardNames(page)).sort(), ['Anna Meier', 'Bäckerei Müller AG', 'René Favre', 'Rossi Costruzioni SA']);
  await shot(page, 'contacts-import-list.png');

  // Undo takes back the bexio import only.
  await page.click('button[onclick="askUndoLastImport()"]');
  await page.locator('.xfer-undo-banner').waitFor();
  assert.match(await page.locator('.xfer-undo-banner').textContent(), /Will be removed: 1 client/);
  await shot(page, 'contacts-undo-banner.png');
  await page.click('#undo-confirm');
  await page.locator('.xfer-undo-banner').waitFor({ state: 'detached' });
  assert.deepEqual((await cardNames(page)).sort(), ['Bäckerei Müller AG', 'René Favre', 'Rossi Costruzioni SA']);
  assert.equal(await page.locator('button[onclick="askUndoLastImport()"]').count(), 0);
  // Saved: the list is the same after a reload.
  await page.reload();
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded);
  await page.evaluate(() => goto('clients'));
  assert.equal((await cardNames(page)).length, 3);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a generic CSV goes through the mapping; the export screen offers its options', async () => {
  const { page, context, problems } = await openSeeded();
  await page.evaluate(() => startClientImport());
  await page.setInputFiles('#imp-file', join(FIXTURES, 'cp1252.csv'));
  await page.locator('#imp-continue').waitFor();
  assert.equal(await page.inputValue('#imp-map-0'), 'name');
  assert.ok((await page.locator('.xfer-table').textContent()).includes('Möbel Küng GmbH'));
  await shot(page, 'contacts-import-mapping.png');
  await page.click('#imp-continue');
  await page.locator('#imp-execute').waitFor();
  await page.click('#imp-execute');
  await page.locator('#imp-done').waitFor();
  // The five-digit Swiss postal code went to the notes; both rows came in.
  assert.deepEqual(await page.locator('#imp-done .xfer-stat-value').allTextContents(), ['2', '0', '0', '0']);

  await page.evaluate(() => startClientExport());
  await page.locator('#exp-download').waitFor();
  await page.check('#exp-opt-includeConfig');
  await page.check('#exp-opt-includePrivateKey');
  assert.match(await page.getAttribute('#exp-download', 'class'), /btn-danger/);
  assert.match(await page.locator('#exp-preview').textContent(), /3 clients \+ 0 invoices \+ configuration/);
  await shot(page, 'contacts-export.png');
  await page.click('#exp-fmt-csv');
  assert.equal(await page.isDisabled('#exp-opt-includeConfig'), true);
  assert.equal(await page.locator('#exp-opt-includePrivateKey').count(), 0);
  const download = page.waitForEvent('download');
  await page.click('#exp-download');
  const file = await download;
  assert.match(file.suggestedFilename(), /^tarnel-clients-\d{4}-\d{2}-\d{2}\.csv$/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('an Italian address book through the mapping: first and last name make the person, the company names the client, the left-out columns are named', async () => {
  const { page, context, problems } = await openSeeded();
  await page.evaluate(() => startClientImport());
  await page.setInputFiles('#imp-file', join(FIXTURES, 'rubrica-posta-it.csv'));
  await page.locator('#imp-continue').waitFor();
  const field = (c) => page.inputValue(`#imp-map-${c}`);
  assert.deepEqual(await Promise.all([0, 1, 2, 9, 20].map(field)), ['firstName', 'lastName', 'displayName', 'phone', 'name']);
  const notices = await page.locator('.xfer-notice').allTextContents();
  assert.ok(notices.some((n) => n.includes('Soprannome') && n.includes('Numero fax') && n.includes('Qualifica')), notices.join('\n'));
  assert.ok(notices.some((n) => n.includes('Numero cellulare')), notices.join('\n'));
  await shot(page, 'contacts-import-mapping-it.png');
  await page.setViewportSize({ width: 880, height: 600 });
  await shot(page, 'contacts-import-mapping-it-880.png');
  await page.click('#imp-continue');
  await page.locator('#imp-execute').waitFor();
  const names = await page.locator('.xfer-table tbody tr td:first-child').allTextContents();
  assert.deepEqual(names, ['Giulia Bianchi', 'Sara Colombo', 'Edil Rossi SA']);
  await page.click('#imp-execute');
  await page.locator('#imp-done').waitFor();
  const rossi = await page.evaluate(() => state.clients.find((c) => c.name === 'Edil Rossi SA'));
  assert.equal(rossi.contactPerson, 'Marco Rossi');
  assert.match(rossi.notes, /Numero cellulare: 079 600 70 80/);

  // The phone field of that client keeps a pasted number with a digit too many, marked.
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.evaluate((id) => editClient(id), rossi.id);
  await page.locator('#cl-phone').fill('+41 79 600 70 801');
  assert.equal(await page.inputValue('#cl-phone'), '79 600 70 801');
  assert.equal(await page.inputValue('#cl-phone-value'), '+41 79 600 70 801');
  await page.locator('#cl-phone-note').waitFor({ state: 'visible' });
  await shot(page, 'client-form-phone-unfit.png');
  assert.deepEqual(problems, []);
  await context.close();
});
