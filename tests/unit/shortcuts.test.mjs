// Keyboard shortcuts: matching a key press against a combination, the
// labels, the user's own combinations, capturing a new one, and what each
// action does when its keys are pressed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

const windows = [];
after(() => { for (const w of windows) w.close(); });

async function openPage(config = { ...SAMPLE_CONFIG }) {
  const { window: w } = await loadStartedPage({ vault: { config }, lang: 'it' });
  windows.push(w);
  const toasts = [];
  w.toast = (msg, kind) => toasts.push([msg, kind]);
  let saves = 0;
  w.saveState = async () => { saves++; return true; };
  // A key pressed on the page, as the platform delivers it.
  const press = (key, mods = {}) => {
    const ev = new w.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
    (w.document.activeElement || w.document.body).dispatchEvent(ev);
    return ev;
  };
  return { w, state: w.state, toasts, press, saves: () => saves, lastToast: () => toasts.at(-1) };
}

test('shortcutMatches: mod is Ctrl or Meta, Shift and Alt must match exactly, the key ignores case', async () => {
  const { w } = await openPage();
  const ev = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  const cases = [
    ['mod+n', ev('n', { ctrlKey: true }), true],
    ['mod+n', ev('n', { metaKey: true }), true],
    ['mod+n', ev('N', { ctrlKey: true }), true],
    ['MOD+N', ev('n', { ctrlKey: true }), true],
    ['mod+n', ev('n'), false],
    ['mod+n', ev('n', { ctrlKey: true, shiftKey: true }), false],
    ['mod+n', ev('n', { ctrlKey: true, altKey: true }), false],
    ['mod+n', ev('m', { ctrlKey: true }), false],
    ['shift+mod+n', ev('N', { ctrlKey: true, shiftKey: true }), true],
    ['shift+mod+n', ev('n', { ctrlKey: true }), false],
    ['shift+alt+mod+7', ev('7', { metaKey: true, shiftKey: true, altKey: true }), true],
    ['alt+mod+7', ev('7', { metaKey: true, shiftKey: true, altKey: true }), false],
    ['n', ev('n'), true],
    ['n', ev('n', { ctrlKey: true }), false],
    ['', ev('n', { ctrlKey: true }), false],
    ['mod+', ev('+', { ctrlKey: true }), false],
  ];
  for (const [combo, e, expected] of cases) {
    assert.equal(w.shortcutMatches(combo, e), expected, `${combo} ${JSON.stringify(e)}`);
  }
});

test('shortcutLabel: Ctrl, or Cmd on a Mac; a single key in capitals', async () => {
  const { w } = await openPage();
  const cases = [
    ['mod+n', 'Ctrl + N', 'Cmd + N'],
    ['shift+alt+mod+s', 'Shift + Alt + Ctrl + S', 'Shift + Alt + Cmd + S'],
    ['mod+7', 'Ctrl + 7', 'Cmd + 7'],
    ['mod+F5', 'Ctrl + F5', 'Cmd + F5'],
  ];
  for (const [platform, col] of [['Linux x86_64', 1], ['MacIntel', 2]]) {
    Object.defineProperty(w.navigator, 'platform', { value: platform, configurable: true });
    for (const row of cases) assert.equal(w.shortcutLabel(row[0]), row[col], `${platform} ${row[0]}`);
  }
});

test('getShortcut: the user\'s own combination, else the default', async () => {
  const { w, state } = await openPage();
  assert.deepEqual(['newInvoice', 'save', 'lock', 'search'].map(w.getShortcut), ['mod+n', 'mod+s', 'mod+l', 'mod+f']);
  state.config.shortcuts = { save: 'shift+mod+k', lock: '', search: 5 };
  assert.deepEqual(['newInvoice', 'save', 'lock', 'search', 'nothing'].map(w.getShortcut), ['mod+n', 'shift+mod+k', 'mod+l', 'mod+f', '']);
});

