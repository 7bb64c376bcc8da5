#!/usr/bin/env node
// The program with years of data, measured in the real host: a vault of
// 5,000 invoices and 1,000 clients, plain and encrypted. Prints each figure
// with its control or floor and the ratio of the two (medians of N runs),
// and its parts:
// - the start as a user gets it: the program launched without automation,
//   its screen watched from outside to the settled screen, with 5,000
//   invoices (and 10,000 and 20,000 beside) and with an empty data folder,
//   beside WebKitGTK's MiniBrowser
//   launched on a trivial page in the same way; beside it the navigation start
//   measured in the page, whose parts add up;
// - a search keystroke of every kind (first key, backspace, narrowing to a
//   few rows, rows kept, most rows new) from the input event to the second
//   frame after it, beside the same key into a bare input of the page, at
//   5,000, 10,000 and 20,000 invoices, and keys typed in a row; the same
//   for the client search with 5,000 clients;
// - a disk backup, the VAT return and the statistics at 5,000 invoices;
// - bank matching: a 2,000-credit statement at 5,000, 10,000 and 20,000
//   open invoices and a 10 MiB one, to the painted modal, with the longest
//   main-thread task;
// - saving, plain and encrypted, against the bare work measured in the same
//   run (serializing, one AES-GCM pass, a native write and fsync of the same
//   bytes), and one file write through the bridge and one as the program
//   writes it (a request body);
// - sync passes with our relay, nothing new and one change, with their
//   longest main-thread task, at 5,000, 10,000 and 20,000 invoices;
// - a one-page invoice to a saved PDF: through the preview a driven window
//   shows, and as users get it, by the batch window drawn without
//   compositing (at 5,000, 10,000 and 20,000 invoices and with that invoice
//   alone); whether its QR code decodes;
// - the memory of the main and the print-preview web processes;
// - whether the local-storage mirror of the vault was written.
//
//   TARNEL_HOST_BIN=build/test/tarnel xvfb-run -a -s "-screen 0 1600x1000x24" node bench/host-perf.mjs [--runs N] [--only SECTIONS]
//
// SECTIONS: a comma-separated choice of start, keystroke, books, bank, save,
// sync, pdf and memory (the vault is made in every run; all sections when
// absent).
import { closeSync, existsSync, fsyncSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync, writeSync }
  from 'node:fs';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { makeHome, sleep, startHost, startHostSession, stopStrayHosts } from '../tests/helpers/host.mjs';
import { decodeQR } from '../tests/helpers/pdf.mjs';
import { AFTER_PAINT, LONGEST_TASK, TIME_SCREEN, TWO_FRAMES, hostProcesses, line, median, mib, ms, onlyOption, runsOption, textResults }
  from './host-bench.mjs';
import { statementXml } from './bank-statement.mjs';
import { startKeyring, startSessionBus } from '../tests/helpers/keyring.mjs';
import { relayDir, startRelay } from '../tests/helpers/relay.mjs';

const RUNS = runsOption(3);
// Making a vault of 20,000 invoices or waiting for a sync pass over it takes
// more than the driver's 30 s for a script on a loaded machine: the
// sessions give a script 110 s, within the 120 s a call to the driver may
// take, so that a script that runs too long is told as such.
const SESSION = { scriptTimeoutMs: 110000 };
const BENCH_DIR = dirname(fileURLToPath(import.meta.url));
const want = onlyOption(['start', 'keystroke', 'bank', 'books', 'sync', 'save', 'pdf', 'memory']);
const PAGE = 'tarnel://localhost/index.html';
const VERIFIER = 'tarnel://localhost/verifier.html';
const PASSWORD = 'Bench-password-2026!';
const LIST = '.inv-row[id]';
const LOADED = `for (let i = 0; i < 400 && !_startLoaded; i++) await new Promise((r) => setTimeout(r, 25));
  if (!_startLoaded) throw new Error('the vault did not load');`;

// The vault, made in the page with the program's own fields: 5,000
// invoices over 1,000 clients, and one short invoice for the PDF.
const MAKE_VAULT = `${LOADED}
  const TOWNS = ['Lugano', 'Zürich', 'Bellinzona', 'Genève', 'Locarno', 'Bern', 'Mendrisio', 'Biel/Bienne'];
  const WORK = ['Consulenza fiscale', 'Revisione impianto', 'Progetto grafico', 'Manutenzione annuale', 'Traduzione tecnica'];
  state.lang = 'it';
  state.config = { ...JSON.parse(JSON.stringify(DEFAULT_CONFIG)), name: 'Studio Bernasconi Sagl', street: 'Via Cantonale',
    number: '12', zip: '6900', city: 'Lugano', country: 'CH', qrIban: 'CH4431999123000889012', iban: 'CH9300762011623852957',
    currency: 'CHF', vatRate: 8.1, invoicePrefix: 'F', nextNumber: 5001, postalLayout: 'none', welcomeDismissed: true };
  const clients = [];
  for (let i = 0; i < 1000; i++) {
    clients.push({ id: 'c' + i, name: 'Cliente ' + i + (i % 2 ? ' Sagl' : ' AG'), contactPerson: 'Maria Rossi',
      street: 'Via Cantonale', number: String(i), zip: '6900', city: TOWNS[i % TOWNS.length], country: 'CH',
      email: 'c' + i + '@example.ch', phone: '+41 91 000 00 00' });
  }
  const invoices = [];
  for (let i = 0; i < 5000; i++) {
    const c = clients[i % 1000];
    const month = String(1 + (i % 12)).padStart(2, '0');
    const day = String(1 + (i % 28)).padStart(2, '0');
    const credit = i % 50 === 0;
    invoices.push({ id: 'inv' + i, kind: credit ? 'credit_note' : 'invoice',
      number: (credit ? 'NC-2025-' : 'F-2025-') + String(i + 1).padStart(4, '0'),
      date: '2025-' + month + '-' + day, dueDate: credit ? '' : '2025-' + month + '-28',
      status: credit || i % 3 === 0 ? 'paid' : 'open', clientId: c.id, clientSnapshot: { ...c }, includeSeal: false,
      items: [1, 2, 3].map((n) => ({ description: WORK[(i + n) % WORK.length], qty: n, price: 120.5, vatRate: 8.1 })),
      notes: i % 7 ? '' : 'Acconto secondo accordi' });
  }
  const c0 = clients[1];
  invoices.push({ id: 'inv_bench_1p', kind: 'invoice', number: 'F-2026-0001', date: '2026-03-02', dueDate: '2026-04-01',
    status: 'open', clientId: c0.id, clientSnapshot: { ...c0 }, includeSeal: false, notes: 'Pagamento entro 30 giorni.',
    items: [1, 2, 3, 4].map((n) => ({ description: WORK[n % WORK.length] + ' — fase ' + n, qty: n, price: 120 + 15 * n, vatRate: 8.1 })) });
  state.clients = clients;
  state.invoices = invoices;
  normalizeData();
  state.view = 'invoices';
  if (!(await saveState())) throw new Error('the vault was not saved');
  render();
  return { json: _serializeVault().length, words: { save: t('print.save_pdf'), saved: t('print.saved_ok') } };`;

// The vault MAKE_VAULT made, its invoices `times` over and saved: the
// copies with ids and numbers of earlier years (the one-page invoice
// once), for the figures at 10,000 and 20,000 invoices.
const GROW_VAULT = `${LOADED}
  const [times] = arguments;
  const made = state.invoices.filter((inv) => !/_x\\d+$/.test(inv.id));
  const base = made.filter((inv) => inv.id !== 'inv_bench_1p');
  const all = made.slice();
  const year = (text, k) => String(text || '').replace('2025-', (2025 - k) + '-');
  for (let k = 1; k < times; k++) {
    for (const inv of base) {
      all.push({ ...inv, id: inv.id + '_x' + k, number: inv.number.replace('-2025-', '-' + (2025 - k) + '-'), _issuedNumber: undefined,
        date: year(inv.date, k), dueDate: year(inv.dueDate, k) });
    }
  }
  state.invoices = all;
  normalizeData();
  if (!(await saveState())) throw new Error('the vault was not saved');
  render();
  if (state.invoices.length !== base.length * times + 1) throw new Error('the vault holds ' + state.invoices.length + ' invoices');
  return state.invoices.length;`;

// The larger vaults reported beside 5,000 invoices: how many times its
// invoices, and the label.
const LARGER = [[2, '10,000 invoices'], [4, '20,000 invoices']];

// Whether the last save also wrote the vault's local-storage mirror.
const MIRROR = `const text = localStorage.getItem(_vaultKey());
  return { mirrored: typeof text === 'string' && text.length > 0, onDiskOnly: localStorage.getItem(_vaultKey('ondisk')) === '1' };`;

