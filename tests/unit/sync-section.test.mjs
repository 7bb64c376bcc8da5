// The sync section of the Security tab over a stand-in sync module: what
// each role sees, the account key form, and the ways turning on can go.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage } from '../helpers/page.mjs';
import { openDevice } from '../helpers/sync-device.mjs';

const flush = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };
const windows = [];
after(() => { for (const w of windows) w.close(); });

function stubSync(over = {}) {
  const calls = [];
  const sync = {
    calls,
    isConfigured: () => true, isAvailable: () => true, isEnabled: () => false, isPrimary: () => false,
    status: () => 'idle',
    probe: async () => { calls.push('probe'); return { exists: false }; },
    enable: async () => { calls.push('enable'); return { ok: true }; },
    joinNetwork: async (pw) => { calls.push(['join', pw]); return { joined: true }; },
    listDevices: async () => { calls.push('list'); return { ok: true, devices: [] }; },
    transferPrimary: async () => { calls.push('transfer'); return { ok: true }; },
    setAccountKey: async (k) => { calls.push(['key', k]); return true; },
    syncNow: async () => ({ ok: true }),
    ...over,
  };
  return sync;
}

async function page(sync) {
  const { window: w } = await loadStartedPage({ lang: 'en', vault: { config: { name: 'Studio Rossi Sagl' } } });
  windows.push(w);
  const toasts = [];
  w.toast = (m, k) => toasts.push([m, k]);
  w.Tarnel = w.Tarnel || {};
  w.Tarnel.Sync = sync;
  w.state.view = 'settings';
  w.state.settingsTab = 'security';
  w.render();
  const $ = (id) => w.document.getElementById(id);
  return { w, $, toasts, confirm: async (value) => {
    if (value !== undefined) w.document.getElementById('confirm-input').value = value;
    w.executeConfirmModal();
    await flush();
  } };
}

test('the section by role: primary, secondary, off, no account key, no relay', async () => {
  const rows = [
    [{ isEnabled: () => true, isPrimary: () => true }, ['sync-now-btn', 'sync-transfer-btn', 'sync-terminate-btn'], ['sync-disable-btn', 'sync-enable-btn']],
    [{ isEnabled: () => true, isPrimary: () => false }, ['sync-now-btn', 'sync-disable-btn'], ['sync-transfer-btn', 'sync-terminate-btn']],
    [{}, ['sync-enable-btn'], ['sync-now-btn', 'sync-disable-btn']],
    [{ isAvailable: () => false }, ['sync-account-key'], ['sync-enable-btn']],
  ];
  for (const [over, shown, hidden] of rows) {
    const p = await page(stubSync(over));
    for (const id of shown) assert.ok(p.$(id), `${id} shown for ${JSON.stringify(Object.keys(over))}`);
    for (const id of hidden) assert.equal(p.$(id), null, `${id} hidden`);
  }
  const none = await page(stubSync({ isConfigured: () => false }));
  assert.equal(none.$('sec-sync'), null);
});

test('the account key is kept through the module and never shown', async () => {
  const sync = stubSync({ isAvailable: () => false });
  const p = await page(sync);
  p.$('sync-account-key').value = '  my-account-key  ';
  await p.w.onSaveSyncAccountKey();
  assert.deepEqual(sync.calls, [['key', 'my-account-key']]);
  assert.equal(p.toasts.some(([m]) => m.includes('my-account-key')), false);
});

test('an account key short enough to be guessed is refused, and the section says why', async () => {
  const d = await openDevice({ fetch: () => { throw new Error('no request is sent'); }, accountKey: null });
  windows.push(d.w);
  const { w } = d;
  w.state.view = 'settings';
  w.state.settingsTab = 'security';
  w.render();
  const field = () => w.document.getElementById('sync-account-key');
  for (const key of ['k', 'nineteen-characters']) {
    field().value = key;
    await w.onSaveSyncAccountKey();
    const [msg, kind] = d.toasts.at(-1);
    assert.equal(kind, 'err');
    assert.equal(msg, w.t('sync.account_key_short', { min: 20 }));
    assert.match(msg, /20 characters\. With the key alone anyone could register a device/);
    assert.equal(d.sync.isAvailable(), false);
    assert.equal(d.shell.files.has('.synckey'), false);
    // What was typed stays, to be made longer.
    assert.equal(field().value, key);
  }
  field().value = 'twenty-characters-ok';
  await w.onSaveSyncAccountKey();
  assert.equal(d.toasts.at(-1)[0], w.t('sync.account_key_saved'));
  assert.equal(d.sync.isAvailable(), true);
  assert.ok(d.shell.files.has('.synckey'));
});

test('turning on: an unprotected device opens the protection form; a wrong password asks again', async () => {
  const s1 = stubSync();
  const p1 = await page(s1);
  p1.w.onEnableSync();
  await p1.confirm();
  assert.deepEqual(s1.calls, ['probe']);
  assert.equal(p1.w.state._encSetup, 'create');
  assert.equal(p1.toasts.at(-1)[0], p1.w.t('sync.needs_password'));

  let tries = 0;
  const typed = [];
  const s2 = stubSync({
    probe: async () => ({ exists: true }),
    joinNetwork: async (pw) => { typed.push(pw); tries += 1; const e = new Error('x'); e.code = tries === 1 ? 'wrong_passphrase' : null; if (tries === 1) throw e; return { joined: true }; },
  });
  const p2 = await page(s2);
  p2.w.onEnableSync();
  await p2.confirm();
  assert.ok(p2.w.state._confirm, 'asks for the password');
  await p2.confirm('  wrong  ');
  assert.equal(p2.toasts.at(-1)[0], p2.w.t('sync.password_mismatch'));
  assert.ok(p2.w.state._confirm, 'asks again');
  await p2.confirm('right');
  assert.equal(p2.toasts.at(-1)[0], p2.w.t('sync.joined_ok'));
  // The typed text is trimmed.
  assert.deepEqual(typed, ['wrong', 'right']);
});

test('with no other registered device the transfer says so and sends nothing', async () => {
  const sync = stubSync({ isEnabled: () => true, isPrimary: () => true,
    listDevices: async () => ({ ok: true, devices: [{ deviceId: 'a'.repeat(32), isPrimary: true }, { deviceId: 'bad', isPrimary: false }] }) });
  const p = await page(sync);
  await p.w.onManageSyncPrimary();
  assert.equal(p.toasts.at(-1)[0], p.w.t('sync.transfer_primary_none'));
  assert.equal(sync.calls.includes('transfer'), false);
});
