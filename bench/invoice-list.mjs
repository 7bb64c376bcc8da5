#!/usr/bin/env node
// Draws the invoice list with 5,000 invoices and 1,000 clients in jsdom and
// runs one search keystroke, printing the time of each (median of a few
// runs) beside the cost of the markup and of the search alone.
//
//   node bench/invoice-list.mjs
import { loadStartedPage, SAMPLE_CONFIG } from '../tests/helpers/page.mjs';
import { timed } from './timing.mjs';

const RUNS = 7;
const INVOICES = 5000;
const CLIENTS = 1000;

const TOWNS = ['Lugano', 'Zürich', 'Bellinzona', 'Genève', 'Locarno', 'Bern', 'Mendrisio', 'Biel/Bienne'];
const WORK = ['Consulenza fiscale', 'Revisione impianto', 'Progetto grafico', 'Manutenzione annuale', 'Traduzione tecnica'];

function data() {
  const clients = [];
  for (let i = 0; i < CLIENTS; i++) {
    clients.push({
      id: 'c' + i, name: 'Cliente ' + i + (i % 2 ? ' Sagl' : ' AG'), street: 'Via Cantonale', number: String(i),
      zip: '6900', city: TOWNS[i % TOWNS.length], country: 'CH', email: 'c' + i + '@example.ch',
    });
  }
  const invoices = [];
  for (let i = 0; i < INVOICES; i++) {
    const c = clients[i % CLIENTS];
    const month = String(1 + (i % 12)).padStart(2, '0');
    const day = String(1 + (i % 28)).padStart(2, '0');
    const credit = i % 50 === 0;
    invoices.push({
      id: 'inv' + i, kind: credit ? 'credit_note' : 'invoice',
      number: (credit ? 'NC-2025-' : 'F-2025-') + String(i + 1).padStart(4, '0'),
      date: `2025-${month}-${day}`, dueDate: credit ? '' : `2025-${month}-28`,
      status: credit || i % 3 === 0 ? 'paid' : 'open', clientId: c.id,
      // Documents saved before snapshots existed are found through the live client.
      clientSnapshot: i % 4 ? { ...c } : undefined,
      vatRate: 8.1, vatIncluded: false,
      items: [1, 2, 3].map((n) => ({ description: WORK[(i + n) % WORK.length], qty: n, price: 120.5, vatRate: 8.1 })),
      notes: i % 7 ? '' : 'Acconto secondo accordi',
    });
  }
  return { clients, invoices };
}


const { window } = await loadStartedPage({ vault: { config: { ...SAMPLE_CONFIG } }, lang: 'it' });
const { clients, invoices } = data();
const { state } = window;
state.clients = clients;
state.invoices = invoices;
state.view = 'invoices';
const now = () => window.performance.now();

const time = (fn) => timed(fn, RUNS, now).ms;

const draw = time(() => {
  state.invoiceSearch = '';
  window.render();
});
const rowsDrawn = window.document.querySelectorAll('.inv-row[id]').length;

// One keystroke: "zur" becomes "zuri" (the whole screen is drawn again).
const keystroke = time(() => {
  state.invoiceSearch = 'zur';
  window.onInvoiceSearch('zuri');
});
const matches = window.state._visibleInvoiceIds.length;

const split = window.splitInvoiceList(state.invoices);
const filtered = window.filterInvoiceRows(split, 'all', {});
const markupOnly = time(() => window.renderInvoicesView());
const searchOnly = time(() => window.searchInvoiceRows(filtered, 'zuri', window._invlClientResolver(state.clients)));

const ms = (v) => v.toFixed(1).padStart(7) + ' ms';
console.log(`invoice list: ${INVOICES} invoices, ${CLIENTS} clients (jsdom, median of ${RUNS})`);
console.log(`  draw the list            ${ms(draw)}   (${rowsDrawn} rows drawn)`);
console.log(`  one search keystroke     ${ms(keystroke)}   (${matches} matches)`);
console.log(`    the screen's markup    ${ms(markupOnly)}   (the rest is jsdom building the DOM)`);
console.log(`    the search alone       ${ms(searchOnly)}`);
