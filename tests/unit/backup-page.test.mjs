// The full-data backup in the page: its content and encryption, the disk
// backups encrypted when protection is switched on, the manual backup
// through the save dialog, the restore (a table of files, a failure that
// puts everything back, the undo), delete all data, and the reminder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { transferPage, tick, chosenFile } from '../fixtures/contacts/transfer-page.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const DAY = 86400000;
const SYNC_HERE = { enabled: true, version: 7, lastHash: 'here', groupId: 'default', remoteGroupId: null, recoveryShown: true, isPrimary: true };
const COMPANY = { name: 'Studio Rossi Sagl', city: 'Lugano', country: 'CH' };

function hostShell(files = {}) {
  const shell = createFakeShell({ files });
  // The folder of the files given.
  if (Object.keys(files).some((k) => k.startsWith('backups/'))) shell.bridge.fs.mkdir('backups', { baseDir: 'AppData', recursive: true });
  shell.bridge.path = { appDataDir: async () => '/data' };
  shell.saved = [];
  shell.dialogAnswer = '/home/u/tarnel-backup.json';
  shell.bridge.dialog = {
    save: async (o) => {
      shell.saved.push(o);
      if (shell.dialogAnswer instanceof Error) throw shell.dialogAnswer;
      return shell.dialogAnswer;
    },
  };
  return shell;
}

// Waits until `until()` holds; a restore that switches protection on
// derives three keys, which takes seconds on a busy machine.
async function settle(p, until) {
  const end = Date.now() + 60000;
  while (Date.now() < end) {
    if (until()) return;
    await tick(5);
  }
  throw new Error('nothing happened: ' + JSON.stringify(p.rec.toasts));
}

// Protection on with a recovery key; answers the key.
async function protect(p, password = 'Passwort-123') {
  assert.equal(await p.w.setPassword(password), true);
  return p.w.eval('_generateAndShowRecoveryKey()');
}

test('the backup object: members in order, secrets out of a plain file, compact on disk and indented with the language by hand', async () => {
  const shell = hostShell();
  const p = await transferPage({
    shell,
    config: { ...COMPANY, lockPinHash: 'h', bizKey: { d: 'secret' }, _syncSeal: { k: 1 }, bizKeyEnc: 'wrapped' },
    vault: { clients: [{ id: 'c1', name: 'Bianchi SA' }], journalMeta: { seq: 2, reg: {} } },
  });
  const text = await p.w.diskBackupPayload();
  const data = JSON.parse(text);
  assert.equal(text, JSON.stringify(data), 'compact');
  assert.deepEqual(Object.keys(data), ['config', 'clients', 'invoices', 'services', 'accounts', 'journal', 'openings', 'budget', 'journalMeta', 'exportedAt', 'version']);
  assert.equal(data.version, 3);
  assert.match(data.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  for (const k of ['lockPinHash', 'bizKey', '_syncSeal']) assert.ok(!(k in data.config), k);
  assert.equal(data.config.bizKeyEnc, 'wrapped');
  assert.deepEqual(plain(data.clients.map((c) => c.name)), ['Bianchi SA']);

  p.w.goto('settings');
  p.w.setSettingsTab('backup');
  assert.ok(p.w.document.querySelector('[data-tone="never"]'), 'never backed up');
  const started = Date.now();
  await p.w.exportData();
  const ended = Date.now();
  assert.ok(p.w.document.querySelector('[data-tone="today"]'), 'the tab shows the backup at once');
  assert.equal(p.w.document.body.textContent.includes(p.t('backup.warn_text_never')), false, 'the banner is gone');
  assert.deepEqual(plain(shell.saved), [{ title: p.t('backup.save_title'), defaultPath: `tarnel-backup-${p.w.todayISO()}.json`, filters: [{ name: 'Tarnel Backup (JSON)', extensions: ['json'] }] }]);
  const manual = shell.files.get('/home/u/tarnel-backup.json');
  assert.ok(manual.startsWith('{\n  "config": {'), 'indented by two spaces');
  assert.deepEqual(shell.calls.filter((c) => c.path === '/home/u/tarnel-backup.json').map((c) => c.ownerOnly), [true], 'the books are the user\'s alone');
  assert.equal(JSON.parse(manual).lang, 'en');
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('backup.saved_ok'), 'ok']);
  // The time of this backup, however long it took.
  const at = Number(p.w.localStorage.getItem('tarnel-v2:backup_at'));
  assert.ok(at >= started && at <= ended, `${started} <= ${at} <= ${ended}`);
  assert.equal(p.state.config.lastBackupTs, Number(p.w.localStorage.getItem('tarnel-v2:backup_at')));

  // A cancelled dialog says nothing and stamps nothing; a failed one says so.
  p.w.localStorage.removeItem('tarnel-v2:backup_at');
  shell.dialogAnswer = null;
  const toasts = p.rec.toasts.length;
  await p.w.exportData();
  assert.equal(p.rec.toasts.length, toasts);
  shell.dialogAnswer = new Error('portal gone');
  await p.w.exportData();
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('backup.save_failed') + ': portal gone', 'err']);
  assert.equal(p.w.localStorage.getItem('tarnel-v2:backup_at'), null);

  // First start: no configuration, no file.
  p.state.config = null;
  assert.equal(await p.w.diskBackupPayload(), null);
});

