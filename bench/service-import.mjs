#!/usr/bin/env node
// Imports a price list into a catalogue of the same size, half of the rows
// updating services that exist and half creating new ones, at two sizes,
// printing the time of the preview and of the apply under "overwrite"
// (median of a few runs). Linear work shows as the same time per row at
// both sizes.
//
//   node bench/service-import.mjs
import * as Services from '../src/services/engine/services.js';
import * as ServiceImport from '../src/services/engine/services-import.js';

const S = { ...Services, ...ServiceImport };
const RUNS = 5;
const SIZES = [5000, 20000];

function fixture(n) {
  const state = { config: { vatRate: 8.1 }, services: [] };
  const keys = new Set();
  for (let i = 0; i < n; i++) {
    S.createService(state, { name: 'Articolo ' + i, code: 'A-' + i, unitPrice: 10, unit: 'pz', vat: 8.1 }, keys);
  }
  const rows = [['Codice', 'Nome', 'Prezzo', 'Unità', 'IVA']];
  for (let i = 0; i < n; i += 2) rows.push(['A-' + i, 'Articolo ' + i, '12,50', 'Stk', '8,1 %']);
  for (let i = 0; i < n; i += 2) rows.push(['N-' + i, 'Nuovo ' + i, "1'234.50", 'Std.', '']);
  return { state, rows };
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
}

for (const n of SIZES) {
  const preview = [];
  const apply = [];
  for (let run = 0; run < RUNS; run++) {
    const { state, rows } = fixture(n);
    const mapping = S.detectServiceMapping(rows[0]);
    const options = { hasHeader: true, defaultVat: 8.1, onDuplicate: 'overwrite' };
    let t = performance.now();
    S.previewServiceImport(state, rows, mapping, options);
    preview.push(performance.now() - t);
    t = performance.now();
    const r = S.importServicesFromRows(state, rows, mapping, options);
    apply.push(performance.now() - t);
    if (r.created + r.updated !== n) throw new Error('unexpected result ' + JSON.stringify(r));
  }
  const per = (ms) => (ms * 1000 / n).toFixed(1) + ' µs/row';
  console.log(`${n} rows into ${n} services: preview ${median(preview).toFixed(0)} ms (${per(median(preview))}), `
    + `apply ${median(apply).toFixed(0)} ms (${per(median(apply))})`);
}
