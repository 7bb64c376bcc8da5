#!/usr/bin/env node
// Builds and validates the QR-bill payloads of 10,000 invoices (mixed
// accounts, references, clients and line counts) with the page's own code,
// and prints the time per invoice: totals and payload, validation, and both.
//
//   node bench/qrbill-payloads.mjs
import { loadScripts } from '../tests/helpers/page.mjs';
import validator from '../src/qrbill/engine/qrbill-validator.js';

const COUNT = 10000;
const RUNS = 5;

// With the interface texts, but without the state and the shell that saves
// and draws.
const { window } = loadScripts(['shell/i18n.js', 'qrbill/payload.js'], {
  without: ['core/state.js', 'core/vault-storage.js', 'core/vault-save.js', 'shell/render.js'],
  before(w) { w.state = { lang: 'it', clients: [], invoices: [], config: null }; },
});

const profiles = [
  { name: 'Studio Rossi Sagl', street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH', currency: 'CHF',
    iban: 'CH9300762011623852957', qrIban: 'CH4431999123000889012' },
  { name: 'Müller & Söhne AG', street: 'Bahnhofstrasse', number: '12', zip: '8001', city: 'Zürich', country: 'CH', currency: 'CHF',
    iban: 'CH9300762011623852957', qrIban: '' },
];
const clients = [];
for (let i = 0; i < 500; i++) {
  clients.push({ id: `c${i}`, name: i % 50 === 0 ? '' : `Cliente ${i} SA`, street: 'Via Cantonale', number: String(i),
    zip: '6500', city: 'Bellinzona', country: i % 7 === 0 ? 'IT' : 'CH', preferredLang: ['it', 'de', 'fr', 'en', 'es'][i % 5] });
}
const invoices = [];
for (let i = 0; i < COUNT; i++) {
  const items = [];
  for (let k = 0; k < 1 + (i % 8); k++) {
    items.push({ description: `Prestazione ${k}`, qty: 1 + (k % 3), price: 37.35 + k * 12.5, vat: [8.1, 2.6, 0][k % 3] });
  }
  invoices.push({
    id: `i${i}`, number: `F-2026-${String(i + 1).padStart(4, '0')}`, date: '2026-03-01', dueDate: '2026-03-31', status: 'open',
    currency: i % 11 === 0 ? 'EUR' : 'CHF', clientId: clients[i % 500].id, items, vatIncluded: i % 2 === 0, discountPct: i % 4 === 0 ? 5 : 0,
    includeQR: i % 9 !== 0,
  });
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function time(fn) {
  const xs = [];
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    fn();
    xs.push(performance.now() - t0);
  }
  return median(xs);
}

let payloads = [];
const build = time(() => {
  payloads = invoices.map((inv, i) => window.buildQRBillPayload(inv, profiles[i % 2], clients[i % 500]));
});
let failed = 0;
const check = time(() => {
  failed = 0;
  for (const p of payloads) if (!validator.validateQRBillPayload(p).ok) failed++;
});
const both = time(() => {
  for (let i = 0; i < COUNT; i++) validator.validateQRBillPayload(window.buildQRBillPayload(invoices[i], profiles[i % 2], clients[i % 500]));
});

const per = (ms) => `${((ms / COUNT) * 1000).toFixed(1)} µs`;
console.log(`QR-bill payloads for ${COUNT} invoices (median of ${RUNS} runs, Node ${process.version})`);
console.log(`  totals + payload: ${build.toFixed(0)} ms  (${per(build)} per invoice)`);
console.log(`  validation:       ${check.toFixed(0)} ms  (${per(check)} per invoice)`);
console.log(`  both:             ${both.toFixed(0)} ms  (${per(both)} per invoice)`);
console.log(`  payloads refused by the validator: ${failed} (expected 0)`);
