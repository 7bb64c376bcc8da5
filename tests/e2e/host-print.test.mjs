// PDF export through the real host, with an encrypted vault: the main
// window opens a print-preview window, hands it the password, and the
// window builds the two-layer PDF and saves it where the (scripted) save
// dialog says. The PDFs are checked with poppler and zbar; the pages are
// kept as PNG files for a look. A keyring of the test's own holds the
// machine secret of the signing key, so that the printed seal QR carries a
// TS1 code.
//
// The preview windows are opened by the page through the host's window
// service; the test switches between them by the session's window handles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createPublicKey, verify as nodeVerify } from 'node:crypto';
import { join } from 'node:path';
import { homeWithKeyring, sleep, startHostSession, LOADED } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';
import { decodeQR, pdfPages } from '../helpers/pdf.mjs';

const PAGE = 'tarnel://localhost/index.html';
const PASSWORD = 'Gordevio-2026!';
const SCREENS = join(PAGE_DIR, '..', 'screens');

// ---- fixtures

const CONFIG = {
  name: 'Studio Bernasconi Sagl', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH',
  email: 'info@bernasconi.ch', phone: '+41 91 922 11 33', vatNumber: 'CHE-116.281.710 IVA',
  qrIban: 'CH4431999123000889012', iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1,
  invoicePrefix: 'F', nextNumber: 3, postalLayout: 'none', docNameFont: 'serif-italic', brandColor: '#1d3557',
  legalFooter: 'Studio Bernasconi Sagl · Registro di commercio del Cantone Ticino · CHE-116.281.710',
};
const CLIENT = { id: 'cl_1', name: 'Patriziato di Gordevio', street: 'Strada Cantonale', number: '4', zip: '6664', city: 'Gordevio', country: 'CH' };
const LINES = ['Consulenza contabile', 'Chiusura annuale', 'Dichiarazione IVA trimestrale', 'Revisione inventario',
  'Assistenza assemblea patriziale', 'Allestimento preventivo', 'Verifica conti boschivi', 'Sopralluogo alpe'];
function invoice(id, number, lineCount) {
  return {
    id, number, kind: 'invoice', status: 'open', date: '2026-03-02', dueDate: '2026-04-01', clientId: CLIENT.id,
    clientSnapshot: { ...CLIENT }, includeSeal: false,
    notes: 'Pagamento entro 30 giorni. Grazie per la fiducia.',
    items: Array.from({ length: lineCount }, (_, i) => ({
      description: `${LINES[i % LINES.length]} — fase ${i + 1}`, qty: (i % 3) + 1, price: 120 + 15 * (i % 5), vatRate: 8.1,
    })),
  };
}

// Waits in the current window until init() has loaded the vault.

// The state of a print-preview window: the preview, or its status message.
const PREVIEW_STATE = `
  const msg = document.querySelector('#_pp_status [data-pp-message]');
  return {
    toolbar: !!document.querySelector('.pp-toolbar'),
    file: document.querySelector('.pp-file')?.textContent ?? null,
    sheets: document.querySelectorAll('.pp-sheet').length,
    notice: document.querySelector('.pp-notice')?.textContent ?? null,
    message: msg ? msg.textContent : null,
    error: msg ? msg.style.color === 'rgb(255, 122, 122)' : false,
    at: performance.now(),
  };`;

let home;
let host;
let mainHandle;
let t;
let saveDir;
const stops = [];
const payloads = {};

async function waitInWindow(handle, done, ms = 90000) {
  await host.switchTo(handle);
  const end = Date.now() + ms;
  for (;;) {
    const s = await host.execute(PREVIEW_STATE);
    if (done(s)) return s;
    if (Date.now() > end) throw new Error('the preview window did not settle: ' + JSON.stringify(s));
    await sleep(150);
  }
}

// The handle of the window that appears while `action` runs in the main window.
async function newWindowFrom(action) {
  await host.switchTo(mainHandle);
  const known = new Set(await host.handles());
  await host.execute(action);
  for (let i = 0; i < 100; i++) {
    const fresh = (await host.handles()).filter((h) => !known.has(h));
    if (fresh.length) return fresh[0];
    await sleep(100);
  }
  throw new Error('no window opened');
}

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

// Page sizes in points, from pdfinfo's per-page listing.
function pdfPageSizes(file, pages) {
  const out = run('pdfinfo', ['-f', '1', '-l', String(pages), file]);
  return [...out.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Number(m[1]), Number(m[2])]);
}

