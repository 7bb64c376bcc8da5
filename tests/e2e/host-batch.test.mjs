// The batch export through the real host: two invoices, one with a
// reminder, exported into a folder picked in the (scripted) folder dialog
// of the main window. The batch window writes one PDF per document there;
// each passes pdfinfo and its QR code reads back as its payload. A job that
// names a folder nobody picked writes nothing and says so. The summary
// screen is kept as a picture for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, sleep, startHostSession, windowOpenedBy, LOADED } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';
import { decodeQR, pdfPages } from '../helpers/pdf.mjs';

const PAGE = 'tarnel://localhost/index.html';
const SCREENS = join(PAGE_DIR, '..', 'screens');
const home = makeHome();
const picked = join(home.home, 'Fatture PDF');
const unpicked = join(home.home, 'Altrove');
let host;
let mainHandle;


const CONFIG = {
  name: 'Studio Bernasconi Sagl', street: 'Via Cantonale', number: '12', zip: '6900', city: 'Lugano', country: 'CH',
  qrIban: 'CH4431999123000889012', iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1, postalLayout: 'none',
};
const CLIENT = { id: 'cl_1', name: 'Patriziato di Gordevio', street: 'Strada Cantonale', number: '4', zip: '6664', city: 'Gordevio', country: 'CH' };
const invoice = (id, number, price) => ({
  id, number, kind: 'invoice', status: 'open', date: '2026-01-05', dueDate: '2026-02-04', clientId: CLIENT.id,
  clientSnapshot: { ...CLIENT }, includeSeal: false, items: [{ description: 'Consulenza', qty: 1, price, vatRate: 8.1 }],
});

before(async () => {
  mkdirSync(SCREENS, { recursive: true });
  mkdirSync(picked, { recursive: true });
  mkdirSync(unpicked, { recursive: true });
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  mainHandle = await host.handle();
});

after(async () => {
  await host?.close();
  home.remove();
});

// Waits for the batch window that `action` opens in the main window; its
// summary, with the window's handle.
async function runBatch(action) {
  await host.switchTo(mainHandle);
  const handle = await windowOpenedBy(host, action);
  assert.ok(handle, 'the batch window opened');
  await host.switchTo(handle);
  const end = Date.now() + 120000;
  for (;;) {
    const s = await host.execute(`const msg = document.querySelector('#_pp_status [data-pp-message]');
      return { done: !!document.querySelector('[data-batch-close]'), message: msg ? msg.textContent : null,
        failed: document.querySelector('[data-batch-failed]')?.textContent ?? null,
        text: document.querySelector('#_pp_status')?.textContent ?? '' };`);
    if (s.done) return { ...s, handle };
    assert.ok(Date.now() < end, 'the batch did not finish: ' + JSON.stringify(s));
    await sleep(200);
  }
}

test('two invoices, one with a reminder, into the picked folder: three PDFs whose QR codes read back', async () => {
  const made = await host.execute(`${LOADED}
    const [cfg, client, invoices, dir] = arguments;
    state.config = { ...state.config, ...cfg };
    state.clients = [client];
    state.invoices = invoices;
    _emitReminder(state.invoices[0]);
    const ok = await saveState();
    const inv = state.invoices;
    const payloads = {
      'Fattura F-2026-0001.pdf': buildQRBillPayload(inv[0], state.config, invoiceClient(inv[0])),
      'Sollecito F-2026-0001.pdf': buildQRBillPayload(_reminderQRInvoice(inv[0], inv[0].reminders[0]), state.config, invoiceClient(inv[0])),
      'Fattura F-2026-0002.pdf': buildQRBillPayload(inv[1], state.config, invoiceClient(inv[1])),
    };
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [dir] });
    state.selectedIds = invoices.map((i) => i.id);
    return { ok, payloads };`, [CONFIG, CLIENT, [invoice('inv_1', 'F-2026-0001', 400), invoice('inv_2', 'F-2026-0002', 250)], picked]);
  assert.equal(made.ok, true);
  const s = await runBatch('await exportSelectedInvoices()');
  assert.equal(s.message, '2 fatture esportate · 1 sollecito');
  assert.equal(s.failed, null);
  writeFileSync(join(SCREENS, 'batch-summary.png'), await host.screenshot());
  assert.deepEqual(readdirSync(picked).sort(), Object.keys(made.payloads).sort());
  for (const [name, payload] of Object.entries(made.payloads)) {
    const file = join(picked, name);
    const pages = pdfPages(file);
    assert.equal(pages, 1, name);
    assert.equal(decodeQR(file, pages, join(home.home, name.replace(/\W+/g, '-'))), payload, name);
  }
  assert.equal(await host.execute(`return localStorage.getItem('tarnel_batch_export');`), null, 'the job is gone');
  await host.click('[data-batch-close]');
});

test('a job naming a folder that was not picked writes nothing and says why', async () => {
  const s = await runBatch(`
    localStorage.setItem('tarnel_batch_export', JSON.stringify({ ids: ['inv_2'], dir: ${JSON.stringify(unpicked)} }));
    await __SHELL__.window.create(PRINT_BATCH_LABEL, { url: 'index.html#print-preview/batch', title: 'x', width: 480, height: 320 })`);
  assert.equal(s.message, '0 esportate · 1 non riuscita');
  assert.equal(s.failed, 'Non esportate: F-2026-0002');
  assert.match(s.text, /changes files only in the program's folders and where the user picked in a dialog/);
  assert.deepEqual(readdirSync(unpicked), []);
});

// The print windows users get are drawn without WebKit's compositing, which
// a window driven by the automation keeps. Here the batch window opens
// undriven, as in the release: its PDF is made and read back all the same.
test('a batch window drawn as users get it writes a PDF whose QR code reads back', async () => {
  await host.close();
  host = null;
  const undriven = makeHome();
  const dir = join(undriven.home, 'PDF');
  mkdirSync(dir, { recursive: true });
  const session = await startHostSession({ ...undriven.env, TARNEL_TEST_UNDRIVEN_PRINT: '1' });
  try {
    await session.navigate(PAGE);
    const made = await session.execute(`${LOADED}
      const [cfg, client, inv, dir] = arguments;
      state.config = { ...state.config, ...cfg };
      state.clients = [client];
      state.invoices = [inv];
      if (!(await saveState())) throw new Error('not saved');
      await __SHELL__.core.invoke('test.script_dialogs', { answers: [dir] });
      state.selectedIds = [inv.id];
      return buildQRBillPayload(state.invoices[0], state.config, invoiceClient(state.invoices[0]));`,
    [CONFIG, CLIENT, invoice('inv_9', 'F-2026-0009', 1556.64), dir]);
    const known = await session.handles();
    await session.execute('await exportSelectedInvoices(); return true;');
    // The job leaves the shared storage once every file is written.
    const end = Date.now() + 120000;
    let done = false;
    while (!done && Date.now() < end) {
      done = await session.execute("return localStorage.getItem('tarnel_batch_export') === null;");
      if (!done) await sleep(200);
    }
    assert.equal(done, true, 'the batch window finished its job');
    assert.deepEqual(await session.handles(), known, 'the batch window is not driven by the automation');
    assert.deepEqual(readdirSync(dir), ['Fattura F-2026-0009.pdf']);
    const file = join(dir, 'Fattura F-2026-0009.pdf');
    assert.equal(pdfPages(file), 1);
    assert.equal(decodeQR(file, 1, join(undriven.home, 'qr')), made);
  } finally {
    await session.close();
    undriven.remove();
  }
});
