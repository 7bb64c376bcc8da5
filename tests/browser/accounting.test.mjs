// The accounting workspace in a real browser: a new vault's first look and
// the mode choice; on a year of invoices, payments, manual entries and
// openings, the chart with its filter, the journal with its search and
// paging, the entry and expense forms that keep the focus while typing,
// the statements against the engine's figures and the year-end lock; an
// account whose name is markup shown as text. Leaves screenshots of each
// tab for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import Accounting from '../../src/books/engine/accounting.js';
import { launchBrowser, openPage, pauseClockSoon, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const EVIL = '<img src=x onerror=alert(1)>';

const line = (description, qty, price, vatRate) => ({ description, qty, price, vatRate });
const L = (account, debit, credit) => ({ account, debit, credit });

const CHART = [
  ...Accounting.defaultChart('it').map((r) => ({ number: r.number, name: r.name, id: 'acct-' + r.number })),
  { number: '6575', name: EVIL, id: 'acct-6575' },
];

// A year of books: two invoices (one paid), a credit note, manual entries,
// the openings on 1 January 2025 and an older entry that they contain.
const YEAR_VAULT = {
  config: { ...SAMPLE_CONFIG, currency: 'CHF', accountingMode: 'pmi', accounting: { enabled: true, accounts: null } },
  clients: [{ id: 'c1', name: 'Bianchi SA', country: 'CH' }],
  invoices: [
    { id: 'i1', kind: 'invoice', number: 'F-2025-0001', clientId: 'c1', date: '2025-02-10', dueDate: '2025-03-12',
      items: [line('Consulenza', 10, 100, 8.1)], status: 'paid', paidAt: '2025-03-01T10:00:00+01:00' },
    { id: 'i2', kind: 'invoice', number: 'F-2025-0002', clientId: 'c1', date: '2025-04-02', dueDate: '2025-05-02',
      items: [line('Progetto', 1, 2500, 8.1)], status: 'open' },
    { id: 'n1', kind: 'credit_note', number: 'NC-2025-0001', clientId: 'c1', relatedInvoiceId: 'i1', date: '2025-03-05',
      items: [line('Sconto', 1, 100, 8.1)], status: 'paid' },
  ],
  accounts: CHART,
  journal: [
    { id: 'je-old', n: 1, date: '2024-11-30', description: 'Prima delle aperture', source: 'manual', lines: [L('6000', 999, 0), L('1020', 0, 999)] },
    { id: 'je-rent', n: 2, date: '2025-01-31', doc: 'R-1', description: 'Affitto gennaio', source: 'manual', lines: [L('6000', 1500, 0), L('1020', 0, 1500)] },
    { id: 'je-evil', n: 3, date: '2025-02-15', description: EVIL, source: 'manual', lines: [L('6575', 40, 0), L('1000', 0, 40)] },
    { id: 'je-cash', n: 1020, date: '2025-06-01', description: 'Versamento', source: 'manual', lines: [L('1000', 200, 0), L('2800', 0, 200)] },
  ],
  openings: { date: '2025-01-01', balances: { 1000: 500, 1020: 10000, 2800: -10500 } },
  journalMeta: { seq: 1020, reg: {} },
};

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(SCREENS, { recursive: true }); });
after(async () => { await browser?.close(); });

async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
}

async function shot(page, name) {
  await settle(page);
  await page.screenshot({ path: join(SCREENS, name), fullPage: true });
}

// The page on a vault, the clock paused so that only runFor moves the
// delayed redraws; alerts and image requests from data are recorded.
async function start(vault, viewport) {
  const opened = await openPage(browser, viewport ? { viewport } : {});
  const { page } = opened;
  const ran = [];
  page.on('dialog', (d) => { ran.push('dialog: ' + d.message()); d.dismiss(); });
  page.on('request', (r) => { if (/\/x$/.test(new URL(r.url()).pathname)) ran.push('request: ' + r.url()); });
  await page.clock.install({ time: new Date('2025-09-15T10:00:00') });
  await page.addInitScript((v) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarnel-v2', JSON.stringify(v));
      localStorage.setItem('tarnel-v2:lang', 'it');
      sessionStorage.setItem('seeded', '1');
    }
  }, vault);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && window.Tarnel && window.Tarnel.Accounting
    && !document.querySelector('#app .tn-splash'));
  await pauseClockSoon(page);
  await page.click('.app-nav button[onclick="goto(\'accounting\')"]');
  await page.locator('.acc-page').waitFor();
  return { ...opened, ran };
}