// The images of a PDF by page: [{ page, enc }] (jpeg for the body and for the payment part).
function pdfImages(file) {
  return run('pdfimages', ['-list', file]).split('\n').slice(2).filter(Boolean)
    .map((l) => l.trim().split(/\s+/)).map((c) => ({ page: Number(c[0]), enc: c[8] }));
}

// The text printed right under a heading of a page's payment section (the
// words of the next line that start where the heading starts), from the
// text layer's word boxes (in points).
function textUnder(file, page, heading) {
  const xml = run('pdftotext', ['-bbox', '-f', String(page), '-l', String(page), file, '-']);
  const all = [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .map((m) => ({ x0: Number(m[1]), y0: Number(m[2]), y1: Number(m[4]), text: m[5] }));
  const head = all.find((w, i) => heading.split(' ').every((part, k) => all[i + k] && all[i + k].text === part));
  if (!head) return null;
  const after = all.filter((w) => w.y0 >= head.y1 - 0.5 && w.x0 >= head.x0 - 1 && w.x0 < head.x0 + 200);
  if (after.length === 0) return null;
  const top = Math.min(...after.map((w) => w.y0));
  return after.filter((w) => Math.abs(w.y0 - top) < 1).sort((a, b) => a.x0 - b.x0).map((w) => w.text).join(' ');
}

function keepScreens(file, name) {
  mkdirSync(SCREENS, { recursive: true });
  run('pdftoppm', ['-r', '70', '-png', file, join(SCREENS, name)]);
}

before(async () => {
  // The PDFs stay beside the page images, for a look.
  saveDir = SCREENS;
  mkdirSync(saveDir, { recursive: true });
  const started = await homeWithKeyring(stops);
  home = started.home;
  host = await startHostSession(started.env);
  await host.navigate(PAGE);
  mainHandle = await host.handle();
  const seen = await host.execute(`${LOADED}
    const [cfg, client, invoices, password] = arguments;
    state.lang = 'it';
    state.config = { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG)), ...cfg };
    state.clients = [client];
    state.invoices = invoices;
    normalizeData();
    // Protection on, through the crypto module: a data key wrapped under the password.
    state._dek = cryptoMod.generateDek();
    state._wraps = { pw: await cryptoMod.wrapDek(state._dek, password, PBKDF2_ITER_V2), pwAt: Date.now() };
    state._kdfIter = PBKDF2_ITER_V2;
    state.password = password;
    state.isEncrypted = true;
    // The signing key, made here as the profile save would.
    await docSeal.ensureKey(state.config);
    const ok = await saveState();
    render();
    const payloads = {};
    for (const inv of state.invoices) payloads[inv.id] = buildQRBillPayload(inv, state.config, invoiceClient(inv));
    const words = {};
    for (const k of ['print.locked_hint', 'print.saved_ok', 'print.save_pdf']) words[k] = t(k);
    return { ok, payloads, words };`, [CONFIG, CLIENT, [invoice('inv_short', 'F-2026-0001', 4), invoice('inv_long', 'F-2026-0002', 34),
    { ...invoice('inv_seal', 'F-2026-0003', 3), includeSeal: true }], PASSWORD]);
  assert.equal(seen.ok, true);
  Object.assign(payloads, seen.payloads);
  t = (k) => seen.words[k];
  const file = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'vault.json');
  assert.match(readFileSync(file, 'utf8'), /^\{"__enc":1,"v":2/);
});

after(async () => {
  await host?.close();
  for (const stop of stops.reverse()) await stop();
});

async function mainT(key, vars) {
  await host.switchTo(mainHandle);
  return host.execute(`return t(arguments[0], arguments[1]);`, [key, vars]);
}

// Prints an invoice from the main window, saves its PDF from the preview
// window and returns the file.
async function exportInvoice(id, fileName) {
  const handle = await newWindowFrom(`await printInvoice(${JSON.stringify(id)}); return true;`);
  const s = await waitInWindow(handle, (x) => x.toolbar || x.error);
  assert.equal(s.error, false, s.message);
  assert.equal(s.notice, null, 'the PDF was built');
  await host.execute(`await Promise.all(Array.from(document.querySelectorAll('.pp-sheet img'), (i) => i.decode().catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return true;`);
  mkdirSync(SCREENS, { recursive: true });
  writeFileSync(join(SCREENS, fileName.replace(/\.pdf$/, '-preview.png')), await host.screenshot());
  const target = join(saveDir, fileName);
  const saved = await host.execute(`
    const [path] = arguments;
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [path] });
    const btn = document.querySelector('[data-pp="save"]');
    btn.click();
    for (let i = 0; i < 200 && btn.textContent === ${JSON.stringify(t('print.save_pdf'))}; i++) await new Promise((r) => setTimeout(r, 50));
    return { label: btn.textContent, title: document.title };`, [target]);
  assert.equal(saved.label, t('print.saved_ok'));
  assert.ok(existsSync(target));
  assert.equal(readFileSync(target).subarray(0, 5).toString(), '%PDF-');
  return { file: target, handle, state: s, title: saved.title };
}

test('a one-page invoice: one A4 page with the payment part at its foot, its QR code, no labels', async () => {
  const { file, state, title } = await exportInvoice('inv_short', 'pdf-short.pdf');
  assert.equal(title, 'Fattura F-2026-0001.pdf');
  assert.equal(state.file, 'Fattura F-2026-0001.pdf · ' + (await mainT('print.pages', { n: 1 })));
  assert.equal(state.sheets, 1);
  assert.equal(pdfPages(file), 1);
  for (const [w, h] of pdfPageSizes(file, 1)) assert.ok(Math.abs(w - 595.28) < 0.5 && Math.abs(h - 841.89) < 0.5, `${w} x ${h}`);
  const images = pdfImages(file);
  assert.deepEqual(images.map((i) => [i.page, i.enc]).sort(), [[1, 'jpeg'], [1, 'jpeg']]);
  assert.equal(decodeQR(file, 1, join(home.home, 'short-p1')), payloads.inv_short);
  assert.doesNotMatch(run('pdftotext', [file, '-']), /·\s*\d+\s*\/\s*\d+/);
  keepScreens(file, 'pdf-short');
});

// Every QR code zbar finds in the top right quarter of a page, where the
// seal sits, one text a line, read as a printer at 300 dpi would print it:
// the PDF holds the seal as a sharp picture of its own over the page.
function headerQRs(file, page, stem) {
  const dpi = 300;
  const dots = (mm) => String(Math.round(mm / 25.4 * dpi));
  run('pdftoppm', ['-r', String(dpi), '-gray', '-f', String(page), '-l', String(page), '-singlefile',
    '-x', dots(105), '-y', '0', '-W', dots(105), '-H', dots(90), file, stem]);
  try {
    return run('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', stem + '.pgm']).split('\n').filter(Boolean);
  } catch (_) {
    return [];
  }
}

