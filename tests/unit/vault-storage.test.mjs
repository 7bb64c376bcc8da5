// Vault storage: atomic writes with two generations, the local-storage mirror
// and its markers, reading with its fall-backs, rescue candidates, quarantine,
// the divergent mirror and removal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { loadVault } from '../helpers/vault-page.mjs';

// Values from the page's realm, compared as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));
const TMP = /^vault\.json\.tmp-[0-9a-z]{8}$/;

function openPage({ shell = null, local = {} } = {}) {
  const { window: w, logs } = loadVault({ shell, local });
  return { w, logs, vs: w.eval('vaultStorage'), ls: (k) => w.localStorage.getItem(k) };
}

function tmpFiles(shell) {
  return [...shell.files.keys()].filter((k) => TMP.test(k));
}

// ---- write

test('write on a fresh installation: the first attempt finds no folder, the second creates it and succeeds', async () => {
  const shell = createFakeShell({ dataFolder: false });
  const { vs, ls } = openPage({ shell });
  assert.equal(await vs.write('{"v":1}'), true);
  assert.equal(shell.files.get('vault.json'), '{"v":1}');
  assert.equal(shell.files.has('vault.json.bak'), false);
  assert.equal(shell.count('mkdir') >= 1, true);
  assert.equal(ls('tarnel-v2'), '{"v":1}');
  assert.match(ls('tarnel-v2:rev'), /^\d+$/);
  assert.match(ls('tarnel-v2:mirrorAt'), /^\d+$/);
  assert.equal(vs._diskMode, true);
});

test('vault.json names a whole generation at every step of a write, with or without the host\'s links', async () => {
  for (const links of [true, false]) {
    const shell = createFakeShell({ files: { 'vault.json': 'A' } });
    if (!links) delete shell.bridge.fs.link;
    const seen = [];
    for (const op of Object.keys(shell.bridge.fs)) {
      const f = shell.bridge.fs[op];
      if (typeof f !== 'function') continue;
      shell.bridge.fs[op] = async (...args) => {
        const r = await f(...args);
        seen.push(shell.files.get('vault.json'));
        return r;
      };
    }
    const { vs } = openPage({ shell });
    assert.equal(await vs.read(), 'A');
    for (const v of ['B', 'C']) assert.equal(await vs.write(v), true);
    assert.ok(seen.every((v) => ['A', 'B', 'C'].includes(v)), `links ${links}: ${seen}`);
    assert.equal(shell.files.get('vault.json.bak'), 'B', `links ${links}`);
    assert.deepEqual(tmpFiles(shell), [], `links ${links}`);
  }
});

test('the first encrypted write leaves no plain vault on disk: vault.json.bak holds the envelope too', async () => {
  const env = (n) => JSON.stringify({ __enc: 1, v: 2, n });
  const shell = createFakeShell({ files: { 'vault.json': '{"config":{"name":"Rossi"}}', 'vault.json.bak': '{"config":{}}' } });
  const { vs, ls } = openPage({ shell });
  await vs.read();
  assert.equal(await vs.write(env(1)), true);
  assert.equal(shell.files.get('vault.json'), env(1));
  assert.equal(shell.files.get('vault.json.bak'), env(1));
  assert.equal(ls('tarnel-v2'), env(1));
  // From then on the previous generation is the previous envelope.
  assert.equal(await vs.write(env(2)), true);
  assert.equal(shell.files.get('vault.json.bak'), env(1));
});

test('write moves the previous generation to vault.json.bak through a temporary file of its own', async () => {
  const shell = createFakeShell({ files: { 'vault.json': 'A' } });
  const { vs } = openPage({ shell });
  assert.equal(await vs.write('B'), true);
  assert.equal(await vs.write('C'), true);
  assert.equal(shell.files.get('vault.json'), 'C');
  assert.equal(shell.files.get('vault.json.bak'), 'B');
  const temps = shell.calls.filter((c) => c.op === 'writeTextFile').map((c) => c.path);
  assert.equal(temps.length, 2);
  assert.ok(temps.every((p) => TMP.test(p)));
  assert.notEqual(temps[0], temps[1]);
  assert.deepEqual(tmpFiles(shell), []);
});