// Puts the text it is given in the search box and arms the timing of the
// next keystroke: the input event's start, the parts of the search handler
// (the list model, the markup it builds, the markup it puts into the page),
// any full redraw of the screen, and the frame that shows the result: the
// second requestAnimationFrame after the input, once the frame the input
// changed is out. The functions it wraps are put back afterwards.
const ARM_KEYSTROKE = `${AFTER_PAINT}
  ${TWO_FRAMES}
  const [armed] = arguments;
  state.view = 'invoices';
  state.invoiceSearch = armed;
  state._invPage = 1;
  // The field has the focus with the caret at its end, as while typing. A
  // drawing of the screen that comes in meanwhile (the end of a save) puts
  // a new field there: the list is drawn and focused again then.
  const ready = () => {
    const box = document.getElementById('inv-search');
    return box && document.activeElement === box && box.value === armed && box.selectionStart === armed.length;
  };
  for (let i = 0; i < 20 && (i === 0 || !ready()); i++) {
    render();
    // A drawing keeps what was typed in a field: the text armed is put back.
    const field = document.getElementById('inv-search');
    if (field && field.value !== armed) field.value = armed;
    focusAtEnd('inv-search');
    await afterPaint();
  }
  if (!ready()) {
    const box = document.getElementById('inv-search');
    throw new Error('the search field did not keep the focus: ' + JSON.stringify({ box: !!box, value: box && box.value, armed,
      active: document.activeElement && (document.activeElement.id || document.activeElement.tagName), caret: box && box.selectionStart }));
  }
  // The rows a long list draws after its first frame are all there first,
  // and the page is idle again (its frames come at their pace).
  while (_invlRowsPending()) await afterPaint();
  for (let quiet = 0, last = performance.now(), end = last + 10000; quiet < 3 && performance.now() < end;) {
    const at = await afterPaint();
    quiet = at - last < 50 ? quiet + 1 : 0;
    last = at;
  }
  const app = document.getElementById('app');
  const field = document.getElementById('inv-search');
  const orig = { render: window.render, model: _invlListModel, handler: window.onInvoiceSearch };
  const html = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  const m = { model: 0, innerHTML: 0, renders: 0 };
  const before = new Set(document.querySelectorAll(${JSON.stringify(LIST)}));
  const timed = (fn, add) => function (...a) {
    const t0 = performance.now();
    try { return fn.apply(this, a); } finally { add(t0, performance.now()); }
  };
  _invlListModel = timed(orig.model, (t0, t1) => { m.model += t1 - t0; });
  window.render = timed(orig.render, () => { m.renders += 1; });
  window.onInvoiceSearch = timed(orig.handler, (t0, t1) => { m.handlerStart = t0; m.handlerEnd = t1; });
  Object.defineProperty(Element.prototype, 'innerHTML', { configurable: true, get: html.get, set(v) {
    if (!app.contains(this)) return html.set.call(this, v);
    const t0 = performance.now();
    html.set.call(this, v);
    m.innerHTML += performance.now() - t0;
  } });
  const adjacent = Element.prototype.insertAdjacentHTML;
  Element.prototype.insertAdjacentHTML = function (...a) {
    if (!app.contains(this)) return adjacent.apply(this, a);
    const t0 = performance.now();
    try { return adjacent.apply(this, a); } finally { m.innerHTML += performance.now() - t0; }
  };
  const restore = () => {
    window.render = orig.render;
    _invlListModel = orig.model;
    window.onInvoiceSearch = orig.handler;
    Object.defineProperty(Element.prototype, 'innerHTML', html);
    Element.prototype.insertAdjacentHTML = adjacent;
  };
  window.__benchKey = new Promise((resolve) => {
    const first = (ev) => {
      const now = performance.now();
      m.start = ev.timeStamp > 0 && ev.timeStamp <= now ? ev.timeStamp : now;
    };
    // Runs after the field's own handler: what the frame still needs of
    // style and layout is forced here, to tell it from the paint.
    const last = async () => {
      const end = performance.now();
      void document.body.offsetHeight;
      m.layoutEnd = performance.now();
      window.removeEventListener('input', first, true);
      window.removeEventListener('input', last, false);
      m.painted = await twoFrames();
      const paintedRows = document.querySelectorAll(${JSON.stringify(LIST)}).length;
      restore();
      // The other rows, a batch a frame after the first.
      let frames = 0;
      while (_invlRowsPending() && frames < 1000) {
        await afterPaint();
        frames += 1;
      }
      m.allRows = performance.now();
      const count = document.querySelector('.inv-search-count');
      resolve({
        total: m.painted - m.start,
        event: m.handlerStart - m.start,
        model: m.model,
        markup: m.handlerEnd - m.handlerStart - m.model - m.innerHTML,
        innerHTML: m.innerHTML,
        layout: m.layoutEnd - end,
        paint: m.painted - m.layoutEnd,
        renders: m.renders,
        sameField: document.activeElement === field,
        search: state.invoiceSearch,
        paintedRows,
        rest: m.allRows - m.painted,
        restFrames: frames,
        rows: document.querySelectorAll(${JSON.stringify(LIST)}).length,
        newRows: Array.from(document.querySelectorAll(${JSON.stringify(LIST)})).filter((el) => !before.has(el)).length,
        count: count ? count.textContent : '',
      });
    };
    window.addEventListener('input', first, true);
    window.addEventListener('input', last, false);
    setTimeout(() => { restore(); resolve(null); }, 20000);
  });
  return true;`;

// The client search's keystroke, as ARM_KEYSTROKE times the invoice
// search's: the client list with 5,000 clients and the text it is given,
// the field focused with the caret at its end, the page idle; then the
// next key from its input event to the second frame, with the search
// handler and any full redraw of the screen.
const ARM_CLIENT_KEYSTROKE = `${AFTER_PAINT}
  ${TWO_FRAMES}
  const [armed] = arguments;
  state.view = 'clients';
  state.clientSearch = armed;
  const ready = () => {
    const box = document.getElementById('client-search');
    return box && document.activeElement === box && box.value === armed && box.selectionStart === armed.length;
  };
  for (let i = 0; i < 20 && (i === 0 || !ready()); i++) {
    render();
    const field = document.getElementById('client-search');
    if (field && field.value !== armed) field.value = armed;
    focusAtEnd('client-search');
    await afterPaint();
  }
  if (!ready()) throw new Error('the client search field did not keep the focus');
  for (let quiet = 0, last = performance.now(), end = last + 10000; quiet < 3 && performance.now() < end;) {
    const at = await afterPaint();
    quiet = at - last < 50 ? quiet + 1 : 0;
    last = at;
  }
  const orig = { render: window.render, handler: window.onClientSearch };
  const m = { renders: 0 };
  window.render = function (...a) { m.renders += 1; return orig.render.apply(this, a); };
  window.onClientSearch = function (...a) {
    m.handlerStart = performance.now();
    try { return orig.handler.apply(this, a); } finally { m.handlerEnd = performance.now(); }
  };
  const restore = () => { window.render = orig.render; window.onClientSearch = orig.handler; };
  window.__benchKey = new Promise((resolve) => {
    const first = (ev) => {
      const now = performance.now();
      m.start = ev.timeStamp > 0 && ev.timeStamp <= now ? ev.timeStamp : now;
    };
    const last = async () => {
      const end = performance.now();
      void document.body.offsetHeight;
      m.layoutEnd = performance.now();
      window.removeEventListener('input', first, true);
      window.removeEventListener('input', last, false);
      m.painted = await twoFrames();
      restore();
      const count = document.querySelector('.client-search-count');
      resolve({
        total: m.painted - m.start,
        event: m.handlerStart - m.start,
        handler: m.handlerEnd - m.handlerStart,
        layout: m.layoutEnd - end,
        paint: m.painted - m.layoutEnd,
        renders: m.renders,
        search: state.clientSearch,
        cards: document.querySelectorAll('.client-card').length,
        count: count ? count.textContent : '',
      });
    };
    window.addEventListener('input', first, true);
    window.addEventListener('input', last, false);
    setTimeout(() => { restore(); resolve(null); }, 20000);
  });
  return true;`;

const CLIENT_KEY_PARTS = [
  ['event', 'input event to the search handler'],
  ['handler', 'search handler (filter, markup, into the page)'],
  ['layout', 'style and layout still due'],
  ['paint', 'rendering update to the second frame'],
];

// The client list with 5,000 clients (in memory only): the 1,000 of the
// vault and copies of them, their invoices as they are.
const CLIENTS_5000 = `if (!state._benchClients) state._benchClients = state.clients;
  const base = state._benchClients;
  const all = base.slice();
  for (let k = 1; all.length < 5000; k++) all.push(...base.map((c) => ({ ...c, id: c.id + '_' + k, name: c.name + ' ' + k })));
  state.clients = all.slice(0, 5000);
  return state.clients.length;`;

const CLIENT_KEY_KINDS = [
  ['first key', '', 'l'],
  ['backspace', 'lo', '\uE003', 'l'],
  ['narrowing to a few cards', 'cliente 4', '2'],
  ['most cards new', 'l', 'o'],
];

async function clientKeystrokes(label, armed, key, expect = armed + key) {
  const control = await keyControl(armed, key, expect);
  const runs = [];
  for (let i = 0; i < RUNS + 1; i++) {
    const r = await keyRun(ARM_CLIENT_KEYSTROKE, '#client-search', armed, key);
    if (!r || r.search !== expect) throw new Error(`${label}: the keystroke did not reach the search (${JSON.stringify(r)})`);
    if (i > 0) runs.push(r);
  }
  const total = median(runs.map((r) => r.total));
  line(`client search, ${label}`, total, control,
    { note: `(to the second frame; floor: the same key into a bare input; goal floor + 16 ms, here ${ms(total - control)} over; `
      + `${runs[0].count} matches, ${runs[0].cards} cards drawn; full redraws ${median(runs.map((r) => r.renders))})` });
  for (const [k, name] of CLIENT_KEY_PARTS) line(`  ${name}`, median(runs.map((r) => r[k])));
  return { total, control };
}

async function clientSearchSection() {
  await host.execute(CLIENTS_5000);
  try {
    for (const [kind, armed, key, expect] of CLIENT_KEY_KINDS) await clientKeystrokes(`5,000 clients, ${kind}`, armed, key, expect);
  } finally {
    await host.execute("state.clients = state._benchClients; delete state._benchClients; state.view = 'invoices'; state.clientSearch = ''; render(); return true;");
  }
}

const KEY_PARTS = [
  ['event', 'input event to the search handler'],
  ['model', 'list model (search of the kept rows)'],
  ['markup', 'markup and the rest of the handler'],
  ['innerHTML', 'markup into the page (rows, bar, count)'],
  ['layout', 'style and layout still due'],
  ['paint', 'rendering update to the second frame'],
];

