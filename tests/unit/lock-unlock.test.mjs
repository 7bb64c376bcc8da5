// The lock through the whole page with real encryption and an in-memory file
// service: unlocking with the password and the recovery key, the rescue
// from the other stored copies, read errors that are never wrong
// passwords, what locking leaves in memory, the lock waiting for the save
// queue, and the inactivity timer.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';
import { installFakeClock } from '../helpers/fake-clock.mjs';

const PW = 'Correct horse 42!';
const COMPANY = 'Studio Rossi Sagl';
const CLIENT = 'Patriziato di Gordevio';
const PLAIN_VAULT = JSON.stringify({
  config: { name: COMPANY, city: 'Lugano', country: 'CH', lockMinutes: 15 },
  clients: [{ id: 'c1', name: CLIENT, city: 'Gordevio', country: 'CH' }],
  invoices: [],
});

const flush = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
};

// Every window is closed at the end: its timers (the inactivity lock runs
// for minutes) would keep the process alive.
const windows = [];
after(() => { for (const w of windows) w.close(); });

// A started page over the given files and local storage.
async function openPage({ files = {}, local = {} } = {}) {
  const shell = createFakeShell({ files });
  const toasts = [];
  const { window: w, logs } = await loadStartedPage({
    lang: 'it',
    before(win) {
      Object.defineProperty(win, 'crypto', { value: globalThis.crypto });
      shell.install(win);
      for (const [k, v] of Object.entries(local)) win.localStorage.setItem(k, v);
    },
  });
  windows.push(w);
  const realToast = w.toast;
  w.toast = (msg, kind) => {
    toasts.push([msg, kind]);
    realToast(msg, kind);
  };
  const $ = (id) => w.document.getElementById(id);
  const queue = () => w._saveEnqueue(() => {});
  return { w, shell, toasts, logs, state: w.state, $, queue, lastToast: () => toasts.at(-1) };
}

// What a restart finds: the data folder and the local-storage mirror.
function snapshot(page) {
  const local = {};
  for (let i = 0; i < page.w.localStorage.length; i++) {
    const k = page.w.localStorage.key(i);
    if (k.startsWith('tarnel-v2')) local[k] = page.w.localStorage.getItem(k);
  }
  return { files: Object.fromEntries(page.shell.files), local };
}

// A protected vault with a recovery key, made through the page itself.
async function protectedVault({ recovery = true } = {}) {
  const page = await openPage({ files: { 'vault.json': PLAIN_VAULT } });
  assert.equal(await page.w.setPassword(PW), true);
  const rk = recovery ? await page.w._generateAndShowRecoveryKey() : null;
  await page.queue();
  return { ...snapshot(page), rk };
}

const PROTECTED = await protectedVault();

function clientNames(state) {
  return [...state.clients.map((c) => c.name)];
}

test('unlock with the password: the right one opens the vault, a wrong one leaves it locked', async () => {
  const cases = [
    { name: 'right password', password: PW, result: true },
    { name: 'wrong password', password: 'correct horse 42!', result: false },
    { name: 'the right password with a blank', password: PW + ' ', result: false },
  ];
  for (const c of cases) {
    const page = await openPage(PROTECTED);
    assert.equal(page.state.locked, true, c.name);
    assert.ok(page.$('lock-dialog-title'), c.name);
    assert.equal(await page.w.unlockWithPassword(c.password), c.result, c.name);
    if (c.result) {
      assert.equal(page.state.locked, false);
      assert.equal(page.state.isEncrypted, true);
      assert.equal(page.state.password, PW);
      assert.equal(page.state._dek.byteLength, 32);
      assert.deepEqual(Object.keys(page.state._wraps), ['pw', 'pwAt', 'rk', 'rkAt']);
      assert.deepEqual(clientNames(page.state), [CLIENT]);
    } else {
      assert.equal(page.state.locked, true);
      assert.equal(page.state.config, null);
      assert.equal(page.state._dek, null);
      assert.equal(page.state.clients.length, 0);
    }
  }
});

