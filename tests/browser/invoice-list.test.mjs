// The invoice list in a real browser: the figures, the filters, the search
// typed key by key, ticking rows and the selection bar, a hostile client
// name shown as text, and a screenshot of the finished screen for a look.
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

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

function line(description, qty, price, vatRate = 8.1) {
  return { description, qty, price, vatRate };
}

// A small business's year so far, in a franc profile; dates relative to today
// so that the derived statuses hold whenever the test runs.
function vault(today) {
  const day = (offset) => {
    const d = new Date(today + 'T12:00:00');
    d.setDate(d.getDate() + offset);
    return d.toISOString().slice(0, 10);
  };
  const clients = [
    { id: 'c-zh', name: 'Müller Haustechnik AG', street: 'Badenerstrasse', number: '120', zip: '8004', city: 'Zürich', country: 'CH' },
    { id: 'c-lu', name: 'Osteria del Ponte', street: 'Via Cantonale', number: '8', zip: '6900', city: 'Lugano', country: 'CH' },
    { id: 'c-be', name: 'Atelier Graf GmbH', street: 'Kramgasse', number: '41', zip: '3011', city: 'Bern', country: 'CH' },
    { id: 'c-evil', name: HOSTILE, street: 'Via Nassa', number: '1', zip: '6900', city: 'Lugano', country: 'CH' },
    { id: 'c-de', name: 'Kaiser Verlag GmbH', street: 'Marienplatz', number: '2', zip: '80331', city: 'München', country: 'DE' },
  ];
  const snap = (id) => ({ ...clients.find((c) => c.id === id) });
  const doc = (n, fields) => ({
    id: 'inv-' + n, kind: 'invoice', number: 'F-2026-' + String(n).padStart(4, '0'), status: 'open',
    vatRate: 8.1, vatIncluded: false, createdAt: day(0) + 'T09:00:00+01:00', ...fields,
    clientSnapshot: snap(fields.clientId),
  });
  const invoices = [
    doc(141, { clientId: 'c-zh', date: day(-3), dueDate: day(27), items: [line('Revisione impianto di riscaldamento', 1, 1850), line('Materiale', 3, 42.5)] }),
    doc(140, { clientId: 'c-lu', date: day(-9), dueDate: day(21), items: [line('Consulenza menu stagionale', 6, 120)] }),
    doc(139, { clientId: 'c-be', date: day(-40), dueDate: day(-10), items: [line('Progetto grafico catalogo', 1, 2400)] }),
    doc(138, { clientId: 'c-evil', date: day(-45), dueDate: day(-15), items: [line('Sopralluogo', 2, 95)] }),
    doc(137, { clientId: 'c-de', date: day(-50), dueDate: day(-20), currency: 'EUR', items: [line('Lektorat', 10, 85, 0)] }),
    doc(136, { clientId: 'c-zh', date: day(-60), dueDate: day(-30), status: 'paid', paidAt: day(-35) + 'T10:00:00+01:00', paidVia: 'manual', items: [line('Manutenzione annuale', 1, 680)] }),
    doc(135, { clientId: 'c-lu', date: day(-75), dueDate: day(-45), status: 'paid', paidAt: day(-50) + 'T10:00:00+01:00', paidVia: 'manual', items: [line('Formazione personale', 4, 150)] }),
    {
      id: 'cn-1', kind: 'credit_note', number: 'NC-2026-0001', status: 'paid', date: day(-30), dueDate: '',
      clientId: 'c-lu', clientSnapshot: snap('c-lu'), relatedInvoiceId: 'inv-135', relatedInvoiceNumber: 'F-2026-0135',
      vatRate: 8.1, items: [line('Storno formazione', 1, 150)],
    },
    {
      id: 'tpl-1', kind: 'invoice', isTemplate: true, number: '', status: 'open', date: day(0), clientId: 'c-lu',
      vatRate: 8.1, items: [line('Abbonamento mensile', 1, 90)],
    },
  ];
  return {
    config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', email: 'info@studio-rossi.ch', welcomeDismissed: true, lastBackupTs: Date.now() },
    clients,
    invoices,
  };
}

async function start({ viewport, lang = 'it' } = {}) {
  const opened = await openPage(browser, viewport ? { viewport } : {});
  const { page } = opened;
  const today = new Date().toLocaleDateString('sv-SE');
  await page.addInitScript(([v, l]) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(v));
    localStorage.setItem('tarnel-v2:lang', l);
    localStorage.setItem('tarnel-v2:lastBackup', String(Date.now()));
  }, [vault(today), lang]);
  page.on('dialog', (d) => { opened.problems.push('dialog: ' + d.message()); d.dismiss(); });
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => !document.querySelector('#app .tn-splash') && document.querySelector('.inv-page'));
  await page.evaluate(() => document.fonts.ready);
  return opened;
}

