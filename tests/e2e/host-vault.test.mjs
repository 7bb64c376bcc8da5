// The vault through the real host: a change saved in the main window is in
// vault.json in the data folder, survives a restart, and a second window
// sees it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startHostSession, LOADED } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const home = makeHome();
let host;
after(async () => {
  await host?.close();
  home.remove();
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
});
