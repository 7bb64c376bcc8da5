// The import-undo snapshot on disk (seven days, encrypted with the vault) and
// the damaged-data screen: its download and "continue", which sets the
// unreadable file aside before anything may be saved.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { fakeEnvelope, flush, loadVault } from '../helpers/vault-page.mjs';

const FILE = '_last_import_undo.json';
const LS = 'tarnel-v2:lastImportUndo';
const DAY = 24 * 3600 * 1000;
const MARK = 'Plain-Marker-Import';

const plain = (v) => JSON.parse(JSON.stringify(v));

function stubCrypto(win) {
  return {
    fail: false,
    isEncrypted: fakeEnvelope.isEncrypted,
    async encryptCurrent(text) {
      if (this.fail || !win.state._dek) throw new Error('no_key_in_memory');
      return fakeEnvelope.seal(text);
    },
    async openCurrent(text) {
      if (this.fail || !win.state._dek) throw new Error('no_key_in_memory');
      return fakeEnvelope.open(text);
    },
  };
}

function openPage({ shell = null, local = {}, state = {} } = {}) {
  const toasts = [];
  const confirms = [];
  const downloads = [];
  const { window: w, logs } = loadVault({
    shell,
    local,
    state,
    before(win) {
      win.escapeHtml = (s) => String(s ?? '').replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);
      win.t = (k) => k;
      win.toast = (msg, kind) => toasts.push({ msg, kind });
      win.render = () => {};
      win.askConfirm = (opts) => confirms.push(opts);
      win.confirmDialog = (message, onConfirm, opts) => confirms.push({ ...opts, message, onConfirm });
      win.cryptoMod = stubCrypto(win);
      win.URL.createObjectURL = (blob) => {
        downloads.push({ blob });
        return 'blob:tarnel/1';
      };
      win.URL.revokeObjectURL = () => {};
      win.HTMLAnchorElement.prototype.click = function click() {
        downloads[downloads.length - 1].name = this.download;
        downloads[downloads.length - 1].href = this.href;
      };
    },
  });
  const readBlob = (blob) => new Promise((resolve) => {
    const r = new w.FileReader();
    r.onload = () => resolve(r.result);
    r.readAsText(blob);
  });
  return { w, logs, toasts, confirms, downloads, readBlob, ls: (k) => w.localStorage.getItem(k) };
}

const envelope = (ts, data = { fileName: 'clienti.csv', format: 'csv', added: ['c1'] }, kind = 'last-import-undo') =>
  JSON.stringify({ kind, ts, data });

// ---- the snapshot

