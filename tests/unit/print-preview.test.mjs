// Print-preview windows: PDF file names, the route, opening a window from
// the main window, the password hand-off between the main window and the
// windows it opened, closing them on lock, the print actions, and the
// preview's Save and failure paths.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { loadMainScript as loadMain, loadStartedPage as loadStarted, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { fakeHtml2pdf } from '../helpers/fake-html2pdf.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';

// Every page is closed at the end, with its timers (the in-page print keeps
// a long one to restore the window title).
const pages = [];
after(() => { for (const w of pages) w.close(); });
const loadMainScript = (o) => { const r = loadMain(o); pages.push(r.window); return r; };
const loadStartedPage = async (o) => { const r = await loadStarted(o); pages.push(r.window); return r; };

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
// Turns until test() holds; Web Crypto's work on a loaded machine may take
// many turns.
async function until(test, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await tick();
  }
}
const plain = (v) => JSON.parse(JSON.stringify(v));

// An in-memory event bus as the host runs it, seen from one window: what the
// window emits, and a way to deliver events to its listeners with the
// sender label the host stamps.
function fakeBus() {
  const listeners = new Map();
  const bus = {
    emitted: [],
    unlistened: 0,
    listen(event, handler) {
      listeners.set(event, handler);
      return Promise.resolve(() => { bus.unlistened += 1; listeners.delete(event); });
    },
    emit(event, payload) { bus.emitted.push({ event, payload }); return Promise.resolve(); },
    emitTo(target, event, payload) { bus.emitted.push({ target, event, payload }); return Promise.resolve(); },
    deliver(event, payload, source) {
      const h = listeners.get(event);
      if (h) h({ event, id: 1, payload, source });
      return !!h;
    },
    listening: (event) => listeners.has(event),
  };
  return bus;
}

// A window service that records what it was asked.
function fakeWindows({ fail = false } = {}) {
  const w = {
    created: [],
    destroyed: [],
    open: new Set(),
    create(label, opts) {
      if (fail) return Promise.reject(new Error('no display'));
      w.created.push({ label, ...opts });
      w.open.add(label);
      return Promise.resolve({ label });
    },
    getByLabel(label) {
      return Promise.resolve(w.open.has(label) ? { label, destroy: () => { w.destroyed.push(label); w.open.delete(label); return Promise.resolve(); } } : null);
    },
  };
  return w;
}

async function mainWindow({ windows = fakeWindows(), bus = fakeBus(), vault = { config: { ...SAMPLE_CONFIG } }, extra = {} } = {}) {
  const page = await loadStartedPage({
    vault,
    lang: 'it',
    before(w) { w.__SHELL__ = { window: windows, event: bus, ...extra }; },
  });
  return { ...page, windows, bus, state: page.window.state, call: (name, ...a) => page.window.eval(name)(...a) };
}

test('docFilenameBase: the word of the document language, the level from 2, the cleaned number', () => {
  const { window } = loadMainScript();
  const I18N = window.eval('I18N');
  Object.assign(I18N.it, { 'rem.title': 'Sollecito', 'cn.section': 'Nota di credito' });
  Object.assign(I18N.de, { 'rem.title': 'Mahnung', 'cn.section': 'Gutschrift' });
  window.state.clients = [{ id: 'c-fr', name: 'Atelier Dubois', preferredLang: 'fr' }];
  const base = (inv, rem, lang = 'it') => {
    window.state.lang = lang;
    return window.eval('docFilenameBase')(inv, rem);
  };
  const inv = { id: 'a', number: 'F-2026-0027' };
  const cases = [
    [inv, undefined, 'it', 'Fattura F-2026-0027'],
    [inv, { level: 1 }, 'it', 'Sollecito F-2026-0027'],
    [inv, { level: 2 }, 'it', 'Sollecito 2 F-2026-0027'],
    // A document is named in the language it is printed in: its own, else
    // its client's, else the interface's.
    [{ number: 'F-2026-0031', printLang: 'de' }, { level: 3 }, 'it', 'Mahnung 3 F-2026-0031'],
    [{ number: 'F-2026-0032', printLang: 'it' }, undefined, 'de', 'Fattura F-2026-0032'],
    [{ number: 'F-2026-0033', clientId: 'c-fr' }, undefined, 'de', 'Facture F-2026-0033'],
    [{ number: 'F-2026-0034', clientSnapshot: { name: 'Atelier Dubois', preferredLang: 'fr' } }, undefined, 'it', 'Facture F-2026-0034'],
    [{ number: 'F-2026-0035', clientId: 'c-fr', printLang: 'en' }, undefined, 'de', 'Invoice F-2026-0035'],
    [{ number: 'NC-2026-0003', kind: 'credit_note', clientId: 'c-fr' }, undefined, 'it', 'Note de crédit NC-2026-0003'],
    [{ number: 'F-2026-0031' }, { level: '3' }, 'de', 'Mahnung 3 F-2026-0031'],
    [{ number: 'NC-2026-0002', kind: 'credit_note' }, undefined, 'it', 'Nota di credito NC-2026-0002'],
    [{ number: 'F/1' }, undefined, 'it', 'Fattura F 1'],
    [{ number: 'F:1' }, undefined, 'it', 'Fattura F 1'],
    [{ number: ' F  <2026>\t"7"| ' }, undefined, 'it', 'Fattura F 2026 7'],
    [{ number: '/:*?' }, undefined, 'it', 'Fattura'],
    [{ number: '' }, { level: 2 }, 'it', 'Sollecito 2'],
    [{ number: 'F-1' }, undefined, 'en', 'Invoice F-1'],
    // The document word in French comes from its own table.
    [{ number: 'F-1' }, { level: 1 }, 'fr', 'Rappel F-1'],
  ];
  for (const [i, r, lang, want] of cases) assert.equal(base(i, r, lang), want, `${JSON.stringify(i)} ${JSON.stringify(r)} ${lang}`);
  // Without any word in the tables, the built-in Italian word.
  delete I18N.it['rem.title'];
  delete I18N.de['rem.title'];
  assert.equal(base({ number: 'F-2' }, { level: 1 }, 'de'), 'Sollecito F-2');
});

