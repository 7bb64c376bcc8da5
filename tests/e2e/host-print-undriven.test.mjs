// The print windows as users get them: the host runs with its print windows
// left out of the automation, so each is drawn without compositing, as in
// the release. An invoice, a reminder letter, the VAT return and the MCA2
// consuntivo each go through such a window and are saved where the scripted
// save dialog says; the QR codes are read back with zbar and checked field
// by field against the invoice, the figures of the other two with
// pdftotext. The invoice's window then prints through window.print(), the
// print dialog answered by the test build's dialog script: the printed PDF
// is the preview's one sheet on one A4 page, at the paper's full width.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, sleep, startHostSession } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';
import { decodeQR, pdfPages } from '../helpers/pdf.mjs';
import { closePrintWindow, inWindow, saveFromPreview, undrivenPreview } from '../helpers/undriven.mjs';

const PAGE = 'tarnel://localhost/index.html';
const SCREENS = join(PAGE_DIR, '..', 'screens');
const home = makeHome();
const out = join(home.home, 'PDF');
let host;

// The vault loaded and the accounting modules there, waited for from here.
// A page still loading on a busy machine outlasts the driver's call: the
// navigation goes on, and its start is waited for.
async function loaded() {
  const end = Date.now() + 180000;
  const slow = (e) => { if (!/timeout|aborted/i.test(e.message) || Date.now() > end) throw e; return false; };
  await host.navigate(PAGE).catch(slow);
  while (!(await host.execute(`return Boolean(_startLoaded && window.Tarnel && window.Tarnel.Accounting
    && window.Tarnel.Mca2 && window.Tarnel.Mca2Piano);`).catch(slow))) {
    assert.ok(Date.now() < end, 'the vault did not load');
    await sleep(100);
  }
}

const QR_IBAN = 'CH4431999123000889012';
const CONFIG = {
  name: 'Studio Bernasconi Sagl', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH',
  qrIban: QR_IBAN, iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1, vatNumber: 'CHE-116.281.710 IVA',
  postalLayout: 'none', accounting: { enabled: true, accounts: null }, accountingMode: 'pmi',
};
const CLIENT = { id: 'cl_1', name: 'Patriziato di Gordevio', street: 'Strada Cantonale', number: '4', zip: '6664', city: 'Gordevio', country: 'CH' };
// CHF 1'440.00 plus 8.1 % VAT: 1'556.64.
const INVOICE = {
  id: 'inv_1', number: 'F-2026-0007', kind: 'invoice', status: 'open', date: '2026-04-10', dueDate: '2026-05-10', clientId: CLIENT.id,
  clientSnapshot: { ...CLIENT }, includeSeal: false, items: [{ description: 'Consulenza contabile', qty: 1, price: 1440, vatRate: 8.1 }],
  reminders: [],
};
const SECOND = {
  id: 'inv_2', number: 'F-2026-0008', kind: 'invoice', status: 'paid', paidAt: '2026-06-30', date: '2026-06-30', clientId: CLIENT.id,
  clientSnapshot: { ...CLIENT }, includeSeal: false, items: [{ description: 'Esportazione', qty: 1, price: 500, vatRate: 0 }],
};

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

// The check digit of a QR reference (recursive mod 10 over its first 26 digits).
function mod10(digits) {
  const table = [0, 9, 4, 6, 8, 2, 7, 1, 3, 5];
  let carry = 0;
  for (const d of digits) carry = table[(carry + Number(d)) % 10];
  return (10 - carry) % 10;
}

before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  mkdirSync(out, { recursive: true });
  host = await startHostSession({ ...home.env, TARNEL_TEST_UNDRIVEN_PRINT: '1' });
  await loaded();
  const ok = await host.execute(`const [cfg, client, invoices] = arguments;
    state.lang = 'it';
    state.config = { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG)), ...cfg };
    state.clients = [client];
    state.invoices = invoices;
    state.accounts = window.Tarnel.Accounting.defaultChart('it');
    normalizeData();
    return saveState();`, [CONFIG, CLIENT, [INVOICE, SECOND]]);
  assert.notEqual(ok, false);
});

after(async () => {
  await host?.close();
  home.remove();
});

