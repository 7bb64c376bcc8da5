#!/usr/bin/env node
// Loads and saves a large vault in the real host, plain and encrypted, and
// prints the time of each beside its floor: the bare cost of JSON.stringify
// (plus one AES-GCM pass over the same data when encrypted) and a native
// write and fsync of the bytes the save put on disk. By default four times
// the size of the other benches (20,000 invoices, 4,000 clients); each step
// is a request of its own, so that none meets the driver's time limit.
//
//   xvfb-run -a node bench/vault-save.mjs [--invoices N]   (after bash scripts/test.sh built the test host)
import { closeSync, fsyncSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession } from '../tests/helpers/host.mjs';
import { textResults } from './host-bench.mjs';

const at = process.argv.indexOf('--invoices');
const INVOICES = at >= 0 && Number(process.argv[at + 1]) > 0 ? Math.floor(Number(process.argv[at + 1])) : 20000;
const CLIENTS = Math.max(1, Math.round(INVOICES / 5));
const RUNS = 5;
const home = makeHome();
const vaultFile = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'vault.json');

// A native write and fsync of the file's bytes beside it, median of RUNS.
function nativeWrite(file) {
  const bytes = readFileSync(file);
  const xs = [];
  for (let i = 0; i < RUNS; i++) {
    const tmp = `${file}.bench-native-${i}`;
    const t0 = performance.now();
    const fd = openSync(tmp, 'w');
    writeSync(fd, bytes);
    fsyncSync(fd);
    closeSync(fd);
    xs.push(performance.now() - t0);
    rmSync(tmp, { force: true });
  }
  return xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
}
const host = textResults(await startHostSession(home.env));
try {
  await host.navigate('tarnel://localhost/index.html');
  const TIMING = `const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const time = async (fn) => { const t0 = performance.now(); await fn(); return performance.now() - t0; };
    const runs = async (fn) => { const xs = []; for (let i = 0; i < ${RUNS}; i++) xs.push(await time(fn)); return median(xs); };`;
  const step = (body, args = []) => host.execute(`${TIMING}\n${body}`, args);
  await step(`const [INVOICES, CLIENTS] = arguments;
    for (let i = 0; i < 200 && !window.eval('_startLoaded'); i++) await new Promise((r) => setTimeout(r, 25));
    const clients = [];
    for (let i = 0; i < CLIENTS; i++) {
      clients.push({ id: uid2(), name: 'Cliente ' + i + ' SA', contactPerson: 'Maria Rossi', street: 'Via Cantonale',
        number: String(i), zip: '6900', city: 'Lugano', country: 'CH', email: 'c' + i + '@example.ch', phone: '+41 91 000 00 00' });
    }
    const invoices = [];
    for (let i = 0; i < INVOICES; i++) {
      const c = clients[i % CLIENTS];
      invoices.push({ id: uid2(), number: 'F-2026-' + String(i + 1).padStart(5, '0'), _issuedNumber: 'F-2026-' + (i + 1),
        date: '2026-03-01', dueDate: '2026-03-31', status: i % 3 ? 'open' : 'paid', currency: 'CHF', clientId: c.id,
        client: { ...c }, items: [1, 2, 3].map((n) => ({ description: 'Prestazione ' + n, qty: n, unitPrice: 120.5, vat: 8.1 })),
        notes: 'Grazie per la fiducia.' });
    }
    state.clients = clients;
    state.invoices = invoices;
    return true;`, [INVOICES, CLIENTS]);
  const figures = {};
  figures.bytes = await step('return JSON.stringify({ config: state.config, clients: state.clients, invoices: state.invoices }).length;');
  figures.bare = await step(`const key = await crypto.subtle.importKey('raw', crypto.getRandomValues(new Uint8Array(32)), 'AES-GCM', false, ['encrypt']);
    return runs(async () => {
      const t = _serializeVault();
      await crypto.subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, new TextEncoder().encode(t));
    });`);
  figures.diskWrite = await step(`const text = JSON.stringify({ config: state.config, clients: state.clients, invoices: state.invoices });
    const base = { baseDir: __SHELL__.fs.BaseDirectory.AppData };
    const x = await runs(() => __SHELL__.fs.writeTextFile('bench.tmp', text, base));
    await __SHELL__.fs.remove('bench.tmp', base);
    return x;`);
  // Local storage has a quota: a vault this large may not fit.
  figures.mirror = await step(`const text = JSON.stringify({ config: state.config, clients: state.clients, invoices: state.invoices });
    try {
      return await runs(() => { localStorage.setItem('tarnel-bench', text); localStorage.removeItem('tarnel-bench'); });
    } catch (e) {
      localStorage.removeItem('tarnel-bench');
      return String(e && e.name || e);
    }`);
  figures.stringify = await step('return runs(() => { _serializeVault(); });');
  figures.plainSave = await step('return runs(async () => { if (!(await saveState())) throw new Error("not saved"); });');
  figures.plainNative = nativeWrite(vaultFile);
  figures.plainLoad = await step('return runs(() => loadState());');
  await step(`const dek = cryptoMod.generateDek();
    state._kdfIter = 600000;
    state._wraps = { pw: await cryptoMod.wrapDek(dek, 'bench-password', 600000) };
    state._dek = dek;
    state.password = 'bench-password';
    state.isEncrypted = true;
    return saveState();`);
  figures.encSave = await step('return runs(async () => { if (!(await saveState())) throw new Error("not saved"); });');
  figures.encNative = nativeWrite(vaultFile);
  figures.encLoad = await step(`return runs(async () => {
      const t = await __SHELL__.fs.readTextFile('vault.json', { baseDir: __SHELL__.fs.BaseDirectory.AppData });
      JSON.parse(await cryptoMod.openCurrent(t));
    });`);
  figures.size = await step("return (await __SHELL__.fs.stat('vault.json', { baseDir: __SHELL__.fs.BaseDirectory.AppData })).size;");

  const ms = (x) => (typeof x === 'number' ? `${x.toFixed(1).padStart(8)} ms` : `refused (${x})`);
  console.log(`vault: ${INVOICES} invoices, ${CLIENTS} clients, ${(figures.bytes / 1048576).toFixed(2)} MiB of JSON, ` +
    `${(figures.size / 1048576).toFixed(2)} MiB on disk encrypted; median of ${RUNS} runs`);
  console.log(`serialize + one AES-GCM pass           ${ms(figures.bare)}`);
  console.log(`one file write through the bridge       ${ms(figures.diskWrite)}`);
  console.log(`local-storage mirror write             ${ms(figures.mirror)}`);
  const ratio = (x, floor) => `${(x / floor).toFixed(2)} x its floor ${floor.toFixed(1)} ms`;
  console.log(`save, plain                            ${ms(figures.plainSave)}  (${ratio(figures.plainSave, figures.stringify + figures.plainNative)}: `
    + `serialize ${ms(figures.stringify).trim()} + native write and fsync ${ms(figures.plainNative).trim()})`);
  console.log(`save, encrypted                        ${ms(figures.encSave)}  (${ratio(figures.encSave, figures.bare + figures.encNative)}: `
    + `bare ${ms(figures.bare).trim()} + native write and fsync ${ms(figures.encNative).trim()})`);
  console.log(`load, plain (loadState)                ${ms(figures.plainLoad)}`);
  console.log(`load, encrypted (read, decrypt, parse) ${ms(figures.encLoad)}`);
} finally {
  await host.close();
  home.remove();
}
