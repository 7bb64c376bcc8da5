// What the real host leaves behind and what it survives: after protection is
// switched on no file under the program's folders, the web view's storage
// included, holds the vault in clear; no body sent to the data-file door
// ends the host; the temporary file of an interrupted disk backup goes at
// the start, and the large texts besides the vault (a backup, the
// import-undo record, the damaged copies) take the host's direct write.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeWithKeyring, makeHome, startHostSession, LOADED } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const CLIENT = 'Patriziato di Gordevio';
const COMPANY = 'Studio Rossi Sagl';

const cleanups = [];
let host;
after(async () => {
  await host?.close();
  for (const c of cleanups.reverse()) await c();
});

function filesUnder(dir) {
  let out = [];
  let names;
  try { names = readdirSync(dir); } catch (_) { return out; }
  for (const name of names) {
    const p = join(dir, name);
    const st = statSync(p, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) out = out.concat(filesUnder(p));
    else if (st.isFile()) out.push(p);
  }
  return out;
}

// The files under `dirs` that hold one of `words` in UTF-8 or UTF-16. A
// file gone between the listing and the read (the graphics driver's shader
// cache renames its temporary files as the web view's processes end) holds
// nothing.
function filesHolding(dirs, words) {
  const needles = words.flatMap((w) => [Buffer.from(w, 'utf8'), Buffer.from(w, 'utf16le')]);
  return dirs.flatMap(filesUnder).filter((f) => {
    let bytes;
    try {
      bytes = readFileSync(f);
    } catch (e) {
      if (e.code === 'ENOENT') return false;
      throw e;
    }
    return needles.some((n) => bytes.includes(n));
  });
}

test('after protection is switched on and the program is closed, no file of its folders holds a client in clear', async () => {
  const { home, env } = await homeWithKeyring(cleanups);
  const folders = [home.env.XDG_DATA_HOME, home.env.XDG_STATE_HOME, home.env.XDG_CACHE_HOME];

  host = await startHostSession(env);
  await host.navigate(PAGE);
  const plain = await host.execute(`${LOADED}
    const [client, company] = arguments;
    state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
    Object.assign(state.config, { name: company, city: 'Lugano' });
    state.clients.push({ id: uid2(), name: client, country: 'CH' });
    // A few saves, so that the web view's journal holds pages of the plain mirror.
    for (let i = 0; i < 5; i++) { state.config.city = 'Lugano ' + i; await saveState(); }
    return localStorage.getItem('tarnel-v2').includes(client);`, [CLIENT, COMPANY]);
  assert.equal(plain, true, 'the plain vault is mirrored in clear first');
  const done = await host.execute(`
    const ok = await setPassword('Correct horse 42!');
    return { ok, mirror: localStorage.getItem('tarnel-v2').startsWith('{') && !localStorage.getItem('tarnel-v2').includes(arguments[0]),
      lang: localStorage.getItem('tarnel-v2:lang') };`, [CLIENT]);
  assert.equal(done.ok, true);
  assert.equal(done.mirror, true, 'the mirror is the envelope');
  await host.close();
  host = null;
  assert.deepEqual(filesHolding(folders, [CLIENT, COMPANY]), []);

  // The next start opens the envelope from the file and the storage kept its other keys.
  host = await startHostSession(env);
  await host.navigate(PAGE);
  const again = await host.execute(`${LOADED} return { locked: state.locked, lang: localStorage.getItem('tarnel-v2:lang') };`);
  assert.deepEqual(again, { locked: true, lang: done.lang });
  await host.close();
  host = null;
});