test('saves after the first ask no more whether vault.json is there, and one removed meanwhile still saves quietly', async () => {
  const shell = createFakeShell({ files: { 'vault.json': 'A' } });
  const { vs, logs } = openPage({ shell });
  assert.equal(await vs.read(), 'A');
  for (const v of ['B', 'C', 'D']) assert.equal(await vs.write(v), true);
  assert.equal(shell.count('exists'), 1, 'only the read asks');
  assert.equal(shell.files.get('vault.json.bak'), 'C');
  // Another window removed the files: the link finds nothing to keep.
  shell.files.delete('vault.json');
  shell.files.delete('vault.json.bak');
  assert.equal(await vs.write('E'), true);
  assert.equal(shell.files.get('vault.json'), 'E');
  assert.equal(shell.files.has('vault.json.bak'), false);
  assert.deepEqual(tmpFiles(shell), []);
  assert.deepEqual(logs.filter((l) => /previous generation/.test(String(l.args[0]))).map((l) => String(l.args[0])), []);
});

test('a vault larger than the local-storage quota lives in the file alone until a smaller one fits again', async () => {
  const shell = createFakeShell();
  const { vs, ls, logs } = openPage({ shell });
  const big = 'x'.repeat(5_200_000);
  assert.equal(await vs.write(big), true);
  assert.equal(shell.files.get('vault.json'), big);
  assert.equal(ls('tarnel-v2'), null);
  assert.equal(ls('tarnel-v2:mirrorAt'), null);
  assert.equal(ls('tarnel-v2:ondisk'), '1');
  assert.match(ls('tarnel-v2:rev'), /^\d+$/);
  assert.ok(logs.some((l) => l.level === 'warn' && l.args[0] === 'storage.set failed'));

  assert.equal(await vs.write('small'), true);
  assert.equal(ls('tarnel-v2'), 'small');
  assert.equal(ls('tarnel-v2:ondisk'), null);
  assert.match(ls('tarnel-v2:mirrorAt'), /^\d+$/);
});

test('a failed file write in disk mode returns false and touches neither the mirror nor the signal', async () => {
  const cases = [
    { name: 'every operation fails', fail: () => true, file: 'OLD', bak: 'OLDER' },
    // The previous generation was kept, the temporary file could not be
    // moved into place: vault.json still holds the last confirmed save.
    { name: 'the rename into place fails', fail: (c) => c.op === 'rename' && TMP.test(c.path), file: 'OLD', bak: 'OLD' },
  ];
  for (const c of cases) {
    const shell = createFakeShell({ files: { 'vault.json': 'OLD', 'vault.json.bak': 'OLDER' } });
    const { vs, ls } = openPage({ shell, local: { 'tarnel-v2': 'OLD', 'tarnel-v2:rev': '5', 'tarnel-v2:mirrorAt': '5' } });
    assert.equal(await vs.read(), 'OLD', c.name);
    shell.failNext(Infinity, { match: c.fail });
    assert.equal(await vs.write('NEW'), false, c.name);
    assert.equal(shell.files.get('vault.json'), c.file, c.name);
    assert.equal(shell.files.get('vault.json.bak'), c.bak, c.name);
    assert.equal(ls('tarnel-v2'), 'OLD', c.name);
    assert.equal(ls('tarnel-v2:rev'), '5', c.name);
    assert.equal(ls('tarnel-v2:mirrorAt'), '5', c.name);
  }
});

test('after a rename failure the next read still finds the previous generation', async () => {
  const shell = createFakeShell({ files: { 'vault.json': 'OLD' } });
  const first = openPage({ shell, local: { 'tarnel-v2': 'OLD' } });
  await first.vs.read();
  shell.failNext(Infinity, { match: (c) => c.op === 'rename' && TMP.test(c.path) });
  assert.equal(await first.vs.write('NEW'), false);
  const again = openPage({ shell, local: { 'tarnel-v2': first.ls('tarnel-v2') } });
  assert.equal(await again.vs.read(), 'OLD');
});

// With the host's file service the file is the copy: a save that never
// reached it is a failed save (it said "saved" while only the web view's
// storage held it), with the host's error kept for the message.
// A failed attempt removes what it wrote: on a nearly full disk its
// temporary files would take the last free space.
test('a failed save leaves no temporary file, wherever it failed', async () => {
  const cases = [
    { name: 'the move into place', op: 'rename', match: (c) => TMP.test(c.path) },
    { name: 'the previous generation and the move', match: (c) => c.op === 'link' || c.op === 'rename' },
    { name: 'the write of the text', op: 'writeTextFile', message: 'No space left on device (os error 28)' },
  ];
  for (const c of cases) {
    const shell = createFakeShell({ files: { 'vault.json': 'OLD', 'vault.json.bak': 'OLDER' } });
    const { vs } = openPage({ shell });
    await vs.read();
    shell.failNext(Infinity, { op: c.op, match: c.match, message: c.message });
    assert.equal(await vs.write('NEW'), false, c.name);
    assert.deepEqual(tmpFiles(shell), [], c.name);
    assert.equal(shell.files.get('vault.json'), 'OLD', c.name);
  }
});

