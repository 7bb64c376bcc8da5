// The unsaved-changes guards: the two page-unload guards, and the close
// guard of the main window with a stand-in for the host's window service.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { createFakeShell } from '../helpers/fake-shell.mjs';

const windows = [];
after(() => { for (const w of windows) w.close(); });

// The current window as the bridge offers it. requestClose() runs the
// registered handlers as the host's close request does and tells whether
// the window closes.
function fakeWindow(label = 'main', { refuse = null } = {}) {
  const win = {
    label,
    handlers: [],
    destroyed: 0,
    onCloseRequested(handler) {
      if (refuse) return Promise.reject(new Error(refuse));
      win.handlers.push(handler);
      return Promise.resolve(() => {});
    },
    destroy() {
      win.destroyed++;
      return Promise.resolve();
    },
    async requestClose() {
      const ev = { label, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
      for (const h of win.handlers) await h(ev);
      return !ev.defaultPrevented;
    },
  };
  return win;
}

// The close guard's own timer, set while the main script loads, is held by
// the test and run by releaseGuard(): the page's start takes what time it
// takes, and the guard's delay counts on no clock of the machine.
async function openPage({ win = fakeWindow(), windowService = true } = {}) {
  const shell = createFakeShell();
  if (windowService) shell.bridge.window = { getCurrent: () => win };
  const unload = [];
  const held = [];
  const { window: w, logs } = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG } },
    lang: 'it',
    before(page) {
      shell.install(page);
      const setTimer = page.setTimeout.bind(page);
      page.setTimeout = (fn, ms, ...rest) => {
        if (ms !== 200 || held.length) return setTimer(fn, ms, ...rest);
        held.push(fn);
        page.setTimeout = setTimer;
        return 0;
      };
      const add = page.addEventListener.bind(page);
      page.addEventListener = (type, fn, opts) => {
        if (type === 'beforeunload') unload.push(fn);
        return add(type, fn, opts);
      };
    },
  });
  windows.push(w);
  const releaseGuard = async () => {
    for (const fn of held.splice(0)) fn();
    // The registration's promises settle before the next task.
    await new Promise((r) => setTimeout(r, 0));
  };
  return { w, state: w.state, win, logs, unload, releaseGuard };
}

test('the page-unload guards ask while the profile or an invoice draft holds unsaved changes', async () => {
  const { w, state, unload } = await openPage();
  assert.equal(unload.length, 2, 'guard B at load, guard A at the start');
  const cases = [
    { name: 'clean', set: {}, asks: false },
    { name: 'profile changed', set: { _configDirty: true, view: 'settings' }, asks: true },
    { name: 'profile changed, other view', set: { _configDirty: true, view: 'invoices' }, asks: true },
    { name: 'draft in the invoice form', set: { _draftDirty: true, view: 'invoice-form' }, asks: true },
    { name: 'draft flag outside the form', set: { _draftDirty: true, view: 'invoices' }, asks: false },
  ];
  for (const c of cases) {
    Object.assign(state, { _configDirty: false, _draftDirty: false, view: 'invoices' }, c.set);
    const results = unload.map((fn) => {
      const ev = { prevented: false, returnValue: undefined, preventDefault() { this.prevented = true; } };
      const returned = fn(ev);
      return { prevented: ev.prevented, returnValue: ev.returnValue, returned };
    });
    if (c.asks) {
      assert.deepEqual(results, [
        { prevented: true, returnValue: w.t('settings.unsaved_warn'), returned: w.t('settings.unsaved_warn') },
        { prevented: true, returnValue: '', returned: undefined },
      ], c.name);
    } else {
      assert.deepEqual(results.map((r) => r.prevented), [false, false], c.name);
    }
  }
});

