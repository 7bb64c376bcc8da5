// The QR symbols as Chromium draws them, read back by a real decoder: the
// payment symbol with the Swiss cross must carry the payload's UTF-8 bytes
// (umlauts and accents included) and stay readable under the cross; the
// seal symbol at level L must carry its text in either mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, TEST_ORIGIN } from '../helpers/browser.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
let browser;
let work;
before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(join(tmpdir(), 'tarnel-qr-'));
  mkdirSync(SCREENS, { recursive: true });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A QR-bill of a creditor in Zürich to a debtor in Lausanne, with a QR-IBAN
// and a QR reference: 31 lines.
const PAYLOAD = [
  'SPC',
  '0200',
  '1',
  'CH4431999123000889012',
  'S',
  'Müller & Söhne AG',
  'Bahnhofstrasse',
  '12',
  '8001',
  'Zürich',
  'CH',
  '',
  '',
  '',
  '',
  '',
  '',
  '',
  '1949.75',
  'CHF',
  'S',
  'Hélène Dubé',
  'Rue de Genève',
  '7',
  '1003',
  'Lausanne',
  'CH',
  'QRR',
  '210000000003139471430009017',
  'Facture no 2026-0042, révision complète',
  'EPD',
].join('\n');

// A compact seal URL (base32 with the extended hex alphabet, all
// alphanumeric) and a full-payload bundle (lower case: byte mode).
const SEAL_COMPACT = 'HTTPS://VERIFY.TARNEL.CH/V/' + base32hex(Array.from({ length: 180 }, (_, i) => (i * 37 + 11) % 256));
const SEAL_BUNDLE = 'FAT1:eyJ2IjoxLCJoIjoiOWYzYTFjNzdlMDQyIiwicyI6Ik1FVUNJUURrIn0';

function base32hex(bytes) {
  const alphabet = '0123456789ABCDEFGHIJKLMNOPQRSTUV';
  let bits = '';
  for (const b of bytes) bits += b.toString(2).padStart(8, '0');
  while (bits.length % 5) bits += '0';
  let out = '';
  for (let i = 0; i < bits.length; i += 5) out += alphabet[parseInt(bits.slice(i, i + 5), 2)];
  return out;
}

async function openIndex() {
  const opened = await openPage(browser, { deviceScaleFactor: 4 });
  await opened.page.goto(`${TEST_ORIGIN}/index.html`);
  await opened.page.waitForFunction(() => typeof renderQRWithSwissCross === 'function' && typeof qrcode === 'function');
  return opened;
}

// Draws into an element with the given id inside a white frame (the quiet
// zone the payment part gives the symbol) on top of the page, and returns
// the screenshot of the frame. `soften` blurs the symbol by that share of a
// module, as a camera's focus does.
async function shoot(page, id, call, soften = 0) {
  await page.evaluate(({ id, call, soften }) => {
    const frame = document.createElement('div');
    frame.id = 'qr-test-frame';
    frame.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;background:#fff;padding:10mm;line-height:0';
    const el = document.createElement('div');
    el.id = id;
    if (call.kind === 'simple') el.style.cssText = 'width:30mm;height:30mm';
    frame.appendChild(el);
    document.body.appendChild(frame);
    if (call.kind === 'cross') renderQRWithSwissCross(call.text, el, call.size);
    else renderQRSimple(call.text, el, undefined, call.level);
    const svg = el.querySelector('svg');
    if (soften && svg) {
      const cell = Number(svg.querySelector('rect[fill="#000000"]').getAttribute('width'));
      const px = cell * svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
      svg.style.filter = `blur(${soften * px}px)`;
    }
  }, { id, call, soften });
  const frame = page.locator('#qr-test-frame');
  const shot = await frame.screenshot({ scale: 'device' });
  await page.evaluate(() => document.getElementById('qr-test-frame').remove());
  return shot;
}

// The symbol's bytes as zbarimg reads them, decoded as UTF-8, or null when
// it finds no symbol. In binary mode zbar gives the bytes untouched instead
// of guessing a character set.
function decode(png, name) {
  const file = join(work, `${name}.png`);
  writeFileSync(file, png);
  let out;
  try {
    out = execFileSync('zbarimg', ['--nodbus', '--raw', '-q', '-Sbinary', file], { stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (e) {
    if (e.status === 4) return null; // no symbol found
    throw e;
  }
  return new TextDecoder('utf-8', { fatal: true }).decode(out).replace(/\n$/, '');
}

// zbar loses its grid on a perfectly sharp image of the white cross on the
// dark flag (which sits over the central alignment pattern); a camera
// never sees edges that sharp. The symbol is read as drawn when zbar can,
// else as a camera sees it, softened by a third of a module.
async function decodeSymbol(page, id, call, name) {
  const sharp = decode(await shoot(page, id, call), name);
  if (sharp !== null) return sharp;
  return decode(await shoot(page, id, call, 0.3), `${name}-soft`);
}

test('the payment symbol with the Swiss cross decodes to the payload, umlauts and accents as UTF-8', async () => {
  const { page, context, problems } = await openIndex();
  try {
    writeFileSync(join(SCREENS, 'qr-symbol.png'), await shoot(page, 'qr-print', { kind: 'cross', text: PAYLOAD, size: 174 }));
    assert.equal(await decodeSymbol(page, 'qr-print', { kind: 'cross', text: PAYLOAD, size: 174 }, 'payment'), PAYLOAD);

    // The printed symbol is 46 mm whatever the size, and the flag 7 mm of it.
    const look = await page.evaluate(() => {
      const el = document.createElement('div');
      el.id = 'qr-print';
      document.body.appendChild(el);
      renderQRWithSwissCross('SPC', el, 174);
      const svg = el.querySelector('svg').getBoundingClientRect();
      const flag = el.querySelector('rect[fill="#FF0000"]').getBoundingClientRect();
      const mm = 96 / 25.4;
      const out = { svg: svg.width / mm, svgHigh: svg.height / mm, flag: flag.width / mm,
        flagLeft: (flag.left - svg.left) / mm, flagTop: (flag.top - svg.top) / mm };
      el.remove();
      return out;
    });
    for (const [k, v] of Object.entries({ svg: 46, svgHigh: 46, flag: 7, flagLeft: 19.5, flagTop: 19.5 })) {
      assert.ok(Math.abs(look[k] - v) < 0.01, `${k}: ${look[k]} mm`);
    }

    // The screen size of the detail screen decodes as well.
    assert.equal(await decodeSymbol(page, 'qr-screen', { kind: 'cross', text: PAYLOAD, size: 280 }, 'payment-screen'),
      PAYLOAD);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the seal symbol at level L decodes to its text in alphanumeric and in byte mode', async () => {
  const { page, context, problems } = await openIndex();
  try {
    for (const [name, text] of [['seal-compact', SEAL_COMPACT], ['seal-bundle', SEAL_BUNDLE]]) {
      // No cross: the sharp image must read.
      const png = await shoot(page, 'seal-qr-inv1', { kind: 'simple', text, level: 'L' });
      assert.equal(decode(png, name), text, name);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
