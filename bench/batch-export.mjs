#!/usr/bin/env node
// Exports 20 one-page invoices with the batch export in the real host and
// prints the time per document: from the batch window's start to its
// summary, divided by the number of PDFs written.
//
//   TARNEL_HOST_BIN=build/test/tarnel xvfb-run -a -s "-screen 0 1600x1000x24" node bench/batch-export.mjs
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession, sleep, windowOpenedBy } from '../tests/helpers/host.mjs';

const COUNT = 20;
const PAGE = 'tarnel://localhost/index.html';

const home = makeHome();
const dir = join(home.home, 'pdf');
mkdirSync(dir, { recursive: true });
const host = await startHostSession(home.env);
try {
  await host.navigate(PAGE);
  const main = await host.handle();
  await host.execute(`
    const [count, dir] = arguments;
    for (let i = 0; i < 200 && !_startLoaded; i++) await new Promise((r) => setTimeout(r, 25));
    state.config = { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG)), name: 'Studio Bernasconi Sagl', street: 'Via Cantonale',
      number: '12', zip: '6900', city: 'Lugano', qrIban: 'CH4431999123000889012', iban: 'CH9300762011623852957', postalLayout: 'none' };
    const client = { id: 'cl_1', name: 'Patriziato di Gordevio', street: 'Strada Cantonale', number: '4', zip: '6664', city: 'Gordevio', country: 'CH' };
    state.clients = [client];
    state.invoices = Array.from({ length: count }, (_, k) => ({
      id: 'inv_' + k, number: 'F-2026-' + String(k + 1).padStart(4, '0'), kind: 'invoice', status: 'open', date: '2026-03-02',
      dueDate: '2026-04-01', clientId: client.id, clientSnapshot: { ...client }, includeSeal: false,
      items: [{ description: 'Consulenza', qty: 1 + (k % 3), price: 120 + k, vatRate: 8.1 }],
    }));
    normalizeData();
    await saveState();
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [dir] });
    state.selectedIds = state.invoices.map((i) => i.id);
    return true;`, [COUNT, dir]);
  const handle = await windowOpenedBy(host, 'await exportSelectedInvoices()');
  if (!handle) throw new Error('no batch window');
  await host.switchTo(handle);
  let seen = null;
  for (let i = 0; i < 3000; i++) {
    seen = await host.execute(`return { done: !!document.querySelector('[data-batch-close]'), at: performance.now(),
      message: document.querySelector('#_pp_status [data-pp-message]')?.textContent };`);
    if (seen.done) break;
    await sleep(100);
  }
  if (!seen.done) throw new Error('the batch did not finish');
  const files = readdirSync(dir).length;
  console.log(`${files} PDFs in ${(seen.at / 1000).toFixed(1)} s: ${(seen.at / files / 1000).toFixed(2)} s per document (${seen.message})`);
  await host.switchTo(main);
} finally {
  await host.close();
  home.remove();
}