test('the close guard asks with the confirm modal while the profile holds unsaved changes; confirming closes', async () => {
  const { w, state, win, releaseGuard } = await openPage();
  await releaseGuard();
  assert.equal(win.handlers.length, 1);

  assert.equal(await win.requestClose(), true, 'nothing unsaved: the window closes');

  // The profile form with an edit the user has not saved.
  w.renderSettings = () => w.shell('<form id="cfg-form"><input id="cfg-name" name="name"></form>');
  state.view = 'settings';
  w.render();
  w.document.getElementById('cfg-name').value = 'Studio Rossi & Figli Sagl';
  state._configDirty = true;
  assert.equal(await win.requestClose(), false);
  const dialog = w.document.querySelector('#modal-root [role="alertdialog"]');
  assert.equal(dialog.querySelector('.modal-title').textContent, w.t('settings.unsaved_title'));
  assert.equal(dialog.querySelector('.modal-message').textContent, w.t('settings.unsaved_warn'));
  assert.equal(w.document.getElementById('confirm-btn').textContent, w.t('settings.unsaved_continue'));
  assert.ok(w.document.getElementById('confirm-btn').classList.contains('btn-red'));

  w.document.getElementById('confirm-cancel').click();
  assert.equal(win.destroyed, 0, 'cancelling leaves the window open');
  assert.equal(state._configDirty, true, 'with its changes');
  assert.equal(w.document.getElementById('cfg-name').value, 'Studio Rossi & Figli Sagl', 'the form keeps the edit');

  await win.requestClose();
  w.document.getElementById('confirm-btn').click();
  assert.equal(win.destroyed, 1);
  assert.equal(state._configDirty, false);
});

test('the close guard and the page-unload guards count a form with typed data: the invoice, a client', async () => {
  const { w, state, win, unload, releaseGuard } = await openPage();
  await releaseGuard();
  const $ = (sel) => w.document.querySelector(sel);
  const unloadAsks = () => unload.map((fn) => {
    const ev = { prevented: false, preventDefault() { this.prevented = true; } };
    fn(ev);
    return ev.prevented;
  });
  w.newInvoice();
  assert.equal(await win.requestClose(), true, 'an invoice form with nothing typed closes');
  w.updateItemPlain(0, 'description', 'Posa parquet');
  assert.deepEqual(unloadAsks(), [true, true]);
  assert.equal(await win.requestClose(), false);
  assert.equal($('.modal-title').textContent, w.t('settings.unsaved_title'));
  assert.equal($('.modal-message').textContent, w.t('form.unsaved_warn'));
  assert.equal($('#confirm-btn').textContent, w.t('settings.unsaved_continue'));
  assert.ok($('#confirm-btn').classList.contains('btn-red'));
  $('#confirm-cancel').click();
  assert.equal(win.destroyed, 0, 'cancelling leaves the window open');
  assert.equal(state.draftInvoice.items[0].description, 'Posa parquet', 'with the typed line');
  await win.requestClose();
  $('#confirm-btn').click();
  assert.equal(win.destroyed, 1);

  w.newClient();
  assert.deepEqual(unloadAsks(), [false, false], 'an empty new client');
  $('#cl-name').value = 'Verdi Sagl';
  assert.deepEqual(unloadAsks(), [true, true]);
  assert.equal(await win.requestClose(), false);
  assert.equal($('.modal-message').textContent, w.t('form.unsaved_warn'));
  $('#confirm-cancel').click();
  assert.equal($('#cl-name').value, 'Verdi Sagl');
});

test('a locked window, a failing question, a print preview and a plain browser never keep a window from closing', async () => {
  const locked = await openPage();
  await locked.releaseGuard();
  locked.state._configDirty = true;
  locked.state.locked = true;
  assert.equal(await locked.win.requestClose(), true, 'nothing could be shown above the lock screen');

  const failing = await openPage();
  await failing.releaseGuard();
  failing.state._configDirty = true;
  failing.w.confirmDialog = () => { throw new Error('no modal'); };
  await failing.win.requestClose();
  assert.equal(failing.win.destroyed, 1);
  const logged = failing.logs.find((l) => l.level === 'error' && String(l.args[0]).startsWith('[close-guard]'));
  assert.equal(logged.args[0], '[close-guard] fallo en el aviso; se cierra igualmente');

  const preview = await openPage({ win: fakeWindow('print-preview-1765790000000-3') });
  await preview.releaseGuard();
  assert.equal(preview.win.handlers.length, 0, 'never registered in a print preview');

  const refused = await openPage({ win: fakeWindow('main', { refuse: 'no close guard' }) });
  await refused.releaseGuard();
  assert.ok(refused.logs.some((l) => l.level === 'warn' && l.args[0] === '[close-guard] failed to attach'));

  const browser = await openPage({ windowService: false });
  await browser.releaseGuard();
  assert.equal(browser.logs.filter((l) => l.level === 'warn' || l.level === 'error').length, 0);
});

test('a close request in the first 200 ms closes without a guard', async () => {
  const { state, win, releaseGuard } = await openPage();
  state._configDirty = true;
  assert.equal(win.handlers.length, 0);
  assert.equal(await win.requestClose(), true);
  await releaseGuard();
  assert.equal(await win.requestClose(), false);
});
