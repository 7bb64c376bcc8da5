// Payment reminders in a real browser: the batch from the invoice list for
// the selected overdue invoices, then the reminder history of the detail
// screen, each level opened and printed, and a screenshot of the letter;
// the letter of a part-paid invoice printed to PDF, its QR-bill read back
// with zbar and its payment part's text with poppler.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { decodeQR, pdfPages } from '../helpers/pdf.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const PT_PER_MM = 72 / 25.4;
let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  mkdirSync(SCREENS, { recursive: true });
  work = mkdtempSync(join(tmpdir(), 'tarnel-rem-'));
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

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
      doc(4, { date: day(-5), dueDate: day(3) }),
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

  // Both overdue invoices are due for a first reminder; the paid one and
  // the one not yet due are not.
  assert.equal(await page.locator('#inv-row-inv-3 .inv-rem-btn').count(), 1);
  assert.equal(await page.locator('#inv-row-inv-1 .inv-rem-btn').count(), 0);
  assert.equal(await page.locator('#inv-row-inv-4 .inv-rem-btn').count(), 0);
  for (const id of ['inv-4', 'inv-3', 'inv-2', 'inv-1']) await page.click(`#inv-row-${id} .inv-tick`);
  // Neither the paid invoice nor the one not yet due counts for the batch.
  await page.getByRole('button', { name: await t('rem.bulk_btn', { n: 2 }) }).click();
  assert.equal(await page.textContent('#toast'), await t('rem.created_many', { n: '2' }));
  assert.equal(await page.textContent('#inv-row-inv-3 .inv-rem-badge'), await t('rem.badge', { n: 1, level: 1 }));
  assert.equal(await page.locator('#inv-row-inv-1 .inv-rem-badge').count(), 0);
  assert.equal(await page.locator('#inv-row-inv-4 .inv-rem-badge').count(), 0);
  assert.equal(await page.getAttribute('#inv-row-inv-3 .inv-tick', 'aria-checked'), 'true', 'the selection stays');

  // The invoice not yet due: its action is there, disabled, and says from
  // which day (the day after its due date) a reminder is possible.
  await page.click('#inv-row-inv-4 .inv-client-name');
  await page.waitForSelector('[data-testid="rem-panel"]');
  const [y, m, d] = vault(today).invoices[0].dueDate.split('-').map(Number);
  const from = new Date(y, m - 1, d + 1);
  const wait = await t('rem.possible_from', { date: [from.getDate(), from.getMonth() + 1].map((n) => String(n).padStart(2, '0')).join('.') + '.' + from.getFullYear() });
  const gen = page.getByRole('button', { name: await t('rem.gen_next', { level: await t('rem.level1') }) });
  assert.equal(await gen.isDisabled(), true);
  assert.equal(await gen.getAttribute('title'), wait);
  assert.equal(await page.evaluate(() => document.getElementById(document.querySelector('.rem-gen-next').getAttribute('aria-describedby')).textContent), wait);
  assert.equal(await page.locator('[data-testid="rem-wait"]').isVisible(), true);
  await page.screenshot({ path: join(SCREENS, 'reminder-not-yet-due.png'), fullPage: true });
  await page.getByRole('button', { name: await t('common.back') }).first().click();
  await page.waitForSelector('#inv-row-inv-3');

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