test('the lock screen: a wrong password empties and marks the field, the right one opens the frame', async () => {
  const page = await openPage(PROTECTED);
  const { w, $ } = page;
  $('lock-password').value = 'nope-nope';
  const clock = installFakeClock(w);
  try {
    await w.onUnlockPassword(new w.Event('submit', { cancelable: true }));
    assert.deepEqual(page.lastToast(), [w.t('lock.pw_wrong'), 'err']);
    assert.equal($('lock-password').value, '');
    assert.ok($('lock-password').classList.contains('field-invalid'));
    // Marked for the page's own time, then no longer.
    await clock.advance(w._LOCK_INVALID_MS - 1);
    assert.ok($('lock-password').classList.contains('field-invalid'));
    await clock.advance(1);
    assert.ok(!$('lock-password').classList.contains('field-invalid'));
  } finally {
    clock.restore();
  }

  // An empty field does nothing.
  const before = page.toasts.length;
  await w.onUnlockPassword(new w.Event('submit', { cancelable: true }));
  assert.equal(page.toasts.length, before);

  $('lock-password').value = PW;
  await w.onUnlockPassword(new w.Event('submit', { cancelable: true }));
  assert.deepEqual(page.lastToast(), [w.t('lock.unlocked'), 'ok']);
  assert.equal($('lock-dialog-title'), null);
  assert.ok(w.document.querySelector('.app-nav'));
  assert.ok(page.state._lockTimer, 'the inactivity lock runs again');
});

test('unlock with the recovery key typed in lower case with blanks, then the forced new password', async () => {
  const page = await openPage(PROTECTED);
  const { w, $ } = page;
  // Lower case, blanks for hyphens, O for 0 and L for 1: all read as typed.
  const typed = '  ' + PROTECTED.rk.toLowerCase().replace(/-/g, ' ').replace(/0/g, 'o').replace(/1/g, 'l') + ' ';
  w.setLockResetStep(3);
  $('lock-recovery').value = typed;
  await w.onUnlockRecovery(new w.Event('submit', { cancelable: true }));
  assert.deepEqual(page.lastToast(), [w.t('lock.unlocked'), 'ok']);
  assert.equal(page.state.locked, false);
  assert.equal(page.state.password, null);
  assert.equal(page.state._forcePasswordReset, true);
  assert.deepEqual(clientNames(page.state), [CLIENT]);

  // The modal has no way out but a new password.
  const form = $('force-pw-form');
  assert.ok(form);
  const buttons = Array.from(w.document.querySelectorAll('.prot-layer button'));
  assert.deepEqual(buttons.map((b) => b.type), ['submit']);
  for (const [pw, confirm, key] of [['Short7!', 'Short7!', 'sec.password_min'], ['New password 1', 'New password 2', 'sec.password_match']]) {
    $('force-pw-new').value = pw;
    $('force-pw-confirm').value = confirm;
    await w.onForcedPasswordReset(new w.Event('submit', { cancelable: true }));
    assert.deepEqual(page.lastToast(), [w.t(key), 'err']);
    assert.equal(page.state._forcePasswordReset, true);
  }
  w.render();
  assert.ok($('force-pw-form'), 'still shown after a redraw');

  $('force-pw-new').value = 'New password 1';
  $('force-pw-confirm').value = 'New password 1';
  await w.onForcedPasswordReset(new w.Event('submit', { cancelable: true }));
  assert.deepEqual(page.lastToast(), [w.t('sec.password_changed'), 'ok']);
  assert.equal(page.state._forcePasswordReset, false);
  assert.equal($('force-pw-form'), null);
  await page.queue();

  // After a restart the new password opens, and so does the old recovery key.
  const after = snapshot(page);
  assert.equal(await (await openPage(after)).w.unlockWithPassword('New password 1'), true);
  assert.equal(await (await openPage(after)).w.unlockWithPassword(PW), false);
  assert.equal(await (await openPage(after)).w.unlockWithRecovery(PROTECTED.rk), true);
});