test('parsePrintRoute: every kind with its arguments and file base; anything else is an invalid address', () => {
  const { window } = loadMainScript();
  const parse = (h) => plain(window.eval('parsePrintRoute')(h));
  const P = '#print-preview/';
  const cases = [
    ['invoice/inv_42', { kind: 'invoice', invoiceId: 'inv_42' }],
    ['invoice/a%2Fb%20c', { kind: 'invoice', invoiceId: 'a/b c' }],
    ['reminder/inv_42/rem_1', { kind: 'reminder', invoiceId: 'inv_42', reminderId: 'rem_1' }],
    ['accounting/2026', { kind: 'accounting', year: '2026', quarter: 0, base: 'tarnel-iva-2026' }],
    ['accounting/2026/0', { kind: 'accounting', year: '2026', quarter: 0, base: 'tarnel-iva-2026' }],
    ['accounting/2026/3', { kind: 'accounting', year: '2026', quarter: 3, base: 'tarnel-iva-2026-Q3' }],
    ['accounting/2026/9', { kind: 'accounting', year: '2026', quarter: 0, base: 'tarnel-iva-2026' }],
    ['bilancio/2025', { kind: 'bilancio', year: '2025', base: 'tarnel-bilancio-2025' }],
    ['ce/2025', { kind: 'ce', year: '2025', base: 'tarnel-conto-economico-2025' }],
    ['mca-scheda/1020', { kind: 'mca-scheda', doc: 'scheda', sub: '1020', level: null, base: 'tarnel-scheda-1020' }],
    ['mca-consuntivo/2026', { kind: 'mca-consuntivo', doc: 'consuntivo', sub: '2026', level: null, base: 'tarnel-consuntivo-2026' }],
    ['mca-consuntivo/2026/2', { kind: 'mca-consuntivo', doc: 'consuntivo', sub: '2026', level: 2, base: 'tarnel-consuntivo-2026' }],
    ['mca-preventivo/2027/9', { kind: 'mca-preventivo', doc: 'preventivo', sub: '2027', level: null, base: 'tarnel-preventivo-2027' }],
    ['mca-scheda/10%2F20%3A%3A%22x%22', { kind: 'mca-scheda', doc: 'scheda', sub: '10/20::"x"', level: null, base: 'tarnel-scheda-10_20_x_' }],
    ['batch', { kind: 'batch' }],
  ];
  for (const [route, want] of cases) assert.deepEqual(parse(P + route), want, route);
  const invalid = { error: 'print.err_invalid_url' };
  for (const bad of ['invoice', 'invoice/', 'reminder/inv_42', 'reminder//rem', 'accounting', 'bilancio/', 'ce',
    'mca-scheda', 'mca-other/1', 'statement/2026', 'invoice/%E0%A4%A', '']) {
    assert.deepEqual(parse(P + bad), invalid, bad);
  }
  assert.deepEqual(parse('#invoice/inv_42'), invalid);
});

