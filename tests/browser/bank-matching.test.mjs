// Bank statement reconciliation in a real browser: a statement of our own
// chosen through the invoice list's button opens the modal with its
// matches (QR and creditor references, a batch, a payer with markup in the
// name); ticking, recording the debits in the journal, applying; the
// invoice list and the journal show the payments; the undo from the client
// list opens them again. Leaves a screenshot of the modal for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const STATEMENT = join(dirname(fileURLToPath(import.meta.url)), '../fixtures/camt/reconcile.xml');

const invoice = (n, price, vatRate, extra = {}) => ({
  id: `i${n}`, kind: 'invoice', number: `F-2026-000${n}`, _issuedNumber: `F-2026-000${n}`, clientId: 'c1',
  date: '2026-02-20', dueDate: '2026-03-22', status: 'open', items: [{ description: 'Consulenza', qty: 1, price, vatRate }], ...extra,
});

const VAULT = {
  config: {
    ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', invoicePrefix: 'F', nextNumber: 4, paymentDays: 30, vatRate: 8.1, currency: 'CHF',
    accounting: { enabled: true, accounts: null },
  },
  clients: [{ id: 'c1', name: 'Bianchi Costruzioni SA', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH' }],
  invoices: [invoice(1, 480, 8.1), invoice(2, 250, 8.1), invoice(3, 1000, 0)],
  accounts: [
    ['1020', 'Banca'], ['1100', 'Crediti da forniture e prestazioni'], ['2200', 'IVA dovuta'], ['3400', 'Ricavi da prestazioni'],
    ['6000', 'Affitti'], ['6940', 'Spese bancarie'],
  ].map(([number, name]) => ({ id: 'acct-' + number, number, name })),
  journal: [],
  openings: { date: '2026-01-01', balances: { 1020: 2000, 2800: -2000 } },
};

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

async function openSeeded({ viewport, lang = 'it' } = {}) {
  const opened = await openPage(browser, viewport ? { viewport } : {});
  const { page } = opened;
  const ran = [];
  page.on('dialog', (d) => { ran.push('dialog: ' + d.message()); d.dismiss(); });
  page.on('request', (r) => { if (/\/x$/.test(new URL(r.url()).pathname)) ran.push('request: ' + r.url()); });
  await page.addInitScript(({ vault, lang }) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarnel-v2', JSON.stringify(vault));
      localStorage.setItem('tarnel-v2:lang', lang);
      sessionStorage.setItem('seeded', '1');
    }
  }, { vault: VAULT, lang });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded
    && window.Tarnel && window.Tarnel.Camt && window.Tarnel.Accounting);
  return { ...opened, ran };
}

const tr = (page, key, vars) => page.evaluate(([k, v]) => t(k, v), [key, vars]);

// The statement chosen from the invoice list; resolves with the open modal.
async function openStatement(page) {
  await page.evaluate(() => goto('invoices'));
  const chooser = page.waitForEvent('filechooser');
  await page.click(`.inv-head-actions button[onclick="openCamtPicker()"]`);
  await (await chooser).setFiles(STATEMENT);
  const modal = page.locator('[data-modal="camt"]');
  await modal.waitFor();
  return modal;
}