const rowIds = (page) => page.$$eval('.inv-row[id]', (rows) => rows.map((r) => r.id.replace('inv-row-', '')));

test('the list with its figures, filters, search and selection, drawn safely and looking finished', async () => {
  const { page, problems, context } = await start();
  const t = (key, vars) => page.evaluate(([k, v]) => t(k, v), [key, vars]);

  // Newest first; the template only under its own filter.
  assert.deepEqual(await rowIds(page), ['inv-141', 'inv-140', 'cn-1', 'inv-139', 'inv-138', 'inv-137', 'inv-136', 'inv-135']);
  assert.equal(await page.textContent('.inv-heading .tabular'), '8');
  const figures = await page.$$eval('.inv-stat-value', (els) => els.map((e) => e.textContent));
  // 7 invoices; the euro one is out of the sums. Open 2137.68 + 778.32 (+ the overdue ones),
  // overdue 2594.40 + 205.39, paid 735.08 + 648.60.
  assert.deepEqual(figures, ['7', 'CHF 7’099.47', 'CHF 5’715.79', 'CHF 2’799.79']);
  assert.equal(await page.textContent('.inv-fx-note'), await page.evaluate(() => pluralCount(1, 'invoice.fx_excluded')));
  assert.equal(await page.textContent('#inv-row-inv-137 .inv-amount'), 'EUR 850.00');
  assert.equal(await page.textContent('#inv-row-cn-1 .inv-amount'), '−CHF 162.15');
  assert.equal(await page.$eval('#inv-row-cn-1 .inv-number', (e) => getComputedStyle(e).color), 'rgb(213, 43, 30)');

  // The hostile name is text, in the row and everywhere else on the screen.
  assert.equal(await page.textContent('#inv-row-inv-138 .inv-client-name'), HOSTILE);
  assert.equal(await page.locator('#app img[src="x"]').count(), 0);

  // Filters, the active one inverted.
  await page.getByRole('button', { name: await t('invoice.filter_overdue'), exact: true }).click();
  assert.deepEqual(await rowIds(page), ['inv-139', 'inv-138', 'inv-137']);
  // The button stays and eases into its inverted colours.
  await page.waitForFunction(() => document.querySelector('.inv-filter-active').getAnimations().length === 0);
  assert.equal(await page.$eval('.inv-filter-active', (e) => getComputedStyle(e).backgroundColor), 'rgb(14, 14, 12)');
  await page.getByRole('button', { name: (await t('invoice.filter_templates')) + ' (1)' }).click();
  assert.deepEqual(await rowIds(page), ['tpl-1']);
  await page.getByRole('button', { name: await t('invoice.filter_all'), exact: true }).click();

  // The search typed key by key keeps the focus; accents and the number's digits.
  await page.click('#inv-search');
  await page.keyboard.type('zurich', { delay: 20 });
  assert.equal(await page.inputValue('#inv-search'), 'zurich');
  assert.deepEqual(await rowIds(page), ['inv-141', 'inv-136']);
  assert.equal(await page.textContent('.inv-search-count'), '2 / 8');
  await page.getByRole('button', { name: await t('common.clear') }).click();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'inv-search');
  await page.keyboard.type('20260139');
  assert.deepEqual(await rowIds(page), ['inv-139']);
  await page.fill('#inv-search', 'riscaldamento');
  assert.deepEqual(await rowIds(page), ['inv-141']);
  await page.getByRole('button', { name: await t('common.clear') }).click();

  // Ticking rows: the row and the bar change, nothing opens.
  await page.evaluate(() => { window.__opened = []; window.openInvoice = (id) => window.__opened.push(id); });
  await page.click('#inv-row-inv-139 .inv-tick');
  await page.click('#inv-row-inv-138 .inv-tick');
  await page.click('#inv-row-inv-141 .inv-tick');
  assert.deepEqual(await page.evaluate(() => state.selectedIds), ['inv-139', 'inv-138', 'inv-141']);
  assert.equal(await page.getAttribute('#inv-row-inv-138 .inv-tick', 'aria-checked'), 'true');
  assert.equal(await page.textContent('.inv-bar-count strong'), '3');
  assert.equal(await page.textContent('.inv-bar-paid'), await t('batch.paid_btn', { n: 3 }));
  assert.equal(await page.$eval('.inv-bar-paid', (e) => getComputedStyle(e).backgroundColor), 'rgb(31, 122, 58)');
  assert.deepEqual(await page.evaluate(() => window.__opened), []);

  // A click elsewhere on a row opens it, with the record id as it is.
  await page.click('#inv-row-inv-138 .inv-date');
  assert.deepEqual(await page.evaluate(() => window.__opened), ['inv-138']);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.mouse.move(5, 5);
  await page.screenshot({ path: join(SCREENS, 'invoice-list.png'), fullPage: true });

  // Mark paid asks once; cancelling leaves everything as it was.
  await page.click('.inv-bar-paid');
  assert.equal(await page.textContent('#modal-root .modal-message'), await page.evaluate(() => pluralCount(3, 'batch.paid_confirm')));
  await page.waitForTimeout(300); // the dialog's fade-in
  await page.screenshot({ path: join(SCREENS, 'invoice-list-confirm.png') });
  await page.click('#confirm-cancel');
  assert.equal(await page.evaluate(() => state.invoices.filter((i) => i.status === 'paid').length), 3);

  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

// What the table shows of each row: for every heading, whether the cell
// under it is drawn inside the heading's column, with the overdue and
// reminder marks of the status cell, and whether each number and date
// stands on one line, whole.
function tableLayout(page) {
  return page.evaluate(() => {
    const heads = Array.from(document.querySelectorAll('.inv-row-head > .inv-cell'));
    const box = (el) => el.getBoundingClientRect();
    const oneLine = (el) => {
      const lh = parseFloat(getComputedStyle(el).lineHeight) || parseFloat(getComputedStyle(el).fontSize) * 1.3;
      return el.getBoundingClientRect().height <= lh * 1.5 && el.scrollWidth <= el.clientWidth + 1;
    };
    const rows = Array.from(document.querySelectorAll('.inv-row[id]')).map((row) => {
      const cells = Array.from(row.children);
      const hidden = [];
      heads.forEach((head, i) => {
        if (head.textContent.trim() === '') return;
        const cell = cells[i];
        const hb = box(head);
        const cb = cell ? box(cell) : null;
        const shown = cell && cb.width > 0 && cb.height > 0 && getComputedStyle(cell).visibility === 'visible';
        if (!shown || cb.right <= hb.left || cb.left >= hb.right) hidden.push(head.textContent.trim());
      });
      const marks = Array.from(row.querySelectorAll('.pill, .inv-rem-badge, .inv-rem-btn, .inv-overdue-days'));
      return {
        id: row.id,
        hidden,
        hiddenMarks: marks.filter((m) => box(m).width === 0).length,
        marks: marks.length,
        broken: ['.inv-number', '.inv-date'].filter((sel) => !oneLine(row.querySelector(sel))),
      };
    });
    return { heads: heads.length, cells: document.querySelector('.inv-row[id]').children.length, rows };
  });
}

test('at the smallest window and a large one every column of a row shows under its heading, numbers on one line', async () => {
  for (const [viewport, lang] of [[{ width: 880, height: 600 }, 'it'], [{ width: 880, height: 600 }, 'de'], [{ width: 1600, height: 1000 }, 'fr']]) {
    const { page, problems, context } = await start({ viewport, lang });
    const layout = await tableLayout(page);
    assert.equal(layout.heads, layout.cells, 'a heading for every cell');
    assert.ok(layout.rows.some((r) => r.marks > 1), 'the fixture has overdue marks');
    for (const row of layout.rows) {
      assert.deepEqual([row.id, row.hidden, row.hiddenMarks, row.broken], [row.id, [], 0, []], `${lang} ${viewport.width}`);
    }
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.screenshot({ path: join(SCREENS, `invoice-list-${viewport.width}-${lang}.png`), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('an empty vault shows the empty-list card', async () => {
  const { page, problems, context } = await openPage(browser);
  await page.addInitScript(([cfg]) => {
    localStorage.setItem('tarnel-v2', JSON.stringify({ config: { ...cfg, welcomeDismissed: true } }));
    localStorage.setItem('tarnel-v2:lang', 'it');
  }, [SAMPLE_CONFIG]);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => document.querySelector('.inv-page'));
  await page.evaluate(() => document.fonts.ready);
  assert.equal(await page.locator('.empty-state').count(), 1);
  assert.equal(await page.locator('.inv-row').count(), 0);
  await page.screenshot({ path: join(SCREENS, 'invoice-list-empty.png') });
  assert.deepEqual(problems, []);
  await context.close();
});