// The manual backup is a text of the vault's size: it goes by the host's
// direct way where the host has one, and a failed write is a failure.
test('the manual backup takes the host\'s direct write where there is one; its failure is told, never "saved"', async () => {
  const shell = hostShell();
  const fast = createFakeShell({ largeWrites: true });
  Object.assign(shell.bridge.fs, { writeLargeTextFile: fast.bridge.fs.writeLargeTextFile });
  // The fake's direct write keeps its files apart: they are looked up there.
  const p = await transferPage({ shell, config: COMPANY, vault: { clients: [{ id: 'c1', name: 'Bianchi SA' }] } });
  await p.w.exportData();
  assert.deepEqual(plain(fast.calls.filter((c) => c.path === '/home/u/tarnel-backup.json').map((c) => [c.op, c.ownerOnly])),
    [['writeLargeTextFile', true]]);
  assert.equal(shell.count('writeTextFile', '/home/u/tarnel-backup.json'), 0, 'nothing of that size through the bridge');
  assert.equal(JSON.parse(fast.files.get('/home/u/tarnel-backup.json')).clients[0].name, 'Bianchi SA');
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('backup.saved_ok'), 'ok']);

  p.w.localStorage.removeItem('tarnel-v2:backup_at');
  fast.failNext(1, { op: 'writeLargeTextFile', message: 'cannot write /home/u/tarnel-backup.json: No space left on device (os error 28)' });
  await p.w.exportData();
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('backup.save_failed') + ': cannot write /home/u/tarnel-backup.json: No space left on device (os error 28)', 'err']);
  assert.equal(p.w.localStorage.getItem('tarnel-v2:backup_at'), null, 'not stamped as backed up');
});