// Opens the print window `action` asks for, saves its PDF as `name` and
// returns the file with the window's label and state.
async function printUndriven(action, name) {
  const { label, state } = await undrivenPreview(host, action);
  assert.equal(state.message, null, `the preview came up: ${state.message}`);
  assert.equal(state.notice, null, 'the PDF was built');
  const file = join(out, name);
  const saved = await saveFromPreview(host, label, file);
  assert.equal(saved, await host.execute("return t('print.saved_ok');"));
  assert.ok(existsSync(file), 'the PDF was saved');
  assert.equal(readFileSync(file).subarray(0, 5).toString(), '%PDF-');
  run('pdftoppm', ['-r', '70', '-png', '-f', '1', '-l', '1', file, join(SCREENS, name.replace(/\.pdf$/, ''))]);
  return { file, label, state };
}

// The QR payload's fields by line (Swiss QR-bill 2.x): account, amount,
// currency, reference type and reference.
const fields = (payload) => {
  const l = payload.split('\n');
  return { iban: l[3], amount: l[18], currency: l[19], refType: l[27], ref: l[28], message: l[29] };
};

test('an invoice saved from a window drawn as users get it, then printed through the scripted print dialog', async () => {
  const expected = await host.execute(`const inv = state.invoices.find((i) => i.id === 'inv_1');
    return buildQRBillPayload(inv, state.config, invoiceClient(inv));`);
  const { file, label, state } = await printUndriven("await printInvoice('inv_1')", 'undriven-invoice.pdf');
  assert.equal(state.title, 'Fattura F-2026-0007.pdf');
  assert.equal(state.sheets, 1);
  assert.equal(pdfPages(file), 1);
  const read = decodeQR(file, 1, join(home.home, 'invoice-qr'));
  assert.equal(read, expected);
  const f = fields(read);
  assert.deepEqual([f.iban, f.amount, f.currency, f.refType], [QR_IBAN, '1556.64', 'CHF', 'QRR']);
  assert.match(f.ref, /^\d{27}$/);
  assert.equal(Number(f.ref[26]), mod10(f.ref.slice(0, 26)), 'the reference\'s check digit');

  // The system print of the same window: the scripted answer stands for
  // "Print to File" in the print dialog.
  const printed = join(SCREENS, 'undriven-invoice-printed.pdf');
  rmSync(printed, { force: true });
  await host.execute(`await __SHELL__.core.invoke('test.script_dialogs', { answers: [arguments[0]] }); return true;`, [printed]);
  assert.equal(await inWindow(host, label, `document.querySelector('[data-pp="print"]').click(); return true;`), true);
  let jobs = [];
  const end = Date.now() + 60000;
  while (!jobs.some((j) => j.state !== 'printing') && Date.now() < end) {
    jobs = await host.execute(`return __SHELL__.core.invoke('test.print_jobs');`);
    if (!jobs.length || jobs.every((j) => j.state === 'printing')) await sleep(200);
  }
  assert.deepEqual(jobs, [{ path: printed, state: 'finished' }]);
  run('pdftoppm', ['-r', '70', '-png', printed, join(SCREENS, 'undriven-invoice-printed')]);
  assert.equal(pdfPages(printed), 1, 'one printed page, as the preview shows');
  assert.match(run('pdfinfo', [printed]), /Page size:\s+595(\.\d+)? x 84[12](\.\d+)? pts \(A4\)/);
  // The sheet's picture alone on the page, across its whole width: the
  // payment part at its real size.
  const pictures = run('pdfimages', ['-list', printed]).split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/));
  assert.equal(pictures.length, 1, JSON.stringify(pictures));
  const [, , , width, , , , , , , , , ppi] = pictures[0];
  assert.ok(Math.abs((Number(width) / Number(ppi)) * 72 - 595.28) < 2, `${width} px at ${ppi} ppi`);
  // The printed copy pays as the saved file does: its QR reads back to the
  // same payload.
  assert.equal(decodeQR(printed, 1, join(home.home, 'printed-qr')), expected);
  await closePrintWindow(host, label);
});