const activeTab = (page) => page.$eval('.acc-tab-active', (el) => el.dataset.accTab);
const tabKeys = (page) => page.$$eval('.acc-tab', (els) => els.map((e) => e.dataset.accTab));
const tr = (page, key, vars) => page.evaluate(([k, v]) => t(k, v), [key, vars]);

test('a new vault opens on the VAT tab, offers the two modes, and each mode lands on its tab', async () => {
  const { page, problems } = await start({ config: { ...SAMPLE_CONFIG } });
  const navOrder = await page.$$eval('.app-nav .nav-link', (els) => els.map((e) => e.getAttribute('onclick')));
  assert.ok(navOrder.indexOf("goto('accounting')") > navOrder.indexOf("goto('clients')"));
  assert.equal(await activeTab(page), 'iva');
  assert.deepEqual(await tabKeys(page), ['iva', 'piano', 'giornale', 'bilancio', 'ce', 'schede', 'migrazione']);
  assert.equal(await page.locator('.acc-modebar').count(), 0);
  assert.equal(await page.textContent('.acc-heading'), await tr(page, 'nav.accounting'));
  await shot(page, 'accounting-new-vault.png');

  await page.click('[data-acc-tab="piano"]');
  assert.equal(await page.locator('.acc-mode-card').count(), 2);
  assert.equal(await page.locator('.acc-content table').count(), 0, 'only the mode cards');
  await page.click('[data-acc-tab="giornale"]');
  assert.equal(await page.locator('.acc-needs-chart').count(), 1);
  await page.click('.acc-needs-chart button');
  assert.equal(await activeTab(page), 'piano');
  await shot(page, 'accounting-mode-cards.png');

  // The MCA2 mode lands on the consuntivo tab, with the patriziato's tabs.
  await page.click('.acc-mode-card button[onclick="accLoadMca2Chart()"]');
  assert.equal(await activeTab(page), 'consuntivo');
  assert.deepEqual(await tabKeys(page), ['giornale', 'piano', 'consuntivo', 'preventivo', 'schede', 'migrazione']);
  assert.equal(await page.locator('.acc-modebar').count(), 1);
  // Back to the SME chart: asked first, then on the chart tab.
  await page.click('.acc-modebar button[onclick="accLoadDefaultChart()"]');
  await page.click('#confirm-btn');
  assert.equal(await activeTab(page), 'piano');
  assert.equal(await page.evaluate(() => state.config.accountingMode), 'pmi');
  assert.equal(await page.evaluate(() => state.accounts.some((a) => a.mca2 === true)), false, 'no account flagged MCA2 by its number');
  assert.deepEqual(problems, []);
});

