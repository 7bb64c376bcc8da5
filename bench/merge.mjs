#!/usr/bin/env node
// Merges two vaults of 5,000 invoices and 1,000 clients that differ in 5 % of
// their records (edited on one device or the other, a few of them on both)
// and prints the time, beside the change stamping and the content digest
// that a sync pass runs around the merge.
//
//   node bench/merge.mjs [runs]
import { mergeVaults, stampChanges, buildSnapshot, hashContent, nextHlc } from '../src/sync/engine/merge.js';
import { timed } from './timing.mjs';

const RUNS = Number(process.argv[2]) || 7;
const INVOICES = 5000;
const CLIENTS = 1000;
const DIFFER = 0.05;

let seed = 42;
const rand = () => { seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0; return seed / 4294967296; };
const pad = (n, w) => String(n).padStart(w, '0');

function baseVault() {
  const clients = [];
  for (let i = 0; i < CLIENTS; i++) {
    clients.push({ id: `cl-${pad(i, 5)}`, name: `Cliente ${i} SA`, contactPerson: 'Maria Rossi', street: 'Via Cantonale',
      number: String(i), zip: '6900', city: 'Lugano', country: 'CH', email: `c${i}@example.ch`, phone: '+41 91 000 00 00' });
  }
  const invoices = [];
  for (let i = 0; i < INVOICES; i++) {
    const c = clients[i % CLIENTS];
    const number = `F-2026-${pad(i + 1, 4)}`;
    invoices.push({ id: `inv-${pad(i, 5)}`, number, _issuedNumber: number, date: '2026-03-01', dueDate: '2026-03-31',
      status: i % 3 ? 'open' : 'paid', currency: 'CHF', clientId: c.id, client: { ...c },
      items: [1, 2, 3].map((n) => ({ description: `Prestazione ${n}`, qty: n, unitPrice: 120.5, vat: 8.1 })),
      notes: 'Grazie per la fiducia.' });
  }
  return { config: { name: 'Muster AG' }, clients, invoices, services: [], accounts: [], journal: [],
    openings: null, budget: {}, journalMeta: { seq: 0, reg: {} }, _tombstones: [], _rev: {} };
}

const collections = (v) => ({ clients: v.clients, invoices: v.invoices, services: v.services, accounts: v.accounts, journal: v.journal });

const base = baseVault();
stampChanges(collections(base), null, 'migrated', 1_700_000_000_000);
const snap = buildSnapshot(collections(base));
const local = structuredClone(base);
const remote = structuredClone(base);
const devA = 'a'.repeat(32);
const devB = 'b'.repeat(32);

// 5 % of the records differ: each picked record is edited on one device, one
// in ten of them on both; each device also adds a few invoices, some with
// the same next number, and deletes a few clients.
let differing = 0;
for (const coll of ['clients', 'invoices']) {
  const n = local[coll].length;
  for (let i = 0; i < n; i++) {
    if (rand() >= DIFFER) continue;
    differing += 1;
    const r = rand();
    if (r < 0.45 || r >= 0.9) local[coll][i].notes = `edited on A ${i}`;
    if (r >= 0.45) remote[coll][i].notes = `edited on B ${i}`;
  }
}
for (const [v, side, dev] of [[local, 'A', devA], [remote, 'B', devB]]) {
  for (let k = 0; k < 20; k++) {
    const number = `F-2026-${pad(INVOICES + 1 + k, 4)}`;
    v.invoices.push({ id: `${side}-inv-${k}`, number, _numberProvisional: true, date: '2026-04-01', status: 'open', items: [] });
  }
  for (let k = 0; k < 5; k++) {
    const i = Math.floor(rand() * v.clients.length);
    const rec = v.clients[i];
    v._tombstones.push({ id: rec.id, coll: 'clients', _sync: { rev: rec._sync.rev, by: dev, deleted: nextHlc(rec._sync.rev, 1_700_000_100_000) } });
    v.clients.splice(i, 1);
  }
}
const stampA = stampChanges(collections(local), snap, devA, 1_700_000_100_000).changed;
const stampB = stampChanges(collections(remote), snap, devB, 1_700_000_200_000).changed;

const deps = {
  deviceId: devA, wallMillis: 1_700_000_300_000, closedPeriod: false,
  isIssued: (inv) => !!inv._issuedNumber || inv._numberProvisional === false || !!inv.importSource,
  parseNumber(text) {
    const m = /^(.*?)(\d+)$/.exec(String(text).replace(/\s+$/, ''));
    return m ? { ns: m[1], seq: Number(m[2]), width: m[2].length } : { ns: String(text), seq: NaN, width: 0 };
  },
  fmtNumber: (ns, seq, width) => ns + (width ? String(seq).padStart(width, '0') : String(seq)),
};

const time = (fn) => timed(fn, RUNS);

const merge = time(() => mergeVaults(local, remote, deps));
const { merged, report } = merge.out;
const restamp = time(() => stampChanges(collections(structuredClone(merged)), snap, devA, 1_700_000_400_000));
const digest = time(() => hashContent({ c: merged.clients, i: merged.invoices, s: merged.services, a: merged.accounts,
  j: merged.journal, o: merged.openings, b: merged.budget, m: merged.journalMeta, t: merged._tombstones, cfg: merged.config }));
const remerge = time(() => mergeVaults(merged, remote, deps));

const f = (ms) => `${ms.toFixed(1)} ms`;
console.log(`vaults: ${local.invoices.length} / ${remote.invoices.length} invoices, ${local.clients.length} / ${remote.clients.length} clients; ` +
  `${differing} base records differ, stamped ${stampA} on A and ${stampB} on B`);
console.log(`merged: ${merged.invoices.length} invoices, ${merged.clients.length} clients, ` +
  `${report.renumbered.length} renumbered, ${report.conflicts.length} conflicts`);
console.log(`mergeVaults (median of ${RUNS}): ${f(merge.ms)}`);
console.log(`mergeVaults of the result with one side again: ${f(remerge.ms)}`);
console.log(`stampChanges over the merged collections (incl. copy): ${f(restamp.ms)}`);
console.log(`digest (hashContent of the merged vault): ${f(digest.ms)}`);