test('recovery key refusals: a wrong key, a vault without a recovery wrap, a plain vault', async () => {
  const wrong = await openPage(PROTECTED);
  wrong.w.setLockResetStep(3);
  wrong.$('lock-recovery').value = 'AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A';
  await wrong.w.onUnlockRecovery(new wrong.w.Event('submit', { cancelable: true }));
  assert.deepEqual(wrong.lastToast(), [wrong.w.t('rk.wrong'), 'err']);
  assert.equal(wrong.state.locked, true);
  assert.equal(wrong.$('lock-recovery').value, '');

  const noRk = await openPage(await protectedVault({ recovery: false }));
  noRk.w.setLockResetStep(3);
  noRk.$('lock-recovery').value = PROTECTED.rk;
  await noRk.w.onUnlockRecovery(new noRk.w.Event('submit', { cancelable: true }));
  assert.deepEqual(noRk.lastToast(), [noRk.w.t('rk.none_for_vault'), 'err']);
  assert.equal(noRk.state.locked, true);

  // Replaced by a plain vault while the lock screen was up.
  const plain = await openPage(PROTECTED);
  plain.shell.files.set('vault.json', PLAIN_VAULT);
  assert.equal(await plain.w.unlockWithRecovery(PROTECTED.rk), false);
  assert.equal(await plain.w.unlockWithPassword('anything'), true);
  assert.equal(plain.state.isEncrypted, false);
  assert.deepEqual(plain.lastToast(), [plain.w.t('settings.data_unencrypted_warn'), 'warn']);
});

test('a damaged primary file opens from the mirror; the damaged text is kept and the mirror written back', async () => {
  // The first character of the ciphertext is replaced by another one, so
  // the text always differs from the good one, whatever the random key and
  // IV made of it.
  const env = JSON.parse(PROTECTED.files['vault.json']);
  const d = env.d;
  env.d = (d[0] === 'A' ? 'B' : 'A') + d.slice(1);
  const damaged = JSON.stringify(env);
  assert.notEqual(damaged, PROTECTED.files['vault.json']);
  const page = await openPage({ files: { ...PROTECTED.files, 'vault.json': damaged }, local: PROTECTED.local });
  assert.equal(page.state.locked, true);
  assert.equal(await page.w.unlockWithPassword(PW), true);
  await page.queue();
  await flush();
  assert.deepEqual(clientNames(page.state), [CLIENT]);
  assert.equal(page.shell.files.get('vault.corrupt.json'), damaged);
  assert.equal(page.shell.files.get('vault.json'), PROTECTED.local['tarnel-v2']);

  // With the same damage and no good copy, a right password is still refused.
  const none = await openPage({ files: { 'vault.json': damaged } });
  assert.equal(await none.w.unlockWithPassword(PW), false);

  // The previous generation from before a password change is no rescue:
  // the old password opens neither it nor, through it, the current vault.
  const changer = await openPage(PROTECTED);
  await changer.w.unlockWithPassword(PW);
  await changer.w.setPassword('Another password 9');
  await changer.queue();
  const changed = snapshot(changer);
  assert.ok((await changer.w.cryptoMod.open(changed.files['vault.json.bak'], PW)).plaintext.includes(CLIENT),
    'the .bak still opens with the old password');
  const old = await openPage(changed);
  assert.equal(await old.w.unlockWithPassword(PW), false);
  await old.queue();
  assert.equal(old.shell.files.get('vault.json'), changed.files['vault.json']);
  assert.ok(!old.shell.files.has('vault.corrupt.json'));
});

