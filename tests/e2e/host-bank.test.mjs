// Bank reconciliation inside the real host: a statement chosen through the
// file chooser of the invoice list's button opens the reconciliation
// modal, and applying it marks the invoice paid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeHome, sleep, startHostSession } from '../helpers/host.mjs';

const STATEMENT = join(dirname(fileURLToPath(import.meta.url)), '../fixtures/camt/reconcile.xml');
const CONFIG = {
  name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH',
  iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1, invoicePrefix: 'F', nextNumber: 2,
};
const INVOICE = {
  id: 'i1', kind: 'invoice', number: 'F-2026-0001', _issuedNumber: 'F-2026-0001', clientId: 'c1', date: '2026-02-20',
  dueDate: '2026-03-22', status: 'open', items: [{ description: 'Consulenza', qty: 3, price: 160, vatRate: 8.1 }],
};

let home;
let host;

async function until(body, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await host.execute(body);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

before(async () => {
  home = makeHome();
  host = await startHostSession(home.env);
  await host.navigate('tarnel://localhost/index.html');
  await until(`return _startLoaded && !!(window.Tarnel && window.Tarnel.Camt);`, 'the page and its modules');
  await host.execute(`
    state.config = Object.assign({}, state.config, arguments[0]);
    state.clients = [{ id: 'c1', name: 'Bianchi Costruzioni SA', zip: '6900', city: 'Lugano', country: 'CH' }];
    state.invoices = [arguments[1]];
    await saveState();
    goto('invoices');
    return true;`, [CONFIG, INVOICE]);
});

after(async () => {
  await host?.close();
  home?.remove();
});

test('a statement chosen in the file chooser marks its invoice paid', async () => {
  await host.click('.inv-head-actions button[onclick="openCamtPicker()"]');
  await host.sendFiles('#camt-file-input', [STATEMENT]);
  const opened = await until(`const m = document.querySelector('[data-modal="camt"]');
    return m && state._camtModal ? { rows: state._camtModal.matches.map((r) => [r.invoice && r.invoice.id, r.confidence]),
      ticked: state._camtModal.selections } : null;`, 'the reconciliation modal');
  assert.deepEqual(opened.rows, [['i1', 'exact'], [null, 'none'], [null, 'none'], [null, 'none']]);
  assert.deepEqual(opened.ticked, [true, false, false, false]);

  await host.click('#camt-confirm');
  // Drawn once the undo record is written.
  const paid = await until(`const i = state.invoices[0];
    return document.querySelector('#app .pill-paid') && !document.querySelector('[data-modal="camt"]')
      ? [i.status, i.paidAmount, i.paidAt, i.paidVia, state._lastImportBackup.format] : null;`, 'the invoice shown paid');
  assert.deepEqual(paid, ['paid', 518.88, '2026-03-05', 'bank_import', 'camt']);
});