test('the start asks whether the data folder takes a file, and leaves nothing behind', async () => {
  const shell = createFakeShell();
  const { vs } = openPage({ shell });
  assert.equal(await vs.checkWritable(), null);
  assert.deepEqual(tmpFiles(shell), []);
  shell.failNext(Infinity, { op: 'writeTextFile', message: 'cannot write /d/vault.json.tmp-x: Read-only file system (os error 30)' });
  assert.match(await vs.checkWritable(), /os error 30/);
  assert.equal(await openPage().vs.checkWritable(), null);
});

test('a page with the file service never falls back to local storage; a plain browser uses it alone', async () => {
  const shell = createFakeShell();
  shell.failNext(Infinity, { message: 'cannot write /d/vault.json.tmp-x: Permission denied (os error 13)' });
  const host = openPage({ shell });
  assert.equal(await host.vs.write('V'), false);
  assert.equal(host.ls('tarnel-v2'), null);
  assert.equal(host.ls('tarnel-v2:rev'), null);
  assert.match(host.vs._lastError, /os error 13/);

  const browser = openPage();
  assert.equal(browser.vs.available(), false);
  assert.equal(await browser.vs.write('W'), true);
  assert.equal(browser.ls('tarnel-v2'), 'W');
  assert.match(browser.ls('tarnel-v2:mirrorAt'), /^\d+$/);
  assert.equal(browser.ls('tarnel-v2:rev'), null);
  assert.equal(await browser.vs.read(), 'W');
});

test('a host without rename writes vault.json directly and removes the temporary file', async () => {
  const shell = createFakeShell({ files: { 'vault.json': 'A' } });
  delete shell.bridge.fs.rename;
  const { vs } = openPage({ shell });
  assert.equal(await vs.write('B'), true);
  assert.equal(shell.files.get('vault.json'), 'B');
  assert.deepEqual(tmpFiles(shell), []);
});

test('an empty primary is replaced without rotating it over the previous generation', async () => {
  const shell = createFakeShell({ files: { 'vault.json': '', 'vault.json.bak': 'GOOD' } });
  const { vs } = openPage({ shell, local: { 'tarnel-v2:ondisk': '1' } });
  assert.equal(await vs.read(), 'GOOD');
  assert.equal(await vs.write('NEXT'), true);
  assert.equal(shell.files.get('vault.json'), 'NEXT');
  assert.equal(shell.files.get('vault.json.bak'), 'GOOD');
  // From now on the primary is a real generation again.
  assert.equal(await vs.write('THIRD'), true);
  assert.equal(shell.files.get('vault.json.bak'), 'NEXT');
});

// ---- read

test('read: the file, else the mirror, else the previous generation; a read error is never "no file"', async () => {
  const cases = [
    { name: 'a good file', files: { 'vault.json': 'F', 'vault.json.bak': 'B' }, local: { 'tarnel-v2': 'M' },
      text: 'F', readError: false, diskMode: true, recovered: undefined },
    { name: 'an empty file with a good mirror', files: { 'vault.json': '', 'vault.json.bak': 'B' }, local: { 'tarnel-v2': 'M' },
      text: 'M', readError: true, diskMode: false, recovered: undefined },
    { name: 'a failing read with a good mirror', files: { 'vault.json': 'F' }, local: { 'tarnel-v2': 'M' }, failRead: true,
      text: 'M', readError: true, diskMode: false, recovered: undefined },
    { name: 'no file, only the previous generation', files: { 'vault.json.bak': 'B' }, local: {},
      text: 'B', readError: false, diskMode: true, recovered: true },
    { name: 'a failing read and nothing else', files: { 'vault.json': 'F' }, local: {}, failRead: true,
      text: null, readError: true, diskMode: false, recovered: undefined },
    { name: 'nothing at all', files: {}, local: {}, text: null, readError: false, diskMode: false, recovered: undefined },
  ];
  for (const c of cases) {
    const shell = createFakeShell({ files: c.files });
    if (c.failRead) shell.failNext(Infinity, { op: 'readTextFile', match: (call) => call.path === 'vault.json' });
    const { vs, w } = openPage({ shell, local: c.local });
    assert.equal(await vs.read(), c.text, c.name);
    assert.equal(vs._readError, c.readError, c.name);
    assert.equal(vs._diskMode, c.diskMode, c.name);
    assert.equal(w.state._autoRecovered, c.recovered, c.name);
    if (c.text !== null) assert.equal(vs._cache, c.text, c.name);
  }
});