const B32 = '0123456789ABCDEFGHIJKLMNOPQRSTUV';
function b32Bytes(text) {
  let bits = '';
  for (const ch of text) bits += B32.indexOf(ch).toString(2).padStart(5, '0');
  const out = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) out.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(out);
}

function b32Text(bytes) {
  let bits = '';
  for (const b of bytes) bits += b.toString(2).padStart(8, '0');
  while (bits.length % 5) bits += '0';
  let out = '';
  for (let i = 0; i < bits.length; i += 5) out += B32[parseInt(bits.slice(i, i + 5), 2)];
  return out;
}

test('the printed seal: its QR reads as a TS1 code that verifies, and one changed digit of the amount fails', async () => {
  const { file } = await exportInvoice('inv_seal', 'pdf-seal.pdf');
  keepScreens(file, 'pdf-seal');
  const codes = headerQRs(file, 1, join(home.home, 'seal-p1'));
  const code = codes.find((c) => c.includes('/V/'));
  assert.ok(code, 'a TS1 code among ' + JSON.stringify(codes));
  const pkg = b32Bytes(code.slice(code.indexOf('/V/') + 3));
  const spki = Buffer.concat([Buffer.from('3039301306072a8648ce3d020106082a8648ce3d030107032200', 'hex'), pkg.subarray(1, 34)]);
  const key = createPublicKey({ key: spki, format: 'der', type: 'spki' });
  assert.ok(nodeVerify('sha256', pkg.subarray(98), { key, dsaEncoding: 'ieee-p1363' }, pkg.subarray(34, 98)), 'node:crypto verifies it');
  await host.switchTo(mainHandle);
  const seen = await host.execute(`const [code] = arguments;
    const inv = state.invoices.find((i) => i.id === 'inv_seal');
    const res = await docSeal.verifyCompact(code);
    return { res, cents: Math.round(calcInvoice(inv, state.config).total * 100), pub: state.config.bizPubKey };`, [code]);
  assert.equal(seen.res.ok, true);
  assert.equal(Math.round(seen.res.datos.total * 100), seen.cents);
  assert.equal(seen.res.key.x, seen.pub.x, 'signed with the company key');
  // The amount is the 4 bytes after the currency: change its last decimal digit.
  const summary = pkg.subarray(98);
  const at = 98 + summary.indexOf(Buffer.from('CHF')) + 3;
  const forged = Buffer.from(pkg);
  forged.writeUInt32BE(forged.readUInt32BE(at) + 1, at);
  const bad = code.slice(0, code.indexOf('/V/') + 3) + b32Text(forged);
  const refused = await host.execute(`return docSeal.verifyCompact(arguments[0]);`, [bad]);
  assert.deepEqual([refused.ok, refused.reason], [false, 'bad_signature']);
  assert.ok(!nodeVerify('sha256', forged.subarray(98), { key, dsaEncoding: 'ieee-p1363' }, forged.subarray(34, 98)));

  // The stand-alone verifier page accepts the printed code and refuses the forged one.
  const verifierWindow = await host.newWindow();
  await host.switchTo(verifierWindow);
  await host.navigate('tarnel://localhost/verifier.html');
  const verdicts = await host.execute(`const out = [];
    for (const c of [arguments[0], arguments[1]]) {
      document.getElementById('input').value = c;
      await verify();
      const r = document.querySelector('#result [data-verdict]');
      out.push(r ? r.dataset.verdict : null);
    }
    return out;`, [code, bad]);
  assert.deepEqual(verdicts, ['valid-compact', 'invalid']);
  await host.switchTo(mainHandle);
});

