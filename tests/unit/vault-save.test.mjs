// Saving: the strict queue, protection never written in plaintext, the
// save-health flags and banner, and another window's change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { fakeEnvelope, flush, loadVault } from '../helpers/vault-page.mjs';

const MARK = 'Plain-Marker-Client';

// Seeded, so that a failure reruns the same way.
function random(seed) {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s / 2147483648;
  };
}

// A stand-in for the crypto module: envelopes carry the plaintext in Base64
// and open only with a data key in memory.
function stubCrypto(win, { delay } = {}) {
  const mod = {
    active: 0,
    overlapped: false,
    // The plaintexts handed to encryptCurrent, in call order.
    seen: [],
    fail: null,
    isEncrypted: fakeEnvelope.isEncrypted,
    async encryptCurrent(plain) {
      mod.seen.push(plain);
      mod.active += 1;
      if (mod.active > 1) mod.overlapped = true;
      try {
        if (delay) await new Promise((r) => setTimeout(r, delay()));
        if (mod.fail === 'throw') throw new Error('OperationError');
        if (mod.fail === 'plain') return plain;
        if (!win.state._dek) throw new Error('no_key_in_memory');
        return fakeEnvelope.seal(plain);
      } finally {
        mod.active -= 1;
      }
    },
    async openCurrent(text) {
      if (!win.state._dek) throw new Error('no_key_in_memory');
      return fakeEnvelope.open(text);
    },
  };
  return mod;
}

// Timers of the page that the test moves forward by hand.
function manualTimers(win) {
  let now = 0;
  let next = 1;
  const timers = new Map();
  win.setTimeout = (fn, ms) => {
    const id = next++;
    timers.set(id, { at: now + (ms || 0), fn });
    return id;
  };
  win.clearTimeout = (id) => timers.delete(id);
  return {
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        for (const [id, tm] of timers) if (tm.at <= end && (!due || tm.at < due[1].at)) due = [id, tm];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await flush();
      }
      now = end;
      await flush();
    },
  };
}

function openPage({ shell = null, local = {}, crypto = {}, timers = false } = {}) {
  const toasts = [];
  const counts = { render: 0 };
  const sync = [];
  let clock = null;
  let mod = null;
  const { window: w, logs } = loadVault({
    shell,
    local,
    before(win) {
      win.escapeHtml = (s) => String(s ?? '').replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);
      win.t = (k) => k;
      win.toast = (msg, kind) => toasts.push({ msg, kind });
      win.render = () => { counts.render += 1; };
      win.Tarnel = { Sync: { scheduleSync: (reason) => sync.push(reason) } };
      if (crypto) {
        mod = stubCrypto(win, crypto);
        win.cryptoMod = mod;
      }
      if (timers) clock = manualTimers(win);
    },
  });
  const localStorage = () => {
    const out = {};
    for (let i = 0; i < w.localStorage.length; i++) out[w.localStorage.key(i)] = w.localStorage.getItem(w.localStorage.key(i));
    return out;
  };
  return { w, logs, toasts, counts, sync, clock, mod, state: () => w.state, localStorage };
}

function vault(names, extra = {}) {
  return JSON.stringify({ config: { name: 'Rossi Sagl' }, clients: names.map((name, i) => ({ id: `c${i}`, name })), invoices: [], ...extra });
}

// Plain data, whichever realm the list comes from.
function names(state) {
  return Array.from(state.clients, (c) => c.name);
}

// Everything the page could have stored, files and local storage.
function everything(shell, page) {
  return [...shell.files.values(), ...Object.values(page.localStorage())].join('\n');
}

// ---- the queue

