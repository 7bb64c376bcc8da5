// Payment reminders in a real browser: the batch from the invoice list for
// the selected overdue invoices, then the reminder history of the detail
// screen, each level opened and printed, and a screenshot of the letter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

function vault(today) {
  const day = (offset) => {
    const d = new Date(today + 'T12:00:00');
    d.setDate(d.getDate() + offset);
    return d.toLocaleDateString('sv-SE');
  };
  const client = { id: 'c1', name: 'Osteria del Ponte', street: 'Via Cantonale', number: '8', zip: '6900', city: 'Lugano', country: 'CH' };
  const doc = (n, fields) => ({
    id: 'inv-' + n, kind: 'invoice', number: 'F-2026-' + String(n).padStart(4, '0'), status: 'open', clientId: 'c1',
    clientSnapshot: { ...client }, vatRate: 8.1, items: [{ description: 'Consulenza', qty: 4, price: 150, vatRate: 8.1 }], ...fields,
  });
  return {
    config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', welcomeDismissed: true, lastBackupTs: Date.now(), brandColor: '#1d3557' },
    clients: [client],
    invoices: [
      doc(3, { date: day(-40), dueDate: day(-10) }),
      doc(2, { date: day(-50), dueDate: day(-20) }),
      doc(1, { date: day(-60), dueDate: day(-30), status: 'paid', paidAt: day(-25) + 'T10:00:00', paidVia: 'manual' }),
    ],
  };
}

test('batch reminders from the list, then the history of the detail screen, each level printed', async () => {
  const { page, problems } = await openPage(browser);
  const today = new Date().toLocaleDateString('sv-SE');
  await page.addInitScript(([v]) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', 'it');
    localStorage.setItem('tarnel-v2:lastBackup', String(Date.now()));
    window.__printed = [];
    window.print = () => window.__printed.push(document.querySelector('.print-page .qrbill-doc')?.textContent || '');
  }, [vault(today)]);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => !document.querySelector('#app .tn-splash') && document.querySelector('.inv-page'));
  const t = (key, vars) => page.evaluate(([k, v]) => t(k, v), [key, vars]);

  // Both overdue invoices are due for a first reminder; the paid one is not.
  assert.equal(await page.locator('#inv-row-inv-3 .inv-rem-btn').count(), 1);
  assert.equal(await page.locator('#inv-row-inv-1 .inv-rem-btn').count(), 0);
  for (const id of ['inv-3', 'inv-2', 'inv-1']) await page.click(`#inv-row-${id} .inv-tick`);
  // The paid invoice does not count for the batch.
  await page.getByRole('button', { name: await t('rem.bulk_btn', { n: 2 }) }).click();
  assert.equal(await page.textContent('#toast'), await t('rem.created_many', { n: '2' }));
  assert.equal(await page.textContent('#inv-row-inv-3 .inv-rem-badge'), await t('rem.badge', { n: 1, level: 1 }));
  assert.equal(await page.locator('#inv-row-inv-1 .inv-rem-badge').count(), 0);
  assert.equal(await page.getAttribute('#inv-row-inv-3 .inv-tick', 'aria-checked'), 'true', 'the selection stays');

  // The detail: the history, and the next two levels made from its block.
  await page.click('#inv-row-inv-3 .inv-client-name');
  await page.waitForSelector('[data-testid="rem-panel"]');
  for (const level of [2, 3]) {
    const label = await t('rem.level' + level);
    await page.getByRole('button', { name: await t('rem.gen_next', { level: label }) }).click();
    await page.waitForSelector('#confirm-ok');
    await page.getByRole('button', { name: await t('rem.later') }).click();
  }
  const rows = await page.$$eval('[data-testid="rem-row"]', (els) => els.map((e) => e.textContent));
  assert.equal(rows.length, 3);
  assert.match(rows[0], /^1° sollecito/);
  assert.match(rows[2], /^3° sollecito \(Diffida\).*\+ CHF 50\.00/);
  assert.match(await page.textContent('[data-testid="rem-panel"]'), new RegExp(await t('rem.max_reached')));

  // Each level opens its screen and prints its own letter.
  for (const [i, level] of [[0, 1], [1, 2], [2, 3]]) {
    await page.locator('[data-testid="rem-row"]').nth(i).click();
    await page.waitForSelector('[data-testid="rem-detail"]');
    assert.match(await page.textContent('.rem-heading'), new RegExp(level === 3 ? '3° sollecito' : level + '° sollecito'));
    assert.equal(await page.locator('#qr-rem-screen svg, #qr-rem-screen canvas, #qr-rem-screen img').count() > 0, true, 'the QR is drawn');
    if (level === 3) await page.screenshot({ path: join(SCREENS, 'reminder-detail-l3.png'), fullPage: true });
    await page.click('[data-testid="rem-print"]');
    await page.waitForFunction((n) => window.__printed.length === n, level);
    await page.getByRole('button', { name: await t('common.back') }).first().click();
    await page.waitForSelector('[data-testid="rem-panel"]');
  }
  const printed = await page.evaluate(() => window.__printed);
  assert.match(printed[0], /1° sollecito/);
  assert.doesNotMatch(printed[0], /Avviso legale/);
  assert.match(printed[2], /3° sollecito \(Diffida\)/);
  assert.match(printed[2], /Avviso legale/);
  assert.deepEqual(problems, []);
});
