// Password management through the whole page with real encryption: the
// protection section's forms, what reaches the vault file, the recovery key
// shown once, removing protection, the wraps' shared iteration count, save
// failures that must not read as success, and the strength meter.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { installFakeClock } from '../helpers/fake-clock.mjs';

const PW = 'Correct horse 42!';
const CLIENT = 'Patriziato di Gordevio';
const RK_FORMAT = /^([0-9A-HJKMNP-TV-Z]{5}-){5}[0-9A-HJKMNP-TV-Z]$/;
const plainVault = (config = {}) => JSON.stringify({
  config: { name: 'Studio Rossi Sagl', city: 'Lugano', country: 'CH', ...config },
  clients: [{ id: 'c1', name: CLIENT, country: 'CH' }],
  invoices: [],
});

const windows = [];
after(() => { for (const w of windows) w.close(); });

async function openPage({ files = { 'vault.json': plainVault() } } = {}) {
  const shell = createFakeShell({ files });
  const toasts = [];
  const { window: w } = await loadStartedPage({
    lang: 'it',
    before(win) {
      Object.defineProperty(win, 'crypto', { value: globalThis.crypto });
      shell.install(win);
    },
  });
  windows.push(w);
  w.toast = (msg, kind) => toasts.push([msg, kind]);
  w.state.settingsTab = 'security';
  w.state.view = 'settings';
  w.render();
  const $ = (id) => w.document.getElementById(id);
  const fill = (values) => {
    for (const [id, v] of Object.entries(values)) $(id).value = v;
  };
  const submit = (handler) => w[handler](new w.Event('submit', { cancelable: true }));
  const file = () => shell.files.get('vault.json');
  const envelope = () => JSON.parse(file());
  return { w, shell, state: w.state, toasts, $, fill, submit, file, envelope, lastToast: () => toasts.at(-1) };
}

// Protection turned on through the form.
async function protectedPage(minutes = '15') {
  const page = await openPage();
  page.w.setEncSetupMode('create');
  page.fill({ 'sec-pw-new': PW, 'sec-pw-confirm': PW, 'sec-lock-minutes': minutes });
  await page.submit('onSetPassword');
  const rk = page.state._showRecoveryKey;
  page.w.dismissRecoveryKeyModal();
  return { ...page, rk };
}