test('an unreadable file: the mirror opens it; with no copy at all it is a read error, never a wrong password', async () => {
  const unreadable = (page) => page.shell.failNext(50, {
    op: 'readTextFile', match: (c) => c.path === 'vault.json' || c.path === 'vault.json.bak',
  });

  const mirror = await openPage(PROTECTED);
  unreadable(mirror);
  assert.equal(await mirror.w.unlockWithPassword(PW), true);
  assert.deepEqual(clientNames(mirror.state), [CLIENT]);

  const cases = [
    { name: 'password', step: 0, field: 'lock-password', value: PW, run: (w) => w.onUnlockPassword(new w.Event('submit')) },
    { name: 'recovery key', step: 3, field: 'lock-recovery', value: PROTECTED.rk, run: (w) => w.onUnlockRecovery(new w.Event('submit')) },
  ];
  for (const c of cases) {
    const page = await openPage({ files: PROTECTED.files });
    unreadable(page);
    page.w.setLockResetStep(c.step);
    page.$(c.field).value = c.value;
    await c.run(page.w);
    assert.deepEqual(page.lastToast(), [page.w.t('lock.read_error'), 'err'], c.name);
    assert.equal(page.state.locked, true, c.name);
    assert.equal(page.state._lockResetStep, c.step, `${c.name}: no step towards the erase`);
    assert.equal(page.$(c.field).value, c.value, `${c.name}: not treated as a wrong entry`);
    assert.ok(!page.$(c.field).classList.contains('field-invalid'), c.name);
  }
  const direct = await openPage({ files: PROTECTED.files });
  unreadable(direct);
  assert.equal(await direct.w.unlockWithPassword(PW), 'read-error');
  assert.equal(await direct.w.unlockWithRecovery(PROTECTED.rk), 'read-error');
});

test('a version-1 vault opens with its password and is written as version 2, the version-1 file kept as .bak', async () => {
  const maker = await openPage();
  const v1 = await maker.w.cryptoMod.encrypt(PLAIN_VAULT, PW);
  const page = await openPage({ files: { 'vault.json': v1 } });
  assert.equal(page.state.locked, true);
  assert.equal(await page.w.unlockWithPassword(PW), true);
  await page.queue();
  const next = JSON.parse(page.shell.files.get('vault.json'));
  assert.equal(next.v, 2);
  assert.deepEqual(Object.keys(next.w), ['pw']);
  assert.equal(page.shell.files.get('vault.json.bak'), v1);
  assert.equal((await maker.w.cryptoMod.open(page.shell.files.get('vault.json'), PW)).plaintext.includes(CLIENT), true);
});

test('after locking, no decrypted value is left in the state or on screen', async () => {
  const page = await openPage(PROTECTED);
  const { w, state } = page;
  assert.equal(await w.unlockWithPassword(PW), true);
  w.render();
  // Everything that may hold decrypted values while unlocked.
  state._currentSeal = { short: 'AB12-CD34', payload: `FAT2:${CLIENT}`, record: { cus: { name: CLIENT } } };
  state._showRecoveryKey = PROTECTED.rk;
  state._forcePasswordReset = true;
  state.draftInvoice = { clientId: 'c1', clientSnapshot: { name: CLIENT } };
  state._draftDirty = true;
  state._configDirty = true;
  state.view = 'invoice-form';
  state.invoiceSearch = CLIENT;
  state._lastImportBackup = { added: [{ name: CLIENT }] };
  state._accEntry = { description: `Incasso ${CLIENT}` };
  state.selectedIds = ['c1'];
  state._confirm = { title: CLIENT, message: '', onConfirm: () => {} };
  w.confirmDialog(`Eliminare ${CLIENT}?`, () => {});
  w.toast(`Cliente ${CLIENT} salvato`);

  assert.equal(await w.lockApp(), true);
  const dump = JSON.stringify(state);
  for (const secret of [CLIENT, COMPANY, PW, PROTECTED.rk, 'AB12-CD34']) {
    assert.ok(!dump.includes(secret), `state holds ${secret}`);
    assert.ok(!w.document.body.innerHTML.includes(secret), `the page shows ${secret}`);
  }
  assert.equal(state.locked, true);
  assert.equal(state._dek, null);
  assert.equal(state._wraps, null);
  assert.equal(state._forcePasswordReset, false);
  assert.equal(state._configDirty, undefined);
  assert.equal(state.view, 'invoices');
  assert.ok(page.$('lock-dialog-title'));

  // Locked again later, the vault opens as before.
  assert.equal(await w.unlockWithPassword(PW), true);
  assert.deepEqual(clientNames(state), [CLIENT]);
});