test('openPrintPreviewWindow: saves first, then a new label per window, the route, a clamped size', async () => {
  const { window, windows, call } = await mainWindow();
  const saves = [];
  window.saveState = () => { saves.push(windows.created.length); return Promise.resolve(true); };
  Object.defineProperty(window.screen, 'availWidth', { value: 2000, configurable: true });
  Object.defineProperty(window.screen, 'availHeight', { value: 600, configurable: true });
  assert.equal(await call('openPrintPreviewWindow', 'invoice/inv_1', 'Fattura F-1'), true);
  assert.equal(await call('openPrintPreviewWindow', 'invoice/inv_2'), true);
  assert.deepEqual(saves, [0, 1], 'each window opens after its save');
  const [a, b] = windows.created;
  assert.match(a.label, /^print-preview-[0-9a-z]+-1$/);
  assert.match(b.label, /^print-preview-[0-9a-z]+-2$/);
  assert.deepEqual({ ...a, label: undefined }, {
    label: undefined, url: 'index.html#print-preview/invoice/inv_1', title: 'Fattura F-1', width: 940, height: 560,
    decorations: true, resizable: true, center: true,
  });
  assert.equal(b.title, 'Tarnel — PDF');
  Object.defineProperty(window.screen, 'availWidth', { value: 0, configurable: true });
  Object.defineProperty(window.screen, 'availHeight', { value: 1000, configurable: true });
  await call('openPrintPreviewWindow', 'invoice/inv_3');
  assert.deepEqual([windows.created[2].width, windows.created[2].height], [940, 910]);
  Object.defineProperty(window.screen, 'availWidth', { value: 700, configurable: true });
  Object.defineProperty(window.screen, 'availHeight', { value: 1400, configurable: true });
  await call('openPrintPreviewWindow', 'invoice/inv_4');
  assert.deepEqual([windows.created[3].width, windows.created[3].height], [680, 1120]);
});

test('openPrintPreviewWindow: no save when the vault file already holds the state as it is, else a save first', async () => {
  const { window, windows, call } = await mainWindow();
  let saves = 0;
  let asIs = true;
  window.saveState = () => { saves += 1; return Promise.resolve(true); };
  window.vaultSavedAsIs = () => asIs;
  assert.equal(await call('openPrintPreviewWindow', 'invoice/inv_1'), true);
  assert.equal(saves, 0);
  asIs = false;
  assert.equal(await call('openPrintPreviewWindow', 'invoice/inv_2'), true);
  assert.equal(saves, 1);
  assert.equal(windows.created.length, 2);
});

test('openPrintPreviewWindow: no window service or a failed create falls back; a failed save stops with an error', async () => {
  const none = await mainWindow({ windows: null });
  assert.equal(await none.call('openPrintPreviewWindow', 'invoice/x'), false);

  const broken = await mainWindow({ windows: fakeWindows({ fail: true }) });
  assert.equal(await broken.call('openPrintPreviewWindow', 'invoice/x'), false);
  assert.ok(broken.logs.some((l) => l.level === 'warn' && String(l.args[0]).includes('[print-preview] multi-window failed, falling back')));

  const m = await mainWindow();
  m.window.saveState = () => Promise.resolve(false);
  assert.equal(await m.call('openPrintPreviewWindow', 'invoice/x'), 'save-failed');
  assert.deepEqual(m.windows.created, []);
  const toast = m.window.document.getElementById('toast');
  assert.equal(toast.className, 'toast-err');
  assert.equal(toast.textContent, m.window.eval('t')('print.err_save_first'));
});

test('the main window gives the password only to a window it opened, addressed to that window alone', async () => {
  const m = await mainWindow();
  assert.ok(m.bus.listening('tarnel://print-need-key'), 'listening from the start');
  await m.call('openPrintPreviewWindow', 'invoice/inv_1');
  const own = m.windows.created[0].label;
  m.state.isEncrypted = true;
  m.state.password = 'Pw-secret-1';

  m.bus.deliver('tarnel://print-need-key', {}, own);
  m.bus.deliver('tarnel://print-need-key', {}, 'print-preview-zz-9');
  m.bus.deliver('tarnel://print-need-key', {}, 'print-preview-batch');
  m.bus.deliver('tarnel://print-need-key', {}, 'main');
  await tick();
  assert.deepEqual(plain(m.bus.emitted), [{ target: own, event: 'tarnel://print-key', payload: { p: 'Pw-secret-1' } }]);
  const warned = m.logs.filter((l) => l.level === 'warn').map((l) => String(l.args[0])).join('\n');
  assert.ok(!warned.includes('Pw-secret-1'), 'the password is never logged');

  // The batch window counts once its opener records it.
  m.call('_registerPrintPreviewLabel', 'print-preview-batch');
  m.bus.deliver('tarnel://print-need-key', {}, 'print-preview-batch');
  // Locked, or not protected at all: the answer carries no password.
  m.state.locked = true;
  m.bus.deliver('tarnel://print-need-key', {}, own);
  m.state.locked = false;
  m.state.isEncrypted = false;
  m.bus.deliver('tarnel://print-need-key', {}, own);
  await tick();
  assert.deepEqual(m.bus.emitted.slice(1).map((e) => [e.target, e.payload.p]),
    [['print-preview-batch', 'Pw-secret-1'], [own, null], [own, null]]);
  assert.ok(m.bus.emitted.every((e) => e.target), 'never broadcast');
});