test('without a readable vault.json the newer of the mirror and the previous generation is taken', async () => {
  const t = Date.parse('2026-03-01T09:00:00Z');
  const cases = [
    // Local storage reached the disk several saves before the crash.
    { name: 'a stale mirror', mirrorAt: t - 60_000, bakAt: t, text: 'B' },
    { name: 'a mirror written after the previous generation', mirrorAt: t + 5, bakAt: t, text: 'M' },
    { name: 'a mirror without its time', mirrorAt: null, bakAt: t, text: 'B' },
    { name: 'a host that tells no times', mirrorAt: t - 60_000, bakAt: null, text: 'M' },
  ];
  for (const primary of ['missing', 'unreadable']) {
    for (const c of cases) {
      const files = { 'vault.json.bak': 'B' };
      if (primary === 'unreadable') files['vault.json'] = 'F';
      const shell = createFakeShell({ files, mtimes: c.bakAt === null ? {} : { 'vault.json.bak': c.bakAt } });
      if (primary === 'unreadable') {
        shell.failNext(Infinity, { op: 'readTextFile', match: (call) => call.path === 'vault.json', message: 'cannot read: not valid UTF-8 text' });
      }
      const local = { 'tarnel-v2': 'M' };
      if (c.mirrorAt !== null) local['tarnel-v2:mirrorAt'] = String(c.mirrorAt);
      const { vs, w } = openPage({ shell, local });
      const label = `${primary} vault.json, ${c.name}`;
      assert.equal(await vs.read(), c.text, label);
      assert.equal(w.state._autoRecovered, c.text === 'B' ? true : undefined, label);
      // A damaged primary that parses is rescued in the same order.
      const order = plain(await vs.readCandidates('X')).map((x) => x.content);
      assert.deepEqual(order, c.text === 'B' ? ['B', 'M'] : ['M', 'B'], label);
    }
  }
});

test('an unreadable vault.json is set aside before any save, and two saves later its bytes are still there', async () => {
  for (const links of [true, false]) {
    const shell = createFakeShell({ files: { 'vault.json': 'NOT-UTF8', 'vault.json.bak': 'GOOD' } });
    if (!links) delete shell.bridge.fs.link;
    shell.failNext(1, { op: 'readTextFile', match: (c) => c.path === 'vault.json', message: 'cannot read: not valid UTF-8 text' });
    const { vs } = openPage({ shell, local: { 'tarnel-v2:ondisk': '1' } });
    assert.equal(await vs.read(), 'GOOD');
    for (const v of ['S1', 'S2']) assert.equal(await vs.write(v), true);
    const kept = [...shell.files.keys()].filter((k) => /^vault\.corrupt-[0-9a-z-]+\.json$/.test(k));
    assert.equal(kept.length, 1, `links ${links}`);
    assert.equal(shell.files.get(kept[0]), 'NOT-UTF8', `links ${links}`);
    assert.equal(shell.files.get('vault.json'), 'S2');
    assert.equal(shell.files.get('vault.json.bak'), 'S1');
  }
});

test('the temporary files of interrupted writes go once a vault has loaded, never other files', async () => {
  const files = {
    'vault.json': '{"config":null,"clients":[],"invoices":[]}',
    'vault.json.tmp-abcd1234': 'half', 'vault.json.bak.link-0a1b2c3d4e5f': 'x', 'vault.json.bak.tmp-zz99zz99': 'y',
    'vault.corrupt.json': 'C', 'vault.corrupt-1700000000000-ab12.json': 'C2', '_last_import_undo.json': 'U', '.devkey': 'K',
    '_last_import_undo.json.tmp-0a1b2c3d': 'u', 'vault.corrupt.json.tmp-0a1b2c3d': 'c',
  };
  const shell = createFakeShell({ files });
  const { w } = openPage({ shell });
  // The disk backups' temporary files go with them, by the backup feature.
  const tidied = [];
  const backupFeature = (id) => (id === 'backup' ? { removeStrayBackupTemps: async () => tidied.push(id) } : null);
  w.featureApi = backupFeature;
  await w.loadState();
  assert.deepEqual([...shell.files.keys()].sort(),
    ['.devkey', '_last_import_undo.json', 'vault.corrupt-1700000000000-ab12.json', 'vault.corrupt.json', 'vault.json']);
  assert.deepEqual(tidied, ['backup']);
  // Damaged data keeps everything on disk as it is.
  const damaged = createFakeShell({ files: { ...files, 'vault.json': '{"clients":"x"}' } });
  const d = openPage({ shell: damaged });
  d.w.featureApi = backupFeature;
  await d.w.loadState();
  assert.equal(d.w.state._corruptDataDetected, true);
  assert.equal(damaged.files.get('vault.json.tmp-abcd1234'), 'half');
  assert.deepEqual(tidied, ['backup'], 'nor the backups\' temporary files');
});