// The control of a keystroke: the same key into a bare input of the same
// page (fixed over the screen, outside the program's markup), from its input
// event to the second frame after it. What no list can go under.
const ARM_BARE = `${TWO_FRAMES}
  const [armed] = arguments;
  let box = document.getElementById('bench-bare');
  if (!box) {
    box = document.createElement('input');
    box.id = 'bench-bare';
    box.style.cssText = 'position:fixed;top:4px;left:4px;z-index:99999;width:220px';
    document.body.appendChild(box);
  }
  box.value = armed;
  box.focus();
  box.setSelectionRange(armed.length, armed.length);
  for (let i = 0; i < 5; i++) await twoFrames();
  window.__benchKey = new Promise((resolve) => {
    box.addEventListener('input', async (ev) => {
      const now = performance.now();
      const start = ev.timeStamp > 0 && ev.timeStamp <= now ? ev.timeStamp : now;
      const painted = await twoFrames();
      resolve({ total: painted - start, search: box.value });
    }, { once: true });
    setTimeout(() => resolve(null), 20000);
  });
  return true;`;
const BARE_GONE = "const box = document.getElementById('bench-bare'); if (box) box.remove(); return true;";
const BACKSPACE = '\uE003';

// The parts of the preview, between the marks the print-preview window sets.
const PDF_PARTS = [
  [null, 'start', 'page to the start of the preview'],
  ['start', 'loaded', 'vault load'],
  ['loaded', 'document', 'unlock and the document markup'],
  ['document', 'library', 'the PDF library there'],
  ['library', 'drawn', 'QR drawings, fonts, settling'],
  ['drawn', 'slip', 'payment part capture'],
  ['slip', 'body', 'body capture and its PDF'],
  ['body', 'slip-image', 'payment part into the PDF'],
  ['slip-image', 'pdf', 'text layer and the PDF file'],
  ['pdf', 'shown', 'preview sheets shown'],
];

const home = makeHome();
const dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
const vaultFile = join(dataDir, 'vault.json');
const scratch = mkdtempSync(join(home.home, 'bench-'));
let host;

const memory = () => hostProcesses(home.env);
const readFileSyncOr = (file) => {
  try {
    return readFileSync(file, 'utf8');
  } catch (_) {
    return '';
  }
};
const webPeak = (procs) => ({ rss: Math.max(...procs.map((p) => p.rss)), peak: Math.max(...procs.map((p) => p.peak)) });

async function timeScreen(url, selector) {
  await host.navigate(url);
  return host.execute(TIME_SCREEN, [selector, 25000]);
}

// Waits until the page is idle: three painted frames in a row, each within
// 50 ms of the one before (10 s at most). A start measured right after the
// one before would carry what that page still did after its first paint,
// which a start of the program never has.
const SETTLE = `${AFTER_PAINT}
  let quiet = 0;
  let last = performance.now();
  const end = last + 10000;
  while (quiet < 3 && performance.now() < end) {
    const t = await afterPaint();
    quiet = t - last < 50 ? quiet + 1 : 0;
    last = t;
  }
  return quiet >= 3;`;

async function startRuns(url, selector) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    await host.execute(SETTLE);
    runs.push(await timeScreen(url, selector));
  }
  await host.execute(SETTLE);
  return runs;
}

// The figure of a navigation start: the painted screen. When the screen was
// there before the timing script ran, the page's own mark of its first
// render of it (the paint after it is not seen), never the first paint of
// the screen that came before.
const startFigure = (runs) => median(runs.map((r) => (r.already ? r.marks.rendered ?? r.seen : r.painted)));
const startNote = (runs) => {
  const parts = [`DOMContentLoaded ${ms(median(runs.map((r) => r.domContentLoaded)))}`, `load ${ms(median(runs.map((r) => r.load)))}`];
  const n = runs.filter((r) => r.already).length;
  if (n) parts.push(`${n} of ${runs.length} runs: the screen was there before the timing, its render mark taken`);
  return `(${parts.join(', ')})`;
};

// The parts of a navigation start, from the page's own marks, one after the
// other so that they add up to the figure: the document, its head and main
// script up to init(), the vault in the state (the text through the bridge,
// its parse, adopting and normalising it), the first render, and the
// painted frame. The modules' mark is a point of its own (the bootstrap
// module runs beside the main script), given with where it fell.
const START_PARTS = [
  ['document received', (r) => r.document],
  ['head and main script, to init()', (r) => r.marks.init - r.document],
  ['vault read and in the state', (r) => r.marks.loaded - r.marks.init],
  ['  the text through the bridge', (r) => r.marks.read - r.marks.init, true],
  ['  parsed', (r) => r.marks.parsed - r.marks.read, true],
  ['  adopted and normalised', (r) => r.marks.loaded - r.marks.parsed, true],
  ['first render of the screen', (r) => r.marks.rendered - r.marks.loaded],
  ['to the painted frame', (r) => (r.already ? NaN : r.painted - r.marks.rendered)],
];
function startParts(runs) {
  if (!runs.every((r) => r.marks && Number.isFinite(r.marks.rendered))) return;
  let sum = 0;
  for (const [name, part, inner] of START_PARTS) {
    const xs = runs.map(part).filter(Number.isFinite);
    if (!xs.length) continue;
    line(`  ${name}`, median(xs));
    if (!inner) sum += median(xs);
  }
  console.log(`    (the parts add up to ${ms(sum)}; medians of parts need not add up to the median of the whole)`);
  const modules = runs.map((r) => r.marks.modules).filter(Number.isFinite);
  if (modules.length) {
    const rel = median(runs.map((r) => r.marks.modules - r.marks.rendered));
    console.log(`    modules ready at ${ms(median(modules))}, ${ms(Math.abs(rel))} ${rel < 0 ? 'before' : 'after'} the first render`);
  }
  const unload = runs.map((r) => r.unload).filter((x) => Number.isFinite(x) && x > 0);
  if (unload.length) console.log(`    the page before was unloaded at ${ms(median(unload))}`);
}

// ---- the start as a user gets it

// The program started as a user starts it (no automation), its window
// watched from outside: the time from the launch to the last change of the
// screen's middle band, after which it stays the same for 1.5 s (the
// settled screen), and to its first change. The host is stopped after each.
// With `target` (the checksum of the band on the screen that the start
// ends on) the band counts as settled only once it shows that screen: a
// large vault's start can hold the window on an earlier one for longer than
// the quiet wait.
async function launchedStart(env, launch = () => startHost(env), { target = null, quiet = 1500, limit = 30000 } = {}) {
  const args = [join(BENCH_DIR, 'screen-settle.py'), '250', '750', String(quiet), String(limit)];
  if (target !== null) args.push(String(target));
  const watcher = spawn('python3', args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  watcher.stdout.on('data', (d) => { out += d; });
  const ended = new Promise((res) => watcher.on('exit', res));
  for (let i = 0; i < 400 && !out.includes('ready'); i++) await sleep(10);
  const t0 = Date.now();
  const child = launch();
  await ended;
  child.kill('SIGTERM');
  await child.exited;
  await stopStrayHosts(env);
  const lines = out.trim().split('\n').map((l) => JSON.parse(l));
  const end = lines.find((l) => l.changes) || { changes: [], final: null, reached: false };
  const changes = end.changes;
  if (!changes.length || !end.reached) return { settled: NaN, first: changes.length ? changes[0] - t0 : NaN, changes: changes.length, final: end.final, reached: false };
  return { settled: changes[changes.length - 1] - t0, first: changes[0] - t0, changes: changes.length, final: end.final, reached: true };
}

// The screen a start ends on: one launch watched until the band has stayed
// the same for 6 s (a minute at most), its checksum. Null when it never
// settled.
async function settledScreen(env, launch) {
  const r = await launchedStart(env, launch, { quiet: 6000, limit: 60000 });
  return r.reached && r.final !== null ? r.final : null;
}

// RUNS launched starts to the screen the start ends on, learnt first. With
// `floor` the start of a data folder with less in it: a figure below it is
// no start this folder can have (the watcher took another screen for the
// settled one), and is flagged instead of printed.
async function launchedStarts(label, env, floor, launch, { noFaster = false } = {}) {
  const name = `start launched, ${label}, settled screen`;
  const target = await settledScreen(env, launch);
  if (target === null) {
    line(name, NaN, floor, { note: '(not measured: the screen did not settle within a minute)' });
    return NaN;
  }
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await launchedStart(env, launch, { target }));
  const missed = runs.filter((r) => !r.reached).length;
  const settled = median(runs.filter((r) => r.reached).map((r) => r.settled));
  const parts = [`from the launch to the screen it ends on, watched on the screen; first change ${ms(median(runs.map((r) => r.first)))}`,
    `${median(runs.map((r) => r.changes))} changes`];
  if (missed) parts.push(`${missed} of ${runs.length} runs never reached that screen within 30 s`);
  if (noFaster && Number.isFinite(settled) && Number.isFinite(floor) && settled < floor) {
    line(name, NaN, floor, { note: `(flagged, not a figure: ${ms(settled)} is faster than the empty data folder's start, `
      + `which this start cannot be; ${parts.join('; ')})` });
    return NaN;
  }
  line(name, settled, floor, { note: `(${parts.join('; ')})` });
  return settled;
}

// A home holding the plain vault of 5,000 invoices (made in a session of
// its own) and an empty one: the two launched starts, one after the other.
async function launchedSection() {
  const made = makeHome();
  const empty = makeHome();
  const trivialHome = makeHome();
  try {
    const session = textResults(await startHostSession(made.env, SESSION));
    try {
      await session.navigate(PAGE);
      await session.execute(MAKE_VAULT);
    } finally {
      await session.close();
    }
    const trivial = await launchedTrivialPage(trivialHome);
    const bare = await launchedStarts('empty data folder', empty.env, trivial);
    const full = await launchedStarts('5,000 invoices', made.env, bare, undefined, { noFaster: true });
    console.log('  (goal: 5,000 invoices within 1.25 x the empty folder; the empty folder within 2 x the trivial page'
      + (Number.isFinite(trivial) ? '' : ', not measured: no MiniBrowser of WebKitGTK here') + ')');
    for (const [times, label] of LARGER) {
      const session = textResults(await startHostSession(made.env, SESSION));
      try {
        await session.navigate(PAGE);
        await session.execute(GROW_VAULT, [times]);
      } finally {
        await session.close();
      }
      const file = join(made.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'vault.json');
      await launchedStarts(`${label} (${mib(statSync(file).size)} on disk)`, made.env, bare, undefined, { noFaster: true });
    }
    return { bare, full, trivial };
  } finally {
    made.remove();
    empty.remove();
    trivialHome.remove();
  }
}

