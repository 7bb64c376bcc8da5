// The PDF that a print-preview window makes, in Chromium: every text line
// of the document header (the sender block and the number and dates beside
// it) is drawn in the PDF where the layout puts it and whole. The PDF's
// first page, rendered with pdftoppm, is compared line by line with a
// screenshot of the same rendered document at the same scale: each line's
// ink must begin and end on the same rows. A line that some box clips
// must lie wholly inside or wholly outside that box, and a one-line text
// cut with an ellipsis must fit its box, since the capture cuts wherever
// the layout clips. Under the pictures lies the text: each line's first
// word is in the PDF's text where the layout puts it, and a line a box
// hides is not. The pages are kept as pictures for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
// Both pictures at 2 pixels per CSS pixel: the PDF at 192 dpi, the
// screenshot at a device scale of 2 (the capture's own scale).
const SCALE = 2;
const DPI = 96 * SCALE;
const PX_PER_MM = DPI / 25.4;
// The body starts below the PDF's 12 mm top margin.
const TOP_MARGIN_MM = 12;
// Rows of difference allowed between the two pictures (2 CSS pixels, about
// 0.5 mm: html2canvas draws text one pixel below the layout's baseline).
const TOLERANCE = 4;

let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(join(tmpdir(), 'tarnel-pdf-'));
  mkdirSync(SCREENS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A 200 x 80 px logo, as a profile stores it.
const LOGO = 'data:image/svg+xml;base64,' + Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="80"><rect width="200" height="80" fill="#1d3557"/></svg>',
).toString('base64');

const BASE = {
  name: 'Studio Bernasconi Sagl', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH',
  email: 'info@bernasconi.ch', phone: '+41 91 922 11 33', website: 'https://www.bernasconi.ch',
  vatNumber: 'CHE-123.456.788 MWST', slogan: 'Consulenza contabile',
  iban: 'CH9300762011623852957', qrIban: 'CH4431999123000889012', currency: 'CHF', vatRate: 8.1,
  docNameFont: 'serif-italic', brandColor: '#1d3557', welcomeDismissed: true,
};
// Every optional sender line filled, with the longest texts.
const LONGEST = {
  logo: LOGO, docLogoSize: 40,
  name: 'Fondazione Cantonale Ticinese per la Conservazione e la Valorizzazione del Patrimonio Alpino, Boschivo e Culturale delle Valli',
  slogan: 'Consulenza contabile, fiscale e amministrativa per enti pubblici e patriziati del Cantone Ticino',
  street: 'Strada Regina della Valle Maggia', number: '123a', zip: '6675', city: 'Cevio-Bignasco',
  email: 'amministrazione.generale@fondazione-patrimonio-alpino.ch', phone: '+41 91 922 11 33',
  website: 'https://www.fondazione-patrimonio-alpino.ch', vatNumber: 'CHE-123.456.788 MWST',
};

const CASES = [
  ['window on the right (the default)', { postalLayout: 'c65-right' }],
  ['no window, longest sender', { postalLayout: 'none', ...LONGEST }],
  ['window on the left, longest sender', { postalLayout: 'c65-left', ...LONGEST }],
];

const CLIENT = { id: 'cl_1', name: 'Patriziato di Gordevio', street: 'Strada Cantonale', number: '4', zip: '6664', city: 'Gordevio', country: 'CH' };
const INVOICE = {
  id: 'inv1', number: 'F-2026-0001', kind: 'invoice', status: 'open', date: '2026-03-02', dueDate: '2026-04-01',
  clientId: CLIENT.id, clientSnapshot: CLIENT,
  items: [{ description: 'Consulenza contabile', qty: 2, price: 120, vatRate: 8.1 }],
};