test('locking closes every print-preview window the main window opened, but lets a batch export finish', async () => {
  const m = await mainWindow();
  await m.call('openPrintPreviewWindow', 'invoice/inv_1');
  await m.call('openPrintPreviewWindow', 'invoice/inv_2');
  m.call('_registerPrintPreviewLabel', 'print-preview-batch');
  m.windows.open.add('print-preview-batch');
  m.windows.open.add('print-preview-other-1');
  const labels = m.windows.created.map((c) => c.label);
  m.state.isEncrypted = true;
  await m.call('lockApp');
  await tick();
  assert.deepEqual(m.windows.destroyed.sort(), [...labels].sort());
  assert.ok(m.windows.open.has('print-preview-batch'));
  assert.ok(m.windows.open.has('print-preview-other-1'));
  m.state.locked = false;
  // Closed windows get no password any more.
  m.state.isEncrypted = true;
  m.state.password = 'x';
  m.bus.deliver('tarnel://print-need-key', {}, labels[0]);
  await tick();
  assert.deepEqual(m.bus.emitted, []);
});

// A clock for the child's 4 s watchdog: timers fire only when advanced.
function fakeClock(window) {
  const timers = new Map();
  let now = 0;
  let next = 1;
  const real = { set: window.setTimeout, clear: window.clearTimeout };
  window.setTimeout = (fn, ms) => { const id = next++; timers.set(id, { at: now + (ms || 0), fn }); return id; };
  window.clearTimeout = (id) => { timers.delete(id); };
  return {
    async advance(ms) {
      now += ms;
      for (const [id, tmr] of [...timers]) {
        if (tmr.at <= now) { timers.delete(id); tmr.fn(); }
      }
      await tick();
    },
    pending: () => timers.size,
    restore() { window.setTimeout = real.set; window.clearTimeout = real.clear; },
  };
}

async function childWindow() {
  const bus = fakeBus();
  const { window, logs } = loadMainScript({ before(w) {
    w.__SHELL__ = { event: bus };
    Object.defineProperty(w, 'crypto', { value: webcrypto });
  } });
  await tick(20);
  window.state.locked = true;
  const unlocks = [];
  window.unlockWithPassword = (p) => new Promise((resolve) => unlocks.push({ p, resolve }));
  const clock = fakeClock(window);
  let outcome = 'pending';
  const run = () => {
    const p = window.eval('_ensureUnlockedForPrint')();
    p.then((v) => { outcome = v; });
    return p;
  };
  return { window, logs, bus, unlocks, clock, run, outcome: () => outcome };
}

