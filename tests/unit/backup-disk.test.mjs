// The disk backups of the backup module: the file written through a
// temporary file and a rename, pruning to the 30 newest, failures that leave
// the earlier files as they were, and the schedule (5 minutes, then every
// 6 hours from the start; once per page; never outside the host or in a
// print-preview window), on fake timers.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';

let instance = 0;

// A fresh copy of the module (its schedule is once per page) in a window
// with the given host bridge.
async function freshModule({ shell = null, hash = '' } = {}) {
  globalThis.window = { crypto: globalThis.crypto, location: { hash } };
  if (shell) {
    shell.install(globalThis.window);
    shell.bridge.path = { appDataDir: async () => '/home/u/.local/share/com.brumhollow.tarnel' };
  }
  instance += 1;
  return (await import(`../../src/backup/engine/backup.js?copy=${instance}`)).default;
}

const Backup0 = (await import('../../src/backup/engine/backup.js?copy=0')).default;

const quiet = () => {
  mock.method(console, 'log', () => {});
  mock.method(console, 'warn', () => {});
};

test('a backup goes through a temporary file into backups/ and the 30 newest by name are kept', async () => {
  quiet();
  const files = {};
  for (let d = 1; d <= 31; d++) files[`backups/tarnel-202501${String(d).padStart(2, '0')}-0900.tbk`] = `old ${d}`;
  files['backups/tarnel-20250615-1200.TBK'] = 'upper';
  files['backups/notes.json'] = '{}';
  const shell = createFakeShell({ files });
  const Backup = await freshModule({ shell });
  const result = await Backup.writeBackup('{"config":{}}');
  const name = Backup.backupFileName(new Date());
  assert.deepEqual(result, { ok: true, path: `/home/u/.local/share/com.brumhollow.tarnel/backups/${name}` });
  assert.equal(shell.files.get(`backups/${name}`), '{"config":{}}');
  const writes = shell.calls.filter((c) => c.op === 'writeTextFile' || c.op === 'rename');
  assert.equal(writes.length, 2);
  assert.match(writes[0].path, /^backups\/\.tarnel-\d{8}-\d{4}\.tbk\.tmp-[0-9a-z]+$/);
  assert.deepEqual([writes[1].op, writes[1].path], ['rename', writes[0].path]);
  const left = [...shell.files.keys()].filter((k) => k.startsWith('backups/')).sort();
  assert.equal(left.filter((k) => /\.tbk$/i.test(k)).length, 30);
  // The three oldest by name went; the upper-case one counts and stays.
  for (const d of ['01', '02', '03']) assert.ok(!shell.files.has(`backups/tarnel-202501${d}-0900.tbk`), d);
  assert.ok(shell.files.has('backups/tarnel-20250104-0900.tbk'));
  assert.ok(shell.files.has('backups/tarnel-20250615-1200.TBK'));
  assert.ok(shell.files.has('backups/notes.json'), 'other files are never removed');
  assert.ok(!left.some((k) => k.includes('.tmp-')), 'no temporary file is left');
});

test('later backups of a page list the folder once and ask for it and the data folder only once, and a folder removed meanwhile is made again', async () => {
  quiet();
  const shell = createFakeShell();
  const Backup = await freshModule({ shell });
  assert.equal((await Backup.writeBackup('{"n":1}')).ok, true);
  const before = { mkdir: shell.count('mkdir'), readDir: shell.count('readDir') };
  const second = await Backup.writeBackup('{"n":2}');
  assert.equal(second.ok, true);
  assert.equal(shell.count('mkdir'), before.mkdir, 'the folder is known');
  assert.equal(shell.count('readDir'), before.readDir + 1, 'one listing for the prune and the sweep');
  assert.match(second.path, /^\/home\/u\/\.local\/share\/com\.brumhollow\.tarnel\/backups\/tarnel-\d{8}-\d{4}\.tbk$/);
  // The folder goes behind the page's back: the next backup makes it again.
  shell.dropFolder('backups');
  const third = await Backup.writeBackup('{"n":3}');
  assert.equal(third.ok, true, third.error);
  assert.equal(shell.files.get(third.path.slice(third.path.indexOf('backups/'))), '{"n":3}');
  assert.ok(![...shell.files.keys()].some((k) => k.includes('.tmp-')), 'no temporary file is left');
});

test('two backups of one minute share the name; the later content stays', async () => {
  quiet();
  const shell = createFakeShell();
  const Backup = await freshModule({ shell });
  mock.timers.enable({ apis: ['Date'], now: new Date(2026, 2, 4, 9, 15, 5).getTime() });
  try {
    await Backup.writeBackup('first');
    mock.timers.tick(30000);
    await Backup.writeBackup('second');
  } finally {
    mock.timers.reset();
  }
  assert.deepEqual([...shell.files.entries()].filter(([k]) => k.startsWith('backups/')), [['backups/tarnel-20260304-0915.tbk', 'second']]);
});

test('a failed write or rename leaves the earlier files as they were and answers the error', async () => {
  quiet();
  for (const op of ['writeTextFile', 'rename']) {
    const shell = createFakeShell({ files: { 'backups/tarnel-20250101-0900.tbk': 'earlier' } });
    const Backup = await freshModule({ shell });
    shell.failNext(1, { op, message: 'No space left on device (os error 28)' });
    const result = await Backup.writeBackup('new content');
    assert.deepEqual(result, { ok: false, error: 'No space left on device (os error 28)' }, op);
    assert.deepEqual([...shell.files.entries()], [['backups/tarnel-20250101-0900.tbk', 'earlier']], op);
  }
  const shell = createFakeShell();
  const Backup = await freshModule({ shell });
  assert.deepEqual(await Backup.writeBackup(''), { ok: false, error: 'empty payload' });
  assert.deepEqual(await Backup.writeBackup(null), { ok: false, error: 'empty payload' });
  const outside = await freshModule();
  assert.equal(outside.isAvailable(), false);
  assert.deepEqual(await outside.writeBackup('x'), { ok: false, error: 'shell-fs unavailable' });
});