test('capturing a combination: Escape cancels, modifiers alone wait, refusals keep capturing, a free one is stored', async () => {
  const page = await openPage();
  const { w, state, press } = page;
  w.startShortcutCapture('save');
  assert.equal(state._scCapture, 'save');
  assert.equal(press('Control', { ctrlKey: true }).defaultPrevented, true);
  assert.equal(page.toasts.length, 0, 'a bare modifier is ignored');

  const refusals = [
    [['k', {}], 'help.sc_need_mod'],
    [['F5', { ctrlKey: true }], 'help.sc_need_mod'],
    [['ArrowUp', { ctrlKey: true }], 'help.sc_need_mod'],
    [['n', { ctrlKey: true }], 'help.sc_taken'],
    [['f', { metaKey: true }], 'help.sc_taken'],
  ];
  for (const [[key, mods], msg] of refusals) {
    press(key, mods);
    assert.deepEqual(page.lastToast(), [w.t(msg), 'err'], key);
    assert.equal(state._scCapture, 'save', `${key}: the capture goes on`);
  }
  assert.equal(state.config.shortcuts, undefined);

  // Its own current combination is not taken by another action.
  press('K', { ctrlKey: true, shiftKey: true });
  assert.deepEqual({ ...state.config.shortcuts }, { save: 'shift+mod+k' });
  assert.equal(state._scCapture, null);
  assert.deepEqual(page.lastToast(), [w.t('help.sc_saved'), 'ok']);
  assert.equal(page.saves(), 1);

  w.startShortcutCapture('lock');
  press('7', { metaKey: true, altKey: true });
  assert.deepEqual({ ...state.config.shortcuts }, { save: 'shift+mod+k', lock: 'alt+mod+7' });

  w.startShortcutCapture('newInvoice');
  const esc = press('Escape');
  assert.equal(esc.defaultPrevented, true);
  assert.equal(state._scCapture, null);
  assert.equal(page.saves(), 2, 'Escape stores nothing');

  w.resetShortcuts();
  assert.equal(state.config.shortcuts, undefined);
  assert.equal(page.saves(), 3);
  assert.deepEqual(page.lastToast(), [w.t('help.sc_saved'), 'ok']);
});

test('the actions: new invoice, save, search and lock; the lock keys are left alone without protection', async () => {
  const page = await openPage();
  const { w, state, press } = page;
  const calls = [];
  w.newInvoice = () => calls.push('newInvoice');
  w.saveInvoice = () => calls.push('saveInvoice');
  w.lockApp = () => calls.push('lockApp');

  assert.equal(press('n', { ctrlKey: true }).defaultPrevented, true);
  state.view = 'invoice-form';
  assert.equal(press('s', { metaKey: true }).defaultPrevented, true);
  state.view = 'settings';
  const form = w.document.createElement('form');
  form.id = 'cfg-form';
  form.addEventListener('submit', (e) => { e.preventDefault(); calls.push('cfg-submit'); });
  w.document.getElementById('app').appendChild(form);
  press('s', { ctrlKey: true });
  form.remove();
  assert.equal(press('s', { ctrlKey: true }).defaultPrevented, true, 'no form: the platform does not save the page either');
  assert.deepEqual(calls, ['newInvoice', 'saveInvoice', 'cfg-submit']);

  // Search: the invoice box, else the client box; with neither the key stays the platform's.
  w.document.getElementById('app').replaceChildren();
  assert.equal(press('f', { ctrlKey: true }).defaultPrevented, false);
  const box = w.document.createElement('input');
  box.id = 'client-search';
  box.value = 'Rossi';
  w.document.getElementById('app').appendChild(box);
  assert.equal(press('f', { ctrlKey: true }).defaultPrevented, true);
  assert.equal(w.document.activeElement, box);
  assert.equal([box.selectionStart, box.selectionEnd].join(), '0,5');

  box.remove();

  // On the lists as they are drawn: the invoice list's box, the client list's box.
  state.clients = [{ id: 'c1', name: 'Rossi SA', city: 'Lugano' }];
  for (const [view, id] of [['invoices', 'inv-search'], ['clients', 'client-search']]) {
    state.view = view;
    w.render();
    const drawn = w.document.getElementById(id);
    assert.ok(drawn, `${view} draws its search box`);
    w.document.body.focus();
    assert.equal(press('f', { ctrlKey: true }).defaultPrevented, true, view);
    assert.equal(w.document.activeElement, drawn, `${view}: the search box has the focus`);
  }

  // Lock: only with protection on and not locked.
  calls.length = 0;
  assert.equal(press('l', { ctrlKey: true }).defaultPrevented, false);
  state.isEncrypted = true;
  assert.equal(press('l', { ctrlKey: true }).defaultPrevented, true);
  assert.deepEqual(calls, ['lockApp']);

  // Locked, or without a profile, the data actions do nothing.
  calls.length = 0;
  state.locked = true;
  for (const key of ['n', 's', 'l']) assert.equal(press(key, { ctrlKey: true }).defaultPrevented, false, key);
  state.locked = false;
  state.config = null;
  for (const key of ['n', 's']) assert.equal(press(key, { ctrlKey: true }).defaultPrevented, false, key);
  assert.deepEqual(calls, []);

  // The user's own combination replaces the default.
  state.config = { ...SAMPLE_CONFIG, shortcuts: { newInvoice: 'shift+mod+i' } };
  press('n', { ctrlKey: true });
  press('I', { ctrlKey: true, shiftKey: true });
  assert.deepEqual(calls, ['newInvoice']);
});
