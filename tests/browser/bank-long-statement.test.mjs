// A long statement in the reconciliation modal, in a real browser: its
// tables draw a window of rows that follows the scroll, every row stays
// reachable by the mouse and by the keyboard (Tab and Shift+Tab through
// every control in order), ticking a row far down counts, and what is
// typed into a debit's field stays while its row is not drawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { SAMPLE_CONFIG } from '../helpers/page.mjs';
import { statementXml } from '../../bench/bank-statement.mjs';

const CREDITS = 200;
const invoices = Array.from({ length: 900 }, (_, i) => ({
  id: 'i' + i, kind: 'invoice', number: 'F-2025-' + String(i + 1).padStart(4, '0'), _issuedNumber: 'F-2025-' + String(i + 1).padStart(4, '0'),
  clientId: 'c1', date: `2025-0${1 + (i % 9)}-10`, dueDate: `2025-0${1 + (i % 9)}-28`, status: 'open',
  items: [{ description: 'Consulenza', qty: 1, price: 100 + i, vatRate: 8.1 }],
}));
const VAULT = {
  config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', invoicePrefix: 'F', nextNumber: 1, currency: 'CHF', vatRate: 8.1,
    accounting: { enabled: true, accounts: null } },
  clients: [{ id: 'c1', name: 'Bianchi Costruzioni SA', zip: '6900', city: 'Lugano', country: 'CH' }],
  invoices,
  accounts: [['1020', 'Banca'], ['6940', 'Spese bancarie']].map(([number, name]) => ({ id: 'acct-' + number, number, name })),
  journal: [],
  openings: { date: '2025-01-01', balances: { 1020: 0 } },
};

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The rows of a table drawn now, by their index.
const drawn = (page, kind) => page.evaluate((k) => Array.from(document.querySelectorAll(`#camt-${k}-rows > tr:not(.camt-gap)`),
  (tr) => Number(tr.getAttribute(k === 'credits' ? 'data-row' : 'data-dbit'))), kind);

// Records every change to the screen behind the modal (#app outside the
// bank's layer) from now on, into window.__behind.
const WATCH_BEHIND = `window.__behind = [];
  const watch = new MutationObserver((list) => {
    for (const m of list) window.__behind.push(m.type + ' ' + (m.target.id || m.target.className || m.target.nodeName));
  });
  const app = document.getElementById('app');
  watch.observe(app, { childList: true, attributes: true });
  for (const el of app.children) {
    if (el.id !== 'layer-bank-matching') watch.observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
  }`;

async function openLong(credits = CREDITS, { watch = false } = {}) {
  const opened = await openPage(browser, { viewport: { width: 1320, height: 860 } });
  const { page } = opened;
  await page.addInitScript((vault) => {
    localStorage.setItem('tarnel-v2', JSON.stringify(vault));
    localStorage.setItem('tarnel-v2:lang', 'it');
  }, VAULT);
  await page.goto(`${TEST_ORIGIN}/index.html`);
  await page.waitForFunction(() => typeof _startLoaded !== 'undefined' && _startLoaded && window.Tarnel && window.Tarnel.Camt);
  // Credits and a debit every ninth, for the open invoices.
  await page.evaluate(async ([make, credits, watch]) => {
    goto('invoices');
    const xml = (0, eval)('(' + make + ')')(camtCandidates(state.invoices, state.config), credits);
    if (watch) {
      // The list drawn to the end first.
      while (_invlRowsPending()) await new Promise((r) => requestAnimationFrame(r));
      (0, eval)(watch);
    }
    await onCamtFilePicked({ target: { files: [new File([xml], 'estratto.xml', { type: 'text/xml' })] } });
  }, [statementXml.toString(), credits, watch ? WATCH_BEHIND : null]);
  await page.locator('[data-modal="camt"]').waitFor();
  // Measured once drawn: the table then keeps its column widths.
  await page.waitForFunction(() => state._camtModal.view.credits.cols !== null);
  return opened;
}