test('an invoice ending low on its second page: the payment part alone on page 3, labels on every page', async () => {
  const { file, state } = await exportInvoice('inv_long', 'pdf-long.pdf');
  assert.equal(state.sheets, 3);
  assert.equal(pdfPages(file), 3);
  assert.equal(pdfPageSizes(file, 3).length, 3);
  for (const [w, h] of pdfPageSizes(file, 3)) assert.ok(Math.abs(w - 595.28) < 0.5 && Math.abs(h - 841.89) < 0.5, `${w} x ${h}`);
  const images = pdfImages(file);
  // The body on pages 1 and 2, the payment part alone on page 3.
  assert.deepEqual(images.filter((i) => i.page === 3).map((i) => i.enc), ['jpeg']);
  assert.deepEqual([...new Set(images.map((i) => i.page))], [1, 2, 3]);
  assert.equal(decodeQR(file, 3, join(home.home, 'long-p3')), payloads.inv_long);
  const text = run('pdftotext', [file, '-']);
  for (let p = 1; p <= 3; p++) assert.ok(text.includes(`F-2026-0002 · ${p} / 3`), `label of page ${p}`);
  keepScreens(file, 'pdf-long');
});

test('a print-preview window the main window did not open gets no password: the locked hint after 4 s', async () => {
  await host.switchTo(mainHandle);
  await host.execute(`await __SHELL__.core.invoke('test.next_window_label', { label: 'print-preview-stranger-1' }); return true;`);
  const handle = await host.newWindow();
  await host.switchTo(handle);
  await host.navigate(`${PAGE}#print-preview/invoice/inv_short`);
  const early = await host.execute(`await new Promise((r) => setTimeout(r, 2500)); ${PREVIEW_STATE}`);
  assert.equal(early.error, false, 'still waiting after 2.5 s');
  const s = await waitInWindow(handle, (x) => x.error, 15000);
  assert.equal(s.message, t('print.locked_hint'));
  assert.ok(s.at >= 4000, `shown at ${Math.round(s.at)} ms`);
});

test('the main window closes the print-preview windows it opened', async () => {
  await host.switchTo(mainHandle);
  const before = await host.handles();
  const closed = await host.execute(`
    await _closePrintPreviewWindows();
    return true;`);
  assert.equal(closed, true);
  // Every close was answered; the driver's list follows as the windows go.
  let left = await host.handles();
  for (let i = 0; i < 300 && left.length > before.length - 3; i++) {
    await sleep(50);
    left = await host.handles();
  }
  // The stranger's window stays; the three export windows are gone.
  assert.equal(left.length, before.length - 3);
  assert.ok(left.includes(mainHandle));
});