test('at the start the stray temporary files go after the first screen, in order with a save under way, never its file', async () => {
  const shell = createFakeShell({ files: { 'vault.json': '{"config":{"name":"X"},"clients":[],"invoices":[]}', 'vault.json.tmp-abcd1234': 'half' } });
  const { w } = openPage({ shell });
  const tidy = await w.loadState({ tidyLater: true });
  assert.equal(w.state.config.name, 'X');
  assert.equal(shell.files.get('vault.json.tmp-abcd1234'), 'half');
  // A save whose temporary file is written and waits for its rename.
  const release = shell.hold('rename');
  w.state.clients.push({ id: 'c1', name: 'Rossi' });
  const saved = w.saveState();
  for (let i = 0; i < 200 && tmpFiles(shell).length < 2; i++) await new Promise((r) => setImmediate(r));
  const own = tmpFiles(shell).filter((name) => name !== 'vault.json.tmp-abcd1234');
  assert.equal(own.length, 1);
  const tidied = w.eval('_saveEnqueue')(tidy);
  for (let i = 0; i < 50; i++) await new Promise((r) => setImmediate(r));
  assert.equal(shell.files.has(own[0]), true);
  assert.equal(shell.files.has('vault.json.tmp-abcd1234'), true);
  release();
  assert.equal(await saved, true);
  await tidied;
  assert.deepEqual(tmpFiles(shell), []);
  assert.deepEqual(JSON.parse(shell.files.get('vault.json')).clients.map((c) => c.name), ['Rossi']);
});

test('a mirror written more than 5 s after the file and different from it is kept as vault.divergente.json', async () => {
  const fileTime = Date.parse('2026-03-01T09:00:00Z');
  for (const [lag, kept] of [[6000, true], [4000, false]]) {
    const shell = createFakeShell({ files: { 'vault.json': 'FILE' }, largeWrites: true });
    shell.mtimes.set('vault.json', fileTime);
    const { vs, logs } = openPage({
      shell, local: { 'tarnel-v2': 'MIRROR', 'tarnel-v2:mirrorAt': String(fileTime + lag) },
    });
    assert.equal(await vs.read(), 'FILE');
    // The check runs beside the read: until the copy is there, or the file's
    // time has been asked and the check has had its turns.
    const done = () => (kept ? shell.files.has('vault.divergente.json') : shell.calls.some((c) => c.op === 'stat'));
    for (let i = 0; i < 1000 && !done(); i++) await new Promise((r) => setImmediate(r));
    for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
    assert.equal(shell.files.get('vault.divergente.json'), kept ? 'MIRROR' : undefined, `lag ${lag}`);
    assert.equal(logs.some((l) => l.level === 'warn' && /divergente/.test(String(l.args[0]))), kept);
    // Whole, through a temporary file the host's direct write fills.
    assert.deepEqual(shell.calls.filter((c) => c.op === 'writeLargeTextFile' || c.op === 'writeTextFile')
      .map((c) => [c.op, c.path.replace(/[0-9a-z]{8}$/, '')]), kept ? [['writeLargeTextFile', 'vault.divergente.json.tmp-']] : []);
  }
});

test('rescue candidates: the mirror, then the previous generation, never the excluded text twice', async () => {
  const shell = createFakeShell({ files: { 'vault.json.bak': 'B' } });
  const { vs } = openPage({ shell, local: { 'tarnel-v2': 'M' } });
  assert.deepEqual(plain(await vs.readCandidates('X')), [{ src: 'specchio', content: 'M' }, { src: '.bak', content: 'B' }]);
  assert.deepEqual(plain(await vs.readCandidates('M')), [{ src: '.bak', content: 'B' }]);
  shell.files.set('vault.json.bak', 'M');
  assert.deepEqual(plain(await vs.readCandidates('X')), [{ src: 'specchio', content: 'M' }]);
});