// A binary PGM picture: { width, height, at(x, y) } with 0 black .. 255 white.
function readPgm(file) {
  const buf = readFileSync(file);
  const head = buf.toString('latin1', 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  assert.ok(head, `${file} is a binary PGM`);
  const width = Number(head[1]);
  const height = Number(head[2]);
  const offset = head[0].length;
  return { width, height, at: (x, y) => (x < 0 || y < 0 || x >= width || y >= height ? 255 : buf[offset + y * width + x]) };
}

// The first and last rows with ink inside the box (pixels of the picture).
function inkRows(pic, x0, y0, x1, y1) {
  let first = null;
  let last = null;
  for (let y = Math.floor(y0); y <= Math.ceil(y1); y++) {
    for (let x = Math.floor(x0); x <= Math.ceil(x1); x++) {
      if (pic.at(x, y) < 160) {
        if (first === null) first = y;
        last = y;
        break;
      }
    }
  }
  return first === null ? null : { first, last };
}

// Makes the PDF of the invoice in a print-preview window and returns it
// with the header's lines as laid out (CSS pixels from the top-left corner
// of the document) and a screenshot of the document.
// The words of page 1 from pdftotext, with their boxes in mm.
function pdfWords(file) {
  const xml = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', file, '-']).toString();
  const mm = (pt) => Number(pt) * 25.4 / 72;
  const unescape = (x) => x.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
  return [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .map((m) => ({ left: mm(m[1]), top: mm(m[2]), right: mm(m[3]), bottom: mm(m[4]), text: unescape(m[5]) }));
}

async function exportPdf(cfg, name) {
  const { page, context, problems } = await openPage(browser, { viewport: { width: 900, height: 1000 }, deviceScaleFactor: SCALE });
  try {
    await page.addInitScript(({ vault }) => {
      localStorage.setItem('tarnel-v2', JSON.stringify(vault));
      localStorage.setItem('tarnel-v2:lang', 'it');
      // The host's save dialog and file write, keeping the bytes.
      window.__SHELL__ = {
        dialog: { save: async () => '/tmp/out.pdf' },
        fs: {
          writeFile: async (path, bytes) => {
            let bin = '';
            for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            window.__savedPdf = btoa(bin);
          },
        },
      };
    }, { vault: { config: { ...BASE, ...cfg }, clients: [CLIENT], invoices: [INVOICE] } });
    await page.goto(`${TEST_ORIGIN}/index.html#print-preview/invoice/inv1`);
    await page.waitForSelector('.pp-toolbar', { timeout: 60000 });
    assert.equal(await page.locator('.pp-notice').count(), 0, `${name}: the PDF was built`);
    await page.click('[data-pp="save"]');
    await page.waitForFunction(() => window.__savedPdf);
    const pdf = Buffer.from(await page.evaluate(() => window.__savedPdf), 'base64');

    // The rendered document, shown alone where the capture saw it.
    const layout = await page.evaluate(() => {
      document.querySelector('.pp-toolbar').remove();
      document.querySelector('.pp-sheets').remove();
      const host = document.getElementById('_pp_render_host');
      host.style.display = 'block';
      host.style.margin = '0';
      window.scrollTo(0, 0);
      const origin = host.getBoundingClientRect();
      const header = host.querySelector('.doc-header, .doc-header-compact');
      const rel = (r) => ({ left: r.left - origin.left, top: r.top - origin.top, right: r.right - origin.left, bottom: r.bottom - origin.top });
      const clips = (el) => {
        const out = [];
        for (let up = el.parentElement; up && up !== host; up = up.parentElement) {
          const cs = getComputedStyle(up);
          if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') out.push({ cls: up.className, ...rel(up.getBoundingClientRect()) });
        }
        return out;
      };
      const lines = [];
      const walker = document.createTreeWalker(header, NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) {
          if (r.width > 0 && r.height > 0) lines.push({ text: node.textContent.trim(), ...rel(r), clips: clips(node.parentElement) });
        }
      }
      const ellipsis = Array.from(header.querySelectorAll('*'))
        .filter((el) => getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 0.5)
        .map((el) => el.textContent);
      return { lines, ellipsis, width: origin.width, height: rel(header.getBoundingClientRect()).bottom + 20, left: origin.left, top: origin.top };
    });
    const shot = await page.screenshot({ clip: { x: layout.left, y: layout.top, width: layout.width, height: layout.height } });
    assert.deepEqual(problems, [], name);
    return { pdf, shot, ...layout };
  } finally {
    await context.close();
  }
}

test('every text line of the sender block and the header lies whole in the PDF, where the screen shows it', async () => {
  for (const [name, cfg] of CASES) {
    const stem = join(work, name.replace(/\W+/g, '-'));
    const out = await exportPdf(cfg, name);
    writeFileSync(stem + '.pdf', out.pdf);
    writeFileSync(stem + '-screen.png', out.shot);
    execFileSync('pdftoppm', ['-r', String(DPI), '-f', '1', '-l', '1', '-singlefile', '-gray', stem + '.pdf', stem]);
    execFileSync('convert', [stem + '-screen.png', '-colorspace', 'gray', '-depth', '8', stem + '-screen.pgm']);
    const paper = readPgm(stem + '.pgm');
    const screen = readPgm(stem + '-screen.pgm');
    // Whole rows, so that both pictures are read over the same rows.
    const dy = Math.round(TOP_MARGIN_MM * PX_PER_MM);

    assert.deepEqual(out.ellipsis, [], `${name}: a text cut with an ellipsis fits its box`);
    // The text boxes of lines set tight overlap; each line is read between
    // the middles of its overlaps with the lines above and below.
    const windows = out.lines.map((a) => {
      let { top, bottom } = a;
      for (const b of out.lines) {
        if (b === a || b.left >= a.right || b.right <= a.left || b.top >= a.bottom || b.bottom <= a.top) continue;
        if (b.top < a.top - 1) top = Math.max(top, (a.top + b.bottom) / 2);
        else if (b.top > a.top + 1) bottom = Math.min(bottom, (b.top + a.bottom) / 2);
      }
      return { top, bottom };
    });
    let compared = 0;
    const seen = new Set();
    const layer = [];
    for (const [i, line] of out.lines.entries()) {
      const where = `${name}: "${line.text}" at ${(line.top / 3.7795).toFixed(1)} mm`;
      const box = [Math.floor(line.left * SCALE), Math.ceil(windows[i].top * SCALE), Math.ceil(line.right * SCALE), Math.floor(windows[i].bottom * SCALE)];
      const onScreen = inkRows(screen, ...box);
      // A clipping box shows a line whole or not at all: the line's ink
      // never reaches an edge of the box that its text crosses (the text
      // box of a font is taller than its ink, and may cross harmlessly).
      let shown = true;
      for (const c of line.clips) {
        const outside = line.bottom <= c.top + 0.5 || line.top >= c.bottom - 0.5 || line.right <= c.left + 0.5 || line.left >= c.right - 0.5;
        if (outside) {
          shown = false;
          continue;
        }
        assert.ok(line.left >= c.left - 0.5 && line.right <= c.right + 0.5, `${where}: cut by a side of ${c.cls}`);
        if (onScreen && line.top < c.top - 0.5) assert.ok(onScreen.first > c.top * SCALE + 1, `${where}: cut by the top of ${c.cls}`);
        if (onScreen && line.bottom > c.bottom + 0.5) assert.ok(onScreen.last < c.bottom * SCALE - 2, `${where}: cut by the bottom of ${c.cls}`);
      }
      // The first box of each text is where its first word starts.
      if (!seen.has(line.text)) layer.push({ line, shown: shown && !!onScreen });
      seen.add(line.text);
      if (!shown || !onScreen) continue;
      const inPdf = inkRows(paper, box[0], box[1] + dy, box[2], box[3] + dy);
      assert.ok(inPdf, `${where}: no ink in the PDF`);
      const first = inPdf.first - dy - onScreen.first;
      const last = inPdf.last - dy - onScreen.last;
      assert.ok(Math.abs(first) <= TOLERANCE && Math.abs(last) <= TOLERANCE,
        `${where}: its ink spans rows ${onScreen.first}..${onScreen.last} on screen, ${inPdf.first - dy}..${inPdf.last - dy} in the PDF`);
      compared += 1;
    }
    assert.ok(compared >= 8, `${name}: ${compared} lines compared`);

    const words = pdfWords(stem + '.pdf');
    const toMm = (px) => px / 3.7795;
    for (const { line, shown } of layer) {
      const first = line.text.split(/\s+/)[0];
      const at = words.find((w) => w.text === first && Math.abs(w.left - toMm(line.left)) < 1.5
        && Math.abs((w.top + w.bottom) / 2 - TOP_MARGIN_MM - toMm((line.top + line.bottom) / 2)) < 2);
      if (shown) assert.ok(at, `${name}: "${first}" of "${line.text}" in the PDF's text at ${toMm(line.left).toFixed(1)} mm`);
      else assert.equal(at, undefined, `${name}: the hidden "${line.text}" is not in the PDF's text`);
    }
    execFileSync('pdftoppm', ['-r', '110', '-f', '1', '-l', '1', '-singlefile', '-png', stem + '.pdf',
      join(SCREENS, 'pdf-header-' + name.replace(/\W+/g, '-'))]);
  }
});