// A level-3 reminder of a German-speaking client, printed from an Italian
// interface: the letter is German, and its QR-bill asks for the reminder's
// total under the invoice's own reference. (ASCII names: zbar guesses
// the character set of what it reads.)
test('a level-3 reminder letter: German for a German client, its QR for the total due and the invoice reference', async () => {
  await host.switchTo(mainHandle);
  const made = await host.execute(`
    const [client] = arguments;
    state.lang = 'it';
    state.clients.push(client);
    const inv = { id: 'inv_rem', number: 'F-2026-0004', kind: 'invoice', status: 'open', date: '2026-01-05', dueDate: '2026-02-04',
      clientId: client.id, clientSnapshot: { ...client }, includeSeal: false, discountPct: 10,
      items: [{ description: 'Beratung', qty: 3, price: 150, vatRate: 8.1 }], reminders: [] };
    state.invoices.push(inv);
    state.config.reminderFee3 = 45;
    for (let i = 0; i < 3; i++) _emitReminder(inv);
    const rem = inv.reminders[2];
    const ok = await saveState();
    const expected = buildQRBillPayload(_reminderQRInvoice(inv, rem), state.config, invoiceClient(inv));
    const invoicePayload = buildQRBillPayload(inv, state.config, invoiceClient(inv));
    return { ok, remId: rem.id, level: rem.level, total: rem.total, expected, invoicePayload };`,
  [{ id: 'cl_de', name: 'Keller Treuhand AG', street: 'Bahnhofstrasse', number: '7', zip: '3011', city: 'Bern', country: 'CH', preferredLang: 'de' }]);
  assert.equal(made.ok, true);
  assert.equal(made.level, 3);
  const handle = await newWindowFrom(`await printReminder('inv_rem', ${JSON.stringify(made.remId)}); return true;`);
  const s = await waitInWindow(handle, (x) => x.toolbar || x.error);
  assert.equal(s.error, false, s.message);
  assert.equal(s.notice, null, 'the PDF was built');
  const target = join(saveDir, 'pdf-reminder-l3.pdf');
  const saved = await host.execute(`
    const [path] = arguments;
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [path] });
    const btn = document.querySelector('[data-pp="save"]');
    btn.click();
    for (let i = 0; i < 200 && btn.textContent === ${JSON.stringify(t('print.save_pdf'))}; i++) await new Promise((r) => setTimeout(r, 50));
    return { label: btn.textContent };`, [target]);
  assert.equal(saved.label, t('print.saved_ok'));
  // The letter fills most of page 1; the payment part then takes a page of its own.
  const pages = pdfPages(target);
  assert.ok(pages <= 2, `${pages} pages`);
  // The words are read from the text layer under the pictures of the pages.
  await host.switchTo(mainHandle);
  const text = run('pdftotext', [target, '-']).replace(/\s+/g, ' ');
  for (const word of ['3. Mahnung', 'Letzte Mahnung', 'Rechtlicher Hinweis', 'Art. 102 OR', 'Mahngebühr']) {
    assert.ok(text.includes(word), word);
  }
  assert.doesNotMatch(text, /Sollecito di pagamento|Avviso legale|Zahlungserinnerung/);
  // The payment part has its text layer too: its title and the total due.
  assert.match(text, /Zahlteil/);
  assert.ok(text.includes(made.total.toFixed(2)), 'the total due in the text');
  const decoded = decodeQR(target, pages, join(home.home, 'reminder-qr'));
  assert.equal(decoded, made.expected);
  const lines = decoded.split('\n');
  const invoiceLines = made.invoicePayload.split('\n');
  // The amount (line 19) is the reminder's total; the reference (line 29) the invoice's.
  assert.equal(Number(lines[18]), made.total);
  assert.notEqual(lines[18], invoiceLines[18]);
  assert.equal(lines[27], 'QRR');
  assert.equal(lines[28], invoiceLines[28]);
  keepScreens(target, 'pdf-reminder-l3');
});