// WebKitGTK's own small browser, from the engine's package: the same web
// engine launched on a trivial page. The host itself always opens its own
// page.
const MINIBROWSER = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/webkit2gtk-4.1/MiniBrowser'].find((p) => existsSync(p));

// The floor of the launched starts: MiniBrowser launched on a page of one
// line on a full-window background, watched on the screen in the same way,
// in a home of its own. NaN without MiniBrowser.
async function launchedTrivialPage(home) {
  if (!MINIBROWSER) return NaN;
  const page = join(home.home, 'trivial.html');
  writeFileSync(page, '<!doctype html><meta charset="utf-8"><title>Tarnel</title>'
    + '<style>html,body{margin:0;height:100%;background:#1f2937;color:#fff;font:24px sans-serif}'
    + 'main{padding-top:40vh;text-align:center}</style><main>Tarnel</main>\n');
  const launch = () => {
    const child = spawn(MINIBROWSER, [pathToFileURL(page).href], { env: home.env, stdio: ['ignore', 'ignore', 'ignore'] });
    child.exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })));
    return child;
  };
  return launchedStarts('trivial page (WebKitGTK MiniBrowser)', home.env, undefined, launch);
}

// The control of a key: RUNS of them into the bare input (one more to warm
// up); the median from the input event to the second frame.
// One key typed after arming the field `css` with `armed`, and what the
// page measured. WebKitWebDriver now and then answers a script with "Could
// not parse script result": the key is armed and typed again then.
async function keyRun(arm, css, armed, key) {
  for (let attempt = 0; ; attempt++) {
    try {
      await host.execute(arm, [armed]);
      await host.sendFiles(css, [key]);
      return await host.execute('return window.__benchKey;');
    } catch (e) {
      if (attempt >= 2 || !/Could not parse script result/.test(String(e && e.message))) throw e;
    }
  }
}

async function keyControl(armed, key, expect) {
  const xs = [];
  for (let i = 0; i < RUNS + 1; i++) {
    const r = await keyRun(ARM_BARE, '#bench-bare', armed, key);
    if (!r || r.search !== expect) throw new Error(`control: the key did not reach the bare input (${JSON.stringify(r)})`);
    if (i > 0) xs.push(r.total);
  }
  await host.execute(BARE_GONE);
  return median(xs);
}

// The keystroke `key` typed after `armed`, giving `expect`, beside its
// control. The kinds: the first key into an empty search, a backspace,
// narrowing to a few rows ("cliente 4" to "cliente 42"), a key that keeps
// the rows drawn ("zur" to "zuri": every match of "zuri" is one of "zur"),
// and one that replaces most of them ("l" to "lo").
async function keystrokes(label, armed, key, expect = armed + key) {
  const control = await keyControl(armed, key, expect);
  const runs = [];
  for (let i = 0; i < RUNS + 1; i++) {
    const r = await keyRun(ARM_KEYSTROKE, '#inv-search', armed, key);
    if (!r || r.search !== expect) throw new Error(`${label}: the keystroke did not reach the search (${JSON.stringify(r)})`);
    // The first keystroke warms the code paths up; it is left out.
    if (i > 0) runs.push(r);
  }
  const total = median(runs.map((r) => r.total));
  const redraws = median(runs.map((r) => r.renders));
  const field = runs.every((r) => r.sameField) ? 'the same field kept the focus' : 'the field was drawn anew';
  line(`keystroke, ${label}`, total, control,
    { note: `(to the second frame; floor: the same key into a bare input; goal floor + 16 ms, here ${ms(total - control)} over; `
      + `${runs[0].count} matches, ${runs[0].paintedRows} of ${runs[0].rows} rows in that frame, ${runs[0].newRows} of the ${runs[0].rows} new; `
      + `full redraws ${redraws}; ${field})` });
  for (const [k, name] of KEY_PARTS) line(`  ${name}`, median(runs.map((r) => r[k])));
  line('  then the rows below the window', median(runs.map((r) => r.rest)), undefined,
    { note: `(in ${median(runs.map((r) => r.restFrames))} frames after the painted one)` });
  return { total, control };
}

// A native write and fsync of the same bytes, in the same file system.
function nativeWrite(bytes) {
  const xs = [];
  for (let i = 0; i < RUNS; i++) {
    const file = join(dataDir, `bench-native-${i}.tmp`);
    const t0 = performance.now();
    const fd = openSync(file, 'w');
    writeSync(fd, bytes);
    fsyncSync(fd);
    closeSync(fd);
    xs.push(performance.now() - t0);
    rmSync(file, { force: true });
  }
  return median(xs);
}

// Saves the vault RUNS times, timing the parts of each save, and measures,
// in the same page, the bare work of a save: serializing, and for a
// protected vault one AES-GCM pass. The parts are taken by wrapping, for the
// saves only, the functions a save calls: the host's file service, the
// serialization, the encryption and the local-storage mirror.
async function saves(encrypted) {
  const page = await host.execute(`
    const [RUNS, encrypted] = arguments;
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const PARTS = ['serialize', 'encrypt', 'temp', 'previous', 'rename', 'mirror', 'other'];
    let m = null;
    const timed = (key, fn, self) => function (...a) {
      const t0 = performance.now();
      const done = () => { if (m) m[key] += performance.now() - t0; };
      let r;
      try { r = fn.apply(self, a); } catch (e) { done(); throw e; }
      if (r && typeof r.then === 'function') return r.finally(done);
      done();
      return r;
    };
    const fs = _hostFs();
    const FS_PARTS = { writeTextFile: 'temp', writeLargeTextFile: 'temp', exists: 'previous', link: 'previous', rename: 'rename' };
    const proxy = {};
    for (const k of Object.keys(fs)) proxy[k] = typeof fs[k] === 'function' ? timed(FS_PARTS[k] || 'other', fs[k], fs) : fs[k];
    const orig = { hostFs: _hostFs, serialize: _serializeVault, encrypt: cryptoMod.encryptCurrent, set: storage.set };
    _hostFs = () => proxy;
    _serializeVault = timed('serialize', orig.serialize, window);
    cryptoMod.encryptCurrent = timed('encrypt', orig.encrypt, cryptoMod);
    const mirrorKey = _vaultKey();
    storage.set = function (key, value) {
      return key === mirrorKey ? timed('mirror', orig.set, storage)(key, value) : orig.set.call(storage, key, value);
    };
    const save = [];
    const parts = [];
    try {
      for (let i = 0; i < RUNS; i++) {
        m = Object.fromEntries(PARTS.map((k) => [k, 0]));
        const t0 = performance.now();
        if (!(await saveState())) throw new Error('save failed');
        save.push(performance.now() - t0);
        parts.push(m);
      }
    } finally {
      m = null;
      _hostFs = orig.hostFs;
      _serializeVault = orig.serialize;
      cryptoMod.encryptCurrent = orig.encrypt;
      storage.set = orig.set;
    }
    const key = await crypto.subtle.importKey('raw', crypto.getRandomValues(new Uint8Array(32)), 'AES-GCM', false, ['encrypt']);
    const bare = [];
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      const text = _serializeVault();
      if (encrypted) {
        await crypto.subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, new TextEncoder().encode(text));
      }
      bare.push(performance.now() - t0);
    }
    const part = Object.fromEntries(PARTS.map((k) => [k, median(parts.map((p) => p[k]))]));
    return { save: median(save), bare: median(bare), parts: part };`, [RUNS, encrypted]);
  const bytes = readFileSync(vaultFile);
  const native = nativeWrite(bytes);
  const mirror = await host.execute(MIRROR);
  return { ...page, native, bytes: bytes.length, mirror };
}

const SAVE_PARTS = [
  ['serialize', 'serialize the vault'],
  ['encrypt', 'encrypt (envelope)'],
  ['temp', 'temporary file: text to the host, write'],
  ['previous', 'keep the previous generation'],
  ['rename', 'rename into place'],
  ['mirror', 'local-storage mirror'],
  ['other', 'other file calls'],
];
function saveParts(r, encrypted) {
  for (const [key, name] of SAVE_PARTS) if (encrypted || key !== 'encrypt') line(`  ${name}`, r.parts[key]);
}