test('the chart: an account named as markup is text, the filter redraws after a pause, and the openings card follows the keys', async () => {
  const { page, problems, ran } = await start(YEAR_VAULT);
  await page.click('[data-acc-tab="piano"]');
  const evil = page.locator('tr[data-account="6575"] .acc-name-input');
  assert.equal(await evil.inputValue(), EVIL);
  assert.equal(await page.locator('#app img:not(.tarnel-word-logo)').count(), 0);
  assert.equal(await page.locator('.acc-class-row').first().textContent(), '1 · ' + await tr(page, 'acc.clsp_1'));
  assert.equal(await page.locator('tr[data-account="1000"] .acc-in-use').count(), 1);
  assert.equal(await page.locator('tr[data-account="1500"] .acc-actions button').count(), 1);
  await shot(page, 'accounting-chart.png');

  // Typing 1 keeps class 1 and any name holding a 1; nothing redraws before the pause.
  await page.click('#acc-piano-filter');
  await page.keyboard.type('1');
  const rowsBefore = await page.locator('tr[data-account]').count();
  assert.equal(rowsBefore, CHART.length);
  await page.clock.runFor(260);
  await page.waitForFunction(() => document.querySelectorAll('tr[data-account]').length < 60);
  const kept = await page.$$eval('tr[data-account]', (els) => els.map((e) => e.dataset.account));
  const want = CHART.filter((a) => a.number.startsWith('1') || a.name.toLowerCase().includes('1')).map((a) => a.number).sort();
  assert.deepEqual(kept, want);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'acc-piano-filter');
  await page.keyboard.press('Backspace');
  await page.clock.runFor(260);
  await page.waitForFunction((n) => document.querySelectorAll('tr[data-account]').length === n, CHART.length);

  // An opening typed on 1020: the chips follow, the card is not redrawn.
  const input = page.locator('tr[data-account="1020"] .acc-amount-input');
  assert.equal(await input.inputValue(), "10'000.00");
  assert.equal(await page.locator('#acc-op-save').isDisabled(), true);
  await input.fill('');
  await input.type("11'000");
  assert.equal(await page.evaluate(() => document.activeElement.closest('tr').dataset.account), '1020');
  assert.match(await page.textContent('#acc-op-chips'), /1’000\.00/);
  assert.equal(await page.locator('#acc-op-save').isDisabled(), false);
  assert.equal(await page.locator('#acc-op-dirty').isHidden(), false);
  await page.click('#acc-op-chips button');
  assert.equal(await page.evaluate(() => state._opDraft.balances['2800']), '-11500');
  await shot(page, 'accounting-openings.png');
  await page.click('#acc-op-cancel');
  assert.equal(await page.evaluate(() => state._opDraft), null);

  // The day follows the month: 31, then February of a leap year.
  await page.selectOption('#acc-op-day', '31');
  await page.selectOption('#acc-op-year', '2024');
  await page.selectOption('#acc-op-month', '2');
  assert.equal(await page.evaluate(() => state._opDraft.date), '2024-02-29');
  assert.equal(await page.inputValue('#acc-op-day'), '29');
  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
});

test('the journal: newest first, search over numbers and accounts, paging that keeps the numbers', async () => {
  const { page, problems, ran } = await start(YEAR_VAULT);
  await page.click('[data-acc-tab="giornale"]');
  const regs = () => page.$$eval('[data-reg-n]', (els) => els.map((e) => e.textContent));
  const first = await regs();
  assert.equal(first[0], '1020', 'the newest entry first');
  assert.equal(await page.textContent('tr[data-entry="je-evil"] td:nth-child(4)'), EVIL + ' ');
  assert.equal(await page.locator('#app img:not(.tarnel-word-logo)').count(), 0);
  // Derived entries were numbered once and kept.
  const saved = await page.evaluate(() => JSON.parse(JSON.stringify(state.journalMeta.reg)));
  assert.ok(Object.keys(saved).length >= 3);
  await shot(page, 'accounting-journal.png');

  await page.fill('#acc-giornale-search', '1020');
  await page.clock.runFor(260);
  await page.waitForFunction(() => !document.querySelector('tr[data-entry="je-cash"]') || document.querySelectorAll('tr[data-entry]').length < 8);
  const found = await page.$$eval('tr[data-entry]', (els) => els.map((e) => e.dataset.entry));
  assert.ok(found.includes('je-cash'), 'the entry numbered 1020');
  assert.ok(found.includes('je-rent'), 'an entry with a line on 1020');
  assert.ok(!found.includes('je-evil'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'acc-giornale-search');
  assert.deepEqual(await page.evaluate(() => JSON.parse(JSON.stringify(state.journalMeta.reg))), saved, 'search issues no numbers');

  // 250 entries: the newest 200 and a button naming the 50 hidden.
  await page.evaluate(() => {
    state._accGiornaleQuery = '';
    state.journal = [];
    state.journalMeta = { seq: 0, reg: {} };
    state.invoices = [];
    for (let i = 0; i < 250; i++) {
      const day = String(1 + (i % 28)).padStart(2, '0');
      const month = String(1 + Math.floor(i / 28)).padStart(2, '0');
      state.journal.push({ id: 'je-' + i, date: `2025-${month}-${day}`, description: 'Riga ' + i, source: 'manual',
        lines: [{ account: '6000', debit: 10, credit: 0 }, { account: '1020', debit: 0, credit: 10 }] });
    }
    render();
  });
  assert.equal(await page.locator('tr[data-entry]').count(), 200);
  assert.equal(await page.textContent('.acc-more'), await tr(page, 'acc.show_more', { n: 50 }));
  const topBefore = await page.textContent('tr[data-entry]:first-child [data-reg-n]');
  assert.equal(topBefore, '250');
  await page.click('.acc-more');
  assert.equal(await page.locator('tr[data-entry]').count(), 250);
  assert.equal(await page.locator('.acc-more').count(), 0);
  assert.equal(await page.textContent('tr[data-entry]:last-child [data-reg-n]'), '1');
  assert.deepEqual(ran, []);
  assert.deepEqual(problems, []);
});

// The cells of a column that do not stand whole on one line.
function brokenCells(page, selector) {
  return page.$$eval(selector, (cells) => cells.filter((td) => {
    const range = document.createRange();
    range.selectNodeContents(td);
    const lines = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)));
    return lines.size > 1;
  }).map((td) => td.textContent));
}