test('protected: the backup is an envelope that opens with the password and the recovery key; locked, nothing is written', async () => {
  const shell = hostShell({
    'backups/tarnel-20250101-0900.tbk': JSON.stringify({ config: COMPANY, clients: [{ id: 'c0', name: 'Vecchio Cliente SA' }] }),
    'backups/tarnel-20250102-0900.tbk': JSON.stringify({ config: COMPANY, clients: [{ id: 'c0', name: 'Vecchio Cliente SA' }] }),
    'backups/.tarnel-20250103-0900.tbk.tmp-abc12': 'Vecchio Cliente SA cut off',
  });
  const p = await transferPage({ shell, config: { ...COMPANY, _syncSeal: { k: 1 } }, vault: { clients: [{ id: 'c1', name: 'Bianchi SA' }] } });
  const rk = await protect(p);
  const crypto = p.w.eval('cryptoMod');

  // Switching protection on encrypted the plain backups in place.
  const backups = [...shell.files.keys()].filter((k) => k.startsWith('backups/'));
  assert.deepEqual(backups.sort(), ['backups/tarnel-20250101-0900.tbk', 'backups/tarnel-20250102-0900.tbk']);
  for (const k of backups) {
    assert.ok(crypto.isEncrypted(shell.files.get(k)), k);
    assert.match((await crypto.open(shell.files.get(k), 'Passwort-123')).plaintext, /Vecchio Cliente SA/);
  }
  assert.ok(shell.calls.some((c) => c.op === 'rename' && c.path.startsWith('backups/.tarnel-20250101-0900.tbk.tmp-')));
  for (const [k, v] of shell.files) assert.ok(typeof v !== 'string' || !/Bianchi SA|Vecchio Cliente/.test(v), `${k} holds data in clear`);

  const env = await p.w.diskBackupPayload();
  assert.ok(crypto.isEncrypted(env));
  const byPassword = JSON.parse((await crypto.open(env, 'Passwort-123')).plaintext);
  const byKey = JSON.parse((await crypto.openWithRecovery(env, rk)).plaintext);
  assert.deepEqual(byKey, byPassword);
  assert.equal(byPassword.clients[0].name, 'Bianchi SA');
  assert.deepEqual(byPassword.config._syncSeal, { k: 1 }, 'an encrypted file keeps the seal');

  await p.w.exportData();
  assert.ok(crypto.isEncrypted(shell.files.get('/home/u/tarnel-backup.json')));

  await p.w.lockApp();
  assert.equal(await p.w.diskBackupPayload(), null);
  const writes = shell.count('writeTextFile');
  await p.w.exportData();
  assert.equal(shell.count('writeTextFile'), writes, 'a locked program writes nothing');
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('save_encrypt_failed'), 'err']);
});

test('at the start the temporary files of interrupted disk backups go once the vault is in hand; a print window leaves them', async () => {
  const files = {
    'backups/tarnel-20250101-0900.tbk': 'whole',
    'backups/.tarnel-20250102-0900.tbk.tmp-abcdefgh': 'cut off',
    'backups/.tarnel-20250103-0900.TBK.tmp-0a1b2c3d': 'cut off too',
    'backups/notes.txt': 'mine',
  };
  const shell = hostShell(files);
  const p = await transferPage({ shell, config: COMPANY });
  await settle(p, () => ![...shell.files.keys()].some((k) => k.includes('.tmp-')));
  assert.deepEqual([...shell.files.keys()].filter((k) => k.startsWith('backups/')).sort(),
    ['backups/notes.txt', 'backups/tarnel-20250101-0900.tbk']);
  // A print window may run beside a backup of the main window: it leaves them.
  shell.files.set('backups/.tarnel-20250104-0900.tbk.tmp-abcdefgh', 'under way');
  p.w.history.replaceState(null, '', '#print-preview/invoice/x');
  await p.w.removeStrayBackupTemps();
  assert.equal(shell.files.get('backups/.tarnel-20250104-0900.tbk.tmp-abcdefgh'), 'under way');
});

// Restores `text` as the file `name` through the tab's file input; `answers`
// are the confirm modal's (true confirms, a text types it into the field).
async function restore(p, name, text, answers = [true]) {
  p.rec.answers.push(...answers);
  const before = p.rec.toasts.length;
  p.w.importData({ target: chosenFile(p.w, name, text) });
  await settle(p, () => p.rec.toasts.length > before);
  await tick(5);
  return p.rec.toasts.at(-1);
}

const START = {
  config: { ...COMPANY, name: 'Before', sync: SYNC_HERE },
  vault: {
    clients: [{ id: 'c-old', name: 'Old client' }],
    invoices: [{ id: 'i-old', number: 'F-1', clientId: 'c-old', items: [] }],
    services: [{ id: 's-old', name: 'Old service' }],
    accounts: [{ id: 'acct-1000', number: '1000', name: 'Cassa' }],
    journal: [{ id: 'je-old', date: '2026-01-02', lines: [] }],
    openings: { date: '2026-01-01', balances: { 1000: 5 } },
    budget: { 2026: { 4000: 1 } },
    journalMeta: { seq: 4, reg: { x: 1 } },
  },
};

const snapshotOf = (state) => plain(['config', 'clients', 'invoices', 'services', 'accounts', 'journal', 'openings', 'budget', 'journalMeta'].map((k) => state[k]));

