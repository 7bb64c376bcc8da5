// The printed invoice as Chromium lays it out and prints it to PDF: one A4
// page, the QR-bill payment part at the foot of the page whose symbol a
// real decoder reads back as exactly the payload, and the recipient's
// address inside the chosen envelope window. The pages are also saved as
// pictures for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const PT_PER_MM = 72 / 25.4;
let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(join(tmpdir(), 'tarnel-doc-'));
  mkdirSync(SCREENS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const CFG = {
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  email: 'info@studiorossi.test', phone: '+41 91 000 00 00', website: 'www.studiorossi.test',
  vatNumber: 'CHE-123.456.789 IVA', slogan: 'Architettura e consulenza',
  iban: 'CH9300762011623852957', qrIban: 'CH4431999123000889012', currency: 'CHF', vatRate: 8.1,
  brandColor: '#7a2e1f', docNameFont: 'serif-italic', notesPosition: 'bottom',
};
const CLIENT = {
  name: 'Müller & Söhne AG', contactPerson: 'Anna Müller', street: 'Bahnhofstrasse', number: '12',
  zip: '8001', city: 'Zürich', country: 'CH',
};
const INVOICE = {
  id: 'inv1', kind: 'invoice', number: 'F-2026-0042', _issuedNumber: 'F-2026-0042', date: '2026-03-05',
  dueDate: '2026-04-04', status: 'open', vatRate: 8.1, clientSnapshot: CLIENT,
  items: [
    { description: 'Progetto preliminare — rilievo e analisi del sito', qty: 12, price: 145, vatRate: 8.1, code: 'ARC-01' },
    { description: 'Consulenza energetica', qty: 3.5, price: 160, vatRate: 8.1, discountPct: 10, code: 'CON-02' },
  ],
  notes: 'Grazie per la fiducia.',
};

// Renders the document alone on the page with its QR symbol drawn and the
// payment part brought to the foot of the 285 mm page (as page fitting
// does), and returns the payload and the resolved layout.
async function renderDocument(page, lang, postalLayout) {
  return page.evaluate(({ cfg, client, inv }) => {
    document.body.innerHTML = `<div id="doc-host">${renderPrintInvoice(inv, client, calcInvoice(inv, state.config), cfg)}</div>`;
    const payload = buildQRBillPayload(inv, cfg, client);
    renderQRWithSwissCross(payload, document.getElementById('qr-print'), 174);
    const mm = 96 / 25.4;
    const body = document.querySelector('.doc-body').getBoundingClientRect().height / mm;
    const keep = document.querySelector('.qr-slip-keep').getBoundingClientRect().height / mm;
    document.querySelector('.qr-slip-spacer').style.height = `${Math.max(0, 285 - body - keep - 0.5)}mm`;
    return { payload, layout: postalLayoutFor(cfg), keep };
  }, { cfg: { ...CFG, postalLayout }, client: CLIENT, inv: { ...INVOICE, printLang: lang } });
}

// The symbol's bytes as zbarimg reads them from a picture, decoded as
// UTF-8; null when it finds no symbol.
function decodeFile(file) {
  try {
    const out = execFileSync('zbarimg', ['--nodbus', '--raw', '-q', '-Sbinary', file], { stdio: ['ignore', 'pipe', 'ignore'] });
    return new TextDecoder('utf-8', { fatal: true }).decode(out).replace(/\n$/, '');
  } catch (e) {
    if (e.status === 4) return null;
    throw e;
  }
}

// zbar loses its grid on a perfectly sharp raster of the white cross on
// the red flag over the central alignment pattern, which no camera ever
// sees: the page is read as rendered when zbar can, else softened as a
// camera's focus does (Gaussian blur of about 0.4 to 0.6 of a module).
function decode(file) {
  const sharp = decodeFile(file);
  if (sharp !== null) return sharp;
  for (const sigma of [3, 3.5, 4, 2.5, 5]) {
    const soft = file.replace(/\.png$/, `-soft${sigma}.png`);
    execFileSync('convert', [file, '-blur', `0x${sigma}`, soft]);
    const text = decodeFile(soft);
    if (text !== null) return text;
  }
  return null;
}

// The words of a PDF page with their boxes in mm.
function words(pdf) {
  const xml = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf, '-'], { encoding: 'utf8' });
  return [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .map((m) => ({
      x0: m[1] / PT_PER_MM, y0: m[2] / PT_PER_MM, x1: m[3] / PT_PER_MM, y1: m[4] / PT_PER_MM,
      text: m[5].replace(/&amp;/g, '&'),
    }));
}

const CASES = [
  ['de', 'none', 'invoice-de'],
  ['de', 'c65-right', 'invoice-de-window'],
  ['it', 'none', 'invoice-it'],
  ['it', 'c65-left', 'invoice-it-window'],
];

test('a one-page invoice prints on A4 with a readable QR-bill at its foot and the address in the window', async () => {
  const { page, context, problems } = await openPage(browser);
  try {
    await page.goto(`${TEST_ORIGIN}/index.html`);
    await page.waitForFunction(() => typeof renderPrintInvoice === 'function' && typeof qrcode === 'function');
    for (const [lang, layoutId, name] of CASES) {
      const { payload, layout, keep } = await renderDocument(page, lang, layoutId);
      await page.evaluate(() => document.fonts.ready);
      const pdf = join(SCREENS, `${name}.pdf`);
      writeFileSync(pdf, await page.pdf({ preferCSSPageSize: true, printBackground: true }));

      const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
      assert.match(info, /^Pages:\s+1$/m, name);
      assert.match(info, /^Page size:\s+[\d.]+ x [\d.]+ pts \(A4\)/m, name);
      assert.ok(keep > 105 && keep < 115, `${name}: keep block ${keep} mm`);

      execFileSync('pdftoppm', ['-r', '300', '-singlefile', '-png', pdf, join(work, name)]);
      assert.equal(decode(join(work, `${name}.png`)), payload, `${name}: the symbol carries the payload`);

      const all = words(pdf);
      // The payment part sits at the foot: its IBAN in the receipt lies
      // below the 192 mm line where the 105 mm part begins.
      const receiptIban = all.find((wd) => wd.text === 'CH44' && wd.x1 < 62);
      assert.ok(receiptIban && receiptIban.y0 > 192 && receiptIban.y1 < 215, `${name}: receipt at ${receiptIban && receiptIban.y0} mm`);

      if (layout.id !== 'none') {
        // Every word of the address, and nothing else, lies inside the
        // 70 x 30 mm block around the window.
        const near = all.filter((wd) => wd.x1 > layout.pageX - 5 && wd.x0 < layout.pageX + layout.width + 5
          && wd.y1 > layout.pageY - 2 && wd.y0 < layout.pageY + layout.height + 2);
        assert.deepEqual(near.map((wd) => wd.text),
          ['Müller', '&', 'Söhne', 'AG', 'Anna', 'Müller', 'Bahnhofstrasse', '12', '8001', 'Zürich'], name);
        for (const wd of near) {
          assert.ok(wd.x0 >= layout.pageX && wd.x1 <= layout.pageX + layout.width
            && wd.y0 >= layout.pageY && wd.y1 <= layout.pageY + layout.height,
          `${name}: "${wd.text}" at ${wd.x0.toFixed(1)},${wd.y0.toFixed(1)}–${wd.x1.toFixed(1)},${wd.y1.toFixed(1)} mm`);
        }
      }
      execFileSync('pdftoppm', ['-r', '110', '-singlefile', '-png', pdf, join(SCREENS, name)]);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