test('hand-off, child side: listens first, then asks; the first outcome wins and the listener goes', async (t) => {
  await t.test('an answer without a password fails at once', async () => {
    const c = await childWindow();
    c.run();
    await tick();
    assert.deepEqual(plain(c.bus.emitted), [{ event: 'tarnel://print-need-key', payload: {} }]);
    assert.ok(c.bus.listening('tarnel://print-key'));
    c.bus.deliver('tarnel://print-key', { p: null }, 'main');
    await tick();
    assert.equal(c.outcome(), false);
    assert.equal(c.bus.unlistened, 1);
    assert.equal(c.clock.pending(), 0, 'the watchdog is cancelled');
    c.clock.restore();
  });

  await t.test('silence fails after 4 s, not before', async () => {
    const c = await childWindow();
    c.run();
    await tick();
    await c.clock.advance(3999);
    assert.equal(c.outcome(), 'pending');
    await c.clock.advance(1);
    assert.equal(c.outcome(), false);
    assert.equal(c.bus.unlistened, 1);
    // A late answer changes nothing.
    assert.equal(c.bus.deliver('tarnel://print-key', { p: 'x' }, 'main'), false);
    assert.equal(c.unlocks.length, 0);
    c.clock.restore();
  });

  await t.test('an answer in time unlocks even when the unlock outlasts the 4 s', async () => {
    const c = await childWindow();
    c.run();
    await tick();
    await c.clock.advance(100);
    c.bus.deliver('tarnel://print-key', { p: 'Pw-1' }, 'main');
    await tick();
    assert.deepEqual(c.unlocks.map((u) => u.p), ['Pw-1']);
    await c.clock.advance(5000);
    assert.equal(c.outcome(), 'pending');
    c.window.state.locked = false;
    c.unlocks[0].resolve(true);
    await tick();
    assert.equal(c.outcome(), true);
    assert.equal(c.bus.unlistened, 1);
    c.clock.restore();
  });

  await t.test('a wrong password, or a vault still locked after the unlock, fails', async () => {
    for (const [result, unlocked] of [[false, false], ['read-error', false], [true, false]]) {
      const c = await childWindow();
      c.run();
      await tick();
      c.bus.deliver('tarnel://print-key', { p: 'Pw-1' }, 'main');
      await tick();
      c.window.state.locked = !unlocked;
      c.unlocks[0].resolve(result);
      await tick();
      assert.equal(c.outcome(), false, String(result));
      c.clock.restore();
    }
  });

  await t.test('an answer from any window but the main window is ignored', async () => {
    const c = await childWindow();
    c.run();
    await tick();
    c.bus.deliver('tarnel://print-key', { p: 'forged' }, 'print-preview-zz-1');
    await tick();
    assert.equal(c.unlocks.length, 0);
    assert.equal(c.outcome(), 'pending');
    await c.clock.advance(4000);
    assert.equal(c.outcome(), false);
    c.clock.restore();
  });

  await t.test('an unlocked vault needs nothing; no event service means no way to unlock', async () => {
    const c = await childWindow();
    c.window.state.locked = false;
    assert.equal(await c.window.eval('_ensureUnlockedForPrint')(), true);
    assert.deepEqual(c.bus.emitted, []);
    c.clock.restore();
    const { window } = loadMainScript();
    await tick(20);
    window.state.locked = true;
    assert.equal(await window.eval('_ensureUnlockedForPrint')(), false);
  });
});

test('hand-off with the data key: the window opens the vault it read without the password derivation', async (t) => {
  await t.test('the main window adds its data key to the password, to its own window alone', async () => {
    const m = await mainWindow();
    await m.call('openPrintPreviewWindow', 'invoice/inv_1');
    const own = m.windows.created[0].label;
    m.state.isEncrypted = true;
    m.state.password = 'Pw-secret-1';
    m.state._dek = new m.window.Uint8Array(32).map((_, i) => i + 1);
    m.bus.deliver('tarnel://print-need-key', {}, own);
    m.bus.deliver('tarnel://print-need-key', {}, 'print-preview-zz-9');
    // Locked: neither the password nor the key.
    m.state.locked = true;
    m.bus.deliver('tarnel://print-need-key', {}, own);
    await tick();
    const key = Buffer.from(Array.from({ length: 32 }, (_, i) => i + 1)).toString('base64');
    assert.deepEqual(plain(m.bus.emitted), [
      { target: own, event: 'tarnel://print-key', payload: { p: 'Pw-secret-1', k: key } },
      { target: own, event: 'tarnel://print-key', payload: { p: null } },
    ]);
    const logged = m.logs.map((l) => l.args.map(String).join(' ')).join('\n');
    assert.ok(!logged.includes(key), 'the key is never logged');
  });

  // A child whose start read an envelope of `dek` holding one invoice.
  async function keyedChild() {
    const c = await childWindow();
    const w = c.window;
    const dek = w.eval('cryptoMod').generateDek();
    const wraps = { pw: { s: 'c2FsdA==', i: 'aXY=', k: 'a2V5' }, pwAt: 1 };
    const data = { config: { name: 'Studio Test' }, clients: [], invoices: [{ ...INVOICE }] };
    w.eval('vaultStorage')._cache = await w.eval('cryptoMod').encryptV2(JSON.stringify(data), dek, wraps, 600000);
    w.state.isEncrypted = true;
    const b64 = (bytes) => Buffer.from(bytes).toString('base64');
    return { ...c, key: b64(dek), otherKey: b64(w.eval('cryptoMod').generateDek()) };
  }

  await t.test('the right key opens the vault read at the start, with no second unlock', async () => {
    const c = await keyedChild();
    c.run();
    await tick();
    c.bus.deliver('tarnel://print-key', { p: 'Pw-1', k: c.key }, 'main');
    await until(() => c.outcome() !== 'pending', 'the print window to open the vault');
    assert.equal(c.outcome(), true);
    assert.equal(c.unlocks.length, 0, 'no unlock with the password');
    const st = c.window.state;
    assert.equal(st.locked, false);
    assert.deepEqual(plain(st.invoices.map((i) => i.number)), ['F-2026-0001']);
    assert.equal(st.config.name, 'Studio Test');
    assert.equal(Buffer.from(st._dek).toString('base64'), c.key);
    assert.equal(st._wraps.pwAt, 1);
    assert.equal(st.password, 'Pw-1');
    c.clock.restore();
  });

  await t.test('a key that does not open that text falls back to the password', async () => {
    for (const k of ['other', 'not base64 !', 'c2hvcnQ=']) {
      const c = await keyedChild();
      c.run();
      await tick();
      c.bus.deliver('tarnel://print-key', { p: 'Pw-1', k: k === 'other' ? c.otherKey : k }, 'main');
      await until(() => c.unlocks.length > 0, 'the unlock with the password');
      assert.deepEqual(c.unlocks.map((u) => u.p), ['Pw-1'], k);
      assert.equal(c.window.state.locked, true, k);
      assert.equal(c.window.state.invoices.length, 0, k);
      c.window.state.locked = false;
      c.unlocks[0].resolve(true);
      await tick();
      assert.equal(c.outcome(), true, k);
      c.clock.restore();
    }
  });
});