test('the snapshot is written as a compact envelope and comes back after a restart', async () => {
  const shell = createFakeShell();
  const first = openPage({ shell });
  const record = { timestamp: 1, fileName: 'clienti.csv', format: 'csv', added: ['c1'] };
  const before = Date.now();
  await first.w._saveLastImportBackup(record);
  assert.deepEqual(plain(first.w.state._lastImportBackup), record);
  const text = shell.files.get(FILE);
  assert.match(text, /^\{"kind":"last-import-undo","ts":\d+,"data":\{/);
  assert.ok(JSON.parse(text).ts >= before);
  assert.equal(first.ls(LS), null);

  const second = openPage({ shell });
  await second.w._loadLastImportBackup();
  assert.deepEqual(plain(second.w.state._lastImportBackup), record);
  // A record in memory is not replaced.
  shell.files.set(FILE, envelope(Date.now(), { other: true }));
  await second.w._loadLastImportBackup();
  assert.deepEqual(plain(second.w.state._lastImportBackup), record);
});

test('the stored snapshot lives seven days; an expired or foreign one is removed, an unreadable one left alone and reported', async () => {
  const now = Date.now();
  const unreadable = [{ msg: 'import.undo_unreadable', kind: 'err' }];
  const cases = [
    { name: 'six days and 23 hours old', text: envelope(now - 7 * DAY + 3600 * 1000), loaded: true, kept: true },
    { name: 'seven days and a moment old', text: envelope(now - 7 * DAY - 1000), loaded: false, kept: false },
    { name: 'another kind of record', text: envelope(now, undefined, 'something-else'), loaded: false, kept: false },
    { name: 'no time stamp', text: JSON.stringify({ kind: 'last-import-undo', data: {} }), loaded: false, kept: false },
    // Cut short by a kill while it was written: an undo that is lost, not "nothing to undo".
    { name: 'cut short', text: envelope(now).slice(0, 40), loaded: false, kept: true, toasts: unreadable },
    { name: 'not JSON', text: '{"kind":"last-imp', loaded: false, kept: true, toasts: unreadable },
  ];
  for (const where of ['file', 'local storage']) {
    for (const c of cases) {
      const shell = createFakeShell({ files: where === 'file' ? { [FILE]: c.text } : {} });
      const page = openPage({ shell, local: where === 'file' ? {} : { [LS]: c.text } });
      await page.w._loadLastImportBackup();
      const label = `${c.name} (${where})`;
      assert.equal(Boolean(page.w.state._lastImportBackup), c.loaded, label);
      const stored = where === 'file' ? shell.files.get(FILE) : page.ls(LS);
      assert.equal(stored, c.kept ? c.text : (where === 'file' ? undefined : null), label);
      assert.deepEqual(page.toasts, c.toasts || [], label);
    }
  }
  // An empty file, and one that is there but cannot be read, are reported
  // too; no file and no copy at all is nothing to undo, said by nobody.
  const empty = openPage({ shell: createFakeShell({ files: { [FILE]: '' } }), local: { [LS]: envelope(now) } });
  const locked = createFakeShell({ files: { [FILE]: envelope(now) } });
  locked.failNext(Infinity, { op: 'readTextFile', message: 'Permission denied (os error 13)' });
  const unread = openPage({ shell: locked });
  const none = openPage({ shell: createFakeShell() });
  for (const [label, page, toasts] of [['empty', empty, unreadable], ['unreadable', unread, unreadable], ['none', none, []]]) {
    await page.w._loadLastImportBackup();
    assert.ok(!page.w.state._lastImportBackup, label);
    assert.deepEqual(page.toasts, toasts, label);
  }
  assert.equal(locked.files.get(FILE), envelope(now), 'the unreadable file stays');
});

test('the snapshot goes through a temporary file renamed over the old one; a kill or a failed rename never leaves a cut record', async () => {
  const older = envelope(Date.now() - DAY, { fileName: 'older.csv' });
  const shell = createFakeShell({ files: { [FILE]: older }, largeWrites: true });
  const page = openPage({ shell });
  await page.w._saveLastImportBackup({ fileName: 'new.csv' });
  const writes = shell.calls.filter((c) => ['writeTextFile', 'writeLargeTextFile', 'rename'].includes(c.op));
  assert.deepEqual(writes.map((c) => c.op), ['writeLargeTextFile', 'rename'], 'the host\'s direct write for large texts');
  assert.match(writes[0].path, /^_last_import_undo\.json\.tmp-[0-9a-z]{8}$/);
  assert.equal(writes[1].path, writes[0].path);
  assert.match(shell.files.get(FILE), /"fileName":"new\.csv"/);
  assert.deepEqual([...shell.files.keys()], [FILE]);

  // Killed between the write and the rename: the older record is whole and
  // loads; the next start removes the temporary file.
  const killed = createFakeShell({ files: { [FILE]: older, 'vault.json': '{}' } });
  killed.hold('rename');
  openPage({ shell: killed }).w._saveLastImportBackup({ fileName: 'new.csv' });
  await flush();
  const temp = [...killed.files.keys()].find((k) => k.startsWith(FILE + '.tmp-'));
  assert.ok(temp, 'the temporary file is written');
  assert.equal(killed.files.get(FILE), older);
  const restarted = createFakeShell({ files: Object.fromEntries(killed.files) });
  const next = openPage({ shell: restarted });
  await next.w._loadLastImportBackup();
  assert.deepEqual(plain(next.w.state._lastImportBackup), { fileName: 'older.csv' });
  assert.deepEqual(next.toasts, []);
  await next.w.eval('vaultStorage').removeStrayTemps();
  assert.deepEqual([...restarted.files.keys()].sort(), [FILE, 'vault.json']);

  // A rename that fails: the new record goes to local storage and the
  // older file, which would be read first, goes with the temporary file.
  const failing = createFakeShell({ files: { [FILE]: older } });
  failing.failNext(1, { op: 'rename', message: 'No space left on device (os error 28)' });
  const full = openPage({ shell: failing });
  await full.w._saveLastImportBackup({ fileName: 'new.csv' });
  assert.deepEqual([...failing.files.keys()], []);
  assert.match(full.ls(LS), /"fileName":"new\.csv"/);
  const after = openPage({ shell: failing, local: { [LS]: full.ls(LS) } });
  await after.w._loadLastImportBackup();
  assert.deepEqual(plain(after.w.state._lastImportBackup), { fileName: 'new.csv' });
});

test('without a writable file the snapshot goes to local storage; clearing removes both copies', async () => {
  const shell = createFakeShell();
  shell.failNext(Infinity, { op: 'writeTextFile' });
  const page = openPage({ shell });
  await page.w._saveLastImportBackup({ fileName: 'a.csv' });
  assert.equal(shell.files.has(FILE), false);
  assert.match(page.ls(LS), /^\{"kind":"last-import-undo"/);

  const browser = openPage();
  await browser.w._saveLastImportBackup({ fileName: 'b.csv' });
  assert.match(browser.ls(LS), /"fileName":"b\.csv"/);

  const both = createFakeShell({ files: { [FILE]: envelope(Date.now()) } });
  const cleared = openPage({ shell: both, local: { [LS]: envelope(Date.now()) }, state: { _lastImportBackup: { a: 1 } } });
  await cleared.w._clearLastImportBackup();
  assert.equal(cleared.w.state._lastImportBackup, null);
  assert.equal(both.files.has(FILE), false);
  assert.equal(cleared.ls(LS), null);
});

test('a protected vault gets an encrypted snapshot, loaded only once unlocked; without a key nothing is written', async () => {
  const shell = createFakeShell();
  // An older plain copy from before protection was turned on.
  const page = openPage({ shell, local: { [LS]: envelope(Date.now(), { old: MARK }) },
    state: { isEncrypted: true, _dek: new Uint8Array(32) } });
  await page.w._saveLastImportBackup({ fileName: MARK });
  const text = shell.files.get(FILE);
  assert.equal(JSON.parse(text).__enc, 1);
  assert.doesNotMatch(text, new RegExp(MARK));
  assert.equal(page.ls(LS), null);

  const locked = openPage({ shell, state: { isEncrypted: true, locked: true } });
  await locked.w._loadLastImportBackup();
  assert.equal(locked.w.state._lastImportBackup, undefined);
  Object.assign(locked.w.state, { locked: false, _dek: new Uint8Array(32) });
  await locked.w._loadLastImportBackup();
  assert.deepEqual(plain(locked.w.state._lastImportBackup), { fileName: MARK });

  // A snapshot that cannot be opened stays on disk, unloaded.
  const wrong = openPage({ shell, state: { isEncrypted: true, _dek: new Uint8Array(32) } });
  wrong.w.cryptoMod.fail = true;
  await wrong.w._loadLastImportBackup();
  assert.equal(wrong.w.state._lastImportBackup, undefined);
  assert.equal(shell.files.get(FILE), text);
  assert.ok(wrong.logs.some((l) => l.args[0] === '[undo] decrypt failed'));
  assert.deepEqual(wrong.toasts, [{ msg: 'import.undo_unreadable', kind: 'err' }], 'and the user is told');
  assert.deepEqual(locked.toasts, [], 'a locked start waits for the unlock');

  for (const state of [{ isEncrypted: true, locked: true }, { isEncrypted: true }]) {
    const bare = createFakeShell();
    const keyless = openPage({ shell: bare, state });
    await keyless.w._saveLastImportBackup({ fileName: MARK });
    assert.deepEqual(plain(keyless.w.state._lastImportBackup), { fileName: MARK });
    assert.equal(bare.files.size, 0);
    assert.equal(keyless.ls(LS), null);
  }
  const failing = createFakeShell();
  const broken = openPage({ shell: failing, state: { isEncrypted: true, _dek: new Uint8Array(32) } });
  broken.w.cryptoMod.fail = true;
  await broken.w._saveLastImportBackup({ fileName: MARK });
  assert.equal(failing.files.size, 0);
  assert.ok(broken.logs.some((l) => l.args[0] === '[undo] encrypt failed, not persisting'));
});

// ---- the damaged-data screen

// A start on a vault.json that cannot be read at all (bytes that are no
// UTF-8), with nothing else to rescue from.
async function damagedStart(files = {}, options = {}) {
  const shell = createFakeShell({ files: { 'vault.json': 'UNREADABLE-BYTES', ...files } });
  shell.failNext(Infinity, { op: 'readTextFile', match: (c) => c.path === 'vault.json' });
  if (options.failRename) shell.failNext(Infinity, { op: 'rename', match: (c) => c.path === 'vault.json' });
  const page = openPage({ shell, local: options.local || {} });
  await page.w.loadState();
  await flush();
  assert.equal(page.w.state._corruptDataDetected, true);
  return { shell, page };
}

async function confirmContinue(page) {
  page.w.corruptContinue();
  assert.equal(page.confirms.length, 1);
  assert.equal(page.confirms[0].message, 'recovery.continue_warn');
  await page.confirms[0].onConfirm();
  await flush();
}

test('the damaged-data screen offers the download and the continue action, with escaped texts', async () => {
  const { page } = await damagedStart();
  page.w.t = (k) => `<i>${k}</i>`;
  const html = page.w.renderCorruptNotice();
  for (const k of ['recovery.title', 'recovery.body', 'recovery.download', 'recovery.continue']) {
    assert.match(html, new RegExp(`&#60;i&#62;${k.replace('.', '\\.')}`), k);
  }
  assert.doesNotMatch(html, /<i>/);
  assert.match(html, /onclick="corruptDownload\(\)"/);
  assert.match(html, /onclick="corruptContinue\(\)"/);
});

test('continuing sets the unreadable file aside first, so that the next saves never overwrite it', async () => {
  const cases = [
    { name: 'no earlier quarantine', files: {}, aside: 'vault.corrupt.json' },
    { name: 'an earlier quarantined file stays as it was', files: { 'vault.corrupt.json': 'EARLIER' }, aside: /^vault\.corrupt-\d+\.json$/ },
  ];
  for (const c of cases) {
    const { shell, page } = await damagedStart(c.files);
    await confirmContinue(page);
    assert.equal(page.w.state._corruptDataDetected, false, c.name);
    assert.equal(shell.files.has('vault.json'), false, c.name);
    const aside = [...shell.files.keys()].find((k) => (typeof c.aside === 'string' ? k === c.aside : c.aside.test(k)));
    assert.equal(shell.files.get(aside), 'UNREADABLE-BYTES', c.name);
    if (c.files['vault.corrupt.json']) assert.equal(shell.files.get('vault.corrupt.json'), 'EARLIER', c.name);

    // First-run setup saves, and saves again.
    page.w.state.config = { name: 'Nuova Sagl' };
    assert.equal(await page.w.saveState(), true, c.name);
    assert.equal(await page.w.saveState(), true, c.name);
    assert.ok([...shell.files.values()].includes('UNREADABLE-BYTES'), c.name);

    // The next start finds a good vault and no damage.
    const after = createFakeShell({ files: Object.fromEntries(shell.files) });
    const restart = openPage({ shell: after, local: { 'tarnel-v2': page.ls('tarnel-v2') } });
    await restart.w.loadState();
    assert.equal(restart.w.state._corruptDataDetected, undefined, c.name);
    assert.equal(restart.w.state.config.name, 'Nuova Sagl', c.name);
  }
});

test('when the damaged file cannot be set aside, the screen stays, nothing is written and the user is told', async () => {
  const { shell, page } = await damagedStart({}, { failRename: true });
  const files = new Map(shell.files);
  await confirmContinue(page);
  assert.equal(page.w.state._corruptDataDetected, true);
  assert.deepEqual(page.toasts.map((x) => x.kind), ['err']);
  assert.ok(page.logs.some((l) => l.level === 'error' && /set the damaged vault aside/.test(l.args[0])));
  page.w.state.config = { name: 'Nuova Sagl' };
  assert.equal(await page.w.saveState(), false);
  assert.deepEqual(shell.files, files);
});

test('cancelling the question changes nothing', async () => {
  const { shell, page } = await damagedStart();
  page.w.corruptContinue();
  assert.equal(page.w.state._corruptDataDetected, true);
  assert.equal(shell.files.get('vault.json'), 'UNREADABLE-BYTES');
});

test('the download offers the local copy, else the quarantined file, else the last text read; with none, a toast', async () => {
  const cases = [
    { name: 'local copy', local: { 'tarnel-v2:corrupt': 'LOCAL' }, files: { 'vault.corrupt.json': 'FILE' }, cache: 'CACHE', text: 'LOCAL' },
    { name: 'quarantined file', files: { 'vault.corrupt.json': 'FILE' }, cache: 'CACHE', text: 'FILE' },
    { name: 'last text read', cache: 'CACHE', text: 'CACHE' },
    { name: 'nothing', text: null },
  ];
  for (const c of cases) {
    const shell = createFakeShell({ files: c.files || {} });
    const page = openPage({ shell, local: c.local || {} });
    page.w.eval('vaultStorage')._cache = c.cache || null;
    await page.w.corruptDownload();
    if (c.text === null) {
      assert.deepEqual(page.downloads, [], c.name);
      assert.deepEqual(page.toasts, [{ msg: 'lock.blob_empty', kind: 'err' }], c.name);
      continue;
    }
    assert.equal(page.downloads.length, 1, c.name);
    const [d] = page.downloads;
    assert.equal(d.name, 'tarnel-dati-danneggiati.json', c.name);
    assert.equal(d.blob.type, 'application/json', c.name);
    assert.equal(await page.readBlob(d.blob), c.text, c.name);
  }
});