test('a long statement: a window of rows that follows the scroll, ticking far down', async () => {
  const { page, problems, context } = await openLong();
  const rows = await drawn(page, 'credits');
  assert.ok(rows.length > 10 && rows.length < 60, `a window of rows: ${rows.length}`);
  assert.deepEqual(rows, rows.map((_, i) => i), 'from the first row on');
  assert.equal(await page.locator('[data-modal="camt"] .camt-boxes').textContent().then((s) => s.includes(String(CREDITS))), true);

  // To the end of the credits, as by the scroll bar: the last rows are drawn.
  const body = page.locator('[data-modal="camt"] .camt-body');
  await body.evaluate((b) => {
    const table = document.getElementById('camt-credits-rows').closest('table');
    b.scrollTop = table.offsetTop + table.offsetHeight - b.clientHeight;
  });
  await page.waitForFunction(() => document.querySelector(`#camt-credits-rows tr[data-row="${state._camtModal.matches.length - 1}"]`));
  const end = await drawn(page, 'credits');
  assert.ok(end.length < 60, `still a window: ${end.length}`);
  assert.equal(end.at(-1), CREDITS - 1);
  // The last row in view, the one after the table where it was.
  const inView = await page.evaluate(() => {
    const b = document.querySelector('[data-modal="camt"] .camt-body').getBoundingClientRect();
    const r = document.querySelector(`#camt-credits-rows tr[data-row="${state._camtModal.matches.length - 1}"]`).getBoundingClientRect();
    return r.bottom > b.top && r.top < b.bottom;
  });
  assert.ok(inView, 'the last credit is in view');

  // Ticking a row there: the count follows, the row stays drawn.
  const before = await page.evaluate(() => state._camtModal.selections.filter(Boolean).length);
  const row = await page.evaluate(() => {
    const m = state._camtModal;
    const drawnRows = Array.from(document.querySelectorAll('#camt-credits-rows tr[data-row]'), (tr) => Number(tr.dataset.row));
    return drawnRows.reverse().find((i) => camtRowTickable(m.matches[i]) && m.selections[i]);
  });
  await page.locator(`#camt-sel-${row}`).click();
  assert.equal(await page.evaluate((i) => state._camtModal.selections[i], row), false);
  assert.match(await page.locator('#camt-confirm').textContent(), new RegExp(`\\(${before - 1}\\)`));
  assert.equal(await page.locator(`#camt-sel-${row}`).isChecked(), false);

  // Back to the top: the first rows again.
  await body.evaluate((b) => { b.scrollTop = 0; });
  await page.waitForFunction(() => document.querySelector('#camt-credits-rows tr[data-row="0"]'));
  assert.equal((await drawn(page, 'credits'))[0], 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a long statement by the keyboard: every control in order, forwards and back', async () => {
  const { page, problems, context } = await openLong();
  const want = await page.evaluate(() => {
    const m = state._camtModal;
    const debits = camtDebits(m.stmt);
    return [
      ...m.matches.map((r, i) => (camtRowTickable(r) ? `camt-sel-${i}` : null)).filter(Boolean),
      ...debits.flatMap((_, i) => (camtDebitRecorded(debits, i) ? [] : [`camt-dbit-acc-${i}`, `register-${i}`])),
    ];
  });
  const active = () => page.evaluate(() => {
    const el = document.activeElement;
    const dbit = el.closest('[data-dbit]');
    return el.id || (dbit && el.tagName === 'BUTTON' ? 'register-' + dbit.dataset.dbit : el.className || el.tagName);
  });
  await page.focus('[data-modal="camt"] .svcimp-close');
  const forwards = [];
  for (let i = 0; i <= want.length; i++) {
    await page.keyboard.press('Tab');
    forwards.push(await active());
  }
  assert.deepEqual(forwards.slice(0, -1), want);
  assert.equal(forwards.at(-1), 'btn btn-ghost', 'then the cancel button');
  const backwards = [];
  for (let i = 0; i <= want.length; i++) {
    await page.keyboard.press('Shift+Tab');
    backwards.push(await active());
  }
  assert.deepEqual(backwards.slice(0, -1), want.slice().reverse());
  assert.match(backwards.at(-1), /svcimp-close/);

  assert.deepEqual(problems, []);
  await context.close();
});

test('a long list of debits: what is typed into a field stays while its row is not drawn', async () => {
  // Enough debits (one every ninth entry) for their table to be drawn a window at a time.
  const { page, problems, context } = await openLong(800);
  const n = await page.evaluate(() => camtDebits(state._camtModal.stmt).length);
  assert.ok(n > 80, String(n));
  const body = page.locator('[data-modal="camt"] .camt-body');
  const toEnd = () => body.evaluate((b) => { b.scrollTop = b.scrollHeight; });
  const last = `camt-dbit-acc-${n - 1}`;
  await toEnd();
  await page.waitForFunction((id) => document.getElementById(id), last);
  await page.locator('#' + last).fill('6940');
  assert.ok((await drawn(page, 'debits')).length < 60, 'a window of debits');
  await body.evaluate((b) => { b.scrollTop = 0; });
  await page.waitForFunction((id) => !document.getElementById(id) && document.querySelector('#camt-credits-rows tr[data-row="0"]'), last);
  await toEnd();
  await page.waitForFunction((id) => document.getElementById(id), last);
  assert.equal(await page.locator('#' + last).inputValue(), '6940');
  // Recorded from there: the row says so.
  await page.locator(`[data-dbit="${n - 1}"] button`).click();
  await page.locator(`[data-dbit="${n - 1}"] .camt-done`).waitFor();
  assert.equal(await page.evaluate(() => state.journal.length), 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('opening a statement and working in its modal leave the screen behind as it is', async () => {
  const { page, problems, context } = await openLong(CREDITS, { watch: true });
  const behind = () => page.evaluate(() => window.__behind);
  const list = await page.locator('#app .inv-row').count();
  assert.ok(list > 0, 'the invoice list is behind the modal');
  // Ticking, typing into a debit's field, scrolling to the end and back.
  const row = await page.evaluate(() => state._camtModal.matches.findIndex((r) => camtRowTickable(r)));
  await page.locator(`#camt-sel-${row}`).click();
  assert.match(await page.locator('#camt-confirm').textContent(), /\(\d+\)/);
  await page.locator('#camt-dbit-acc-0').fill('6940');
  const body = page.locator('[data-modal="camt"] .camt-body');
  await body.evaluate((b) => { b.scrollTop = b.scrollHeight; });
  await page.waitForFunction(() => document.querySelector(`#camt-credits-rows tr[data-row="${state._camtModal.matches.length - 1}"]`));
  await body.evaluate((b) => { b.scrollTop = 0; });
  await page.waitForFunction(() => document.querySelector('#camt-credits-rows tr[data-row="0"]'));
  await page.locator(`#camt-sel-${row}`).click();
  assert.deepEqual(await behind(), []);
  // Closed by its button: the list is there as it was.
  await page.locator('[data-modal="camt"] .svcimp-close').click();
  assert.equal(await page.locator('[data-modal="camt"]').count(), 0);
  assert.deepEqual(await behind(), []);
  assert.equal(await page.locator('#app .inv-row').count(), list);
  assert.deepEqual(problems, []);
  await context.close();
});