// A one-page invoice from the print action in the main window to its PDF
// saved through the preview window; the preview's web process is the one
// that appears with the window.
async function exportPdf(main, words, run) {
  await host.switchTo(main);
  const before = new Set(memory().web.map((p) => p.pid));
  const known = new Set(await host.handles());
  const t0 = await host.execute(`const t0 = performance.timeOrigin + performance.now();
    printInvoice('inv_bench_1p');
    return t0;`);
  let handle = null;
  for (let i = 0; i < 400 && !handle; i++) {
    handle = (await host.handles()).find((h) => !known.has(h)) || null;
    if (!handle) await sleep(25);
  }
  if (!handle) throw new Error('no print-preview window opened');
  await host.switchTo(handle);
  const target = join(scratch, `invoice-${run}.pdf`);
  // The resident memory of the window's web process while it works, to
  // tell the page alone from what the preview adds.
  const samples = [];
  let pids = [];
  const sample = () => {
    if (!pids.length) pids = memory().web.filter((p) => !before.has(p.pid)).map((p) => p.pid);
    for (const pid of pids) {
      const kb = /^VmRSS:\s+(\d+) kB/m.exec(readFileSyncOr(`/proc/${pid}/status`));
      if (kb) samples.push([Date.now(), Number(kb[1]) * 1024]);
    }
  };
  const sampler = setInterval(sample, 20);
  // Polled from here: on a loaded machine the preview can take longer than
  // one WebDriver request may.
  for (let i = 0; ; i++) {
    const shown = await host.execute(`return !!(document.querySelector('.pp-toolbar') || document.querySelector('.pp-notice'));`)
      .catch(() => false);
    if (shown) break;
    if (i > 2400) {
      clearInterval(sampler);
      throw new Error('no preview');
    }
    await sleep(25);
  }
  clearInterval(sampler);
  const times = await host.execute(`
    const [path, words] = arguments;
    const wait = async (ok, what) => {
      for (let i = 0; i < 6000; i++) { if (ok()) return; await new Promise((r) => setTimeout(r, 10)); }
      throw new Error(what);
    };
    if (document.querySelector('.pp-notice')) throw new Error('the preview failed: ' + document.querySelector('.pp-notice').textContent);
    const marks = Object.fromEntries(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('pp:'))
      .map((m) => [m.name.slice(3), m.startTime]));
    const opened = performance.timeOrigin;
    const ready = performance.timeOrigin + (marks.shown ?? performance.now());
    const saving = performance.timeOrigin + performance.now();
    await __SHELL__.core.invoke('test.script_dialogs', { answers: [path] });
    const btn = document.querySelector('[data-pp="save"]');
    btn.click();
    await wait(() => btn.textContent !== words.save, 'the PDF was not saved');
    if (btn.textContent !== words.saved) throw new Error('saving the PDF: ' + btn.textContent);
    return { opened, ready, marks, saving, saved: performance.timeOrigin + performance.now() };`, [target, words]);
  const preview = memory().web.filter((p) => !before.has(p.pid));
  await host.execute('await __SHELL__.window.getCurrent().destroy(); return true;').catch(() => {});
  await host.switchTo(main);
  const startAt = times.opened + (times.marks.start ?? Infinity);
  const pageAlone = Math.max(0, ...samples.filter(([at]) => at <= startAt).map(([, rss]) => rss));
  return { total: times.ready - t0 + (times.saved - times.saving), opened: times.opened - t0, preview: times.ready - times.opened,
    save: times.saved - times.saving,
    file: target, procs: preview, marks: times.marks, pageAlone };
}

// Keystrokes at 5,000 invoices, then at 10,000 (in memory only).

// The invoice list drawn whole with an empty search, every row in, and the
// page idle for `frames` frames.
const LIST_SETTLED = (frames) => `state.view = 'invoices';
  state.invoiceSearch = '';
  state._invPage = 1;
  render();
  while (_invlRowsPending()) await afterPaint();
  for (let i = 0; i < ${frames}; i++) await afterPaint();`;

// Keys typed in a row, one every `gap` ms as a quick typist types, each
// from its input handler to its painted frame: the rows a keystroke leaves
// to later frames meet the next key here.
const TYPING = `${AFTER_PAINT}
  ${TWO_FRAMES}
  const [gap, texts] = arguments;
  ${LIST_SETTLED(20)}
  const box = document.getElementById('inv-search');
  const times = [];
  for (const text of texts) {
    const t0 = performance.now();
    box.value = text;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    times.push((await twoFrames()) - t0);
    const left = gap - (performance.now() - t0);
    if (left > 0) await new Promise((r) => setTimeout(r, left));
  }
  return times.map((x) => Math.round(x * 10) / 10);`;

async function typing(label, gap, control) {
  const texts = ['l', 'lo', 'loc', 'loca', 'l', 'b', 'be', 'ber', 'bern', 'b', 'z', 'zu', 'zur', ''];
  const times = [];
  for (let i = 0; i < RUNS; i++) times.push(...await host.execute(TYPING, [gap, texts]));
  times.sort((a, b) => a - b);
  const late = times.filter((x) => x > gap).length;
  line(`typing, ${label}, a key every ${gap} ms`, median(times), control,
    { note: `(each key to its second frame; floor: a key into a bare input; slowest ${ms(times[times.length - 1])}; `
      + `${late} of ${times.length} keys still drawing when the next came)` });
}

const KEY_KINDS = [
  ['first key', '', 'z'],
  ['backspace', 'lo', BACKSPACE, 'l'],
  ['narrowing to a few rows', 'cliente 4', '2'],
  ['rows kept', 'zur', 'i'],
  ['most rows new', 'l', 'o'],
];

// The list drawn whole, then the page's background changed and changed
// back, RUNS times: the web engine paints the whole window for it and lays
// out nothing. The time to the second frame: what a key that changes the
// rows on screen costs at the least, beside the bare input's.
const WINDOW_REPAINT = `${AFTER_PAINT}
  ${TWO_FRAMES}
  const [runs] = arguments;
  ${LIST_SETTLED(5)}
  const times = [];
  try {
    for (let i = 0; i < runs + 1; i++) {
      const t0 = performance.now();
      document.body.style.backgroundColor = i % 2 ? '' : '#f5f3ee';
      const t1 = await twoFrames();
      if (i > 0) times.push(t1 - t0);
      for (let k = 0; k < 3; k++) await afterPaint();
    }
  } finally {
    document.body.style.backgroundColor = '';
  }
  return times;`;

async function keystrokeSection() {
  await clientSearchSection();
  const at5 = {};
  for (const [kind, armed, key, expect] of KEY_KINDS) at5[kind] = await keystrokes(`5,000 invoices, ${kind}`, armed, key, expect);
  const control = median(Object.values(at5).map((k) => k.control));
  line('a repaint of the whole window, the list on screen', median(await host.execute(WINDOW_REPAINT, [RUNS])), control,
    { note: '(only the page\'s background changed, to the second frame; floor: the bare input; what a key that changes the rows on screen costs at the least)' });
  await typing('5,000 invoices', 120, control);
  await typing('5,000 invoices', 250, control);
  for (const [times, label] of [[2, '10,000'], [4, '20,000']]) {
    await host.execute(`const [times] = arguments;
      if (!state._bench5000) state._bench5000 = state.invoices;
      const base = state._bench5000;
      const all = base.slice();
      for (let k = 1; k < times; k++) {
        const year = String(2025 - k);
        all.push(...base.map((inv) => ({ ...inv, id: inv.id + '_' + k, number: inv.number.replace('-2025-', '-' + year + '-'),
          date: inv.date.replace('2025-', year + '-'), dueDate: inv.dueDate ? inv.dueDate.replace('2025-', year + '-') : '' })));
      }
      state.invoices = all;
      return true;`, [times]);
    let worst = 0;
    for (const [kind, armed, key, expect] of KEY_KINDS) {
      const k = await keystrokes(`${label} invoices, ${kind}`, armed, key, expect);
      worst = Math.max(worst, k.total / at5[kind].total);
    }
    line(`keystroke growth, ${label} against 5,000`, worst, times, { unit: (x) => (Number.isFinite(x) ? `${x.toFixed(2)} x` : 'n/a'),
      note: `(the kind of key that grew most; linear growth is ${times} x)` });
  }
  await host.execute('state.invoices = state._bench5000; delete state._bench5000; render(); return true;');
}

// ---- sync

// One pass of the sync with the relay, run to its end, timed with the
// longest task meanwhile, and with the longest task until the saves it
// started are written too. The sync is quiet first: passes the timers or
// earlier saves started are over, their saves written, and a pass of its
// own found nothing to send. `change` then edits one invoice and saves it,
// so the pass timed is the one that sends it.
const SYNC_PASS = `${LONGEST_TASK}
  const [change] = arguments;
  let waited = false;
  // A pass of its own, once the one running has ended. The sync is not
  // asked again while it is busy: each call that finds it busy adds a pass
  // after the one running, and a pass longer than the wait between the
  // calls would then never leave it idle.
  const pass = async () => {
    const until = performance.now() + 45000;
    for (;;) {
      while (Tarnel.Sync.status() === 'syncing') {
        if (performance.now() > until) throw new Error('the sync stayed busy for 45 s');
        waited = true;
        await new Promise((res) => setTimeout(res, 25));
      }
      const r = await Tarnel.Sync.syncNow('manual');
      if (!r || !r.skipped) return r;
      if (r.skipped !== 'busy') throw new Error('the pass was not run: ' + JSON.stringify(r));
      if (performance.now() > until) throw new Error('the sync stayed busy for 45 s');
      waited = true;
      await new Promise((res) => setTimeout(res, 25));
    }
  };
  const saved = async () => {
    while (_saveQueued > 0) await _saveChain;
  };
  // Well within the driver's time for a script: a sync that does not get
  // quiet says why instead of the driver cutting the script off.
  const end = performance.now() + 60000;
  for (let quiet = false, i = 0; !quiet; i++) {
    waited = false;
    const r = await pass();
    await saved();
    if (r && r.error) throw new Error('a pass before the timed one failed: ' + JSON.stringify(r) + ' (status ' + Tarnel.Sync.status() + ')');
    if (i === 20 || performance.now() > end) throw new Error('the sync did not get quiet (' + i + ' passes, the last ' + JSON.stringify(r) + ')');
    // A save arms a pass after a pause, and a call that found the sync busy
    // one right after: those are waited for too.
    await new Promise((res) => setTimeout(res, r && r.pushed ? 1700 : 300));
    quiet = !waited && r && r.ok && !r.pushed && Tarnel.Sync.status() !== 'syncing';
  }
  if (change) {
    const inv = state.invoices[7];
    inv.notes = 'Nota ' + Date.now();
    if (!(await saveState())) throw new Error('not saved');
    await saved();
  }
  const probe = longestTask();
  const withSaves = longestTask();
  const t0 = performance.now();
  const r = await pass();
  const total = performance.now() - t0;
  const longest = probe.stop();
  await saved();
  const longestWithSaves = withSaves.stop();
  if (!r || !r.ok) throw new Error('the pass failed: ' + JSON.stringify(r));
  // A pass of the sync's own schedule can carry the change just before the
  // timed one (or a change come meanwhile can ride on it): that run is made
  // again.
  if (Boolean(r.pushed) !== change) return { again: 'the pass ' + (change ? 'sent nothing' : 'sent something') + ': ' + JSON.stringify(r) };
  // The control: the longest task of the page at rest for as long.
  const idle = longestTask();
  await new Promise((res) => setTimeout(res, total));
  return { total, longest, longestWithSaves, idle: idle.stop() };`;