const INVOICE = {
  id: 'inv_1', number: 'F-2026-0001', kind: 'invoice', status: 'open', date: '2026-03-02', dueDate: '2026-04-01',
  clientId: 'c1', items: [{ description: 'Consulenza', qty: 2, price: 150, vatRate: 8.1 }],
};
const CONFIG = { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1 };

test('printInvoice: an invalid QR-bill asks first; without windows it prints the page under the file base', async () => {
  const m = await mainWindow({
    windows: null,
    vault: { config: { ...CONFIG }, clients: [{ id: 'c1', name: 'Alpe Sagl', country: 'CH' }], invoices: [{ ...INVOICE }] },
  });
  const prints = [];
  m.window.print = () => prints.push(m.window.document.title);
  let fitted = 0;
  m.window.fitQRSlip = () => { fitted += 1; };
  m.window.validateQRBillPayloadAsync = async () => ({ ok: false, errors: ['IBAN', 'Importo', 'Riferimento'] });

  // Cancelled: nothing printed.
  let run = m.call('printInvoice', 'inv_1');
  await tick(10);
  const modal = m.state._confirm;
  assert.equal(modal.title, m.window.eval('t')('qr.invalid_title'));
  assert.ok(modal.message.includes('IBAN · Importo') && !modal.message.includes('Riferimento'), modal.message);
  assert.equal(modal.danger, true);
  assert.equal(modal.confirmLabel, 'Continua');
  m.window.closeConfirmModal();
  await run;
  assert.deepEqual(prints, []);

  // Confirmed: the in-page print, titled with the file base, restored afterwards.
  const title = m.window.document.title;
  run = m.call('printInvoice', 'inv_1');
  await tick(10);
  m.window.executeConfirmModal();
  await run;
  assert.deepEqual(prints, ['Fattura F-2026-0001']);
  assert.equal(fitted, 1);
  m.window.dispatchEvent(new m.window.Event('afterprint'));
  assert.equal(m.window.document.title, title);

  // A credit note skips the gate.
  m.state.invoices.push({ ...INVOICE, id: 'cn_1', number: 'NC-2026-0001', kind: 'credit_note', status: 'paid' });
  await m.call('printInvoice', 'cn_1');
  assert.equal(m.state._confirm, null);
  assert.equal(prints.length, 2);
});

test('printInvoice: with the validator module missing or late, the question names that', async () => {
  const m = await mainWindow({
    windows: null,
    vault: { config: { ...CONFIG }, clients: [{ id: 'c1', name: 'Alpe Sagl', country: 'CH' }], invoices: [{ ...INVOICE }] },
  });
  m.window.print = () => {};
  m.window.fitQRSlip = () => {};
  if (m.window.Tarnel) delete m.window.Tarnel.QRBillValidator;
  const run = m.call('printInvoice', 'inv_1');
  await tick(10);
  m.window.document.dispatchEvent(new m.window.Event('tarnel:modules-ready'));
  await tick(10);
  const modal = m.state._confirm;
  m.window.closeConfirmModal();
  await run;
  assert.equal(modal.title, m.window.eval('t')('qr.invalid_title'));
  assert.ok(modal.message.includes(m.window.eval('t')('qr.validator_missing')), modal.message);
  assert.ok(!modal.message.includes('[object Object]'), modal.message);
});

