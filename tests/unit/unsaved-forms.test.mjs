// Forms with typed, unsaved data: how a form tells that it differs from
// what it opened with, the one question asked before such a form is left,
// and the invoice form and the client editor on the started page (the
// navigation and the new-invoice shortcut ask; nothing typed, typed back
// to what it was, or saved leaves without a question).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

const windows = [];
after(() => { for (const w of windows) w.close(); });

async function started() {
  const { window } = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG }, clients: [{ id: 'c1', name: 'Bianchi SA', city: 'Lugano', country: 'CH', paymentDays: 20 }] },
    lang: 'it',
  });
  windows.push(window);
  const $ = (sel) => window.document.querySelector(sel);
  const question = () => $('#modal-root .modal-card');
  // Arrays made in the page, as arrays of this realm.
  const ids = (only) => [...window.unsavedForms(only)];
  return { window, $, question, ids, state: window.state };
}

test('a form differs from its markup once a field holds another value, and no longer once it is typed back', async () => {
  const { window } = await started();
  const root = window.document.createElement('form');
  root.innerHTML = `<input name="text" value="Rossi"><input name="num" type="number" value="30">
<textarea name="notes">Nota</textarea><select name="plain"><option>a</option><option>b</option></select>
<select name="chosen"><option>a</option><option selected>b</option></select><input type="checkbox" name="box" checked>
<input type="radio" name="r" value="1"><input type="radio" name="r" value="2" checked><input type="hidden" name="h" value="x">`;
  window.document.body.appendChild(root);
  const field = (name, i = 0) => root.querySelectorAll(`[name="${name}"]`)[i];
  assert.equal(window.fieldsChanged(root), false, 'as drawn');
  assert.equal(window.fieldsChanged(null), false, 'no form on screen');
  const cases = [
    ['a text', () => { field('text').value = 'Rossi Sagl'; }, () => { field('text').value = 'Rossi'; }],
    ['a number', () => { field('num').value = '45'; }, () => { field('num').value = '30'; }],
    ['a text area', () => { field('notes').value = 'Nota lunga'; }, () => { field('notes').value = 'Nota'; }],
    ['a select drawn without a choice', () => { field('plain').value = 'b'; }, () => { field('plain').value = 'a'; }],
    ['a select with its choice', () => { field('chosen').value = 'a'; }, () => { field('chosen').value = 'b'; }],
    ['a check box', () => { field('box').checked = false; }, () => { field('box').checked = true; }],
    ['a radio button', () => { field('r', 0).checked = true; }, () => { field('r', 1).checked = true; }],
  ];
  for (const [what, change, back] of cases) {
    change();
    assert.equal(window.fieldsChanged(root), true, what);
    back();
    assert.equal(window.fieldsChanged(root), false, `${what} typed back`);
  }
  field('h').value = 'y';
  assert.equal(window.fieldsChanged(root), false, 'a hidden field is the page\'s, not typed');

  const draft = { date: '2025-01-31', lines: [{ account: '', debit: '' }] };
  assert.equal(window.draftChanged(draft), true, 'a draft of unknown opening counts as changed');
  window.rememberOpened(draft);
  assert.equal(window.draftChanged(draft), false);
  draft.lines[0].debit = '150';
  assert.equal(window.draftChanged(draft), true, 'a change deep in the draft');
  draft.lines[0].debit = '';
  assert.equal(window.draftChanged(draft), false);
  assert.equal(window.draftChanged(null), false, 'no draft open');
});

test('the question: cancel changes nothing; continue drops what the unsaved forms hold and goes on once, unasked', async () => {
  const { window, $, question, ids } = await started();
  const forms = { a: true, b: false };
  const dropped = [];
  for (const id of ['a', 'b']) {
    window.registerUnsavedForm({ id: 'stand-in-' + id, unsaved: () => forms[id], discard: () => dropped.push(id) });
  }
  assert.throws(() => window.registerUnsavedForm({ id: 'stand-in-a', unsaved: () => false }), /registered twice/);
  assert.deepEqual(ids(), ['stand-in-a']);
  assert.deepEqual(ids(['stand-in-b']), []);
  let ran = 0;
  let seen = null;
  const proceed = () => { ran++; seen = ids(); };
  assert.equal(window.askLeaveUnsaved(proceed, ['stand-in-b']), true, 'nothing unsaved among those asked about');
  assert.equal(question(), null);

  assert.equal(window.askLeaveUnsaved(proceed), false);
  assert.equal($('.modal-title').textContent, window.t('settings.unsaved_title'));
  assert.equal($('.modal-message').textContent, window.t('form.unsaved_warn'));
  assert.equal($('#confirm-btn').textContent, window.t('settings.unsaved_continue'));
  assert.ok($('#confirm-btn').classList.contains('btn-ink'));
  $('#confirm-cancel').click();
  assert.deepEqual([ran, dropped, question()], [0, [], null]);

  window.askLeaveUnsaved(proceed, null, { danger: true });
  assert.ok($('#confirm-btn').classList.contains('btn-red'));
  $('#confirm-btn').click();
  assert.deepEqual([ran, dropped, seen], [1, ['a'], []], 'only the unsaved form drops its data; nothing is asked again on the way');
  assert.deepEqual(ids(), ['stand-in-a'], 'afterwards each form is asked again');

  // A test that fails counts as unsaved: asking once too often loses nothing.
  forms.a = false;
  window.registerUnsavedForm({ id: 'stand-in-broken', unsaved: () => { throw new Error('gone'); } });
  assert.deepEqual(ids(), ['stand-in-broken']);
});