test('turning protection on: an envelope v2 with password and recovery wraps, the key shown once', async () => {
  const page = await openPage({ files: { 'vault.json': plainVault(), 'vault.json.bak': plainVault(),
    '_last_import_undo.json': `{"kind":"last-import-undo","ts":${Date.now()},"data":{"fileName":"${CLIENT}.vcf"}}` } });
  const { w, state, $ } = page;
  state._lastImportBackup = { fileName: `${CLIENT}.vcf` };
  w.localStorage.setItem('tarnel-v2:lastImportUndo', `{"kind":"last-import-undo","data":"${CLIENT}"}`);
  // What stands on disk at the moment the encrypted vault takes its place.
  const fs = page.shell.bridge.fs;
  const rename = fs.rename;
  const atSwitch = [];
  // And what a kill would leave at each write of the switch: the undo
  // snapshot as readable as the vault beside it.
  const states = [];
  const record = () => states.push(Object.fromEntries(page.shell.files));
  fs.rename = async (from, to, o) => {
    record();
    await rename(from, to, o);
    record();
    if (to === 'vault.json') atSwitch.push(Object.fromEntries(page.shell.files));
  };
  assert.ok($('sec-protection'));
  assert.equal($('sec-pw-new'), null, 'no form before the button');
  w.setEncSetupMode('create');
  assert.deepEqual([...$('sec-lock-minutes').options].map((o) => o.value), ['5', '10', '15', '30', '60']);
  assert.equal($('sec-lock-minutes').value, '15');
  page.fill({ 'sec-pw-new': PW, 'sec-pw-confirm': PW, 'sec-lock-minutes': '30' });
  await page.submit('onSetPassword');
  assert.deepEqual(page.lastToast(), [w.t('sec.password_set'), 'ok']);

  const env = page.envelope();
  assert.deepEqual(Object.keys(env), ['__enc', 'v', 'i', 'd', 'w', 'kdf']);
  assert.equal(env.v, 2);
  assert.deepEqual(Object.keys(env.w), ['pw', 'pwAt', 'rk', 'rkAt']);
  assert.deepEqual(env.kdf, { iter: 600000 });
  assert.ok(!page.file().includes(CLIENT));
  const data = JSON.parse((await w.cryptoMod.open(page.file(), PW)).plaintext);
  assert.equal(data.config.lockMinutes, 30);
  assert.match(data.config.recoveryKeyAt, /^\d{4}-\d{2}-\d{2}T/);
  // The undo snapshot follows the vault into its encrypted form, and no
  // plain copy is left: not the previous generation, not the mirror, not
  // the undo snapshot, neither afterwards nor at the moment of the switch.
  assert.equal(w.cryptoMod.isEncrypted(page.shell.files.get('_last_import_undo.json')), true);
  assert.ok(atSwitch.length >= 1);
  for (const files of states) {
    const undo = files['_last_import_undo.json'];
    if (undo !== undefined) {
      assert.equal(w.cryptoMod.isEncrypted(undo), w.cryptoMod.isEncrypted(files['vault.json']), 'the undo snapshot matches its vault');
    }
  }
  for (const files of [Object.fromEntries(page.shell.files), ...atSwitch]) {
    for (const [name, text] of Object.entries(files)) {
      if (/^vault\.json\.tmp-/.test(name) && text.includes(CLIENT)) assert.fail(`${name} is plain`);
      if (!/^vault\.json\.tmp-/.test(name)) assert.ok(!text.includes(CLIENT), `${name} holds the data in clear`);
    }
  }
  assert.equal(w.cryptoMod.isEncrypted(page.shell.files.get('vault.json.bak')), true);
  assert.equal(w.cryptoMod.isEncrypted(w.localStorage.getItem('tarnel-v2')), true);
  assert.equal(w.localStorage.getItem('tarnel-v2:lastImportUndo'), null);

  const rk = state._showRecoveryKey;
  assert.match(rk, RK_FORMAT);
  assert.equal($('rk-key').textContent, rk);
  assert.ok((await w.cryptoMod.openWithRecovery(page.file(), rk)).plaintext.includes(CLIENT));
  assert.equal(state._encSetup, null);
  assert.ok(state._lockTimer);
  w.dismissRecoveryKeyModal();
  assert.equal(state._showRecoveryKey, null);
  assert.equal($('rk-key'), null);
  assert.ok(!w.document.body.innerHTML.includes(rk));
  assert.ok(w.document.querySelector('.prot-status-on'));
});

test('a password of 7 characters, or two that differ, is refused in every form', async () => {
  const forms = [
    { name: 'create', setup: async () => openPage(), mode: 'create', handler: 'onSetPassword', fields: {} },
    { name: 'change', setup: protectedPage, mode: 'change', handler: 'onChangePassword', fields: { 'sec-pw-current': PW } },
    {
      name: 'forced',
      setup: async () => {
        const p = await protectedPage();
        p.state._forcePasswordReset = true;
        return p;
      },
      mode: null,
      handler: 'onForcedPasswordReset',
      ids: ['force-pw-new', 'force-pw-confirm'],
      fields: {},
    },
  ];
  for (const f of forms) {
    const page = await f.setup();
    const [pwId, confirmId] = f.ids || ['sec-pw-new', 'sec-pw-confirm'];
    for (const [pw, confirm, key] of [['Abc12!x', 'Abc12!x', 'sec.password_min'], ['Abcdef12!', 'Abcdef12?', 'sec.password_match']]) {
      if (f.mode) page.w.setEncSetupMode(f.mode);
      else page.w.render();
      const before = page.file();
      page.fill({ ...f.fields, [pwId]: pw, [confirmId]: confirm });
      await page.submit(f.handler);
      assert.deepEqual(page.lastToast(), [page.w.t(key), 'err'], `${f.name}: ${key}`);
      assert.equal(page.file(), before, `${f.name}: nothing written`);
    }
  }
});