test('a statement chosen from the invoice list is reconciled: ticking, debits, balance, apply', async () => {
  const { page, problems, ran } = await openSeeded();
  const modal = await openStatement(page);

  // Four credits: QR reference, creditor reference, the batch's two.
  const rows = modal.locator('tr.camt-row');
  assert.equal(await rows.count(), 4);
  const checked = await modal.locator('tr.camt-row input[type="checkbox"]').evaluateAll((els) => els.map((e) => [e.checked, e.disabled]));
  assert.deepEqual(checked, [[true, false], [true, false], [true, false], [false, true]]);
  assert.match(await rows.nth(0).textContent(), /F-2026-0001 · CHF 518\.88/);
  assert.match(await rows.nth(1).textContent(), /F-2026-0002/);
  assert.match(await rows.nth(2).textContent(), /F-2026-0003/);
  assert.match(await rows.nth(3).textContent(), /<img src=x onerror=alert\(1\)>/);
  assert.match(await rows.nth(3).textContent(), /<b>acconto<\/b>/);
  assert.equal(await modal.locator('img, b').count(), 0);
  assert.match(await modal.locator('.camt-boxes').textContent(), /CH93 0076 2011 6238 5295 7/);
  assert.match(await modal.locator('.camt-box').nth(1).textContent(), /01 mar 2026 → 31 mar 2026/);
  assert.match(await modal.locator('.camt-boxes').textContent(), new RegExp(await page.evaluate(() => pluralCount(4, 'bank.summary_found') + ' · ' + pluralCount(3, 'bank.summary_matched'))));

  // Ticking: the button counts the ticked rows.
  const confirmBtn = modal.locator('#camt-confirm');
  await modal.locator('#camt-sel-1').click();
  assert.match(await page.locator('#camt-confirm').textContent(), /\(2\)/);
  await page.locator('#camt-sel-1').click();
  assert.match(await confirmBtn.textContent(), /\(3\)/);

  // The two debits: one recorded against a typed account.
  const dbits = page.locator('[data-dbit]');
  assert.equal(await dbits.count(), 2);
  await page.fill('#camt-dbit-acc-0', '6940');
  await page.locator('[data-dbit="0"] button').click();
  await page.locator('[data-dbit="0"] .camt-done').waitFor();
  await page.fill('#camt-dbit-acc-1', 'affitti');
  await page.locator('[data-dbit="1"] button').click();
  await page.locator('[data-dbit="1"] .camt-done').waitFor();

  // Before the apply the books lack the three payments and the 300.00.
  const balance = page.locator('.camt-balance');
  assert.match(await balance.textContent(), /CHF 3’924\.13/);
  assert.match(await balance.textContent(), /CHF 1’835\.00/);
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(SCREENS, 'bank-reconcile-modal.png'), fullPage: true });

  await page.locator('#camt-confirm').click();
  await page.waitForFunction(() => !state._camtModal && state._lastImportBackup);
  const after = await page.evaluate(() => ({
    invoices: state.invoices.map((i) => [i.number, i.status, i.paidAmount, i.paidAt, i.paidVia]),
    undo: { format: state._lastImportBackup.format, fileName: state._lastImportBackup.fileName,
      applied: state._lastImportBackup.applied.map((a) => [a.id, a.prevStatus, a.prevPaidAt]) },
    stored: localStorage.getItem('tarnel-v2:lastImportUndo') !== null,
    journal: state.journal.map((e) => [e.date, e.description, e.lines.map((l) => [l.account, l.debit, l.credit]), e.source]),
  }));
  assert.deepEqual(after.invoices, [
    ['F-2026-0001', 'paid', 518.88, '2026-03-05', 'bank_import'],
    ['F-2026-0002', 'paid', 270.25, '2026-03-12', 'bank_import'],
    ['F-2026-0003', 'paid', 1000, '2026-03-20', 'bank_import'],
  ]);
  assert.deepEqual(after.undo, { format: 'camt', fileName: 'camt.053',
    applied: [['i1', 'open', null], ['i2', 'open', null], ['i3', 'open', null]] });
  assert.ok(after.stored, 'the undo record is kept on disk (here: local storage)');
  assert.deepEqual(after.journal, [
    ['2026-03-31', 'Commissioni bancarie marzo', [['6940', 45, 0], ['1020', 0, 45]], 'camt'],
    ['2026-03-25', 'Affitto deposito marzo', [['6000', 120, 0], ['1020', 0, 120]], 'camt'],
  ]);

  // The invoice list shows the three paid, nothing open.
  assert.equal(await page.locator('#app .pill-paid').count(), 3);
  assert.equal(await page.locator('#app .pill-open, #app .pill-due').count(), 0);

  // The journal: the payments derived from the invoices and the two debits;
  // the same statement again shows the debits as recorded and the books
  // now agree with it but for the unmatched 300.00.
  await page.evaluate(() => { goto('accounting'); setAccTab('giornale'); });
  const journal = await page.locator('.acc-journal').textContent();
  assert.match(journal, /Commissioni bancarie marzo/);
  assert.match(journal, /Affitto deposito marzo/);
  assert.match(journal, new RegExp(`${await tr(page, 'acc.drv_payment')} F-2026-0003`));
  const again = page.waitForEvent('filechooser');
  await page.locator('.acc-head-tools button', { hasText: await tr(page, 'bank.import_btn') }).click();
  await (await again).setFiles(STATEMENT);
  await page.locator('[data-modal="camt"]').waitFor();
  assert.equal(await page.locator('[data-dbit] .camt-muted').count(), 2);
  assert.equal(await page.locator('tr.camt-row input:checked').count(), 0, 'the paid invoices are no longer offered');
  // The three credits applied are set aside with the invoices they paid,
  // and none can be ticked.
  const applied = await tr(page, 'bank.confidence_applied');
  for (const [i, number] of ['F-2026-0001', 'F-2026-0002', 'F-2026-0003'].entries()) {
    const text = await page.locator('tr.camt-row').nth(i).textContent();
    assert.ok(text.includes(number) && text.includes(applied), text);
  }
  assert.equal(await page.locator('tr.camt-row input:disabled').count(), 4);
  assert.match(await page.locator('.camt-balance').textContent(), /CHF 300\.00/);
  await page.locator('[data-modal="camt"] .svcimp-close').click();
  assert.equal(await page.locator('[data-modal="camt"]').count(), 0);

  // Undo, as a user does it: the button of the client list, then the
  // question; the invoices are open again and the list says so.
  await page.evaluate(() => goto('clients'));
  await page.locator('button[onclick="askUndoLastImport()"]').click();
  await page.locator('#undo-confirm').click();
  await page.waitForFunction(() => !state._lastImportBackup && state.view === 'invoices');
  const undone = await page.evaluate(() => state.invoices.map((i) => [i.number, i.status, i.paidAmount ?? null, i.paidAt ?? null]));
  assert.deepEqual(undone, [['F-2026-0001', 'open', null, null], ['F-2026-0002', 'open', null, null], ['F-2026-0003', 'open', null, null]]);
  assert.equal(await page.locator('#app .pill-paid').count(), 0);

  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
});