// The vault of 5,000 invoices, protected, on a network of its own on our
// relay (a host with its own session bus and keyring); then passes with
// nothing new and passes that carry one changed invoice. The floor of a
// pass is the relay's round trip: one request to it from this process.
async function syncSection() {
  const away = makeHome();
  const rd = relayDir();
  const stops = [];
  try {
    const relay = await startRelay({ db: rd.db });
    stops.push(() => relay.stop());
    const bus = await startSessionBus(join(away.home, 'bus'));
    stops.push(() => bus.stop());
    const keyring = await startKeyring(bus.address, join(away.home, 'keyring'));
    stops.push(() => keyring.stop());
    const session = textResults(await startHostSession({ ...away.env, DBUS_SESSION_BUS_ADDRESS: bus.address,
      TARNEL_TEST_SYNC_URL: relay.url }, SESSION));
    stops.push(() => session.close());
    await session.navigate(PAGE);
    await session.execute(MAKE_VAULT);
    const made = await session.execute(`const [pw, account] = arguments;
      await setPassword(pw);
      await Tarnel.Sync.setAccountKey(account);
      await Tarnel.Sync.probe();
      return Tarnel.Sync.enable();`, [PASSWORD, 'bench-account-5000-invoices']);
    if (!made || !made.ok) throw new Error('sync: no network made: ' + JSON.stringify(made));
    const trips = [];
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      await fetch(relay.url + '/').catch(() => null);
      trips.push(performance.now() - t0);
    }
    const floor = median(trips);
    for (const [times, size] of [[1, '5,000 invoices'], ...LARGER]) {
      // A size that fails says why, and the next one is measured.
      try {
        if (times > 1) await session.execute(GROW_VAULT, [times]);
        for (const [change, label, goal] of [[false, 'nothing new', 16], [true, 'one changed invoice', 50]]) {
          const runs = [];
          for (let i = 0; i < RUNS; i++) {
            let run = null;
            for (let attempt = 0; attempt < 4 && (!run || run.again); attempt++) run = await session.execute(SYNC_PASS, [change]);
            if (run.again) throw new Error(`${run.again} (four times)`);
            runs.push(run);
          }
          line(`sync pass, ${size}, ${label}`, median(runs.map((r) => r.total)), floor,
            { note: '(floor: one request to the relay from outside the program)' });
          line('  longest main-thread task meanwhile', median(runs.map((r) => r.longest)), goal, { note: `(goal ${goal} ms)` });
          line('  the same until its saves are written', median(runs.map((r) => r.longestWithSaves)), goal,
            { note: '(the saves of the sync state it records)' });
          line('  control: the page at rest for as long', median(runs.map((r) => r.idle)), goal);
        }
      } catch (e) {
        console.log(`sync pass, ${size}: not measured: ${String(e && e.message).split('\n')[0]}`);
      }
    }
  } finally {
    for (const stop of stops.reverse()) {
      try { await stop(); } catch (e) { console.warn(`sync: ${e.message}`); }
    }
    rd.remove();
    away.remove();
  }
}

// ---- the PDF as users get it

// One invoice exported to a PDF in the folder picked, by the batch window,
// which opens without automation and so is drawn as users get it (without
// compositing; test builds open it so with TARNEL_TEST_UNDRIVEN_PRINT):
// from the export to the file in the folder, with the vault of 5,000
// invoices and with a vault of that invoice alone, plain.
async function undrivenPdfSection() {
  const away = makeHome();
  const dir = join(away.home, 'PDF');
  mkdirSync(dir, { recursive: true });
  const session = textResults(await startHostSession({ ...away.env, TARNEL_TEST_UNDRIVEN_PRINT: '1' }, SESSION));
  const exportOne = async (run) => {
    const t0 = Date.now();
    await session.execute(`const [dir] = arguments;
      await __SHELL__.core.invoke('test.script_dialogs', { answers: [dir] });
      state.selectedIds = ['inv_bench_1p'];
      await exportSelectedInvoices();
      return true;`, [dir]);
    for (let i = 0; i < 6000; i++) {
      const done = await session.execute("return localStorage.getItem('tarnel_batch_export') === null;");
      if (done) break;
      await sleep(20);
    }
    const t1 = Date.now();
    const files = readdirSync(dir);
    if (files.length !== 1) throw new Error(`undriven PDF: ${files.length} files in the folder`);
    const file = join(away.home, `run-${run}.pdf`);
    renameSync(join(dir, files[0]), file);
    return { total: t1 - t0, file };
  };
  try {
    await session.navigate(PAGE);
    await session.execute(MAKE_VAULT);
    const round = async (label) => {
      const runs = [];
      for (let i = 0; i < RUNS + 1; i++) runs.push(await exportOne(`${label.replace(/\W+/g, '-')}-${i}`));
      runs.shift();
      let qr = 'does not decode';
      try {
        if (decodeQR(runs[0].file, 1, join(away.home, 'qr')).startsWith('SPC\n')) qr = 'decodes';
      } catch (_) { /* reported below */ }
      return { total: median(runs.map((r) => r.total)), qr, kib: readFileSync(runs[0].file).length / 1024 };
    };
    const full = await round('5,000 invoices');
    const larger = [];
    for (const [times, label] of LARGER) {
      await session.execute(GROW_VAULT, [times]);
      larger.push([label, await round(label)]);
    }
    await session.execute(`state.invoices = state.invoices.filter((inv) => inv.id === 'inv_bench_1p');
      state.clients = state.clients.filter((c) => c.id === state.invoices[0].clientId);
      return saveState();`);
    const alone = await round('one invoice');
    line('one-page PDF as users get it, 5,000 invoices', full.total, 2000,
      { note: `(goal 2 s; the batch window, drawn without compositing, from the export to the file; ${full.kib.toFixed(0)} KiB; payment QR ${full.qr})` });
    for (const [label, r] of larger) {
      line(`one-page PDF as users get it, ${label}`, r.total, 2000, { note: `(the same; payment QR ${r.qr})` });
    }
    line('one-page PDF as users get it, one invoice', alone.total, 2000,
      { note: `(the same with a vault of that invoice alone: what the vault adds is the difference; payment QR ${alone.qr})` });
  } finally {
    await session.close();
    away.remove();
  }
}

// ---- a backup, the VAT return and the statistics

// A disk backup as the program writes one (its content, then the write
// through the host), RUNS times, with the longest task meanwhile and the
// floor measured in the same page: serializing the same content.
const BACKUP = `${LONGEST_TASK}
  const [RUNS] = arguments;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const total = [];
  const payload = [];
  const longest = [];
  const bare = [];
  let path = '';
  for (let i = 0; i < RUNS; i++) {
    const probe = longestTask();
    const t0 = performance.now();
    const content = await diskBackupPayload();
    const t1 = performance.now();
    const r = await window.Tarnel.Backup.writeBackup(content);
    const t2 = performance.now();
    longest.push(probe.stop());
    if (!r.ok) throw new Error('backup: ' + r.error);
    path = r.path;
    total.push(t2 - t0);
    payload.push(t1 - t0);
    const b0 = performance.now();
    JSON.stringify(buildFullBackup());
    bare.push(performance.now() - b0);
  }
  return { total: median(total), payload: median(payload), write: median(total) - median(payload), longest: median(longest),
    bare: median(bare), path };`;

// Goes from the invoice list to a screen (the statistics, or the VAT
// return of 2025 in the accounting view, with the default chart loaded in
// memory) to the second frame after it, with the longest task meanwhile;
// and, as the floor, the second frame after a task that changes nothing.
const OPEN_VIEW = `${TWO_FRAMES}
  ${LONGEST_TASK}
  const [which] = arguments;
  if (which === 'vat') {
    if (!(state.accounts || []).length) _accLoadDefaultChartData(state, accEngine().defaultChart('it'), _accMca2Numbers());
    state.accTab = 'iva';
    state.accYear = 2025;
    state.accQuarter = 0;
  }
  goto('invoices');
  while (_invlRowsPending()) await twoFrames();
  for (let i = 0; i < 5; i++) await twoFrames();
  const f0 = performance.now();
  const floor = (await twoFrames()) - f0;
  const probe = longestTask();
  const t0 = performance.now();
  goto(which === 'vat' ? 'accounting' : 'stats');
  const drawn = performance.now();
  const painted = await twoFrames();
  const longest = probe.stop();
  const shown = which === 'vat' ? !!document.querySelector('[data-acc-content="iva"] .acc-vat') : state.view === 'stats';
  const out = { total: painted - t0, render: drawn - t0, longest, floor, shown };
  goto('invoices');
  return out;`;

async function booksSection() {
  const b = await host.execute(BACKUP, [RUNS]);
  const bytes = readFileSync(b.path);
  const native = nativeWrite(bytes);
  line('backup, plain, 5,000 invoices', b.total, b.bare + native,
    { note: `(floor: serialize ${ms(b.bare)} + native write and fsync ${ms(native)}; ${mib(bytes.length)})` });
  line('  its content', b.payload);
  line('  written through the host', b.write);
  line('  longest main-thread task meanwhile', b.longest, 50);
  for (const [which, label] of [['vat', 'VAT return of 2025, 5,000 invoices'], ['stats', 'statistics, 5,000 invoices']]) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await host.execute(OPEN_VIEW, [which]));
    if (!runs.every((r) => r.shown)) throw new Error(`${label}: the screen did not show`);
    const floor = median(runs.map((r) => r.floor));
    line(`${label}, to the second frame`, median(runs.map((r) => r.total)), floor,
      { note: '(floor: the second frame after a task that draws nothing)' });
    line('  its drawing (one task)', median(runs.map((r) => r.render)));
    line('  longest main-thread task meanwhile', median(runs.map((r) => r.longest)), 50);
  }
}