test('changing the password: the current one is checked, the recovery key survives, the old password stops', async () => {
  const page = await protectedPage();
  const { w } = page;
  w.setEncSetupMode('change');
  page.fill({ 'sec-pw-current': 'not the password', 'sec-pw-new': 'New password 1', 'sec-pw-confirm': 'New password 1' });
  await page.submit('onChangePassword');
  assert.deepEqual(page.lastToast(), [w.t('sec.password_wrong'), 'err']);

  const before = page.envelope();
  page.fill({ 'sec-pw-current': PW, 'sec-pw-new': 'New password 1', 'sec-pw-confirm': 'New password 1' });
  await page.submit('onChangePassword');
  assert.deepEqual(page.lastToast(), [w.t('sec.password_changed'), 'ok']);
  const env = page.envelope();
  assert.deepEqual(env.w.rk, before.w.rk, 'the recovery wrap is kept');
  assert.notDeepEqual(env.w.pw, before.w.pw);
  assert.ok(env.w.pwAt >= before.w.pwAt);
  assert.ok((await w.cryptoMod.open(page.file(), 'New password 1')).plaintext.includes(CLIENT));
  await assert.rejects(w.cryptoMod.open(page.file(), PW));
  assert.ok((await w.cryptoMod.openWithRecovery(page.file(), page.rk)).plaintext.includes(CLIENT));
});

test('removing the password: refused while sync is on; then the vault is plain and holds no shared signing key', async () => {
  const page = await protectedPage();
  const { w, state } = page;
  state.config._syncSeal = { priv: { d: 'secret-scalar' }, pub: { x: 'x' } };
  state.config.sync = { ...state.config.sync, enabled: true };
  w.setEncSetupMode('remove');
  page.fill({ 'sec-pw-current': PW });
  await page.submit('onRemovePassword');
  assert.deepEqual(page.lastToast(), [w.t('sec.remove_blocked_sync'), 'err']);
  assert.equal(state.isEncrypted, true);
  assert.equal(w.cryptoMod.isEncrypted(page.file()), true);

  state.config.sync.enabled = false;
  page.fill({ 'sec-pw-current': 'wrong' });
  await page.submit('onRemovePassword');
  assert.deepEqual(page.lastToast(), [w.t('sec.password_wrong'), 'err']);

  state._lastImportBackup = { fileName: 'clients.vcf' };
  page.fill({ 'sec-pw-current': PW });
  await page.submit('onRemovePassword');
  assert.deepEqual(page.lastToast(), [w.t('sec.password_removed'), 'ok']);
  const data = JSON.parse(page.file());
  assert.equal(data.clients[0].name, CLIENT);
  assert.equal('_syncSeal' in data.config, false);
  assert.equal(data.config.recoveryKeyAt, null);
  assert.deepEqual([state.isEncrypted, state.password, state._dek, state._wraps, state._lockTimer], [false, null, null, null, null]);
  assert.equal(JSON.parse(page.shell.files.get('_last_import_undo.json')).data.fileName, 'clients.vcf');
  assert.ok(w.document.querySelector('.prot-status-off'));
});

test('a new recovery key: asked first when one exists; the old key stops, the new one opens', async () => {
  const page = await protectedPage();
  const { w, state } = page;
  await w.onRegenerateRecoveryKey();
  assert.equal(state._confirm.title, w.t('rk.regen_title'));
  assert.equal(state._confirm.danger, false);
  assert.equal(state._showRecoveryKey, null, 'nothing before the confirmation');
  await state._confirm.onConfirm();
  const fresh = state._showRecoveryKey;
  assert.match(fresh, RK_FORMAT);
  assert.notEqual(fresh, page.rk);
  assert.ok((await w.cryptoMod.openWithRecovery(page.file(), fresh)).plaintext.includes(CLIENT));
  await assert.rejects(w.cryptoMod.openWithRecovery(page.file(), page.rk));

  // Without a recovery key yet, one is made at once.
  state._wraps = { pw: state._wraps.pw, pwAt: state._wraps.pwAt };
  state.config.recoveryKeyAt = null;
  state._showRecoveryKey = null;
  w.render();
  assert.ok(w.document.querySelector('.prot-status-bad'));
  state._confirm = null;
  await w.onRegenerateRecoveryKey();
  assert.equal(state._confirm, null);
  assert.match(state._showRecoveryKey, RK_FORMAT);
});