test('document numbers stay on one line in the journal and the account cards, at the smallest window and a large one', async () => {
  for (const viewport of [{ width: 880, height: 600 }, { width: 1600, height: 1000 }]) {
    const { page, problems, context } = await start(YEAR_VAULT, viewport);
    await page.click('[data-acc-tab="giornale"]');
    const docs = await page.$$eval('.acc-journal tbody td:nth-child(3)', (els) => els.map((e) => e.textContent).filter(Boolean));
    assert.ok(docs.includes('F-2025-0002') && docs.includes('NC-2025-0001'), 'invoice numbers in the journal');
    assert.deepEqual(await brokenCells(page, '.acc-journal tbody td:nth-child(2), .acc-journal tbody td:nth-child(3)'), [], `journal at ${viewport.width}`);
    // Inside a description too ("Fattura F-2025-0002").
    assert.ok(await page.locator('.acc-journal .num-whole').count() >= 3);
    assert.deepEqual(await brokenCells(page, '.acc-journal .num-whole'), [], `descriptions at ${viewport.width}`);
    // Every column fits: the last button of a row is inside the table's card.
    const clipped = await page.$$eval('.acc-journal tbody tr', (rows) => rows.filter((tr) => {
      const card = tr.closest('.acc-table-card').getBoundingClientRect();
      return Array.from(tr.children).some((td) => td.getBoundingClientRect().right > card.right + 1);
    }).length);
    assert.equal(clipped, 0, `no column cut off at ${viewport.width}`);
    await shot(page, `accounting-journal-${viewport.width}.png`);
    await page.click('[data-acc-tab="schede"]');
    await page.selectOption('#mca-scheda-acc', '1100');
    await page.locator('[data-mca-card-row]').first().waitFor();
    assert.ok((await page.textContent('.mca-scheda')).includes('F-2025-0002'));
    assert.deepEqual(await brokenCells(page, '[data-mca-card-row] td:nth-child(1), [data-mca-card-row] td:nth-child(2)'), [], `card at ${viewport.width}`);
    await shot(page, `accounting-card-${viewport.width}.png`);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('the entry form keeps the focus, makes each line one-sided and saves into the journal', async () => {
  const { page, problems } = await start(YEAR_VAULT);
  await page.click('[data-acc-tab="giornale"]');
  await page.click('button[onclick="accNewEntry()"]');
  await page.locator('#acc-entry-form').waitFor();
  await page.fill('#acc-entry-description', 'Cancelleria');
  await page.fill('#acc-line-0-account', '6500');
  await page.fill('#acc-line-0-credit', '50');
  await page.click('#acc-line-0-debit');
  await page.keyboard.type('100');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'acc-line-0-debit', 'the focus stays');
  assert.equal(await page.inputValue('#acc-line-0-credit'), '');
  assert.equal(await page.evaluate(() => state._accEntry.lines[0].credit), '');
  assert.match(await page.textContent('#acc-entry-totals'), new RegExp(await tr(page, 'acc.openings_diff')));
  await page.fill('#acc-line-1-account', '1020');
  await page.fill('#acc-line-1-credit', '100');
  assert.match(await page.textContent('#acc-entry-totals'), /✓/);
  await shot(page, 'accounting-entry-form.png');
  // A date off the calendar is refused by the page's own check.
  await page.evaluate(() => { state._accEntry.date = '2025-02-30'; });
  await page.click('button[onclick="accSaveEntry()"]');
  assert.match(await page.textContent('#acc-entry-error'), new RegExp(await tr(page, 'acc.err_date_invalid')));
  await page.fill('#acc-entry-date', '2025-09-10');
  await page.click('button[onclick="accSaveEntry()"]');
  await page.locator('#acc-entry-form').waitFor({ state: 'detached' });
  const saved = await page.evaluate(() => state.journal.find((e) => e.description === 'Cancelleria'));
  assert.deepEqual(saved.lines, [{ account: '6500', debit: 100, credit: 0 }, { account: '1020', debit: 0, credit: 100 }]);
  const numbers = await page.evaluate(() => [...state.journal.map((e) => e.n), ...Object.values(state.journalMeta.reg)]);
  assert.equal(saved.n, Math.max(...numbers), 'the next number');
  assert.equal(new Set(numbers).size, numbers.length, 'no number twice');

  // The expense form: no VAT choice without a VAT number, with one in SME mode.
  await page.click('button[onclick="accNewSpesa()"]');
  assert.equal(await page.locator('#acc-spesa-vat').count(), 0);
  assert.equal(await page.inputValue('#acc-spesa-paidby'), '1000');
  await page.click('#acc-spesa-cancel, button[onclick="_accSpesaCancel()"]');
  await page.evaluate(() => { state.config.vatNumber = 'CHE-116.281.710 IVA'; });
  await page.click('button[onclick="accNewSpesa()"]');
  assert.equal(await page.locator('#acc-spesa-vat option').count(), 4);
  await page.fill('#acc-spesa-desc', 'Toner');
  await page.click('#acc-spesa-total');
  await page.keyboard.type('108.10');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'acc-spesa-total');
  await shot(page, 'accounting-expense-form.png');
  assert.deepEqual(problems, []);
});

test('the statements show the engine\'s figures and the lock offers close or unlock by year', async () => {
  const { page, problems } = await start({ ...YEAR_VAULT, config: { ...YEAR_VAULT.config, accLockedUntil: '2025-12-31' } });
  await page.click('[data-acc-tab="bilancio"]');
  const engine = await page.evaluate(() => {
    const bs = window.Tarnel.Accounting.buildBilancio(state, _accCalc(), 2025);
    return { attivo: fmtMoney(bs.current.attivo.total), passivo: fmtMoney(bs.current.passivo.total), balanced: bs.current.balanced,
      liquidita: fmtMoney(bs.current.attivo.groups[0].items.find((i) => i.key === 'liquidita').amount) };
  });
  assert.equal(engine.balanced, true);
  assert.equal(await page.textContent('[data-bs-total="attivo"] td:nth-child(2)'), engine.attivo);
  assert.equal(await page.textContent('[data-bs-total="passivo"] td:nth-child(2)'), engine.passivo);
  assert.equal(await page.textContent('[data-bs-item="liquidita"] td:nth-child(2)'), engine.liquidita);
  assert.equal(await page.locator('.acc-bad').count(), 0);
  assert.equal(await page.locator('[data-acc-lock="unlock"]').count(), 1, '2025 is closed');
  await shot(page, 'accounting-balance-sheet.png');

  const years = await page.$$eval('.acc-year-select option', (els) => els.map((e) => e.value));
  assert.deepEqual(years, ['2025', '2024']);
  await page.selectOption('.acc-year-select', '2024');
  assert.equal(await page.locator('[data-acc-lock="unlock"]').count(), 1, 'the 2024 sheet offers to unlock');
  await page.evaluate(() => { state.accBsYear = 2026; render(); });
  assert.equal(await page.textContent('[data-acc-lock="close"]'), await tr(page, 'acc.period_lock_btn', { year: 2026 }));
  await page.click('[data-acc-lock="close"]');
  assert.equal(await page.evaluate(() => state.config.accLockedUntil), '2026-12-31');

  await page.click('[data-acc-tab="ce"]');
  const ce = await page.evaluate(() => fmtMoney(window.Tarnel.Accounting.buildContoEconomico(state, _accCalc(), 2025).current.result));
  assert.equal(await page.textContent('[data-ce-result] td:nth-child(2)'), ce);
  assert.match(await page.textContent('[data-ce-line="altri_costi"] td:nth-child(2)'), /^\u2212/);
  await shot(page, 'accounting-income-statement.png');
  assert.deepEqual(problems, []);
});