// ---- bank matching

// Every invoice of the vault open, in memory only, `times` over (the copies
// with numbers of other years): the invoices a statement is matched against.
const OPEN_INVOICES = `const [times] = arguments;
  if (!state._benchKept) state._benchKept = state.invoices;
  const base = state._benchKept.filter((inv) => inv.kind !== 'credit_note').map((inv) => ({ ...inv, status: 'open' }));
  const all = [];
  for (let k = 0; k < times; k++) {
    for (const inv of base) {
      all.push(k === 0 ? inv : { ...inv, id: inv.id + '_' + k, number: inv.number.replace('-2025-', '-' + (2025 - k) + '-'),
        _issuedNumber: undefined, date: inv.date.replace('2025-', (2025 - k) + '-'), dueDate: inv.dueDate.replace('2025-', (2025 - k) + '-') });
    }
  }
  state.invoices = all;
  return all.length;`;
const KEPT_INVOICES = 'if (state._benchKept) state.invoices = state._benchKept; delete state._benchKept; render(); return true;';

// A statement of `credits` credits for the open invoices, chosen as a file
// is chosen, to the frame that shows the reconciliation modal; with the
// longest task meanwhile, the gap between frames and the marks the page
// sets on the way (camt:*).
const OPEN_STATEMENT = `${TWO_FRAMES}
  ${LONGEST_TASK}
  const [generator, credits, padTo] = arguments;
  closeCamtModal();
  const open = camtCandidates(state.invoices, state.config);
  let xml = (0, eval)('(' + generator + ')')(open, credits);
  // Filled with the long free texts some banks send, up to the size asked.
  if (padTo > xml.length) {
    const lines = xml.split('</Ntry>');
    const add = Math.floor((padTo - xml.length) / lines.length) - 40;
    if (add > 0) xml = lines.map((l, i) => (i < lines.length - 1 ? l + '<AddtlNtryInf>' + 'Bonifico SEPA '.repeat(add / 14 | 0) + '</AddtlNtryInf>' : l)).join('</Ntry>');
  }
  const file = new File([xml], 'estratto.xml', { type: 'text/xml' });
  await twoFrames();
  performance.clearMarks();
  let frames = 0;
  let gap = 0;
  let last = performance.now();
  let counting = true;
  const frame = (at) => {
    if (at - last > gap) gap = at - last;
    last = at;
    frames += 1;
    if (counting) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const probe = longestTask();
  // Each hold of the main thread over 50 ms, by when it ended, to tell the
  // steps they fall in.
  const holds = [];
  let tickAt = performance.now();
  let ticking = true;
  const tick = () => {
    const now = performance.now();
    if (now - tickAt > 50) holds.push([tickAt, now]);
    tickAt = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const t0 = performance.now();
  await onCamtFilePicked({ target: { files: [file] } });
  const shown = performance.now();
  const painted = await twoFrames();
  // The first frame of the modal comes before the rows of its long tables:
  // to the frame that shows them.
  while (state._camtModal && state._camtModal.view && state._camtModal.view.credits && !document.querySelector('#camt-credits-rows tr[data-row]')) {
    await new Promise((r) => requestAnimationFrame(r));
  }
  const rowsPainted = await twoFrames();
  const longest = probe.stop();
  ticking = false;
  counting = false;
  const marks = Object.fromEntries(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('camt:'))
    .map((m) => [m.name.slice(5), m.startTime - t0]));
  const m = state._camtModal;
  const rows = m ? m.matches.length : 0;
  const counts = {};
  for (const r of m ? m.matches : []) counts[r.confidence] = (counts[r.confidence] || 0) + 1;
  const nodes = document.querySelectorAll('[data-modal="camt"] *').length;
  // Once painted: the modal's markup alone, and a drawing of the page with
  // the modal open (the screen below it included, nothing changed).
  let at = performance.now();
  renderCamtModal();
  const modalMarkup = performance.now() - at;
  at = performance.now();
  render();
  const redraw = performance.now() - at;
  // Ticking a row: the modal drawn again, to its painted frame.
  let tickDrawn = NaN;
  let tickPainted = NaN;
  const tickable = m ? m.matches.findIndex((r) => camtRowTickable(r)) : -1;
  if (tickable >= 0) {
    await twoFrames();
    at = performance.now();
    toggleCamtSelection(tickable);
    tickDrawn = performance.now() - at;
    tickPainted = (await twoFrames()) - at;
    toggleCamtSelection(tickable);
    await twoFrames();
  }
  closeCamtModal();
  await twoFrames();
  return { total: painted - t0, rowsPainted: rowsPainted - t0, shown: shown - t0, longest, gap, frames, marks, rows, counts, nodes, bytes: xml.length,
    holds: holds.map(([from, to]) => [from - t0, to - t0]), modalMarkup, redraw, tickDrawn, tickPainted, open: open.length, candidates: open.length };`;

const BANK_PARTS = [
  [null, 'read', 'reading the file'],
  ['read', 'parsed', 'XML parser and the statement record'],
  ['read', 'xml', '  of which the XML parser (in a worker; else in pieces, sliced)'],
  ['xml', 'parsed', '  of which the statement record (sliced when not in the worker)'],
  ['parsed', 'candidates', 'open invoices offered (sliced)'],
  ['candidates', 'applied', 'credits applied before'],
  ['applied', 'matched', 'matching'],
  ['matched', 'shown', 'the modal markup into the page (one task)'],
  ['shown', 'painted', 'style, layout and paint of the modal'],
];

// OPEN_STATEMENT started in the page and waited for from outside: a large
// statement on a busy machine takes longer than one driver request may.
const START_STATEMENT = `const args = Array.from(arguments);
  window.__benchStatement = { done: false };
  (async () => { ${OPEN_STATEMENT.replace('= arguments;', '= args;')} })()
    .then((value) => { window.__benchStatement = { done: true, value }; },
      (e) => { window.__benchStatement = { done: true, error: String((e && e.message) || e) }; });
  return true;`;
const STATEMENT_DONE = 'const b = window.__benchStatement; return b && b.done ? b : null;';

async function openStatement(credits, padTo) {
  await host.execute(START_STATEMENT, [statementXml.toString(), credits, padTo]);
  for (;;) {
    await sleep(500);
    let b = null;
    try {
      b = await host.execute(STATEMENT_DONE);
    } catch (e) {
      // The page held by one task longer than a request or the driver's
      // script timeout waits: asked again.
      if (e && (e.name === 'TimeoutError' || /script timeout/.test(String(e.message)))) continue;
      throw e;
    }
    if (b && b.error) throw new Error(b.error);
    if (b) return b.value;
  }
}

async function statementLine(label, credits, padTo = 0, goal = 1000) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await openStatement(credits, padTo));
  const r0 = runs[0];
  const counts = Object.entries(r0.counts).map(([k, n]) => `${n} ${k}`).join(', ');
  line(`bank matching, ${label}, to the painted modal`, median(runs.map((r) => r.total)), goal,
    { note: `(goal ${goal / 1000} s; ${r0.rows} credits, ${mib(r0.bytes)}, ${r0.open} open invoices; ${counts}; ${r0.nodes} elements in the modal)` });
  line('  to its rows painted', median(runs.map((r) => r.rowsPainted)), goal, { note: '(the first frame comes before them)' });
  line('  longest main-thread task meanwhile', median(runs.map((r) => r.longest)), 50, { note: '(goal 50 ms, to the rows painted)' });
  line('  longest gap between frames', median(runs.map((r) => r.gap)), 16.7, { note: '(a frame is 16.7 ms)' });
  for (const [from, to, name] of BANK_PARTS) {
    const xs = runs.map((r) => (to === 'painted' ? r.total : r.marks[to]) - (from ? r.marks[from] : 0));
    line(`  ${name}`, median(xs));
  }
  line('  once painted: the modal\'s markup alone', median(runs.map((r) => r.modalMarkup)));
  line('  once painted: a drawing of the page, modal open', median(runs.map((r) => r.redraw)));
  line('  once painted: ticking a row, the drawing', median(runs.map((r) => r.tickDrawn)));
  line('  once painted: ticking a row, to the painted frame', median(runs.map((r) => r.tickPainted)));
  // Where the main thread was held over 50 ms in the first run: each hold
  // by the step it ended in, its length.
  const steps = ['read', 'xml', 'parsed', 'candidates', 'applied', 'matched', 'shown', 'rows'];
  const stepOf = (at) => {
    const done = steps.filter((k) => Number.isFinite(r0.marks[k]) && r0.marks[k] <= at + 0.5);
    return done.length ? 'after ' + done.at(-1) : 'before read';
  };
  const holds = (r0.holds || []).map(([from, to]) => `${Math.round(to - from)} ms ${stepOf(to)}`);
  console.log(`  holds over 50 ms (first run): ${holds.length ? holds.join(', ') : 'none'}`);
}

async function bankSection() {
  for (const [times, label] of [[1, '5,000'], [2, '10,000'], [4, '20,000']]) {
    await host.execute(OPEN_INVOICES, [times]);
    await statementLine(`2,000 credits against ${label} open invoices`, 2000);
    if (times === 1) await statementLine(`9,000 entries (10 MiB) against ${label} open invoices`, 8100, 9.9 * 1048576, 3000);
  }
  await host.execute(KEPT_INVOICES);
}