test('the lock waits for the saves queued before it: they are written with their key, and nothing after', async () => {
  const page = await openPage(PROTECTED);
  const { w, state, shell } = page;
  await w.unlockWithPassword(PW);
  // One save is writing, a second one waits in the queue behind it.
  state.clients.push({ id: 'c2', name: 'Comune di Maggia' });
  const release = shell.hold('writeTextFile');
  const writing = w.saveState();
  await flush();
  state.clients.push({ id: 'c3', name: 'Patriziato di Someo' });
  const saved = w.saveState();
  const locking = w.lockApp();
  // The screen is locked at once; the keys go only after the save.
  assert.equal(state.locked, true);
  assert.ok(page.$('lock-dialog-title'));
  assert.ok(state._dek, 'the key is kept for the save in flight');
  // A second lock request is the same lock.
  assert.equal(w.lockApp(), locking);
  release();
  assert.equal(await writing, true);
  assert.equal(await saved, true);
  assert.equal(await locking, true);
  assert.equal(state._dek, null);
  const opened = await w.cryptoMod.open(shell.files.get('vault.json'), PW);
  assert.deepEqual(JSON.parse(opened.plaintext).clients.map((c) => c.name), [CLIENT, 'Comune di Maggia', 'Patriziato di Someo']);

  const writes = shell.count('writeTextFile');
  assert.equal(await w.saveState(), true);
  assert.equal(shell.count('writeTextFile'), writes, 'a locked window writes nothing');

  // A write that hangs keeps neither the keys nor the unlock waiting for
  // ever: the lock's time limit (fired here) clears them.
  await w.unlockWithPassword(PW);
  const hang = shell.hold('writeTextFile');
  const stuck = w.saveState();
  await flush();
  const realSet = w.setTimeout;
  const limits = [];
  w.setTimeout = (fn, ms) => {
    if (ms === w._LOCK_DRAIN_MAX_MS) limits.push(fn);
    return realSet(fn, ms === w._LOCK_DRAIN_MAX_MS ? 3600000 : ms);
  };
  const hungLock = w.lockApp();
  w.setTimeout = realSet;
  assert.equal(limits.length, 1);
  assert.ok(state._dek);
  limits[0]();
  assert.equal(await hungLock, true);
  assert.equal(state._dek, null);
  assert.equal(await w.unlockWithPassword(PW), true);
  hang();
  await stuck;
  await page.queue();
  assert.equal(state.locked, false, 'the late clearing of the old lock leaves the new unlock alone');
  assert.equal(state._dek.byteLength, 32);
  assert.equal(state.clients.length, 3);

  // Protection off: nothing to lock.
  const plain = await openPage({ files: { 'vault.json': PLAIN_VAULT } });
  assert.equal(await plain.w.lockApp(), false);
  assert.equal(plain.state.locked, false);
  assert.deepEqual(clientNames(plain.state), [CLIENT]);
});