// The words of a PDF page with their boxes in mm, in reading order.
function words(pdf, page) {
  const xml = execFileSync('pdftotext', ['-bbox', '-f', String(page), '-l', String(page), pdf, '-'], { encoding: 'utf8' });
  return [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .map((m) => ({ x0: m[1] / PT_PER_MM, y0: m[2] / PT_PER_MM, text: m[5].replace(/&amp;/g, '&') }));
}

// A level-2 reminder of an invoice of CHF 1'556.64 of which 500.00 came in:
// the PDF's QR code asks for the 1'056.64 still open plus the fee, and the
// payment part prints the amount and the message the code carries.
test('the letter of a part-paid invoice prints a QR-bill for the amount still due, its text as its code', async () => {
  const { page, context, problems } = await openPage(browser);
  try {
    await page.goto(`${TEST_ORIGIN}/index.html`);
    await page.waitForFunction(() => typeof renderPrintReminder === 'function' && typeof qrcode === 'function');
    const made = await page.evaluate((cfg) => {
      const client = { id: 'c1', name: 'Osteria del Ponte', street: 'Via Cantonale', number: '8', zip: '6900', city: 'Lugano', country: 'CH' };
      state.lang = 'it';
      state.config = cfg;
      state.clients = [client];
      const inv = {
        id: 'inv-part', kind: 'invoice', number: 'F-2026-0007', _issuedNumber: 'F-2026-0007', status: 'open', clientId: 'c1',
        clientSnapshot: { ...client }, date: '2026-01-05', dueDate: '2026-02-04', vatRate: 8.1, paidAmount: 500,
        items: [{ description: 'Progetto', qty: 1, price: 1440, vatRate: 8.1 }], reminders: [],
      };
      state.invoices = [inv];
      _emitReminder(inv);
      const rem = _emitReminder(inv);
      const payload = buildQRBillPayload(_reminderQRInvoice(inv, rem), cfg, client);
      document.body.innerHTML = `<div id="doc-host">${renderPrintReminder(inv, client, rem, reminderAmountDue(inv, rem), payload, '#1d3557')}</div>`;
      renderQRWithSwissCross(payload, document.getElementById('qr-rem-print'), 174);
      // The payment part at the foot of the 285 mm page, as page fitting does.
      const mm = 96 / 25.4;
      const body = document.querySelector('.doc-body').getBoundingClientRect().height / mm;
      const keep = document.querySelector('.qr-slip-keep').getBoundingClientRect().height / mm;
      document.querySelector('.qr-slip-spacer').style.height = `${Math.max(0, 285 - body - keep - 0.5)}mm`;
      return { payload, level: rem.level, received: rem.received, total: rem.total, heading: tQR('qr.additional_info') };
    }, { ...SAMPLE_CONFIG, currency: 'CHF', vatRate: 8.1, qrIban: 'CH4431999123000889012', reminderFee2: 30, postalLayout: 'none' });
    assert.deepEqual([made.level, made.received, made.total], [2, 500, 1086.64]);
    await page.evaluate(() => document.fonts.ready);
    const pdf = join(SCREENS, 'reminder-part-paid.pdf');
    writeFileSync(pdf, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    const pages = pdfPages(pdf);
    assert.equal(pages, 1);

    const decoded = decodeQR(pdf, pages, join(work, 'rem-qr'));
    assert.equal(decoded, made.payload, 'the symbol carries the payload');
    const lines = decoded.split('\n');
    assert.equal(lines[18], '1086.64', 'the amount still open plus the fee');
    assert.equal(lines[29], 'Fattura F-2026-0007');

    // The payment section (right of the 62 mm receipt, below the 192 mm
    // line) prints the amount and, under its heading, the code's message.
    const slip = words(pdf, pages).filter((w) => w.y0 > 192 && w.x0 > 62).map((w) => w.text);
    const at = slip.join(' ').indexOf(made.heading + ' ' + lines[29]);
    assert.ok(at >= 0, `"${made.heading} ${lines[29]}" in: ${slip.join(' ')}`);
    assert.ok(slip.includes('1086.64'), 'the amount field');
    assert.equal(slip.join(' ').includes('Sollecito di pagamento F-2026-0007'), false);
    // The letter above it: the received row and the total due.
    const text = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ').replace(/\u2019/g, "'");
    assert.match(text, /Già ricevuto −CHF 500\.00/);
    assert.match(text, /Totale dovuto CHF 1'086\.64/);
    execFileSync('pdftoppm', ['-r', '110', '-singlefile', '-png', pdf, join(SCREENS, 'reminder-part-paid')]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
