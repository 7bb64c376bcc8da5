// The Backup tab and the reminder banner in a real browser: the banner on the
// invoice list, "Later" hides it, the tab's status, and a restore chosen in
// the tab's file input, confirmed in the modal, with its data on screen.
// Leaves screenshots of the banner and of the tab for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

const VAULT = {
  config: { name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH' },
  clients: [{ id: 'c1', name: 'Bianchi SA', country: 'CH' }],
  invoices: [{ id: 'i1', kind: 'invoice', number: 'F-2026-0001', clientId: 'c1', date: '2026-02-01', dueDate: '2026-03-03', status: 'open',
    items: [{ description: 'Consulenza', qty: 1, price: 100, vatRate: 8.1 }] }],
};

test('the reminder banner, the Backup tab and a restore through its file input', async () => {
  const { page } = await openPage(browser);
  await page.addInitScript((vault) => {
    if (!localStorage.getItem('tarnel-v2')) localStorage.setItem('tarnel-v2', JSON.stringify(vault));
    localStorage.setItem('tarnel-v2:lang', 'it');
    localStorage.setItem('tarnel-v2:backup_at', String(Date.now() - 9 * 86400000));
  }, VAULT);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.locator('.backup-banner').waitFor();
  assert.match(await page.locator('.backup-banner').textContent(), /Backup non recente\. .*9/);
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(SCREENS, 'backup-banner.png') });
  await page.click('#backup-banner-dismiss');
  assert.equal(await page.locator('.backup-banner').count(), 0);
  assert.equal(await page.evaluate(() => Number(localStorage.getItem('tarnel-v2:backup_at')) < Date.now() - 8 * 86400000), true);

  await page.evaluate(() => { goto('settings'); setSettingsTab('backup'); });
  await page.locator('#backup-now').waitFor();
  assert.equal(await page.locator('.backup-status').getAttribute('data-tone'), 'late');
  assert.equal(await page.locator('#backup-reminder-days').evaluate((el) => el.getBoundingClientRect().width), 90);
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(SCREENS, 'backup-tab.png'), fullPage: true });

  const backup = { config: { ...VAULT.config, name: 'Ripristinata Sagl' }, clients: [{ id: 'r1', name: 'Verdi SA', country: 'CH' }], invoices: [], version: 3 };
  await page.setInputFiles('#backup-restore-input', { name: 'tarnel-backup.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(backup)) });
  await page.locator('#confirm-ok').waitFor();
  assert.equal(await page.locator('#confirm-title').textContent(), 'Sostituire tutti i dati?');
  // The question names the button that undoes the restore and where it is.
  const question = await page.locator('.confirm-message').textContent();
  assert.match(question, /«Annulla importazione» in cima alla lista dei clienti/);
  await page.click('#confirm-ok');
  await page.waitForFunction(() => state.config && state.config.name === 'Ripristinata Sagl');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Dati importati');
  assert.deepEqual(await page.evaluate(() => state.clients.map((c) => c.name)), ['Verdi SA']);
  assert.equal(await page.locator('.backup-count').nth(0).locator('strong').textContent(), '1');
  // The data on disk is the restored one.
  await page.reload();
  await page.waitForFunction(() => typeof state !== 'undefined' && state.config && state.config.name === 'Ripristinata Sagl');
  // ... and the button is there, at the top of the client list.
  await page.click('.app-nav button[onclick="goto(\'clients\')"]');
  await page.locator('.clients-actions button', { hasText: 'Annulla importazione' }).waitFor();
});

test('the reminder banner stands at the top of the five main views, at the smallest window and a large one', async () => {
  for (const [viewport, lang] of [[{ width: 880, height: 600 }, 'it'], [{ width: 1600, height: 1000 }, 'de']]) {
    const { page, context } = await openPage(browser, { viewport });
    await page.addInitScript(([vault, l]) => {
      localStorage.setItem('tarnel-v2', JSON.stringify(vault));
      localStorage.setItem('tarnel-v2:lang', l);
      localStorage.setItem('tarnel-v2:backup_at', String(Date.now() - 9 * 86400000));
    }, [VAULT, lang]);
    await page.goto(`${TEST_ORIGIN}/index.html`);
    await page.waitForFunction(() => typeof state !== 'undefined' && state.view === 'invoices' && document.querySelector('.inv-page'));
    const views = [
      ['invoices', () => goto('invoices')],
      ['clients', () => goto('clients')],
      ['client-detail', () => openClient('c1')],
      ['settings', () => goto('settings')],
      ['stats', () => goto('stats')],
    ];
    for (const [view, go] of views) {
      await page.evaluate(go);
      await page.waitForFunction((v) => state.view === v, view);
      const banner = page.locator('.backup-banner');
      assert.equal(await banner.count(), 1, `${view} ${lang}`);
      assert.ok(await banner.isVisible(), view);
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
      if (view === 'stats' || view === 'client-detail') await page.screenshot({ path: join(SCREENS, `backup-banner-${view}-${viewport.width}-${lang}.png`) });
    }
    await context.close();
  }
});