test('restore: invalid files and clients-only .dozov change nothing; full files replace the data and keep this device’s sync state', async () => {
  const backup = {
    config: { ...COMPANY, name: 'Restored', sync: { enabled: false, version: 1, lastHash: 'foreign', isPrimary: false }, _syncSeal: { k: 2 } },
    clients: [{ id: 'c-new', name: 'New client' }], invoices: [], services: [], accounts: [], journal: [],
    openings: null, budget: {}, journalMeta: { seq: 9, reg: {} }, lang: 'de', exportedAt: '2026-01-01T00:00:00.000Z', version: 3,
  };
  const dozov = (payload) => JSON.stringify({ magic: 'DOZOV', version: 1, type: 'full', payload });
  const cases = [
    ['a JSON array', 'a.json', '[{"clients":[]}]', 'settings.invalid_file'],
    ['an object without members', 'b.json', '{"foo":1}', 'settings.invalid_file'],
    ['not JSON', 'c.json', 'garbage', 'settings.invalid_file'],
    ['a clients-only .dozov', 'c.dozov', dozov({ clients: [{ id: 'd1', name: 'Dozov' }] }), 'backup.dozov_clients_only'],
    // A full .dozov cut off inside its invoices: damaged, with what it holds whole.
    ['a cut-off .dozov', 'f.dozov', dozov({ clients: [{ id: 'd1', name: 'Dozov' }], invoices: [{ id: 'i1', clientId: 'd1', items: [] }] }).slice(0, -20),
      (t) => [t('import.dozov_cut'), t('import.dozov_read', { clients: 1, invoices: 0, services: 0 }), t('import.dozov_nothing_taken')].join(' ')],
  ];
  for (const [label, name, text, key] of cases) {
    const p = await transferPage({ shell: hostShell(), ...START });
    const before = snapshotOf(p.state);
    const saves = p.w.eval('vaultStorage')._cache;
    const said = typeof key === 'function' ? key((k, v) => p.w.t(k, v)) : p.t(key);
    assert.deepEqual(await restore(p, name, text), [said, 'err'], label);
    assert.deepEqual(snapshotOf(p.state), before, label);
    assert.equal(p.w.eval('vaultStorage')._cache, saves, `${label}: nothing saved`);
    assert.equal(p.state._lastImportBackup ?? null, null, label);
  }

  // A backup with empty services keeps them, and brings its language.
  const p = await transferPage({ shell: hostShell(), ...START });
  assert.deepEqual(await restore(p, 'tarnel-backup.json', JSON.stringify(backup)), [p.w.t('settings.imported'), 'ok']);
  assert.deepEqual(plain([p.state.config.name, p.state.clients.map((c) => c.id), p.state.invoices.length]), ['Restored', ['c-new'], 0]);
  assert.deepEqual(plain(p.state.services.map((s) => s.id)), ['s-old']);
  assert.deepEqual(plain(p.state.config.sync), SYNC_HERE, 'this device’s own sync state');
  assert.ok(!('_syncSeal' in p.state.config), 'no seal in an unprotected vault');
  assert.equal(p.state.lang, 'de');
  assert.equal(p.state.journalMeta.seq, 9);
  assert.equal(p.state._lastImportBackup.format, 'json-backup');
  assert.deepEqual(JSON.parse(p.w.eval('vaultStorage')._cache).clients.map((c) => c.id), ['c-new'], 'saved');

  // A full .dozov: its configuration without any private key, its books.
  const q = await transferPage({ shell: hostShell(), ...START });
  const full = dozov({
    config: { ...COMPANY, name: 'From dozov', bizPrivKeyJwk: { d: 'x' }, bizPrivKey: 'x', bizPrivKeyEnc: 'x' },
    clients: [{ id: 'd1', name: 'Dozov client' }], invoices: [{ id: 'di', number: 'F-7', clientId: 'd1', items: [] }],
    services: [{ id: 'ds', name: 'Dozov service' }],
    accounting: { accounts: [{ id: 'acct-2000', number: '2000', name: 'Creditori' }], journal: [], openings: null, budget: {}, journalMeta: { seq: 1, reg: {} } },
  });
  assert.deepEqual(await restore(q, 'x.dozov', full), [q.t('settings.imported'), 'ok']);
  assert.deepEqual([q.state.config.name, q.state.clients[0].id, q.state.invoices[0].id, q.state.services[0].id, q.state.accounts[0].number],
    ['From dozov', 'd1', 'di', 'ds', '2000']);
  for (const k of ['bizPrivKeyJwk', 'bizPrivKey', 'bizPrivKeyEnc']) assert.ok(!(k in q.state.config), k);
  assert.deepEqual(plain(q.state.config.sync), SYNC_HERE);
});