test('no body sent to the data-file door ends the host; the page\'s own text is written', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  const seen = await host.execute(`${LOADED}
    const url = 'tarnel://localhost/data-file/vault.json.tmp-abcdefgh';
    const send = (body, headers) => fetch(url, { method: 'POST', body, headers })
      .then((r) => r.status, (e) => 'failed: ' + e.message);
    const file = new File(['{}'], 'x.json', { type: 'text/plain' });
    const form = new FormData();
    form.append('f', file);
    const out = {
      blob: await send(new Blob(['{}'])),
      typedBlob: await send(new Blob(['{}'], { type: 'text/plain;charset=utf-8' })),
      file: await send(file),
      form: await send(form),
      bytes: await send(new Uint8Array([123, 125])),
      params: await send(new URLSearchParams('a=1')),
      stream: await send(new ReadableStream({ start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); } })),
    };
    // The page's own text, as the bridge's script sends it with its key.
    out.text = await __SHELL__.fs.writeLargeTextFile('vault.json.tmp-abcdefgh', '{"ok":1}', { baseDir: 'AppData' })
      .then(() => 200, (e) => 'failed: ' + e.message);
    out.stillAnswers = await __SHELL__.fs.exists('vault.json.tmp-abcdefgh', { baseDir: 'AppData' });
    return out;`);
  // Sent by the page's scripts, not by the bridge's, none carries the
  // door's key: each is refused before its body is asked for.
  for (const kind of ['blob', 'typedBlob', 'file', 'form', 'bytes', 'params']) {
    assert.equal(seen[kind], 403, kind);
  }
  assert.notEqual(seen.stream, 200, 'a stream body');
  assert.equal(seen.text, 200);
  assert.equal(seen.stillAnswers, true);
  const dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
  assert.equal(readFileSync(join(dataDir, 'vault.json.tmp-abcdefgh'), 'utf8'), '{"ok":1}');
  await host.close();
  host = null;
});

test('a stray backup temporary file goes at the start; a backup, the undo record and the damaged copies take the direct write', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const dataDir = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
  const backups = join(dataDir, 'backups');
  mkdirSync(backups, { recursive: true });
  // Left by a kill during a disk backup of an earlier run.
  const stray = '.tarnel-20250101-0900.tbk.tmp-abcdefgh';
  writeFileSync(join(backups, stray), '{"config":{"name":"cut off');
  writeFileSync(join(backups, 'tarnel-20250101-0800.tbk'), '{"config":{}}');
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  const gone = await host.execute(`${LOADED}
    for (let i = 0; i < 400 && (await __SHELL__.fs.readDir('backups', { baseDir: 'AppData' })).some((e) => e.name === arguments[0]); i++) {
      await new Promise((r) => setTimeout(r, 25));
    }
    return (await __SHELL__.fs.readDir('backups', { baseDir: 'AppData' })).map((e) => e.name).sort();`, [stray]);
  assert.deepEqual(gone, ['tarnel-20250101-0800.tbk']);

  // The door's writes, as the test build records them.
  const seen = await host.execute(`
    const big = JSON.stringify({ config: { name: 'Studio Rossi' }, notes: 'x'.repeat(4 << 20) });
    const backup = await window.Tarnel.Backup.writeBackup(big);
    await _saveLastImportBackup({ fileName: 'clienti.csv', added: ['c1'] });
    await vaultStorage.quarantine('DAMAGED');
    const sent = await __SHELL__.core.invoke('test.data_file_writes');
    return { backup, sent, undoInStorage: localStorage.getItem('tarnel-v2:lastImportUndo') };`);
  assert.equal(seen.backup.ok, true, seen.backup.error);
  assert.equal(seen.undoInStorage, null, 'the undo record is in its file');
  const through = (re) => seen.sent.some((n) => re.test(n));
  assert.ok(through(/\/backups\/\.tarnel-\d{8}-\d{4}\.tbk\.tmp-[0-9a-z]{8}$/), `backup: ${seen.sent}`);
  assert.ok(through(/\/_last_import_undo\.json\.tmp-[0-9a-z]{8}$/), `undo: ${seen.sent}`);
  assert.ok(through(/\/vault\.corrupt\.json\.tmp-[0-9a-z]{8}$/), `damaged copy: ${seen.sent}`);
  assert.equal(readFileSync(join(dataDir, 'vault.corrupt.json'), 'utf8'), 'DAMAGED');
  assert.match(readFileSync(join(dataDir, '_last_import_undo.json'), 'utf8'), /^\{"kind":"last-import-undo","ts":\d+,"data":\{"fileName":"clienti\.csv"/);
  const written = readdirSync(backups).filter((n) => n !== 'tarnel-20250101-0800.tbk');
  assert.equal(written.length, 1, String(written));
  assert.match(written[0], /^tarnel-\d{8}-\d{4}\.tbk$/);
  assert.equal(statSync(join(backups, written[0])).size, Buffer.byteLength(JSON.stringify({ config: { name: 'Studio Rossi' }, notes: 'x'.repeat(4 << 20) })));
  await host.close();
  host = null;
});