test('printInvoice: a preview window when the host has windows; a failed save prints nothing', async () => {
  const m = await mainWindow({
    vault: { config: { ...CONFIG }, clients: [{ id: 'c1', name: 'Alpe Sagl', country: 'CH' }], invoices: [{ ...INVOICE, id: 'inv/1' }] },
  });
  const prints = [];
  m.window.print = () => prints.push('print');
  m.window.validateQRBillPayloadAsync = async () => ({ ok: true, errors: [] });
  await m.call('printInvoice', 'inv/1');
  assert.deepEqual(m.windows.created.map((c) => [c.url, c.title]),
    [['index.html#print-preview/invoice/inv%2F1', 'Fattura F-2026-0001']]);
  m.window.saveState = () => Promise.resolve(false);
  await m.call('printInvoice', 'inv/1');
  assert.equal(m.windows.created.length, 1);
  assert.deepEqual(prints, []);
});

// With `disk` (a fake shell), the window reads the vault from its files.
async function previewWindow({ html2pdf, dialogAnswer = '/home/u/Fattura F-2026-0001.pdf', writeFails = false, invoices, lang = 'it', renderer, disk } = {}) {
  const written = [];
  const saveAsked = [];
  const shell = {
    ...(disk ? disk.bridge : {}),
    dialog: { save: (o) => { saveAsked.push(o); return Promise.resolve(dialogAnswer); } },
    fs: {
      BaseDirectory: { AppData: 'AppData' },
      ...(disk ? disk.bridge.fs : {}),
      writeFile: (path, bytes) => (writeFails ? Promise.reject(new Error('disk full')) : (written.push({ path, bytes }), Promise.resolve())),
    },
  };
  const { window, logs } = loadMainScript({
    url: 'https://localhost/index.html#print-preview/invoice/inv_1',
    before(w) {
      w.localStorage.setItem('tarnel-v2', JSON.stringify({ config: { ...CONFIG }, invoices: invoices || [{ ...INVOICE }] }));
      w.localStorage.setItem('tarnel-v2:lang', lang);
      w.__SHELL__ = shell;
      if (html2pdf) w.html2pdf = html2pdf;
    },
  });
  // In place of the document renderer (before the window gets to it): a
  // one-page document without a payment part.
  window.renderPrintInvoice = renderer
    || ((inv) => `<div class="qrbill-doc" data-pdf-document-number="${inv.number}"><div class="doc-body"><p>Consulenza</p></div></div>`);
  // Every text the progress overlay shows, in order.
  const progress = [];
  let overlay = null;
  const note = () => {
    const seen = Array.from(overlay.children, (el) => el.textContent).slice(1).join(' | ');
    if (progress[progress.length - 1] !== seen) progress.push(seen);
  };
  new window.MutationObserver((records) => {
    for (const r of records) {
      if (!overlay && r.type === 'childList') {
        overlay = Array.from(r.addedNodes).find((n) => n.id === '_pp_overlay') || null;
        if (overlay) note();
      } else if (overlay && overlay.contains(r.target)) note();
    }
  }).observe(window.document.body, { childList: true, subtree: true, characterData: true });
  // The pipeline settles 400 ms after drawing: wait for the preview or an error.
  const ended = () => window.document.querySelector('.pp-toolbar')
    || (window.document.querySelector('#_pp_status [data-pp-message]') || {}).style?.color === 'rgb(255, 122, 122)';
  await until(ended, 'the preview or its error');
  const $ = (s) => window.document.querySelector(s);
  return { window, logs, $, written, saveAsked, progress };
}