test('restore: a file of exactly 20 MiB is read, one byte more is refused before the question', async () => {
  const p = await transferPage({ shell: hostShell(), ...START });
  const big = { name: 'big.json', size: 20 * 1024 * 1024 + 1 };
  const input = { files: [big], value: 'C:\\fakepath\\big.json' };
  p.w.importData({ target: input });
  assert.deepEqual(p.rec.toasts.at(-1), [p.t('settings.import_too_large'), 'err']);
  assert.equal(p.rec.asked.length, 0);
  assert.equal(input.value, '');
  p.w.importData({ target: { files: [{ ...big, size: 20 * 1024 * 1024 }], value: 'x' } });
  assert.equal(p.rec.asked.length, 1);
  assert.equal(p.rec.asked[0].danger, true);
});

test('restore: a backup made under an older password asks for it in the masked modal; wrong or none changes nothing', async () => {
  const p = await transferPage({ shell: hostShell(), ...START });
  const crypto = p.w.eval('cryptoMod');
  const old = await crypto.encrypt(JSON.stringify({ config: { ...COMPANY, name: 'Old times' }, clients: [{ id: 'o1', name: 'Old' }] }), 'old-password-1');
  await protect(p, 'new-password-2');
  const before = snapshotOf(p.state);
  assert.deepEqual(await restore(p, 'old.json', old, [true, false]), [p.t('backup.import_cancelled'), 'err']);
  assert.equal(p.rec.asked.at(-1).input.type, 'password');
  assert.deepEqual(await restore(p, 'old.json', old, [true, 'not-it']), [p.t('backup.import_pw_wrong'), 'err']);
  assert.deepEqual(snapshotOf(p.state), before);
  assert.deepEqual(await restore(p, 'old.json', old, [true, 'old-password-1']), [p.t('settings.imported'), 'ok']);
  assert.equal(p.state.config.name, 'Old times');
  assert.equal(p.state.isEncrypted, true, 'the vault stays protected');
  assert.equal(p.state.password, 'new-password-2', 'under this installation’s own password');
  // The user's own backup opens with the keys in memory, without a question.
  const own = await p.w.diskBackupPayload();
  const asked = p.rec.asked.length;
  assert.deepEqual(await restore(p, 'own.json', own), [p.t('settings.imported'), 'ok']);
  assert.equal(p.rec.asked.length, asked + 1, 'only the replace question');
});

