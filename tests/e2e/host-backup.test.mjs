// Backups in the real host: the disk backup in backups/ after the (test
// build's shortened) interval, the manual backup through the save dialog,
// plain and encrypted, each restored into a fresh data folder through the
// Backup tab, the encrypted one staying protected there; and with protection
// on no file in the data folder holds a client's name in clear once the
// backups have run.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeWithKeyring, openToOthers, sleep, startHostSession } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');
const PAGE = 'tarnel://localhost/index.html';
const PASSWORD = 'Backup-Passwort-7';
const CLIENT = 'Rossi Costruzioni SA';
const CONFIG = { name: 'Ferramenta Cattaneo SA', street: 'Via Lugano', number: '3', zip: '6500', city: 'Bellinzona', country: 'CH' };
const INVOICES = [{ id: 'i1', kind: 'invoice', number: 'F-2026-0001', clientId: 'c-rossi', date: '2026-02-01', dueDate: '2026-03-03',
  status: 'open', items: [{ description: 'Consulenza', qty: 2, price: 150, vatRate: 8.1 }] }];

const cleanups = [];
let host;
after(async () => {
  await host?.close();
  for (const c of cleanups.reverse()) await c();
});

async function device(extra = {}) {
  const { home, env, dataDir } = await homeWithKeyring(cleanups);
  return { home, env: { ...env, ...extra }, data: dataDir };
}