test('wraps of a vault written with another iteration count stay openable after a password change', async () => {
  const maker = await openPage();
  const cm = maker.w.cryptoMod;
  const iter = 200000;
  const dek = cm.generateDek();
  const rk = maker.w.generateRecoveryKey();
  const wraps = {
    pw: await cm.wrapDek(dek, PW, iter), pwAt: 1700000000000,
    rk: await cm.wrapDek(dek, maker.w.normalizeRecoveryKey(rk), iter), rkAt: 1700000000000,
  };
  const page = await openPage({ files: { 'vault.json': await cm.encryptV2(plainVault(), dek, wraps, iter) } });
  assert.equal(await page.w.unlockWithPassword(PW), true);
  assert.equal(await page.w.setPassword('New password 1'), true);
  assert.equal(page.envelope().kdf.iter, iter);
  assert.ok((await cm.openWithRecovery(page.file(), rk)).plaintext.includes(CLIENT));
  assert.ok((await cm.open(page.file(), 'New password 1')).plaintext.includes(CLIENT));
});

test('a failed write is never reported as success, and a new recovery key that was not written is not shown', async () => {
  const page = await openPage();
  const { w, state, shell } = page;
  const plainBefore = page.file();
  shell.failNext(100, { op: 'writeTextFile', match: (c) => c.path.startsWith('vault.json') });
  w.setEncSetupMode('create');
  page.fill({ 'sec-pw-new': PW, 'sec-pw-confirm': PW });
  await page.submit('onSetPassword');
  assert.ok(!page.toasts.some(([m]) => m === w.t('sec.password_set')));
  assert.ok(page.toasts.some(([m, k]) => m === w.t('common.save_failed') && k === 'err'));
  assert.equal(state._showRecoveryKey, null);
  assert.equal(page.file(), plainBefore);

  const ok = await protectedPage();
  const wrapsBefore = ok.state._wraps;
  const atBefore = ok.state.config.recoveryKeyAt;
  ok.shell.failNext(100, { op: 'writeTextFile', match: (c) => c.path.startsWith('vault.json') });
  await ok.w.onRegenerateRecoveryKey();
  await ok.state._confirm.onConfirm();
  assert.deepEqual(ok.lastToast(), [ok.w.t('common.save_failed'), 'err']);
  assert.equal(ok.state._showRecoveryKey, null);
  assert.equal(ok.state._wraps, wrapsBefore);
  assert.equal(ok.state.config.recoveryKeyAt, atBefore);
});

test('the inactivity minutes: a value from 1 to 120 is stored and restarts the timer; others are ignored', async () => {
  const page = await protectedPage();
  const { w, state } = page;
  for (const [value, stored] of [['30', 30], ['120', 120], ['1', 1], ['0', 1], ['121', 1], ['abc', 1], ['', 1]]) {
    await w.onChangeLockMinutes(value);
    assert.equal(state.config.lockMinutes, stored, JSON.stringify(value));
  }
  assert.deepEqual(page.lastToast(), [w.t('lock.minutes_updated'), 'ok']);
  assert.equal(JSON.parse((await w.cryptoMod.open(page.file(), PW)).plaintext).config.lockMinutes, 1);
  // A stored value that is not among the choices still shows as selected.
  state.config.lockMinutes = 45;
  w.render();
  assert.equal(page.$('sec-lock-minutes').value, '45');
});