test('restore: a protected backup restored into an unprotected installation stays protected with the password typed for it', async () => {
  // The manual backup of a protected installation, in German.
  const makerShell = hostShell();
  const maker = await transferPage({
    shell: makerShell,
    config: { ...COMPANY, name: 'Protected books', _syncSeal: { k: 3 } },
    vault: { clients: [{ id: 'c-p', name: 'Cliente Protetto SA' }] },
    lang: 'de',
  });
  const makerRk = await protect(maker, 'Backup-Pass-1');
  const makerRkAt = maker.state.config.recoveryKeyAt;
  await maker.w.exportData();
  const backup = makerShell.files.get('/home/u/tarnel-backup.json');

  // A plain installation with a plain disk backup of its own.
  const shell = hostShell({ 'backups/tarnel-20250101-0900.tbk': JSON.stringify({ config: COMPANY, clients: [{ id: 'c0', name: 'Vecchio Cliente SA' }] }) });
  const p = await transferPage({ shell, ...START });
  const crypto = p.w.eval('cryptoMod');
  assert.equal(crypto.isEncrypted(backup), true);
  const written = [];
  const write = shell.bridge.fs.writeTextFile;
  shell.bridge.fs.writeTextFile = (path, text, o) => {
    written.push([path, text]);
    return write(path, text, o);
  };

  assert.deepEqual(await restore(p, 'tarnel-backup.json', backup, [true, 'Backup-Pass-1']), [p.t('backup.imported_protected'), 'ok']);
  assert.deepEqual(plain([p.state.config.name, p.state.clients.map((c) => c.id), p.state.lang]), ['Protected books', ['c-p'], 'de']);
  assert.deepEqual([p.state.isEncrypted, p.state.password], [true, 'Backup-Pass-1']);
  assert.deepEqual(plain(p.state.config._syncSeal), { k: 3 }, 'a protected vault keeps the shared seal');
  assert.deepEqual(plain(p.state.config.sync), SYNC_HERE);

  // On disk: the vault is an envelope that opens with that password and
  // with the recovery key shown now, not with the backup's.
  const vault = shell.files.get('vault.json');
  assert.equal(crypto.isEncrypted(vault), true);
  assert.equal(JSON.parse((await crypto.open(vault, 'Backup-Pass-1')).plaintext).clients[0].name, 'Cliente Protetto SA');
  const rk = p.state._showRecoveryKey;
  assert.match(rk, /^[0-9A-Z]{5}(-[0-9A-Z]{5}){4}-[0-9A-Z]$/);
  assert.equal(JSON.parse((await crypto.openWithRecovery(vault, rk)).plaintext).clients[0].id, 'c-p');
  await assert.rejects(crypto.openWithRecovery(vault, makerRk));
  assert.notEqual(p.state.config.recoveryKeyAt, makerRkAt);
  assert.ok(p.w.document.getElementById('rk-key'), 'the recovery key is shown');

  // Nothing of either data set was ever written or kept in clear: not the
  // vault, its earlier generation, the undo snapshot or the disk backups.
  const clear = /Cliente Protetto SA|Vecchio Cliente SA|Old client/;
  assert.deepEqual(written.filter(([, text]) => clear.test(text)).map(([path]) => path), []);
  for (const [k, v] of shell.files) assert.ok(typeof v !== 'string' || !clear.test(v), `${k} holds data in clear`);
  for (let i = 0; i < p.w.localStorage.length; i++) {
    const k = p.w.localStorage.key(i);
    assert.ok(!clear.test(p.w.localStorage.getItem(k)), `local storage ${k} holds data in clear`);
  }
  assert.equal(crypto.isEncrypted(shell.files.get('backups/tarnel-20250101-0900.tbk')), true);

  // The restore can still be undone, and the inactivity lock runs.
  assert.equal(p.state._lastImportBackup.format, 'json-backup');
  assert.ok(p.state._lockTimer, 'the inactivity lock is armed');
  p.w.eval('_stopInactivityTimer()');
});

test('restore: normalisation throwing puts every collection back; restore then undo brings back the data and the numbering', async () => {
  const p = await transferPage({ shell: hostShell(), ...START });
  const before = snapshotOf(p.state);
  const file = JSON.stringify({
    config: { ...COMPANY, name: 'Restored' }, clients: [{ id: 'n1', name: 'N' }], invoices: [{ id: 'ni', items: [] }],
    services: [{ id: 'ns', name: 'S' }], accounts: [], journal: [{ id: 'je-n', date: '2026-02-01', lines: [] }],
    openings: null, budget: { 2027: {} }, journalMeta: { seq: 50, reg: {} }, lang: 'fr', version: 3,
  });
  const normalize = p.w.normalizeData;
  p.w.eval('normalizeData = () => { throw new Error("broken") }');
  const cache = p.w.eval('vaultStorage')._cache;
  assert.deepEqual(await restore(p, 'r.json', file), [p.t('settings.invalid_file'), 'err']);
  p.w.normalizeData = normalize;
  assert.deepEqual(snapshotOf(p.state), before);
  assert.equal(p.state.lang, 'en', 'the language stays');
  assert.equal(p.w.eval('vaultStorage')._cache, cache, 'nothing saved');

  assert.deepEqual(await restore(p, 'r.json', file), [p.w.t('settings.imported'), 'ok']);
  assert.equal(p.state.journalMeta.seq, 50);
  p.w.askUndoLastImport();
  await p.w.confirmUndoLastImport();
  await tick(5);
  const after = snapshotOf(p.state);
  assert.deepEqual(after.slice(1), before.slice(1));
  assert.equal(after[0].name, 'Before');
  assert.deepEqual(after[0].sync, SYNC_HERE);
});