test('ten quick saves write ten times in call order, never two at once; the file holds the last state', async () => {
  const shell = createFakeShell();
  const next = random(11);
  const page = openPage({ shell, crypto: { delay: () => Math.floor(next() * 8) } });
  const { w } = page;
  Object.assign(w.state, { config: { name: 'X' }, isEncrypted: true, _dek: new Uint8Array(32) });
  const results = [];
  for (let i = 1; i <= 10; i++) {
    w.state.clients.push({ id: `c${i}`, name: `client ${i}` });
    results.push(w.saveState());
    await new Promise((r) => setTimeout(r, Math.floor(next() * 3)));
  }
  assert.deepEqual(await Promise.all(results), Array(10).fill(true));
  assert.equal(page.mod.overlapped, false);
  const counts = page.mod.seen.map((text) => JSON.parse(text).clients.length);
  assert.equal(counts.length, 10);
  assert.deepEqual(counts, [...counts].sort((x, y) => x - y));
  assert.equal(shell.calls.filter((c) => c.op === 'rename' && c.path.startsWith('vault.json.tmp-')).length, 10);
  assert.equal(JSON.parse(fakeEnvelope.open(shell.files.get('vault.json'))).clients.length, 10);
});

test('a save in slices writes the text of an ordinary save, plain and protected, in its place in the queue', async () => {
  const odd = () => ({
    config: { name: 'Müller "AG"', gone: undefined, nan: NaN, emoji: '🏔️ \ud800' },
    clients: Array.from({ length: 40 }, (_, i) => ({ id: `c${i}`, name: `client ${i}`, tags: i % 3 ? [i, null] : undefined })),
    invoices: [{ id: 'i1', items: [{ qty: 2, price: 120.5 }] }, null],
    budget: { y2026: { 3000: 100 } },
    journalMeta: { seq: 2 },
  });
  for (const encrypted of [false, true]) {
    const shell = createFakeShell();
    const page = openPage({ shell, crypto: {} });
    const { w } = page;
    Object.assign(w.state, odd(), encrypted ? { isEncrypted: true, _dek: new Uint8Array(32) } : {});
    const written = [];
    // A sliced save queued between two ordinary ones: one at a time.
    const results = [w.saveState(), w.saveState({ sliced: true }), w.saveState()];
    assert.deepEqual(await Promise.all(results), [true, true, true]);
    written.push(shell.files.get('vault.json'));
    assert.equal(await w.saveState({ sliced: true }), true);
    written.push(shell.files.get('vault.json'));
    const plain = (file) => (encrypted ? fakeEnvelope.open(file) : file);
    assert.equal(plain(written[1]), plain(written[0]), `encrypted: ${encrypted}`);
    assert.equal(plain(written[1]), w._serializeVault(), `encrypted: ${encrypted}`);
    if (encrypted) {
      assert.equal(page.mod.seen.length, 4);
      assert.equal(page.mod.overlapped, false);
    }
    assert.equal(w.vaultSavedAsIs(), true);
  }
});

test('a save that fails or raises never stops the saves queued after it', async () => {
  const shell = createFakeShell();
  const page = openPage({ shell });
  const { w } = page;
  w.state.config = { name: 'X' };
  w.state.clients = [{ toJSON() { throw new Error('boom'); } }];
  const first = w.saveState();
  await flush();
  w.state.clients = [{ id: 'c1', name: 'ok' }];
  assert.equal(await first, false);
  assert.equal(w.state._saveFailed, true);
  assert.equal(await w.saveState(), true);
  assert.equal(w.state._saveFailed, false);
  assert.deepEqual(JSON.parse(shell.files.get('vault.json')).clients, [{ id: 'c1', name: 'ok' }]);
});

test('a save queued before the lock and run after it writes nothing and answers true', async () => {
  const shell = createFakeShell();
  const page = openPage({ shell, crypto: {} });
  const { w } = page;
  Object.assign(w.state, { config: { name: 'X' }, clients: [{ id: 'c1', name: MARK }], isEncrypted: true, _dek: new Uint8Array(32) });
  const release = shell.hold('writeTextFile');
  const inFlight = w.saveState();
  const queued = w.saveState();
  await flush();
  // The lock empties the state and drops the keys.
  Object.assign(w.state, { locked: true, config: null, clients: [], _dek: null, password: null });
  release();
  assert.equal(await inFlight, true);
  assert.equal(await queued, true);
  assert.equal(shell.count('writeTextFile'), 1);
  assert.deepEqual(names(JSON.parse(fakeEnvelope.open(shell.files.get('vault.json')))), [MARK]);
});