test('preview: Save proposes the file base, writes the PDF bytes and says so; a failed write says that', async () => {
  const ok = await previewWindow({ html2pdf: fakeHtml2pdf() });
  assert.equal(ok.window.document.title, 'Fattura F-2026-0001.pdf');
  const t = ok.window.eval('t');
  const save = ok.$('[data-pp="save"]');
  assert.equal(save.textContent, t('print.save_pdf'));
  assert.equal(ok.$('.pp-notice'), null);
  save.click();
  await until(() => ok.written.length > 0, 'the PDF to be written');
  assert.deepEqual(plain(ok.saveAsked), [{ defaultPath: 'Fattura F-2026-0001.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] }]);
  assert.equal(ok.written[0].path, '/home/u/Fattura F-2026-0001.pdf');
  assert.equal(Buffer.from(ok.written[0].bytes).toString(), '%PDF-1.3 fake');
  await tick(5);
  assert.equal(save.textContent, ok.window.eval('t')('print.saved_ok'));
  assert.ok(ok.$('#_pp_render_host .qrbill-doc'), 'the document stays in the render host');

  const cancelled = await previewWindow({ html2pdf: fakeHtml2pdf(), dialogAnswer: null });
  cancelled.$('[data-pp="save"]').click();
  await tick(20);
  assert.deepEqual(cancelled.written, []);
  assert.equal(cancelled.$('[data-pp="save"]').textContent, t('print.save_pdf'));

  const failing = await previewWindow({ html2pdf: fakeHtml2pdf(), writeFails: true });
  failing.$('[data-pp="save"]').click();
  await tick(30);
  assert.equal(failing.$('[data-pp="save"]').textContent, failing.window.eval('t')('print.save_failed'));
});

test('preview: a failed PDF build says so, offers no Save, and leaves the document to print', async () => {
  const lib = fakeHtml2pdf({ fail: true });
  const p = await previewWindow({ html2pdf: lib });
  assert.equal(p.$('[data-pp="save"]'), null);
  assert.equal(p.$('.pp-notice').textContent, p.window.eval('t')('print.pdf_failed'));
  assert.ok(p.$('[data-pp="print"]') && p.$('[data-pp="close"]'));
  assert.ok(p.$('#_pp_render_host.pp-host-shown .qrbill-doc'));
  assert.equal(p.$('#_pp_overlay'), null);
  assert.ok(p.logs.some((l) => l.level === 'error' && String(l.args[0]).includes('[pdf] PDF build failed')));
  // The capture ran with the document's options.
  assert.deepEqual(plain(lib.calls[0].opts), {
    margin: [12, 0, 12, 0], filename: 'Fattura F-2026-0001.pdf', image: { type: 'jpeg', quality: 0.98 },
    html2canvas: { scale: 2, useCORS: true, backgroundColor: '#ffffff', logging: false },
    jsPDF: { unit: 'mm', format: 'a4', orientation: 'portrait', compress: true }, pagebreak: { mode: ['css', 'legacy'] },
  });
});

test('preview window: a missing invoice or a bad address ends on the status screen', async () => {
  const missing = await previewWindow({ html2pdf: fakeHtml2pdf(), invoices: [] });
  const msg = missing.$('#_pp_status [data-pp-message]');
  assert.equal(msg.textContent, missing.window.eval('t')('print.err_invoice_not_found'));
  assert.equal(msg.style.color, 'rgb(255, 122, 122)');
  assert.equal(missing.$('#_pp_status').textContent.replace(msg.textContent, ''), 'Tarnel');
});

test('preview window: the progress screen and its failures speak the interface language', async () => {
  const tables = JSON.parse(JSON.stringify(loadMainScript().window.eval('I18N')));
  for (const lang of ['it', 'en', 'de', 'fr', 'es']) {
    const tx = (k) => tables[lang][k];
    const p = await previewWindow({ html2pdf: fakeHtml2pdf(), lang });
    const head = `${tx('print.progress_title')} | ${tx('print.progress_hint')}`;
    assert.deepEqual(p.progress, [
      `${head} | 1/3 · ${tx('print.phase_prepare')}`,
      `${head} | 2/3 · ${tx('print.phase_capture')}`,
      `${head} | 3/3 · ${tx('print.phase_open')}`,
    ], lang);
    if (lang !== 'it') {
      for (const k of ['print.progress_title', 'print.progress_hint', 'print.phase_prepare', 'print.phase_capture', 'print.phase_open']) {
        assert.notEqual(tx(k), tables.it[k], `${lang} ${k} is not the Italian text`);
      }
    }
    const failed = await previewWindow({ html2pdf: fakeHtml2pdf(), lang, renderer: () => { throw new Error('boom'); } });
    assert.equal(failed.$('#_pp_status [data-pp-message]').textContent, tx('print.err_preview').replace('{err}', 'boom'), lang);
  }
});

test('preview window: it reads the vault and leaves the temporary files, which may be the main window\'s save under way', async () => {
  const temps = { 'vault.json.tmp-abcd1234': 'half', 'backups/.tarnel-20261216-1200.tbk.tmp-0a1b2c3d': 'b', '_last_import_undo.json.tmp-0a1b2c3d': 'u' };
  const disk = createFakeShell({ files: { 'vault.json': JSON.stringify({ config: { ...CONFIG }, invoices: [{ ...INVOICE }] }), ...temps } });
  const p = await previewWindow({ html2pdf: fakeHtml2pdf(), disk });
  assert.ok(p.$('.pp-toolbar'), 'the preview is drawn from the file');
  assert.ok(disk.calls.some((c) => c.path === 'vault.json'), 'the vault came from the file');
  for (const [name, text] of Object.entries(temps)) assert.equal(disk.files.get(name), text, name);
});
