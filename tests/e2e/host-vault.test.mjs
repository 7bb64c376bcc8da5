// The vault through the real host: a change saved in the main window is in
// vault.json in the data folder, survives a restart, and a second window
// sees it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, openToOthers, startHostSession, LOADED } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const home = makeHome();
const older = makeHome();
let host;
after(async () => {
  await host?.close();
  home.remove();
  older.remove();
});

test('a saved change reaches vault.json, survives a restart and is seen by a second window', async () => {
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  const saved = await host.execute(`${LOADED}
    state.clients.push({ id: uid2(), name: 'Patriziato di Gordevio', country: 'CH' });
    const ok = await saveState();
    return { ok, id: state.clients.at(-1).id };`);
  assert.notEqual(saved.ok, false);
  const file = join(home.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'vault.json');
  const onDisk = JSON.parse(readFileSync(file, 'utf8'));
  assert.deepEqual(onDisk.clients.map((c) => c.name), ['Patriziato di Gordevio']);
  assert.deepEqual(Object.keys(onDisk).slice(0, 2), ['config', 'clients']);

  await host.close();
  host = await startHostSession(home.env);
  await host.navigate(PAGE);
  const again = await host.execute(`${LOADED} return state.clients.map((c) => c.id);`);
  assert.deepEqual(again, [saved.id]);

  await host.execute(`await __SHELL__.core.invoke('test.next_window_label', { label: 'print-preview-1765790000000-9' }); return true;`);
  const second = await host.newWindow();
  await host.switchTo(second);
  await host.navigate(`${PAGE}#second`);
  const seen = await host.execute(`${LOADED} return state.clients.map((c) => c.name);`);
  assert.deepEqual(seen, ['Patriziato di Gordevio']);
  await host.close();
  host = null;
});

// An older installation left its folders open to others (0755, the vault
// 0644): the next start narrows them with all they hold, and what it writes
// then is the user's alone too.
test('an older installation\'s folders, open to others, are the user\'s alone after a start and a save', async () => {
  const data = join(older.env.XDG_DATA_HOME, 'com.brumhollow.tarnel');
  const local = join(older.env.XDG_STATE_HOME, 'com.brumhollow.tarnel');
  const vault = { config: { name: 'Ferramenta Cattaneo SA', country: 'CH', tutorialDismissed: true },
    clients: [{ id: 'c-old', name: 'Patriziato di Gordevio', country: 'CH' }] };
  const planted = [
    [older.env.XDG_DATA_HOME, null], [data, null], [join(data, 'backups'), null],
    [join(data, 'vault.json'), JSON.stringify(vault)], [join(data, 'backups', 'tarnel-20250101-0900.tbk'), JSON.stringify(vault)],
    [join(data, 'sync-debug.log'), 'old line\n'], [older.env.XDG_STATE_HOME, null], [local, null],
    [join(local, 'EBWebView'), null], [join(local, 'EBWebView', 'data'), null], [join(local, 'EBWebView', 'data', 'engine-file'), 'x'],
    [join(local, '.app-version'), '1.0.0'],
  ];
  for (const [p, text] of planted) {
    if (text === null) mkdirSync(p, { recursive: true });
    else writeFileSync(p, text);
    chmodSync(p, text === null ? 0o755 : 0o644);
  }
  host = await startHostSession(older.env);
  await host.navigate(PAGE);
  const saved = await host.execute(`${LOADED}
    state.clients.push({ id: 'c-new', name: 'Rossi Costruzioni SA', country: 'CH' });
    return [(await saveState()) !== false, state.clients.map((c) => c.id)];`);
  assert.deepEqual(saved, [true, ['c-old', 'c-new']]);
  assert.deepEqual(JSON.parse(readFileSync(join(data, 'vault.json'), 'utf8')).clients.map((c) => c.id), ['c-old', 'c-new']);
  assert.deepEqual(openToOthers(data), []);
  await host.close();
  host = null;
  // The local folder too; what the web engine makes inside its profile's
  // folders (its own modes, narrowed at the next start) is out of others'
  // reach through them.
  const engine = [join(local, 'EBWebView', 'data'), join(local, 'EBWebView', 'cache')].map((f) => f + '/');
  assert.deepEqual(openToOthers(local).filter((p) => !engine.some((f) => p.startsWith(f))), []);
  assert.deepEqual([join(local, '.app-version'), join(local, 'EBWebView', 'data', 'engine-file')].map((p) => statSync(p).mode & 0o777),
    [0o600, 0o600]);
  // The folders above are the user's, not the program's: they stay as they were.
  assert.deepEqual([older.env.XDG_DATA_HOME, older.env.XDG_STATE_HOME].map((p) => statSync(p).mode & 0o777), [0o755, 0o755]);
});
