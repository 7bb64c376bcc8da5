#!/usr/bin/env node
// One sync pass (pull, decrypt, merge, encrypt, push) between two devices
// whose vaults hold 5,000 invoices and 1,000 clients, over an in-memory
// relay, with the page's real crypto module; prints the time of each pass.
//
//   TARNEL_PAGE_DIR=build/test/page node bench/sync-pass.mjs [runs]
import { createFakeRelay } from '../tests/helpers/fake-relay.mjs';
import { openDevice, PW } from '../tests/helpers/sync-device.mjs';

const RUNS = Number(process.argv[2]) || 5;
const INVOICES = 5000;
const CLIENTS = 1000;
const pad = (n, w) => String(n).padStart(w, '0');

function data() {
  const clients = [];
  for (let i = 0; i < CLIENTS; i++) {
    clients.push({ id: `cl-${pad(i, 5)}`, name: `Cliente ${i} SA`, street: 'Via Cantonale', number: String(i), zip: '6900',
      city: 'Lugano', country: 'CH', email: `c${i}@example.ch` });
  }
  const invoices = [];
  for (let i = 0; i < INVOICES; i++) {
    const number = `F-2026-${pad(i + 1, 4)}`;
    invoices.push({ id: `inv-${pad(i, 5)}`, number, _issuedNumber: number, date: '2026-03-01', dueDate: '2026-03-31',
      status: 'open', currency: 'CHF', clientId: clients[i % CLIENTS].id,
      lines: [{ description: 'Consulenza', qty: 2, unitPrice: 120 + (i % 50), vat: 8.1 }] });
  }
  return { clients, invoices };
}

const relay = createFakeRelay();
const a = await openDevice({ fetch: relay.fetch, ...data() });
await a.sync.enable();
const b = await openDevice({ fetch: relay.fetch, password: 'other' });
await b.sync.joinNetwork(PW);
const blobBytes = () => [...relay.accounts.values()][0].blob.length;

const times = [];
for (let r = 0; r < RUNS; r++) {
  // A edits a few invoices; B's pass pulls, decrypts, merges and pushes its own edit.
  for (let k = 0; k < 10; k++) a.state.invoices[(r * 10 + k) % INVOICES].notes = `run ${r}`;
  await a.sync.syncNow('manual');
  b.state.clients[r % CLIENTS].city = `Bellinzona ${r}`;
  const t0 = performance.now();
  const res = await b.sync.syncNow('manual');
  times.push(performance.now() - t0);
  if (!res.ok || !res.pushed) throw new Error('pass failed: ' + JSON.stringify(res));
}
times.sort((x, y) => x - y);
console.log(`sync pass, ${INVOICES} invoices, ${CLIENTS} clients, blob ${(blobBytes() / 1e6).toFixed(1)} MB: `
  + `median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times.at(-1).toFixed(0)} ms`);
a.close();
b.close();