test('a backup goes through the host\'s direct write for large texts where it has one', async () => {
  quiet();
  const shell = createFakeShell({ largeWrites: true });
  const Backup = await freshModule({ shell });
  assert.equal((await Backup.writeBackup('{"config":{}}')).ok, true);
  const writes = shell.calls.filter((c) => ['writeTextFile', 'writeLargeTextFile', 'rename'].includes(c.op));
  assert.deepEqual(writes.map((c) => c.op), ['writeLargeTextFile', 'rename']);
  // The host takes the name as it stands: eight base-36 characters.
  assert.match(writes[0].path, /^backups\/\.tarnel-\d{8}-\d{4}\.tbk\.tmp-[0-9a-z]{8}$/);
});

// After each backup the temporary files that interrupted backups left go;
// one that may belong to a backup under way stays: written lately, of an
// age the host cannot tell, or this page's own.
test('after a backup the stray temporary files go; one of a backup under way stays', async () => {
  quiet();
  const now = Date.now();
  const old = now - Backup0.STRAY_TEMP_AGE_MS - 1000;
  const files = {
    'backups/.tarnel-20250101-0900.tbk.tmp-abcdefgh': 'killed long ago',
    'backups/.tarnel-20250102-0900.TBK.tmp-abc12': 'killed long ago, older name',
    'backups/.tarnel-20250103-0900.tbk.tmp-0a1b2c3d': 'another window writing',
    'backups/.tarnel-20250104-0900.tbk.tmp-zzzzzzzz': 'of no known age',
    'backups/tarnel-20250105-0900.tbk': 'a backup',
    'backups/.hidden-note': 'not ours',
  };
  const shell = createFakeShell({ files, mtimes: {
    'backups/.tarnel-20250101-0900.tbk.tmp-abcdefgh': old,
    'backups/.tarnel-20250102-0900.TBK.tmp-abc12': old - 86400000,
    'backups/.tarnel-20250103-0900.tbk.tmp-0a1b2c3d': now - 60000,
    'backups/tarnel-20250105-0900.tbk': old,
    'backups/.hidden-note': old,
  } });
  shell.bridge.fs.mkdir('backups', { baseDir: 'AppData', recursive: true });
  const Backup = await freshModule({ shell });
  // This page's first backup waits before its rename, its temporary file
  // stamped as old (a clock set back, a host that stalls): the second
  // backup leaves it.
  let held = null;
  const release = shell.hold('rename', (c) => (held === null ? ((held = c.path), true) : c.path === held));
  const first = Backup.writeBackup('first');
  for (let i = 0; i < 200 && held === null; i++) await new Promise((r) => setImmediate(r));
  assert.ok(held, 'the first backup waits for its rename');
  shell.mtimes.set(held, old);
  assert.equal((await Backup.writeBackup('second')).ok, true);
  const temps = () => [...shell.files.keys()].filter((k) => k.includes('.tmp-')).sort();
  assert.deepEqual(temps(), [held, 'backups/.tarnel-20250103-0900.tbk.tmp-0a1b2c3d', 'backups/.tarnel-20250104-0900.tbk.tmp-zzzzzzzz'].sort());
  release();
  assert.equal((await first).ok, true);
  assert.deepEqual(temps(), ['backups/.tarnel-20250103-0900.tbk.tmp-0a1b2c3d', 'backups/.tarnel-20250104-0900.tbk.tmp-zzzzzzzz']);
  for (const k of ['backups/tarnel-20250105-0900.tbk', 'backups/.hidden-note']) assert.ok(shell.files.has(k), k);
});

test('the schedule: 5 minutes, 6 hours and 12 hours after the start; once per page; not outside the host or in print windows', async () => {
  quiet();
  const H = 3600 * 1000;
  const flush = async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); };
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  try {
    const shell = createFakeShell();
    const Backup = await freshModule({ shell });
    const asked = [];
    let now = 0;
    const payload = () => { asked.push(now); return null; };
    Backup.scheduleAutoBackup(payload);
    Backup.scheduleAutoBackup(() => { throw new Error('a second schedule'); });
    const advance = async (ms) => { now += ms; mock.timers.tick(ms); await flush(); };
    await advance(5 * 60 * 1000 - 1);
    assert.deepEqual(asked, []);
    await advance(1);
    await advance(6 * H - 5 * 60 * 1000);
    await advance(6 * H);
    assert.deepEqual(asked, [5 * 60 * 1000, 6 * H, 12 * H]);
    assert.equal(shell.count('writeTextFile'), 0, 'a null payload writes nothing');

    for (const [label, opts] of [['outside the host', {}], ['print preview', { shell: createFakeShell(), hash: '#print-preview/inv/x' }]]) {
      const B = await freshModule(opts);
      let n = 0;
      B.scheduleAutoBackup(() => { n += 1; return 'x'; }, { intervalMs: 1000 });
      await advance(6 * H);
      assert.equal(n, 0, label);
    }

    // A payload is written; a throwing one is only logged.
    const shell2 = createFakeShell();
    const Backup2 = await freshModule({ shell: shell2 });
    let calls = 0;
    Backup2.scheduleAutoBackup(() => { calls += 1; if (calls === 2) throw new Error('boom'); return 'content'; }, { intervalMs: 1000 });
    for (let i = 0; i < 3; i++) await advance(1000);
    assert.equal(calls, 3);
    assert.equal(shell2.count('rename'), 2);
  } finally {
    mock.timers.reset();
  }
});