test('the inactivity timer: lockMinutes minutes, restarted by activity, only while protected and unlocked', async () => {
  const page = await openPage(PROTECTED);
  const { w, state } = page;
  await w.unlockWithPassword(PW);
  const realSet = w.setTimeout;
  const armed = [];
  w.setTimeout = (fn, ms) => {
    const id = realSet(() => {}, 0);
    armed.push({ fn, ms, id });
    return id;
  };
  try {
    const cases = [
      { minutes: 30, ms: 1800000 },
      { minutes: 1, ms: 60000 },
      { minutes: 120, ms: 7200000 },
      { minutes: undefined, ms: 900000 },
      { minutes: 'x', ms: 900000 },
      { minutes: 0, ms: 900000 },
      { minutes: 500, ms: 900000 },
    ];
    for (const c of cases) {
      state.config.lockMinutes = c.minutes;
      armed.length = 0;
      w.resetInactivityTimer();
      assert.equal(armed.length, 1, String(c.minutes));
      assert.equal(armed[0].ms, c.ms, String(c.minutes));
    }
    state.config.lockMinutes = 10;
    for (const type of ['mousemove', 'keydown', 'mousedown', 'scroll', 'touchstart']) {
      armed.length = 0;
      w.document.dispatchEvent(new w.Event(type));
      assert.deepEqual(armed.map((a) => a.ms), [600000], type);
    }
    await armed[0].fn();
    await flush();
    assert.equal(state.locked, true, 'the timer locks');
    assert.equal(state._dek, null);
    armed.length = 0;
    w.resetInactivityTimer();
    w.document.dispatchEvent(new w.Event('mousemove'));
    assert.equal(armed.length, 0, 'no timer while locked');
  } finally {
    w.setTimeout = realSet;
  }
  const plain = await openPage({ files: { 'vault.json': PLAIN_VAULT } });
  plain.w.resetInactivityTimer();
  assert.equal(plain.state._lockTimer, null, 'no timer without protection');
});

test('the erase: two steps from the lock screen, then every copy goes; a surviving file is reported and the page starts afresh', async () => {
  const files = { ...PROTECTED.files, '_last_import_undo.json': '{"__enc":1}', 'vault.corrupt.json': 'damaged',
    'vault.corrupt-1765790000000-ab12.json': 'unreadable', 'vault.json.tmp-abcd1234': 'half' };
  const page = await openPage({ ...PROTECTED, files });
  const { w, $, shell } = page;
  page.w.localStorage.setItem('tarnel-v2:corrupt', 'old damaged text');
  // The steps (the buttons' wiring is checked in the browser).
  for (const [step, title] of [[3, 'rk.unlock_title'], [1, 'lock.reset_step_label'], [2, 'lock.reset_step_final'], [0, 'lock.pw_title']]) {
    w.setLockResetStep(step);
    assert.equal($('lock-dialog-title').textContent, w.t(title));
    assert.equal(page.state._lockResetStep, step);
  }
  w.setLockResetStep(7);
  assert.equal(page.state._lockResetStep, 0);

  let reloads = 0;
  w._lockReloadPage = () => { reloads++; };
  const timers = [];
  const realSet = w.setTimeout;
  w.setTimeout = (fn, ms) => { timers.push({ fn, ms }); return 0; };
  try {
    // The primary cannot be removed: the message, then a fresh start once it
    // has been read.
    shell.failNext(1, { op: 'remove', match: (c) => c.path === 'vault.json' });
    assert.equal(await w.resetLockData(), false);
    assert.deepEqual(page.lastToast(), [w.t('danger.reset_file_error'), 'err']);
    assert.equal(page.state.locked, false);
    assert.equal(page.state.config, null);
    assert.equal(page.state.view, 'invoices');
    assert.ok(shell.files.has('vault.json'));
    assert.equal(reloads, 0);
    // The page starts afresh once the message has been on screen.
    for (const t of timers.filter((x) => x.ms === w._LOCK_RESET_MESSAGE_MS)) t.fn();
    assert.equal(reloads, 1);
  } finally {
    w.setTimeout = realSet;
  }
  for (const f of ['vault.json.bak', '_last_import_undo.json', 'vault.corrupt.json', 'vault.corrupt-1765790000000-ab12.json',
    'vault.json.tmp-abcd1234']) {
    assert.ok(!shell.files.has(f), f);
  }

  assert.equal(await w.resetLockData(), true);
  assert.equal(reloads, 2);
  assert.deepEqual([...shell.files.keys()].filter((f) => f.startsWith('vault')), []);
  for (const k of ['tarnel-v2', 'tarnel-v2:corrupt', 'tarnel-v2:lastImportUndo']) assert.equal(w.localStorage.getItem(k), null, k);
  assert.equal(page.state.config, null);
  assert.equal(page.state.locked, false);
});