// ---- protection

test('an encrypted vault is never written in plaintext', async () => {
  const previous = '{"__enc":1,"v":2,"d":"b2xk"}';
  const cases = [
    { name: 'the encryption raises', setup: (p) => { p.mod.fail = 'throw'; }, toast: 'save_encrypt_failed', failed: true },
    { name: 'the module hands back plain text', setup: (p) => { p.mod.fail = 'plain'; }, toast: 'save_encrypt_failed', failed: true },
    { name: 'no crypto module', setup: (p) => { delete p.w.cryptoMod; }, toast: 'save_encrypt_failed', failed: true },
    { name: 'no key in memory', setup: (p) => { p.w.state._dek = null; }, toast: null, failed: undefined },
  ];
  for (const c of cases) {
    const shell = createFakeShell({ files: { 'vault.json': previous } });
    const page = openPage({ shell, local: { 'tarnel-v2': previous }, crypto: {} });
    const { w } = page;
    await w.eval('vaultStorage').read();
    Object.assign(w.state, { config: { name: 'X' }, clients: [{ id: 'c1', name: MARK }], isEncrypted: true, _dek: new Uint8Array(32) });
    c.setup(page);
    assert.equal(await w.saveState(), false, c.name);
    assert.equal(shell.count('writeTextFile'), 0, c.name);
    assert.equal(shell.files.get('vault.json'), previous, c.name);
    assert.doesNotMatch(everything(shell, page), new RegExp(MARK), c.name);
    assert.deepEqual(page.toasts.map((x) => x.msg), c.toast ? [c.toast] : [], c.name);
    assert.equal(w.state._saveFailed, c.failed, c.name);
    if (c.failed) assert.match(w.renderSaveHealthBanner(), /save\.failed_banner/, c.name);
  }
});

test('with the key in memory the file and the mirror get the envelope; a later good save clears the banner', async () => {
  const shell = createFakeShell();
  const page = openPage({ shell, crypto: {} });
  const { w } = page;
  Object.assign(w.state, { config: { name: 'X' }, clients: [{ id: 'c1', name: MARK }], isEncrypted: true, _dek: new Uint8Array(32) });
  page.mod.fail = 'throw';
  assert.equal(await w.saveState(), false);
  const renders = page.counts.render;
  page.mod.fail = null;
  assert.equal(await w.saveState(), true);
  assert.equal(w.state._saveFailed, false);
  assert.ok(page.counts.render > renders);
  assert.equal(w.renderSaveHealthBanner(), '');
  const file = shell.files.get('vault.json');
  assert.equal(page.localStorage()['tarnel-v2'], file);
  assert.deepEqual(names(JSON.parse(fakeEnvelope.open(file))), [MARK]);
  assert.doesNotMatch(everything(shell, page), new RegExp(MARK));
});

// ---- results and health

