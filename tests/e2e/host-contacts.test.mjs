// A device move through the .dozov file in the real host: exported through
// the save dialog with the signing key, the file then imported into a fresh
// data folder (its own keyring, so its own machine secret) through the file
// chooser, with its clients, invoices and signing key.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeWithKeyring, sleep, startHostSession } from '../helpers/host.mjs';
import { PAGE_DIR } from '../helpers/page.mjs';

const SCREENS = join(PAGE_DIR, '..', 'screens');

const PAGE = 'tarnel://localhost/index.html';
const PASS = 'correct horse battery';
const CONFIG = {
  name: 'Ferramenta Cattaneo SA', street: 'Via Lugano', number: '3', zip: '6500', city: 'Bellinzona', country: 'CH',
  iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1, invoicePrefix: 'F', nextNumber: 3,
};
const CLIENTS = [
  { id: 'c-rossi', name: 'Rossi Costruzioni SA', email: 'info@rossi.ch', zip: '6900', city: 'Lugano', country: 'CH' },
  { id: 'c-x', name: 'X', country: 'USA', city: 'Boston' },
];
const INVOICES = [
  { id: 'i1', kind: 'invoice', number: 'F-2026-0001', clientId: 'c-rossi', date: '2026-02-01', dueDate: '2026-03-03', status: 'open',
    items: [{ description: 'Consulenza', qty: 2, price: 150, vatRate: 8.1 }] },
  { id: 'i2', kind: 'invoice', number: 'F-2026-0002', clientId: 'c-x', date: '2026-02-05', dueDate: '2026-03-07', status: 'paid',
    paidAt: '2026-02-20T10:00:00+01:00', items: [{ description: 'Trasferta', qty: 1, price: 80, vatRate: 8.1 }] },
];

const cleanups = [];
let host;
after(async () => {
  await host?.close();
  for (const c of cleanups.reverse()) await c();
});

// A data folder of its own, with its own session bus and keyring.
async function device() {
  const { home, env } = await homeWithKeyring(cleanups);
  return { home, env };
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

// Types the passphrase into the confirm modal and confirms it, in one step:
// a screen drawn anew in between would drop what was typed.
async function answerPassphrase() {
  await until(`return !!document.getElementById('confirm-input');`, 'the passphrase question');
  await host.execute(`document.getElementById('confirm-input').value = arguments[0];
    document.getElementById('confirm-ok').click(); return true;`, [PASS]);
}

test('a .dozov saved through the dialog imports into a fresh data folder with its clients, invoices and signing key', async () => {
  const a = await device();
  host = await startHostSession(a.env);
  await host.navigate(PAGE);
  await until(`return _startLoaded;`, 'the page');
  const source = await host.execute(`
    state.config = Object.assign(JSON.parse(JSON.stringify(DEFAULT_CONFIG)), arguments[0]);
    state.clients = arguments[1];
    state.invoices = arguments[2];
    const seal = featureApi('seal');
    await seal.ensureKey(state.config);
    await saveState();
    const priv = await seal._decryptKey(state.config.bizKeyEnc);
    goto('clients');
    return { d: priv.d, pub: state.config.bizPubKey, enc: state.config.bizKeyEnc };`, [CONFIG, CLIENTS, INVOICES]);

  await host.click('button[onclick="startClientExport()"]');
  await until(`return !!document.getElementById('exp-download');`, 'the export screen');
  await host.click('#exp-opt-includeConfig');
  await host.click('#exp-opt-includePrivateKey');
  const target = join(a.home.home, 'move.dozov');
  await host.execute(`await __SHELL__.core.invoke('test.script_dialogs', { answers: [arguments[0]] }); return true;`, [target]);
  await host.click('#exp-download');
  await answerPassphrase();
  for (let i = 0; i < 300 && !existsSync(target); i++) await sleep(100);
  const text = readFileSync(target, 'utf8');
  const file = JSON.parse(text);
  assert.deepEqual([file.magic, file.type, file.payload.clients.length, file.payload.invoices.length], ['DOZOV', 'full', 2, 2]);
  assert.ok(file.payload.config.bizPrivKeyEnc && !text.includes(source.d), 'the key only under the passphrase');
  assert.ok(!('bizKeyEnc' in file.payload.config));
  await host.close();
  host = null;

  const b = await device();
  host = await startHostSession(b.env);
  await host.navigate(PAGE);
  await until(`return _startLoaded;`, 'the fresh page');
  // A fresh installation past its first-run screen: an empty profile.
  await host.execute(`state.config = Object.assign(JSON.parse(JSON.stringify(DEFAULT_CONFIG)), { tutorialDismissed: true }); await saveState(); goto('clients'); return true;`);
  await host.click('button[onclick="startClientImport()"]');
  await until(`return !!document.getElementById('imp-file');`, 'the import screen');
  await host.sendFiles('#imp-file', [target]);
  const preview = await until(`const i = state._import; return i && i.stage === 'preview-direct'
    ? { format: i.format, clients: i.parsedClients.length, invoices: i.parsedInvoices.length, applyConfig: i.applyConfig } : null;`, 'the preview');
  assert.deepEqual(preview, { format: 'dozov', clients: 2, invoices: 2, applyConfig: true });
  await host.click('#imp-execute');
  await answerPassphrase();
  const done = await until(`const i = state._import; return i && i.stage === 'done' ? i.results : null;`, 'the summary');
  assert.deepEqual([done.imported, done.errors, done.invoicesImported, done.configApplied], [2, 0, 2, true]);
  mkdirSync(SCREENS, { recursive: true });
  writeFileSync(join(SCREENS, 'host-contacts-import-done.png'), await host.screenshot());
  const result = await host.execute(`
    await new Promise((r) => setTimeout(r, 300));
    const priv = await featureApi('seal')._decryptKey(state.config.bizKeyEnc);
    const byName = Object.fromEntries(state.clients.map((c) => [c.name, c]));
    return { d: priv.d, pub: state.config.bizPubKey, enc: state.config.bizKeyEnc, name: state.config.name, iban: state.config.iban,
      clients: state.clients.map((c) => [c.name, c.country]).sort(),
      links: state.invoices.map((i) => [i.number, i.clientId === (i.number === 'F-2026-0001' ? byName['Rossi Costruzioni SA'] : byName.X).id]).sort() };`);
  assert.equal(result.d, source.d, 'the same signing key');
  assert.deepEqual(result.pub, source.pub);
  assert.notEqual(result.enc, source.enc, 'wrapped for this installation');
  assert.deepEqual([result.name, result.iban], [CONFIG.name, CONFIG.iban]);
  assert.deepEqual(result.clients, [['Rossi Costruzioni SA', 'CH'], ['X', 'USA']]);
  assert.deepEqual(result.links, [['F-2026-0001', true], ['F-2026-0002', true]]);
  // Saved to the vault file of the new data folder.
  const vault = readFileSync(join(b.env.XDG_DATA_HOME, 'com.brumhollow.tarnel', 'vault.json'), 'utf8');
  assert.ok(vault.includes('Rossi Costruzioni SA') && vault.includes(result.enc) && !vault.includes(source.d));
  await host.click('#imp-go-clients');
  await until(`return document.querySelectorAll('.client-card').length === 2;`, 'the client list');
});