test('delete all data: the vault and the disk backups go; a vault file that survives is reported, never "Dati cancellati"', async () => {
  const files = { 'backups/tarnel-20250101-0900.tbk': '{"clients":[{"name":"Bianchi SA"}]}', 'backups/keep.txt': 'mine' };
  const shell = hostShell(files);
  const p = await transferPage({ shell, ...START, lang: 'it' });
  p.w.askResetAll();
  assert.match(p.w.document.querySelector('#modal-root').textContent, /Cancellare TUTTI i dati/);
  p.w.document.getElementById('confirm-btn').click();
  await settle(p, () => p.rec.toasts.length > 0);
  assert.deepEqual(p.rec.toasts, [['Dati cancellati', 'ok']]);
  assert.deepEqual([p.state.config, p.state.clients.length, p.state.services.length, p.state.journalMeta, p.state.view], [null, 0, 0, null, 'invoices']);
  assert.ok(!shell.files.has('backups/tarnel-20250101-0900.tbk'));
  assert.ok(shell.files.has('backups/keep.txt'));
  assert.ok(!shell.files.has('vault.json'));

  const shell2 = hostShell();
  const q = await transferPage({ shell: shell2, ...START, lang: 'it' });
  shell2.failNext(10, { op: 'remove', match: (c) => c.path.startsWith('vault.json'), message: 'Permission denied (os error 13)' });
  const ok = await q.w.resetAllData();
  assert.equal(ok, false);
  assert.deepEqual(q.rec.toasts, [[q.t('danger.reset_file_error'), 'err']]);
  assert.equal(q.state.config, null, 'the data in memory is gone all the same');
});

test('the reminder: the banner at the threshold, "Later" hides it for a day without faking a backup; the tab turns amber after the threshold', async () => {
  const p = await transferPage({ shell: hostShell(), ...START });
  const banner = () => p.w.backupBanner();
  assert.match(banner(), new RegExp(p.t('backup.warn_text_never')));
  const stamp = (ms) => p.w.localStorage.setItem('tarnel-v2:backup_at', String(ms));
  stamp(Date.now() - 7 * DAY + 60000);
  assert.equal(banner(), '', '6 days 23 hours');
  const weekAgo = Date.now() - 7 * DAY;
  stamp(weekAgo);
  assert.match(banner(), /7 days/);
  p.w.dismissBackupBanner();
  assert.equal(banner(), '');
  assert.equal(Number(p.w.localStorage.getItem('tarnel-v2:backup_at')), weekAgo, 'the last backup time stays');
  p.w.localStorage.setItem('tarnel-v2:backup_snooze', String(Date.now() - DAY));
  assert.match(banner(), /7 days/, 'back the next day');

  // Never backed up, snoozed: the tab still says never.
  p.w.localStorage.removeItem('tarnel-v2:backup_at');
  delete p.state.config.lastBackupTs;
  p.w.dismissBackupBanner();
  assert.equal(banner(), '');
  assert.match(p.w.renderBackupTab(), /data-tone="never"/);
  assert.match(p.w.renderBackupTab(), /backup-count"><span>Last saved<\/span><strong>—/);

  const tone = (days) => {
    stamp(Date.now() - days * DAY);
    return /data-tone="(\w+)"/.exec(p.w.renderBackupTab())[1];
  };
  assert.deepEqual([tone(0), tone(1), tone(7), tone(8)], ['today', 'recent', 'recent', 'late']);
  p.state.config.backupReminderDays = 0;
  assert.equal(tone(8), 'late', 'zero means 7');
  p.w.setBackupReminderDays('30');
  assert.equal(p.state.config.backupReminderDays, 30);
  assert.equal(tone(8), 'recent');
  // No invoices: no banner.
  p.state.invoices = [];
  stamp(Date.now() - 90 * DAY);
  p.w.localStorage.removeItem('tarnel-v2:backup_snooze');
  assert.equal(banner(), '');
});