test('what a save answers, and what it leaves behind', async () => {
  const cases = [
    { name: 'saved', answer: true, written: true },
    { name: 'the write fails twice on disk', disk: true, fail: 'Input/output error (os error 5)', answer: false, toast: 'save.failed_other', failed: true },
    { name: 'the disk is full', disk: true, fail: 'cannot write /d/vault.json.tmp-0a1b2c3d: No space left on device (os error 28)', answer: false, toast: 'save.failed_no_space', failed: true },
    { name: 'a read-only disk', disk: true, fail: 'cannot write /d/vault.json.tmp-0a1b2c3d: Read-only file system (os error 30)', answer: false, toast: 'save.failed_read_only', failed: true },
    { name: 'no permission', disk: true, fail: 'cannot write /d/vault.json.tmp-0a1b2c3d: Permission denied (os error 13)', answer: false, toast: 'save.failed_no_permission', failed: true },
    { name: 'vault.json a folder', disk: true, fail: 'cannot rename /d/vault.json.tmp-0a1b2c3d to /d/vault.json: Is a directory (os error 21)', answer: false, toast: 'save.failed_not_a_file', failed: true },
    { name: 'vault.json a link', disk: true, fail: 'cannot use /d/vault.json: a symbolic link, not a regular file', answer: false, toast: 'save.failed_not_a_file', failed: true },
    { name: 'damaged data at start', set: { _corruptDataDetected: true }, answer: false },
    { name: 'another window changed the vault', set: { _externalChange: true }, answer: false, log: 'Refusing save: data changed in another window' },
  ];
  for (const c of cases) {
    const shell = createFakeShell({ files: c.disk ? { 'vault.json': vault(['old']) } : {} });
    const page = openPage({ shell });
    const { w } = page;
    if (c.disk) await w.eval('vaultStorage').read();
    Object.assign(w.state, { config: { name: 'X' }, lang: 'de', clients: [{ id: 'c1', name: 'new' }] }, c.set || {});
    if (c.fail) shell.failNext(Infinity, { message: c.fail });
    assert.equal(await w.saveState(), c.answer, c.name);
    assert.equal(shell.files.has('vault.json') && names(JSON.parse(shell.files.get('vault.json')))[0] === 'new',
      Boolean(c.written), c.name);
    assert.deepEqual(page.toasts.map((x) => [x.msg, x.kind]), c.toast ? [[c.toast, 'err']] : [], c.name);
    assert.equal(w.state._saveFailed, c.failed, c.name);
    assert.equal(page.localStorage()['tarnel-v2:lang'], c.written ? 'de' : undefined, c.name);
    assert.deepEqual(page.sync, c.written ? ['save'] : [], c.name);
    if (c.log) assert.ok(page.logs.some((l) => l.args[0] === c.log), c.name);
    // The banner keeps what happened.
    if (c.toast) assert.match(w.renderSaveHealthBanner(), new RegExp(c.toast.replace('.', '\\.')), c.name);
  }
});

test('the file holds the state as it is only after a completed save of that state, with nothing since', async () => {
  const cases = [
    { name: 'nothing since the save', change: () => {}, asIs: true },
    { name: 'a change not saved yet', change: (w) => { w.state.clients[0].name = 'changed'; } },
    { name: 'a save still queued', change: (w) => { w.saveState(); } },
    { name: 'another window wrote the file since', change: (w) => { w.localStorage.setItem(w.eval("_vaultKey('rev')"), '1'); } },
    { name: 'protection turned on, not saved yet', change: (w) => { w.state.isEncrypted = true; w.state._dek = new Uint8Array(32); } },
    { name: 'a save failed since', change: (w) => { w.state._saveFailed = true; } },
    { name: 'another window changed the vault', change: (w) => { w.state._externalChange = true; } },
    { name: 'locked', change: (w) => { w.state.locked = true; } },
  ];
  for (const c of cases) {
    const shell = createFakeShell();
    const { w } = openPage({ shell });
    Object.assign(w.state, { config: { name: 'X' }, clients: [{ id: 'c1', name: 'saved' }] });
    assert.equal(w.vaultSavedAsIs(), false, `${c.name}: before any save`);
    assert.equal(await w.saveState(), true, c.name);
    c.change(w);
    assert.equal(w.vaultSavedAsIs(), c.asIs === true, c.name);
    await flush();
  }
  // A save that did not reach the file, and a page without the host's files.
  const shell = createFakeShell();
  const failing = openPage({ shell });
  failing.w.state.config = { name: 'X' };
  assert.equal(await failing.w.saveState(), true);
  failing.w.state.config.name = 'Y';
  shell.failNext(Infinity);
  assert.equal(await failing.w.saveState(), false);
  assert.equal(failing.w.vaultSavedAsIs(), false, 'the write failed');
  const browser = openPage({});
  browser.w.state.config = { name: 'X' };
  assert.equal(await browser.w.saveState(), true);
  assert.equal(browser.w.vaultSavedAsIs(), false, 'local storage only');
});