async function everything() {
  // The verifier page: the floor of every start.
  let verifier = NaN;
  let verifierRuns = [];
  let emptyRuns = [];
  if (want('start')) {
    await host.navigate(VERIFIER);
    verifierRuns = await startRuns(VERIFIER, 'body *');
    verifier = startFigure(verifierRuns);
    // An empty data folder, to its first screen.
    emptyRuns = await startRuns(PAGE, '.setup-screen');
  } else {
    await host.navigate(PAGE);
  }
  const main = await host.handle();

  // The vault, plain, then its start.
  const made = await host.execute(MAKE_VAULT);
  const plainBytes = readFileSync(vaultFile).length;
  const firstMirror = await host.execute(MIRROR);
  const plainStarts = want('start') || want('memory') ? await startRuns(PAGE, LIST) : [];
  const afterStart = webPeak(memory().web);

  console.log(`vault: 5000 invoices, 1000 clients; ${mib(made.json)} of JSON, ${mib(plainBytes)} on disk plain`);
  if (want('start')) {
    console.log('');
    line('navigation start, verifier page, painted', verifier, undefined, { note: startNote(verifierRuns) });
    line('navigation start, empty data folder, first screen', startFigure(emptyRuns), verifier, { note: startNote(emptyRuns) });
    startParts(emptyRuns);
    line('navigation start, plain vault, painted list', startFigure(plainStarts), verifier, { note: startNote(plainStarts) });
    startParts(plainStarts);
  }

  if (want('keystroke')) {
    console.log('');
    await keystrokeSection();
  }

  if (want('books')) {
    console.log('');
    await booksSection();
  }

  if (want('bank')) {
    console.log('');
    await bankSection();
  }

  // Saving, plain.
  const mirrors = { plain: null, enc: null };
  if (want('save')) {
    console.log('');
    const bridge = await host.execute(`const [RUNS] = arguments;
      const text = _serializeVault();
      const base = { baseDir: __SHELL__.fs.BaseDirectory.AppData };
      const xs = [];
      for (let i = 0; i < RUNS; i++) { const t0 = performance.now(); await __SHELL__.fs.writeTextFile('bench-bridge.tmp', text, base); xs.push(performance.now() - t0); }
      await __SHELL__.fs.remove('bench-bridge.tmp', base);
      // The same text by the way the program writes it: a request body.
      const ys = [];
      for (let i = 0; i < RUNS; i++) {
        const t0 = performance.now();
        await __SHELL__.fs.writeLargeTextFile('vault.json.tmp-benchdir', text, base);
        ys.push(performance.now() - t0);
      }
      await __SHELL__.fs.remove('vault.json.tmp-benchdir', base);
      const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
      return { bridge: median(xs), direct: median(ys) };`, [RUNS]);
    const read = await host.execute(`const [RUNS] = arguments;
      const base = { baseDir: __SHELL__.fs.BaseDirectory.AppData };
      const xs = [];
      const ys = [];
      for (let i = 0; i < RUNS; i++) {
        let t0 = performance.now();
        await __SHELL__.fs.readTextFile('vault.json', base);
        xs.push(performance.now() - t0);
        t0 = performance.now();
        await _vaultReadFile(__SHELL__.fs, 'vault.json');
        ys.push(performance.now() - t0);
      }
      const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
      return { bridge: median(xs), start: median(ys) };`, [RUNS]);
    const plain = await saves(false);
    mirrors.plain = plain.mirror;
    const native = nativeWrite(readFileSync(vaultFile));
    line('one file write through the bridge', bridge.bridge, native, { note: '(floor: native write and fsync; no write of the program goes this way)' });
    line('one file write as the program writes it', bridge.direct, native,
      { note: '(the text as a request body to the host; floor: native write and fsync)' });
    line('one file read through the bridge', read.bridge, undefined, { note: '(vault.json)' });
    line('one file read as the start reads it', read.start, undefined, { note: '(vault.json, by a request to the host where it can)' });
    line('save, plain', plain.save, plain.bare + plain.native,
      { note: `(floor: serialize ${ms(plain.bare)} + native write and fsync ${ms(plain.native)})` });
    saveParts(plain, false);
  }

  // Protection on, then saving encrypted.
  if (want('save') || want('start') || want('pdf')) await host.execute(`const [pw] = arguments;
    state._dek = cryptoMod.generateDek();
    state._wraps = { pw: await cryptoMod.wrapDek(state._dek, pw, PBKDF2_ITER_V2), pwAt: Date.now() };
    state._kdfIter = PBKDF2_ITER_V2;
    state.password = pw;
    state.isEncrypted = true;
    return saveState();`, [PASSWORD]);
  if (want('save')) {
    const enc = await saves(true);
    mirrors.enc = enc.mirror;
    line('save, encrypted', enc.save, enc.bare + enc.native,
      { note: `(floor: serialize + AES-GCM ${ms(enc.bare)} + native write and fsync ${ms(enc.native)}; ${mib(enc.bytes)} on disk)` });
    saveParts(enc, true);
  }
  const mirrorText = (m) => (!m ? 'not measured' : m.mirrored ? 'written'
    : m.onDiskOnly ? 'not written (the file alone holds the vault)' : 'not written');
  console.log(`local-storage mirror: plain ${mirrorText(firstMirror)}; after the plain saves ${mirrorText(mirrors.plain)}; `
    + `encrypted ${mirrorText(mirrors.enc)}`);

  // The encrypted start: the lock screen, then the unlock to the list.
  if (want('start')) {
    console.log('');
    const encStarts = await startRuns(PAGE, '#lock-password');
    line('navigation start, encrypted vault, lock screen', startFigure(encStarts), verifier, { note: startNote(encStarts) });
    startParts(encStarts);
    const unlocks = [];
    for (let i = 0; i < RUNS; i++) {
      if (i > 0) await timeScreen(PAGE, '#lock-password');
      unlocks.push(await host.execute(`${AFTER_PAINT}
        const [pw, sel] = arguments;
        document.getElementById('lock-password').value = pw;
        const t0 = performance.now();
        const shown = new Promise((resolve) => {
          const mo = new MutationObserver(() => { if (document.querySelector(sel)) { mo.disconnect(); resolve(); } });
          mo.observe(document, { subtree: true, childList: true });
        });
        onUnlockPassword();
        await shown;
        return (await afterPaint()) - t0;`, [PASSWORD, LIST]));
    }
    line('unlock, password to the painted list', median(unlocks), undefined, { note: '(key derivation, decryption, the list)' });
  }

  // The one-page PDF and the preview's web process, with this vault and
  // with a vault that holds that invoice alone.
  const afterUse = webPeak(memory().web);
  if (want('pdf')) {
    console.log('');
    const pdfRound = async (label) => {
      const pdfs = [];
      for (let i = 0; i < RUNS; i++) pdfs.push(await exportPdf(main, made.words, `${label.replace(/\W+/g, '-')}-${i}`));
      let qr = 'does not decode';
      try {
        if (decodeQR(pdfs[0].file, 1, join(scratch, 'qr')).startsWith('SPC\n')) qr = 'decodes';
      } catch (_) { /* reported below */ }
      line(`one-page PDF, driven preview (composited), ${label}`, median(pdfs.map((p) => p.total)), 2000,
        { note: `(goal 2 s; window ${ms(median(pdfs.map((p) => p.opened)))}, preview ${ms(median(pdfs.map((p) => p.preview)))}, ` +
          `saving ${ms(median(pdfs.map((p) => p.save)))}; ${(readFileSync(pdfs[0].file).length / 1024).toFixed(0)} KiB; payment QR ${qr})` });
      for (const [from, to, name] of PDF_PARTS) {
        const xs = pdfs.map((p) => (p.marks[to] ?? NaN) - (from ? p.marks[from] ?? NaN : 0));
        if (xs.some(Number.isFinite)) line(`  ${name}`, median(xs));
      }
      const peak = Math.max(0, ...pdfs.flatMap((p) => p.procs.map((q) => q.peak)));
      const cpu = median(pdfs.map((p) => p.procs.reduce((sum, q) => sum + q.cpu, 0)));
      const alone = median(pdfs.map((p) => p.pageAlone));
      console.log(`memory of a print-preview web process, ${label}: peak ${peak > 0 ? mib(peak) : 'n/a (no process of its own)'}` +
        (alone > 0 ? `; the page alone, to the start of the preview, ${mib(alone)} resident` : '') +
        (cpu > 0 ? `; its processor time ${ms(cpu)}` : ''));
    };
    await pdfRound('5,000 invoices encrypted');
    await host.execute(`state.invoices = state.invoices.filter((inv) => inv.id === 'inv_bench_1p');
      state.clients = state.clients.filter((c) => c.id === state.invoices[0].clientId);
      return saveState();`);
    await pdfRound('one invoice encrypted');
  }

  // Memory, resident and peak resident, from /proc.
  if (want('memory')) console.log('');
  if (want('memory')) console.log(`memory of the main web process: ${mib(afterStart.rss)} after the start, ${mib(afterUse.rss)} after saves and keystrokes, peak ${mib(afterUse.peak)}`);
}

// A section that fails says why, and the bench goes on to the next.
async function sectionOrWhy(name, run) {
  try {
    await run();
  } catch (e) {
    console.log(`${name}: the section failed, not measured: ${String(e && e.message).split('\n')[0]}`);
  }
}

try {
  console.log(`Tarnel in the real host, ${RUNS} runs each (medians)`);
  if (want('start')) {
    console.log('');
    await sectionOrWhy('the launched start', launchedSection);
  }
  host = textResults(await startHostSession(home.env, SESSION));
  await everything();
  await host.close();
  host = null;
  if (want('sync')) {
    console.log('');
    await sectionOrWhy('sync', syncSection);
  }
  if (want('pdf')) {
    console.log('');
    await sectionOrWhy('the PDF as users get it', undrivenPdfSection);
  }
} finally {
  await host?.close();
  home.remove();
}