test('the modal at the smallest window and a large one: references in whole groups, numbers and amounts whole', async () => {
  for (const [viewport, lang] of [[{ width: 880, height: 600 }, 'it'], [{ width: 1600, height: 1000 }, 'de'], [{ width: 880, height: 600 }, 'fr']]) {
    const { page, problems, context } = await openSeeded({ viewport, lang });
    const modal = await openStatement(page);
    const groups = await modal.locator('.camt-ref .num-whole').allTextContents();
    assert.deepEqual(groups.slice(0, 10), ['00', '00000', '00000', '00000', '02026', '00013', 'RF82', 'F202', '6000', '2']);
    const broken = await modal.locator('.camt-ref .num-whole, .camt-inv .num-whole, td.num, td.camt-date').evaluateAll((els) => els.filter((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size > 1;
    }).map((el) => el.textContent));
    assert.deepEqual(broken, [], `${lang} ${viewport.width}`);
    assert.deepEqual(await modal.locator('td.num').evaluateAll((els) => els.filter((e) => /\d{4}\./.test(e.textContent)).map((e) => e.textContent)), [], 'amounts grouped');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.screenshot({ path: join(SCREENS, `bank-reconcile-modal-${viewport.width}-${lang}.png`) });
    assert.deepEqual(problems, []);
    await context.close();
  }
});