test('the banner: red for another window\'s change, amber for a failed save, escaped, and nothing otherwise', () => {
  const page = openPage();
  const { w } = page;
  w.t = (k) => `<b>${k}</b>`;
  assert.equal(w.renderSaveHealthBanner(), '');
  w.state._saveFailed = true;
  const amber = w.renderSaveHealthBanner();
  assert.match(amber, /role="alert"/);
  assert.match(amber, /#92400e/);
  assert.match(amber, /onclick="retrySave\(\)"/);
  assert.match(amber, /&#60;b&#62;save\.failed_banner/);
  assert.doesNotMatch(amber, /<b>/);
  w.state._externalChange = true;
  const red = w.renderSaveHealthBanner();
  assert.match(red, /#7f1d1d/);
  assert.match(red, /save\.external_change/);
  assert.match(red, /onclick="reloadDataInPlace\(\)"/);
});

test('a start on a data folder that takes no file says so at once, with the banner', async () => {
  const shell = createFakeShell();
  const page = openPage({ shell });
  const { w } = page;
  shell.failNext(Infinity, { op: 'writeTextFile', message: 'cannot write /d/vault.json.tmp-x: Read-only file system (os error 30)' });
  await w._saveCheckDataFolder();
  assert.deepEqual(page.toasts.map((x) => [x.msg, x.kind]), [['save.failed_read_only', 'err']]);
  assert.equal(w.state._saveFailed, true);
  assert.match(w.renderSaveHealthBanner(), /save\.failed_read_only/);

  const fine = openPage({ shell: createFakeShell() });
  await fine.w._saveCheckDataFolder();
  assert.deepEqual(fine.toasts, []);
  assert.equal(fine.w.renderSaveHealthBanner(), '');
});

test('retrying a failed save: saved, with the confirmation toast and the banner gone', async () => {
  const shell = createFakeShell({ files: { 'vault.json': vault(['old']) } });
  const page = openPage({ shell });
  const { w } = page;
  await w.eval('vaultStorage').read();
  w.state.config = { name: 'X' };
  let failing = true;
  shell.failNext(Infinity, { match: () => failing });
  assert.equal(await w.saveState(), false);
  failing = false;
  await w.retrySave();
  assert.deepEqual(page.toasts.map((x) => x.msg), ['save.failed_other', 'save.retry_ok']);
  assert.equal(w.renderSaveHealthBanner(), '');
});

// ---- another window

// Two windows on one data folder; local storage is copied from the writer to
// the reader, as the web view shares it.
async function twoWindows({ crypto = false } = {}) {
  const shell = createFakeShell({ files: { 'vault.json': vault(['first']) }, });
  const local = { 'tarnel-v2': vault(['first']) };
  const a = openPage({ shell, local, crypto: crypto ? {} : null });
  const b = openPage({ shell, local, crypto: crypto ? {} : null, timers: true });
  await a.w.loadState();
  await b.w.loadState();
  const share = () => {
    for (const [k, v] of Object.entries(a.localStorage())) b.w.localStorage.setItem(k, v);
  };
  return { shell, a, b, share };
}

test('another window\'s change is reloaded in place, silently, once for several writes', async () => {
  const { shell, a, b, share } = await twoWindows();
  b.w.state.view = 'clients';
  a.w.state.clients.push({ id: 'c9', name: 'from A' });
  assert.equal(await a.w.saveState(), true);
  assert.equal(await a.w.saveState(), true);
  share();
  const reads = shell.count('readTextFile', 'vault.json');
  b.w._onExternalVaultChange();
  b.w._onExternalVaultChange();
  await b.clock.advance(399);
  assert.deepEqual(names(b.state()), ['first']);
  await b.clock.advance(1);
  assert.deepEqual(names(b.state()), ['first', 'from A']);
  assert.equal(shell.count('readTextFile', 'vault.json'), reads + 1);
  assert.equal(b.state()._externalChange, false);
  assert.equal(b.state().view, 'clients');
  assert.deepEqual(b.toasts, []);
  assert.equal(b.w.renderSaveHealthBanner(), '');
});

test('while a feature reports editing, another window\'s change waits for the first check after the editing ends', async () => {
  const { a, b, share } = await twoWindows();
  // Two features; either one editing holds the reload.
  const editing = { first: false, second: false };
  b.w.registerFeature({ id: 'first', isDirty: () => editing.first });
  b.w.registerFeature({ id: 'second', isDirty: () => editing.second });
  for (const which of ['first', 'second']) {
    editing[which] = true;
    a.w.state.clients.push({ id: 'c-' + which, name: which });
    await a.w.saveState();
    share();
    const before = names(b.state());
    b.w._onExternalVaultChange();
    await b.clock.advance(400 + 2500 * 3);
    assert.deepEqual(names(b.state()), before, which);
    editing[which] = false;
    await b.clock.advance(2499);
    assert.deepEqual(names(b.state()), before, which);
    await b.clock.advance(1);
    assert.deepEqual(names(b.state()), [...before, which], which);
  }
});

test('a failed save keeps its data and its banner through another window\'s change, and overwrites nothing', async () => {
  const { shell, a, b, share } = await twoWindows();
  let failing = true;
  shell.failNext(Infinity, { match: () => failing });
  b.w.state.clients.push({ id: 'c5', name: 'unsaved in B' });
  assert.equal(await b.w.saveState(), false);
  failing = false;
  assert.equal(b.state()._saveFailed, true);

  a.w.state.clients.push({ id: 'c9', name: 'from A' });
  assert.equal(await a.w.saveState(), true);
  share();
  b.w._onExternalVaultChange();
  await b.clock.advance(400);

  assert.deepEqual(names(b.state()), ['first', 'unsaved in B']);
  assert.equal(b.state()._saveFailed, true);
  assert.equal(b.state()._externalChange, true);
  assert.match(b.w.renderSaveHealthBanner(), /save\.external_change/);
  // Neither a retry nor another save writes over A's change.
  assert.equal(await b.w.saveState(), false);
  await b.w.retrySave();
  assert.deepEqual(names(JSON.parse(shell.files.get('vault.json'))), ['first', 'from A']);

  // Reloading is the user's choice.
  await b.w.reloadDataInPlace();
  assert.deepEqual(names(b.state()), ['first', 'from A']);
  assert.equal(b.w.renderSaveHealthBanner(), '');
  assert.equal(await b.w.saveState(), true);
});

test('a locked window that receives another window\'s change shows the red banner and saves nothing until a reload succeeds', async () => {
  const shell = createFakeShell({ files: { 'vault.json': '{"__enc":1,"v":2,"d":"e30="}' } });
  const a = openPage({ shell, crypto: {} });
  const b = openPage({ shell, crypto: {}, timers: true });
  await a.w.loadState();
  await b.w.loadState();
  Object.assign(a.w.state, { locked: false, _dek: new Uint8Array(32), config: { name: 'X' }, clients: [{ id: 'c1', name: 'from A' }] });
  assert.equal(await a.w.saveState(), true);
  const file = shell.files.get('vault.json');

  assert.equal(b.state().locked, true);
  b.w._onExternalVaultChange();
  await b.clock.advance(400);
  assert.equal(b.state()._externalChange, true);
  assert.match(b.w.renderSaveHealthBanner(), /#7f1d1d/);

  // Unlocked again, the window still refuses to save until it has reloaded.
  Object.assign(b.w.state, { locked: false, _dek: new Uint8Array(32) });
  assert.equal(await b.w.saveState(), false);
  assert.equal(shell.files.get('vault.json'), file);
  await b.w.reloadDataInPlace();
  assert.equal(b.state()._externalChange, false);
  assert.deepEqual(names(b.state()), ['from A']);
  assert.deepEqual(b.toasts.map((x) => x.msg), ['save.retry_ok']);
  assert.equal(await b.w.saveState(), true);
});