test('a reminder letter from a window drawn as users get it: its QR asks for the total due under the invoice\'s reference', async () => {
  const made = await host.execute(`const inv = state.invoices.find((i) => i.id === 'inv_1');
    state.config.reminderFee1 = 20;
    const rem = _emitReminder(inv);
    if (!(await saveState())) throw new Error('not saved');
    return { remId: rem.id, total: rem.total,
      expected: buildQRBillPayload(_reminderQRInvoice(inv, rem), state.config, invoiceClient(inv)),
      invoice: buildQRBillPayload(inv, state.config, invoiceClient(inv)) };`);
  assert.equal(made.total, 1576.64, 'the invoice plus the fee');
  const { file, label } = await printUndriven(`await printReminder('inv_1', ${JSON.stringify(made.remId)})`, 'undriven-reminder.pdf');
  const pages = pdfPages(file);
  const read = decodeQR(file, pages, join(home.home, 'reminder-qr'));
  assert.equal(read, made.expected);
  const f = fields(read);
  const inv = fields(made.invoice);
  assert.deepEqual([f.iban, f.amount, f.refType, f.ref], [QR_IBAN, '1576.64', 'QRR', inv.ref]);
  const text = run('pdftotext', [file, '-']).replace(/\s+/g, ' ').replace(/\u2019/g, "'");
  assert.match(text, /F-2026-0007/);
  assert.match(text, /1'576\.64/);
  await closePrintWindow(host, label);
});

test('the VAT return from a window drawn as users get it carries the quarter\'s figures', async () => {
  await host.execute(`state.lang = 'en'; state.accYear = 2026; state.accQuarter = 2; return saveState();`);
  const { file, label, state } = await printUndriven('await exportAccountingPDF()', 'undriven-vat-2026-Q2.pdf');
  assert.equal(state.title, 'tarnel-iva-2026-Q2.pdf');
  assert.equal(pdfPages(file), 1);
  const text = run('pdftotext', ['-layout', file, '-']).replace(/\s+/g, ' ');
  // 1'440.00 at 8.1 % and 500.00 exempt in the second quarter.
  for (const re of [
    /200 ?Total turnover \(excluding VAT\) ?1’940\.00/, /220 ?Zero rate \/ exempt \(0%\) ?500\.00/,
    /299 ?Taxable turnover \(200 less 289\) ?1’440\.00/, /303 ?Standard rate \(8\.1%\) ?1’440\.00 ?116\.64/,
    /399 ?Total VAT due ?— ?116\.64/,
  ]) assert.match(text, re, `${re} in:\n${text}`);
  assert.match(text, /Studio Bernasconi Sagl/);
  await closePrintWindow(host, label);
});

test('the MCA2 consuntivo from a window drawn as users get it carries its figures', async () => {
  const L = (account, debit, credit) => ({ account, debit, credit });
  await host.execute(`const [journal] = arguments;
    state.lang = 'it';
    state.config = { ...state.config, name: 'Patriziato di Gandria', accountingMode: 'patriziato',
      accounting: { enabled: true, accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' } } };
    state.accounts = window.Tarnel.Mca2Piano.mca2Accounts().map((a) => ({ number: a.number, name: a.name, mca2: true, id: 'acct-' + a.number }));
    state.invoices = [];
    state.journal = journal;
    state.openings = { date: '2026-01-01', balances: { 1002: 20000, 2999: -20000 } };
    state.budget = { 2026: { 3000: 7000, 4250: 11000 } };
    normalizeData();
    state.mcaYear = 2026;
    state.mcaLevel = 4;
    return saveState();`, [[
    { id: 'je-1', date: '2026-02-10', doc: 'V-1', description: 'Vendita legna', source: 'manual', lines: [L('1002', 12000, 0), L('4250', 0, 12000)] },
    { id: 'je-2', date: '2026-03-31', doc: 'S-1', description: 'Salari forestali', source: 'manual', lines: [L('3000', 7345.5, 0), L('1002', 0, 7345.5)] },
  ]]);
  const { file, label, state } = await printUndriven('await exportMcaPDF("consuntivo")', 'undriven-mca-consuntivo-2026.pdf');
  assert.equal(state.title, 'tarnel-consuntivo-2026.pdf');
  const text = run('pdftotext', ['-layout', file, '-']).replace(/\s+/g, ' ');
  assert.match(text, /Consuntivo/);
  assert.match(text, /Patriziato di Gandria/);
  assert.match(text, /1002 Banca 24’654\.50/, text);
  assert.match(text, /3000 [^0-9]*7’345\.50 7’000\.00/, text);
  assert.match(text, /Risultato d’esercizio [^0-9]*4’654\.50/, text);
  await closePrintWindow(host, label);
});
