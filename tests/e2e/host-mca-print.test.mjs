// The patriziato's consuntivo and an account card through the real host:
// each opens a print-preview window that builds the PDF and saves it where
// the scripted save dialog says. The figures are read back from the PDF's
// text layer with pdftotext, and the first page is kept as PNG for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, sleep, startHostSession, windowOpenedBy } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const PAGE = 'tarnel://localhost/index.html';
const SCREENS = join(PAGE_DIR, '..', 'screens');
const home = makeHome();
let host;
let mainHandle;

const LOADED = `for (let i = 0; i < 200 && !(_startLoaded && window.Tarnel && window.Tarnel.Accounting && window.Tarnel.Mca2 && window.Tarnel.Mca2Piano); i++) await new Promise((r) => setTimeout(r, 25));
  if (!_startLoaded) throw new Error('the vault did not load');`;

const CONFIG = {
  name: 'Patriziato di Gandria', street: 'Contrada', number: '1', zip: '6978', city: 'Gandria', country: 'CH', currency: 'CHF',
  accountingMode: 'patriziato', accounting: { enabled: true, accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' } },
};
const L = (account, debit, credit) => ({ account, debit, credit });
const JOURNAL = [
  { id: 'je-1', date: '2026-02-10', doc: 'V-1', description: 'Vendita legna', source: 'manual', lines: [L('1002', 12000, 0), L('4250', 0, 12000)] },
  { id: 'je-2', date: '2026-03-31', doc: 'S-1', description: 'Salari forestali', source: 'manual', lines: [L('3000', 7345.5, 0), L('1002', 0, 7345.5)] },
];

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  mainHandle = await host.handle();
  const ok = await host.execute(`${LOADED}
    const [cfg, journal] = arguments;
    state.lang = 'it';
    state.config = { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG)), ...cfg };
    state.accounts = window.Tarnel.Mca2Piano.mca2Accounts().map((a) => ({ number: a.number, name: a.name, mca2: true, id: 'acct-' + a.number }));
    state.journal = journal;
    state.openings = { date: '2026-01-01', balances: { 1002: 20000, 2999: -20000 } };
    state.budget = { 2026: { 3000: 7000, 4250: 11000 } };
    normalizeData();
    state.mcaYear = 2026;
    state.mcaLevel = 4;
    state.mcaSchedaAcc = '1002';
    return saveState();`, [CONFIG, JOURNAL]);
  assert.notEqual(ok, false);
});

after(async () => {
  await host?.close();
  home.remove();
});

// Runs `action` in the main window, waits for the print-preview window it
// opens, saves its PDF to `name` and returns the PDF's text (blanks
// collapsed) and the window title.
async function printToPdf(action, name) {
  await host.switchTo(mainHandle);
  const handle = await windowOpenedBy(host, action);
  assert.ok(handle, 'a print-preview window opened');
  await host.switchTo(handle);
  const end = Date.now() + 90000;
  for (;;) {
    const s = await host.execute(`const msg = document.querySelector('#_pp_status [data-pp-message]');
      return { toolbar: !!document.querySelector('.pp-toolbar'), message: msg ? msg.textContent : null };`);
    if (s.toolbar) break;
    assert.ok(Date.now() < end, 'the preview did not settle: ' + JSON.stringify(s));
    await sleep(150);
  }
  const target = join(SCREENS, name);
  const label = await host.execute(`const [path] = arguments;
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [path] });
    const btn = document.querySelector('[data-pp="save"]');
    const before = btn.textContent;
    btn.click();
    for (let i = 0; i < 200 && btn.textContent === before; i++) await new Promise((r) => setTimeout(r, 50));
    return document.title;`, [target]);
  assert.ok(existsSync(target), 'the PDF was saved');
  assert.equal(readFileSync(target).subarray(0, 5).toString(), '%PDF-');
  run('pdftoppm', ['-r', '70', '-png', '-f', '1', '-l', '1', target, target.replace(/\.pdf$/, '')]);
  const text = run('pdftotext', ['-layout', target, '-']).replace(/\s+/g, ' ');
  assert.match(run('pdfinfo', [target]), /Page size:\s+595\.2\d x 841\.8\d pts/);
  return { text, title: label };
}

test('the consuntivo prints to a PDF that carries its figures and the Annex 1 summary', async () => {
  const { text, title } = await printToPdf('await exportMcaPDF("consuntivo")', 'mca-consuntivo-2026.pdf');
  assert.equal(title, 'tarnel-consuntivo-2026.pdf');
  assert.match(text, /Consuntivo/);
  assert.match(text, /Patriziato di Gandria/);
  // The bank after the openings, the sale and the wages; the wages beside their budget.
  assert.match(text, /1002 Banca 24’654\.50/, text);
  assert.match(text, /3000 [^0-9]*7’345\.50 7’000\.00/, text);
  assert.match(text, /2990 [^0-9]*4’654\.50/, text);
  assert.match(text, /Risultato d’esercizio [^0-9]*4’654\.50/, text);
  assert.match(text, /Direttiva SEL 20150701-P2/);
});

test('an account card prints to a PDF with its running balance', async () => {
  const { text, title } = await printToPdf('await exportMcaPDF("scheda")', 'mca-scheda-1002.pdf');
  assert.equal(title, 'tarnel-scheda-1002.pdf');
  assert.match(text, /Scheda conto/);
  assert.match(text, /1002 · Banca/);
  assert.match(text, /01\.01\.2026 Saldo di apertura 20’000\.00 20’000\.00/, text);
  assert.match(text, /10\.02\.2026 V-1 Vendita legna 12’000\.00 32’000\.00/, text);
  assert.match(text, /31\.03\.2026 S-1 Salari forestali 7’345\.50 24’654\.50/, text);
});