test('quarantine writes vault.corrupt.json whole, by the direct write through a temporary file, and never raises', async () => {
  const shell = createFakeShell({ largeWrites: true });
  const { vs, logs } = openPage({ shell });
  await vs.quarantine('DAMAGED');
  assert.equal(shell.files.get('vault.corrupt.json'), 'DAMAGED');
  const writes = shell.calls.filter((c) => ['writeTextFile', 'writeLargeTextFile', 'rename'].includes(c.op));
  assert.deepEqual(writes.map((c) => c.op), ['writeLargeTextFile', 'rename']);
  assert.match(writes[0].path, /^vault\.corrupt\.json\.tmp-[0-9a-z]{8}$/);
  // A rename that fails leaves the earlier copy whole and no temporary file.
  shell.failNext(1, { op: 'rename' });
  await vs.quarantine('AGAIN');
  assert.deepEqual([...shell.files.entries()], [['vault.corrupt.json', 'DAMAGED']]);
  shell.failNext(Infinity);
  await vs.quarantine('AGAIN');
  assert.equal(shell.files.get('vault.corrupt.json'), 'DAMAGED');
  assert.ok(logs.some((l) => l.level === 'error' && l.args[0] === '[vault] quarantine failed'));
  // Without the direct write, the bridge writes the temporary file.
  const plainShell = createFakeShell();
  await openPage({ shell: plainShell }).vs.quarantine('DAMAGED');
  assert.deepEqual(plainShell.calls.filter((c) => c.op === 'writeTextFile').map((c) => c.path.replace(/[0-9a-z]{8}$/, '')),
    ['vault.corrupt.json.tmp-']);
  assert.equal(plainShell.files.get('vault.corrupt.json'), 'DAMAGED');
});

// ---- remove

test('remove deletes the vault files and mirror keys, and answers false while vault.json survives', async () => {
  const files = {
    'vault.json': 'F', 'vault.json.bak': 'B', 'vault.corrupt.json': 'C', 'vault.divergente.json': 'D', '.devkey': 'K',
    'vault.corrupt-1700000000000-ab12.json': 'C2', 'vault.corrupt-1700000000001.json': 'C3', 'vault.json.tmp-abcd1234': 'T',
  };
  const local = { 'tarnel-v2': 'M', 'tarnel-v2:ondisk': '1', 'tarnel-v2:mirrorAt': '1', 'tarnel-v2:lang': 'de' };

  const shell = createFakeShell({ files });
  const page = openPage({ shell, local });
  await page.vs.read();
  assert.equal(await page.vs.remove(), true);
  assert.deepEqual([...shell.files.keys()], ['.devkey']);
  for (const k of ['tarnel-v2', 'tarnel-v2:ondisk', 'tarnel-v2:mirrorAt']) assert.equal(page.ls(k), null, k);
  assert.equal(page.ls('tarnel-v2:lang'), 'de');
  assert.equal(page.vs._cache, null);
  assert.equal(page.vs._diskMode, false);

  // Another program holds the file.
  const held = createFakeShell({ files });
  held.failNext(Infinity, { op: 'remove', match: (c) => c.path === 'vault.json' });
  const locked = openPage({ shell: held, local });
  assert.equal(await locked.vs.remove(), false);
  assert.equal(held.files.get('vault.json'), 'F');
  assert.equal(held.files.has('vault.json.bak'), false);
});

// ---- envelopes

test('an envelope is told from a plain vault however its mark is spelled', () => {
  const cases = [
    ['{"__enc":1,"v":2,"d":"AAAA"}', true],
    ['{ "__enc" : 1 }', true],
    ['{"\\u005f_enc":1,"v":2}', true],
    ['{"\\u005F\\u005F\\u0065\\u006E\\u0063":1.0}', true],
    ['{"__enc":2}', false],
    ['{"__enc":1', false],
    ['[{"__enc":1}]', false],
    ['{"config":{"__enc":1}}', false],
    ['{"notes":"\\"__enc\\": 1"}', false],
    ['{"notes":"Zürich — \\u0001"}', false],
    [JSON.stringify({ invoices: Array.from({ length: 2000 }, (_, i) => ({ id: 'inv' + i, notes: 'Genève' })) }), false],
    ['', false],
  ];
  const { window: w } = loadVault();
  for (const [text, want] of cases) assert.equal(w._vaultIsEnvelope(text), want, text.slice(0, 60));
  assert.equal(w._vaultIsEnvelope(null), false);
});