async function until(body, what, args = [], ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await host.execute(body, args);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function untilFile(test, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const backupsIn = (data) => (existsSync(join(data, 'backups')) ? readdirSync(join(data, 'backups')).filter((n) => n.endsWith('.tbk')) : []);

// The files under `dir`; one that goes while it is listed (a backup of the
// next round renamed into place) is left out.
function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    try {
      if (statSync(p).isDirectory()) out.push(...filesUnder(p));
      else out.push(p);
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
  }
  return out;
}

// Whether the file holds `text`; a file gone since it was listed holds nothing.
function contains(file, text) {
  try {
    return readFileSync(file).includes(text);
  } catch (e) {
    if (e.code === 'ENOENT') return false;
    throw e;
  }
}

async function openBackupTab() {
  await host.execute(`goto('settings'); setSettingsTab('backup'); return true;`);
  await until(`return !!document.getElementById('backup-now');`, 'the Backup tab');
}

// A manual backup saved through the dialog to `target`.
async function manualBackup(target) {
  await openBackupTab();
  await host.execute(`await __SHELL__.core.invoke('test.script_dialogs', { answers: [arguments[0]] }); return true;`, [target]);
  await host.click('#backup-now');
  return untilFile(() => existsSync(target) && readFileSync(target, 'utf8'), 'the manual backup');
}

// Restores `file` through the Backup tab's file input; `password` is typed
// into the masked question when the file asks for one.
async function restore(file, password) {
  await openBackupTab();
  await host.sendFiles('#backup-restore-input', [file]);
  await until(`return !!document.getElementById('confirm-ok');`, 'the replace question');
  await host.click('#confirm-ok');
  if (password) {
    await until(`const f = document.getElementById('confirm-input'); return !!f && f.type === 'password';`, 'the password question');
    await host.execute(`document.getElementById('confirm-input').value = arguments[0];
      document.getElementById('confirm-ok').click(); return true;`, [password]);
  }
  return until(`return state.clients.some((c) => c.name === arguments[0]) && state.config && state.config.name;`, 'the restored data', [CLIENT]);
}

async function freshDevice() {
  const b = await device();
  host = await startHostSession(b.env);
  await host.navigate(PAGE);
  await until(`return _startLoaded;`, 'the fresh page');
  await host.execute(`state.config = Object.assign(JSON.parse(JSON.stringify(DEFAULT_CONFIG)), { tutorialDismissed: true }); await saveState(); return true;`);
  return b;
}

test('disk and manual backups, plain and protected, and their restore into a fresh data folder', async () => {
  const a = await device({ TARNEL_TEST_BACKUP_MS: '1500' });
  host = await startHostSession(a.env);
  await host.navigate(PAGE);
  await until(`return _startLoaded;`, 'the page');
  await host.execute(`
    state.config = Object.assign(JSON.parse(JSON.stringify(DEFAULT_CONFIG)), arguments[0]);
    state.clients = [{ id: 'c-rossi', name: arguments[1], country: 'CH' }];
    state.invoices = arguments[2];
    await saveState();
    return true;`, [CONFIG, CLIENT, INVOICES]);

  // The disk backup, in clear while the vault is.
  const [first] = await untilFile(() => { const b = backupsIn(a.data); return b.length ? b : null; }, 'a disk backup');
  assert.match(first, /^tarnel-\d{8}-\d{4}\.tbk$/);
  const disk = JSON.parse(readFileSync(join(a.data, 'backups', first), 'utf8'));
  assert.deepEqual([disk.version, disk.clients[0].name, 'lang' in disk], [3, CLIENT, false]);

  const plainFile = join(a.home.home, 'plain-backup.json');
  const plain = JSON.parse(await manualBackup(plainFile));
  assert.deepEqual([plain.clients[0].name, plain.config.name], [CLIENT, CONFIG.name]);
  // A text of the vault's size: written by the host's direct way, not
  // escaped through the bridge.
  assert.ok((await host.execute(`return __SHELL__.core.invoke('test.data_file_writes');`)).includes(plainFile),
    'the manual backup went by request body');
  mkdirSync(SCREENS, { recursive: true });
  writeFileSync(join(SCREENS, 'host-backup-tab.png'), await host.screenshot());

  // Protection on: the backups already written are encrypted, and so is
  // every later one.
  await host.execute(`return setPassword(arguments[0]);`, [PASSWORD]);
  const cryptFile = join(a.home.home, 'encrypted-backup.json');
  const encrypted = await manualBackup(cryptFile);
  assert.ok(!encrypted.includes(CLIENT));
  assert.equal(JSON.parse(encrypted).__enc, 1);
  const stamp = Date.now();
  await untilFile(() => backupsIn(a.data).some((n) => statSync(join(a.data, 'backups', n)).mtimeMs > stamp), 'a protected disk backup');
  // Once no backup is being written (a write keeps a temporary file until
  // its rename), every copy the backups made is in its place.
  await untilFile(() => !readdirSync(join(a.data, 'backups')).some((n) => n.includes('.tmp-')), 'the backup writes to end');
  const leaks = filesUnder(a.data).filter((p) => contains(p, CLIENT));
  assert.deepEqual(leaks, [], 'no plaintext copy in the data folder');
  // The books and the keys are the user's alone: the program's folders as
  // its first start made them, everything it wrote into them, and the
  // backups saved elsewhere.
  assert.deepEqual(openToOthers(a.data), []);
  const local = join(a.env.XDG_STATE_HOME, 'com.brumhollow.tarnel');
  const modes = (paths) => paths.map((p) => (statSync(p).mode & 0o7777).toString(8));
  assert.deepEqual(modes([a.env.XDG_DATA_HOME, local, join(local, 'EBWebView'), join(local, 'EBWebView', 'data'),
    join(local, 'EBWebView', 'cache'), join(local, '.app-version')]), ['700', '700', '700', '700', '700', '600']);
  assert.deepEqual(modes([plainFile, cryptFile]), ['600', '600']);
  await host.close();
  host = null;

  // A fresh data folder takes the plain backup.
  await freshDevice();
  assert.equal(await restore(plainFile), CONFIG.name);
  await host.close();
  host = null;

  // And the encrypted one, with its password: the unprotected fresh
  // installation takes the data protected with that password, and shows a
  // recovery key of its own.
  const c = await freshDevice();
  assert.equal(await restore(cryptFile, PASSWORD), CONFIG.name);
  assert.equal(await until(`return state.isEncrypted && state.password === arguments[0] && !!document.getElementById('rk-key') && 'protected';`,
    'the protection of the restored data', [PASSWORD]), 'protected');
  writeFileSync(join(SCREENS, 'host-backup-restored.png'), await host.screenshot());
  const vault = await untilFile(() => {
    const p = join(c.data, 'vault.json');
    const text = existsSync(p) && readFileSync(p, 'utf8');
    return text && text.startsWith('{"__enc":1') && text;
  }, 'the restored vault on disk, encrypted');
  assert.ok(!vault.includes(CLIENT) && !vault.includes(CONFIG.name));
  assert.equal(await host.execute(`return cryptoMod.open(arguments[0], arguments[1]).then((o) => JSON.parse(o.plaintext).clients[0].name);`,
    [vault, PASSWORD]), CLIENT);
  assert.deepEqual(filesUnder(c.data).filter((p) => contains(p, CLIENT)), [], 'no plaintext copy in the data folder');
});