test('the invoice form: leaving with typed edits asks, cancel keeps them, continue leaves; untouched, typed back or saved it leaves at once', async () => {
  const { window, $, question, state } = await started();
  window.newInvoice();
  window.goto('clients');
  assert.equal(question(), null, 'nothing typed');
  assert.equal(state.view, 'clients');

  window.newInvoice();
  window.updateDraftPlain('notes', 'Lavori di giugno');
  window.goto('clients');
  assert.ok(question(), 'typed notes');
  assert.equal($('.modal-message').textContent, window.t('form.unsaved_warn'));
  $('#confirm-cancel').click();
  assert.equal(state.view, 'invoice-form');
  assert.equal(state.draftInvoice.notes, 'Lavori di giugno');

  window.updateDraftPlain('notes', '');
  window.goto('clients');
  assert.equal(question(), null, 'typed back to what it opened with');

  // Ctrl+N takes the place of the form, and of its draft.
  window.newInvoice();
  window.updateItemPlain(0, 'description', 'Posa parquet');
  const draft = state.draftInvoice;
  window.document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true, cancelable: true }));
  assert.ok(question(), 'the new-invoice shortcut asks');
  $('#confirm-cancel').click();
  assert.equal(state.draftInvoice, draft, 'the typed draft stays');
  window.document.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true, cancelable: true }));
  $('#confirm-btn').click();
  assert.notEqual(state.draftInvoice, draft);
  assert.equal(state.view, 'invoice-form');
  assert.equal(state._draftDirty, false);

  // The client editor opened from the form goes back to it: leaving it elsewhere loses the draft too.
  window.updateItemPlain(0, 'description', 'Posa parquet');
  window.quickAddClient();
  window.goto('stats');
  assert.ok(question(), 'the invoice behind the client editor');
  $('#confirm-btn').click();
  assert.equal(state.view, 'stats');

  // Saved: the detail holds no draft, and leaving asks nothing.
  window.newInvoice();
  window.updateDraft('clientId', 'c1');
  window.updateItemPlain(0, 'description', 'Consulenza');
  window.updateItemNum(0, 'price', '120');
  await window.saveInvoice();
  assert.equal(state.view, 'invoice-detail');
  window.goto('clients');
  assert.equal(question(), null, 'just saved');
});

test('the client editor: a typed field asks before the editor is left; untouched or saved it leaves at once', async () => {
  const { window, $, question, state } = await started();
  const type = (sel, value) => { $(sel).value = value; };
  window.editClient('c1');
  window.goto('invoices');
  assert.equal(question(), null, 'a stored client opened and left');

  window.editClient('c1');
  type('#cl-street', 'Via Cantonale');
  window.goto('invoices');
  assert.ok(question());
  $('#confirm-cancel').click();
  assert.equal(state.view, 'client-form');
  assert.equal($('#cl-street').value, 'Via Cantonale');
  window.render();
  assert.equal($('#cl-street').value, 'Via Cantonale', 'a redraw keeps the typing, and the question');
  window.goto('invoices');
  assert.ok(question());
  $('#confirm-btn').click();
  assert.equal(state.view, 'invoices');
  assert.equal(window.findClient('c1').street, undefined, 'going on saves nothing');

  window.newClient();
  type('#cl-days', '45');
  window.goto('invoices');
  assert.ok(question(), 'a number typed into a new client');
  $('#confirm-cancel').click();
  type('#cl-name', 'Verdi Sagl');
  window.onSubmitClient(null);
  assert.equal(state.view, 'clients');
  window.goto('invoices');
  assert.equal(question(), null, 'just saved');
  assert.equal(state.clients.find((c) => c.name === 'Verdi Sagl').paymentDays, 45);
});
