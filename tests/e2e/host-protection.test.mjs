// Protection through the real host: a password set in the Security tab
// makes vault.json an envelope v2 with password, recovery and device wraps;
// after a restart the lock screen opens it; the device wrap survives; and a
// close request with unsaved profile changes, or a typed invoice, asks first.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { homeWithKeyring, startHostSession, sleep, LOADED, WAIT_FOR } from '../helpers/host.mjs';

const PAGE = 'tarnel://localhost/index.html';
const PW = 'Correct horse 42!';
const CLIENT = 'Patriziato di Gordevio';
const WAIT = WAIT_FOR;

const cleanups = [];
let host;
after(async () => {
  await host?.close();
  for (const c of cleanups.reverse()) await c();
});

test('a password set in the Security tab, a restart, the lock screen, and the close guard', async () => {
  const { env, dataDir } = await homeWithKeyring(cleanups);
  const vaultFile = join(dataDir, 'vault.json');

  host = await startHostSession(env);
  await host.navigate(PAGE);
  const made = await host.execute(`${LOADED} ${WAIT}
    const [pw, client] = arguments;
    state.config = JSON.parse(JSON.stringify(DEFAULT_CONFIG));
    Object.assign(state.config, { name: 'Studio Rossi Sagl', city: 'Lugano' });
    state.clients.push({ id: uid2(), name: client, country: 'CH' });
    await saveState();
    state.view = 'settings';
    state.settingsTab = 'security';
    render();
    if (!document.getElementById('sec-protection')) document.querySelector('.app-main').innerHTML = renderSecurityTab();
    setEncSetupMode('create');
    if (!document.getElementById('sec-pw-new')) document.querySelector('.app-main').innerHTML = renderSecurityTab();
    document.getElementById('sec-pw-new').value = pw;
    document.getElementById('sec-pw-confirm').value = pw;
    document.getElementById('sec-enc-form').requestSubmit();
    await waitFor(() => state._showRecoveryKey, 'the recovery key');
    const rk = state._showRecoveryKey;
    const shown = document.getElementById('rk-key').textContent;
    dismissRecoveryKeyModal();
    // This device's wrap, as the sync adds it, kept through every later save.
    const dev = await DeviceIdentity.ensureDeviceWrapSecret();
    state._wraps = await cryptoMod.addDeviceWrap(state._wraps, state._dek, dev.secret, dev.wrapId, state._kdfIter);
    await saveState();
    return { rk, shown, dev };`, [PW, CLIENT]);
  assert.match(made.rk, /^([0-9A-HJKMNP-TV-Z]{5}-){5}[0-9A-HJKMNP-TV-Z]$/);
  assert.equal(made.shown, made.rk);

  const text = readFileSync(vaultFile, 'utf8');
  const env2 = JSON.parse(text);
  assert.deepEqual(Object.keys(env2), ['__enc', 'v', 'i', 'd', 'w', 'kdf']);
  assert.equal(env2.v, 2);
  assert.deepEqual(Object.keys(env2.w), ['pw', 'pwAt', 'rk', 'rkAt', 'dev']);
  assert.deepEqual(Object.keys(env2.w.dev), [made.dev.wrapId]);
  for (const wrap of [env2.w.pw, env2.w.rk, env2.w.dev[made.dev.wrapId]]) assert.deepEqual(Object.keys(wrap), ['s', 'i', 'k']);
  assert.deepEqual(env2.kdf, { iter: 600000 });
  assert.ok(!text.includes(CLIENT) && !text.includes('Studio Rossi'));

  // A restart opens on the lock screen; a wrong password is refused, the
  // right one opens the vault.
  await host.close();
  host = await startHostSession(env);
  await host.navigate(PAGE);
  const unlocked = await host.execute(`${LOADED} ${WAIT}
    const [pw, dev] = arguments;
    // The first render follows the load by a few steps of the start.
    await waitFor(() => document.getElementById('lock-password'), 'the lock screen');
    const locked = { locked: state.locked, title: document.getElementById('lock-dialog-title')?.textContent, clients: state.clients.length };
    document.getElementById('lock-password').value = 'not the password';
    document.getElementById('lock-form').requestSubmit();
    await waitFor(() => !_unlockBusy && document.getElementById('toast').textContent !== '', 'the refusal');
    const refused = { locked: state.locked, toast: document.getElementById('toast').textContent === t('lock.pw_wrong') };
    document.getElementById('lock-password').value = pw;
    document.getElementById('lock-form').requestSubmit();
    await waitFor(() => !state.locked && document.querySelector('.app-nav'), 'the unlock');
    const file = await __SHELL__.fs.readTextFile('vault.json', { baseDir: __SHELL__.fs.BaseDirectory.AppData });
    const obj = cryptoMod.parseEnc(file);
    const viaDevice = await cryptoMod.decryptV2WithDek(obj, await cryptoMod.unwrapWithDevice(obj, dev.secret, dev.wrapId));
    return { locked, refused, clients: state.clients.map((c) => c.name), viaDevice: JSON.parse(viaDevice).clients.length };`,
  [PW, made.dev]);
  assert.deepEqual(unlocked.locked, { locked: true, title: unlocked.locked.title, clients: 0 });
  assert.ok(unlocked.locked.title);
  assert.deepEqual(unlocked.refused, { locked: true, toast: true });
  assert.deepEqual(unlocked.clients, [CLIENT]);
  assert.equal(unlocked.viaDevice, 1);

  // Locking leaves nothing decrypted; the recovery key opens it again.
  const relocked = await host.execute(`${WAIT}
    const [rk, pw] = arguments;
    await lockApp();
    // The page's own scripts are not data: leave them out of the search.
    const shown = Array.from(document.body.children).filter((el) => el.tagName !== 'SCRIPT').map((el) => el.outerHTML).join('');
    const dump = JSON.stringify(state) + shown;
    const clean = ![rk, pw, 'Patriziato', 'Studio Rossi'].some((s) => dump.includes(s));
    const result = await unlockWithRecovery(rk.toLowerCase().split('-').join(' '));
    return { clean, result, forced: state._forcePasswordReset };`, [made.rk, PW]);
  assert.deepEqual(relocked, { clean: true, result: true, forced: true });
  await host.execute(`await setPassword(arguments[0]); state._forcePasswordReset = false; render(); return true;`, [PW]);

  // The close request: unsaved profile changes ask first. Asked twice: the
  // second question shows that the window the first one kept is still
  // open and still guarded.
  const ask = `${WAIT}
    const question = () => document.querySelector('#modal-root [role="alertdialog"]');
    await waitFor(() => !question(), 'no question before the close request');
    state._configDirty = true;
    await __SHELL__.window.getCurrent().close();
    await waitFor(question, 'the question');
    const title = document.querySelector('#modal-root .modal-title').textContent === t('settings.unsaved_title');
    document.getElementById('confirm-cancel').click();
    await waitFor(() => !question(), 'the question to go');
    return { title, dirty: state._configDirty, label: __SHELL__.window.getCurrent().label };`;
  assert.deepEqual(await host.execute(ask), { title: true, dirty: true, label: 'main' });
  assert.deepEqual(await host.execute(ask), { title: true, dirty: true, label: 'main' }, 'the window stayed open');

  // A typed invoice asks too; going on closes the window.
  const draft = await host.execute(`${WAIT}
    state._configDirty = false;
    newInvoice();
    updateItemPlain(0, 'description', 'Posa parquet');
    await __SHELL__.window.getCurrent().close();
    await waitFor(() => document.querySelector('#modal-root [role="alertdialog"]'), 'the question');
    const message = document.querySelector('#modal-root .modal-message').textContent === t('form.unsaved_warn');
    setTimeout(() => document.getElementById('confirm-btn').click(), 0);
    return message;`);
  assert.equal(draft, true);
  let gone = false;
  for (let i = 0; i < 40 && !gone; i++) {
    await sleep(250);
    gone = await host.execute(`return document.title;`).then(() => false, () => true);
  }
  assert.equal(gone, true, 'the window closed');
});
