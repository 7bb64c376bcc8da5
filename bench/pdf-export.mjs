#!/usr/bin/env node
// Exports a one-page and a five-page invoice as PDF in the real host and
// prints the time of each: from the print-preview window's start to its
// finished preview (vault load, rendering, drawing the QR code, both
// captures and the preview sheets), the median of a few runs.
//
//   TARNEL_HOST_BIN=build/test/tarnel xvfb-run -a -s "-screen 0 1600x1000x24" node bench/pdf-export.mjs
import { makeHome, startHostSession, sleep } from '../tests/helpers/host.mjs';

const RUNS = 3;
const PAGE = 'tarnel://localhost/index.html';
const CASES = [['one page', 'inv_1p', 4], ['five pages', 'inv_5p', 96]];

const home = makeHome();
const host = await startHostSession(home.env);
try {
  await host.navigate(PAGE);
  const main = await host.handle();
  await host.execute(`
    const [cases] = arguments;
    for (let i = 0; i < 200 && !window.eval('_startLoaded'); i++) await new Promise((r) => setTimeout(r, 25));
    state.config = { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG)), name: 'Studio Bernasconi Sagl', street: 'Via Cantonale',
      number: '12', zip: '6900', city: 'Lugano', qrIban: 'CH4431999123000889012', iban: 'CH9300762011623852957', postalLayout: 'none' };
    const client = { id: 'cl_1', name: 'Patriziato di Gordevio', street: 'Strada Cantonale', number: '4', zip: '6664', city: 'Gordevio', country: 'CH' };
    state.clients = [client];
    state.invoices = cases.map(([, id, lines], k) => ({
      id, number: 'F-2026-000' + (k + 1), kind: 'invoice', status: 'open', date: '2026-03-02', dueDate: '2026-04-01',
      clientId: client.id, clientSnapshot: { ...client }, includeSeal: false,
      items: Array.from({ length: lines }, (_, i) => ({ description: 'Prestazione ' + (i + 1), qty: 1 + (i % 3), price: 120 + i, vatRate: 8.1 })),
    }));
    normalizeData();
    return saveState();`, [CASES]);

  let seq = 0;
  const results = [];
  for (const [name, id] of CASES) {
    const times = [];
    let sheets = 0;
    for (let run = 0; run < RUNS; run++) {
      await host.switchTo(main);
      await host.execute(`await __SHELL__.core.invoke('test.next_window_label', { label: 'print-preview-bench-${++seq}' }); return true;`);
      const handle = await host.newWindow();
      await host.switchTo(handle);
      await host.navigate(`${PAGE}#print-preview/invoice/${id}`);
      let seen = null;
      for (let i = 0; i < 600; i++) {
        seen = await host.execute(`return { done: !!document.querySelector('.pp-toolbar'), failed: !!document.querySelector('.pp-notice'),
          sheets: document.querySelectorAll('.pp-sheet').length, at: performance.now() };`);
        if (seen.done) break;
        await sleep(50);
      }
      if (!seen.done || seen.failed) throw new Error(`${name}: no PDF`);
      times.push(seen.at);
      sheets = seen.sheets;
      await host.execute(`await __SHELL__.window.getCurrent().destroy(); return true;`).catch(() => {});
    }
    times.sort((a, b) => a - b);
    results.push({ name, sheets, median: times[Math.floor(times.length / 2)], runs: times });
  }
  for (const r of results) {
    console.log(`${r.name.padEnd(11)} ${String(r.sheets).padStart(2)} sheets  ${(r.median / 1000).toFixed(2)} s  (runs: ${r.runs.map((t) => (t / 1000).toFixed(2)).join(', ')} s)`);
  }
} finally {
  await host.close();
  home.remove();
}