// A level-2 reminder of an invoice of CHF 1'556.64 of which 500.00 came in
// from the bank: the PDF's QR code asks for the 1'056.64 still open plus
// the fee, and its payment part prints the message the code carries.
test('a reminder of a part-paid invoice: its QR for the amount still due, its payment part as its code', async () => {
  await host.switchTo(mainHandle);
  const made = await host.execute(`
    state.lang = 'it';
    const client = state.clients[0];
    const inv = { id: 'inv_part', number: 'F-2026-0005', kind: 'invoice', status: 'open', date: '2026-01-05', dueDate: '2026-02-04',
      clientId: client.id, clientSnapshot: { ...client }, includeSeal: false, paidAmount: 500, paidAt: '2026-02-10', paidVia: 'bank_import',
      items: [{ description: 'Consulenza contabile', qty: 1, price: 1440, vatRate: 8.1 }], reminders: [] };
    state.invoices.push(inv);
    state.config.reminderFee2 = 30;
    _emitReminder(inv);
    const rem = _emitReminder(inv);
    const ok = await saveState();
    const expected = buildQRBillPayload(_reminderQRInvoice(inv, rem), state.config, invoiceClient(inv));
    return { ok, remId: rem.id, level: rem.level, received: rem.received, total: rem.total, expected, heading: tQR('qr.additional_info') };`);
  assert.equal(made.ok, true);
  assert.deepEqual([made.level, made.received, made.total], [2, 500, 1086.64]);
  const handle = await newWindowFrom(`await printReminder('inv_part', ${JSON.stringify(made.remId)}); return true;`);
  const s = await waitInWindow(handle, (x) => x.toolbar || x.error);
  assert.equal(s.error, false, s.message);
  assert.equal(s.notice, null, 'the PDF was built');
  const target = join(saveDir, 'pdf-reminder-part-paid.pdf');
  const saved = await host.execute(`
    const [path] = arguments;
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [path] });
    const btn = document.querySelector('[data-pp="save"]');
    btn.click();
    for (let i = 0; i < 200 && btn.textContent === ${JSON.stringify(t('print.save_pdf'))}; i++) await new Promise((r) => setTimeout(r, 50));
    return { label: btn.textContent };`, [target]);
  assert.equal(saved.label, t('print.saved_ok'));
  await host.switchTo(mainHandle);
  const pages = pdfPages(target);
  const decoded = decodeQR(target, pages, join(home.home, 'reminder-part-qr'));
  assert.equal(decoded, made.expected);
  const lines = decoded.split('\n');
  assert.equal(lines[18], '1086.64', 'the amount still open plus the fee');
  assert.equal(lines[29], 'Fattura F-2026-0005');
  // The text layer of the payment part: the code's message under its
  // heading, and the amount.
  assert.equal(textUnder(target, pages, made.heading), lines[29]);
  const text = run('pdftotext', [target, '-']).replace(/\s+/g, ' ').replace(/\u2019/g, "'");
  assert.ok(text.includes('1086.64'), 'the amount field');
  assert.ok(!text.includes('Sollecito di pagamento F-2026-0005'));
  // (The text layer writes the minus sign as a hyphen.)
  assert.match(text, /Già ricevuto [\u2212-]CHF 500\.00/);
  assert.match(text, /Totale dovuto CHF 1'086\.64/);
  keepScreens(target, 'pdf-reminder-part-paid');
  // Its window closes again, so that the tests after it find the windows
  // as they were.
  const closed = await host.execute(`
    const label = [..._printWindowLabels].pop();
    const win = await __SHELL__.window.getByLabel(label);
    if (win) await win.destroy();
    _printWindowLabels.delete(label);
    return true;`);
  assert.equal(closed, true);
  for (let i = 0; i < 100 && (await host.handles()).includes(handle); i++) await sleep(100);
  assert.equal((await host.handles()).includes(handle), false, 'the window is gone');
});

test('a locked main window answers without a password: the locked hint at once', async () => {
  await host.switchTo(mainHandle);
  await host.execute(`await lockApp(); return state.locked;`);
  const handle = await newWindowFrom(`return await openPrintPreviewWindow('invoice/inv_short', 'Fattura F-2026-0001');`);
  const s = await waitInWindow(handle, (x) => x.error, 15000);
  assert.equal(s.message, t('print.locked_hint'));
  // At once: on the main window's answer, not after the wait for one.
  assert.equal(await host.execute("return _ppKeyOutcome;"), 'answered');
  mkdirSync(SCREENS, { recursive: true });
  writeFileSync(join(SCREENS, 'print-locked-hint.png'), await host.screenshot());
});