test('copying and printing the recovery key: the clipboard or its fall-back, a small window or, in the host, a frame', async () => {
  const page = await openPage();
  const { w, state } = page;
  // A character that markup would take for a tag, to see it escaped.
  state._showRecoveryKey = 'ABCDE-FGHJK-MNPQR-STVWX-YZ012-<';

  const written = [];
  Object.defineProperty(w.navigator, 'clipboard', { value: { writeText: async (s) => { written.push(s); } }, configurable: true });
  assert.equal(await w.copyRecoveryKey(), true);
  assert.deepEqual(written, [state._showRecoveryKey]);
  assert.deepEqual(page.lastToast(), [w.t('rk.copied'), 'ok']);
  Object.defineProperty(w.navigator, 'clipboard', { value: { writeText: async () => { throw new Error('denied'); } }, configurable: true });
  w.document.execCommand = () => false;
  assert.equal(await w.copyRecoveryKey(), false);
  assert.deepEqual(page.lastToast(), [w.t('common.save_failed'), 'err']);
  w.document.execCommand = (cmd) => cmd === 'copy';
  assert.equal(await w.copyRecoveryKey(), true);
  assert.equal(w.document.querySelector('textarea'), null, 'the fall-back leaves nothing behind');

  // A plain browser: a small window of its own.
  let opened = null;
  const sheet = { html: '', printed: 0, open() {}, write(h) { this.html += h; }, close() {} };
  w.open = (url, target, features) => {
    opened = features;
    return { document: sheet, focus() {}, print() { sheet.printed++; }, close() {} };
  };
  assert.equal(w.printRecoveryKey(), true);
  assert.equal(opened, 'width=600,height=400');
  assert.equal(sheet.printed, 1);
  assert.ok(sheet.html.includes('ABCDE-FGHJK-MNPQR-STVWX-YZ012-&lt;'), 'the key is escaped');
  assert.ok(sheet.html.includes(w.t('rk.print_note')));

  // In the host: printed from a hidden frame, which goes afterwards.
  w.__SHELL__ = { ...w.__SHELL__, core: {} };
  opened = null;
  const clock = installFakeClock(w);
  try {
    assert.equal(w.printRecoveryKey(), true);
    assert.equal(opened, null);
    const frame = w.document.querySelector('iframe');
    assert.ok(frame.contentDocument.body.textContent.includes('ABCDE-FGHJK'));
    // The frame waits for the print dialog to take the key, then goes.
    assert.equal(clock.pending().length, 1);
    await clock.advance(clock.pending()[0] - 1);
    assert.ok(frame.isConnected);
    await clock.advance(1);
    assert.equal(w.document.querySelector('iframe'), null);
  } finally {
    clock.restore();
  }

  w.open = () => { throw new Error('blocked'); };
  delete w.__SHELL__.core;
  assert.equal(w.printRecoveryKey(), false);
  assert.deepEqual(page.lastToast(), [w.t('common.save_failed'), 'err']);
});

test('the strength meter: one point per rule, red, amber or green', async () => {
  const page = await openPage();
  page.w.setEncSetupMode('create');
  const input = page.$('sec-pw-new');
  const meter = page.w.document.querySelector('[data-meter-for="sec-pw-new"]');
  const cases = [
    ['abcdefg', 0, '0%', 'rgb(185, 28, 28)', 'sec.pw_weak'],
    ['abcdefgh', 1, '20%', 'rgb(185, 28, 28)', 'sec.pw_weak'],
    ['abcdefghijkl', 2, '40%', 'rgb(185, 28, 28)', 'sec.pw_weak'],
    ['Abcdefgh', 2, '40%', 'rgb(185, 28, 28)', 'sec.pw_weak'],
    ['Abcdefgh1', 3, '60%', 'rgb(185, 122, 5)', 'sec.pw_ok'],
    ['abcdefgh1!', 3, '60%', 'rgb(185, 122, 5)', 'sec.pw_ok'],
    ['Abcdefgh1!', 4, '80%', 'rgb(47, 110, 58)', 'sec.pw_strong'],
    ['Abcdefghijk1!', 5, '100%', 'rgb(47, 110, 58)', 'sec.pw_strong'],
  ];
  for (const [pw, points, width, color, label] of cases) {
    input.value = pw;
    page.w.updatePwMeter(input);
    assert.equal(page.w._pwStrengthPoints(pw), points, pw);
    const bar = meter.querySelector('.pw-meter-bar');
    assert.equal(bar.style.width, width, pw);
    assert.equal(bar.style.background, color, pw);
    assert.equal(meter.querySelector('.pw-meter-label').textContent, page.w.t(label), pw);
  }
  input.value = '';
  page.w.updatePwMeter(input);
  assert.equal(meter.querySelector('.pw-meter-bar').style.width, '0%');
  assert.equal(meter.querySelector('.pw-meter-label').textContent, '');
});
