// Toasts and the two confirm dialogs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

async function started() {
  const { window } = await loadStartedPage({ vault: { config: { ...SAMPLE_CONFIG } }, lang: 'en' });
  return { window, state: window.state, $: (s) => window.document.querySelector(s), $$: (s) => Array.from(window.document.querySelectorAll(s)) };
}

test('askConfirm fills its defaults; a null cancel label means a single button', async () => {
  const { window, state, $$ } = await started();
  const cases = [
    [{}, { title: 'Confirm', confirmLabel: 'Confirm', cancelLabel: 'Cancel', danger: false }, ['Cancel', 'Confirm']],
    [{ cancelLabel: '' }, { cancelLabel: 'Cancel' }, ['Cancel', 'Confirm']],
    [{ cancelLabel: null, confirmLabel: 'OK' }, { cancelLabel: null }, ['OK']],
    [{ title: 'Delete?', danger: true, confirmLabel: 'Delete' }, { title: 'Delete?', danger: true }, ['Cancel', 'Delete']],
  ];
  for (const [options, expected, buttons] of cases) {
    window.askConfirm(options);
    for (const [k, v] of Object.entries(expected)) assert.equal(state._confirm[k], v, `${JSON.stringify(options)} ${k}`);
    assert.deepEqual($$('.confirm-actions button').map((b) => b.textContent), buttons);
    assert.equal($$('.confirm-actions .btn-danger').length, options.danger ? 1 : 0);
    window.closeConfirmModal();
    assert.equal(state._confirm, null);
    assert.equal($$('.confirm-layer').length, 0);
  }
});

test('the value of the field reaches the action after the modal is gone; Enter confirms', async () => {
  const { window, state, $ } = await started();
  const got = [];
  window.askConfirm({
    title: 'Password', input: { type: 'password', placeholder: 'Password' },
    onConfirm: (v) => got.push([v, state._confirm, window.document.querySelector('.confirm-layer')]),
  });
  assert.equal($('#confirm-input').type, 'password');
  assert.equal($('#confirm-input').getAttribute('placeholder'), 'Password');
  assert.equal($('#confirm-input').getAttribute('autocomplete'), 'off');
  $('#confirm-input').value = 's3cret';
  const enter = new window.KeyboardEvent('keydown', { key: 'Enter', cancelable: true });
  window._confirmKeydown(enter);
  assert.equal(enter.defaultPrevented, true);
  assert.deepEqual(got, [['s3cret', null, null]]);
  // A second answer of the same question does nothing.
  window.executeConfirmModal();
  assert.equal(got.length, 1);
});

test('a select field offers its entries escaped; an entry without a value passes the empty text', async () => {
  const { window, $, $$ } = await started();
  let got;
  window.askConfirm({
    input: { type: 'select', options: [{ label: '<b>None</b>' }, { value: 2, label: 'Two' }] },
    onConfirm: (v) => { got = v; },
  });
  assert.deepEqual($$('#confirm-input option').map((o) => [o.value, o.textContent]), [['', '<b>None</b>'], ['2', 'Two']]);
  assert.equal($('#confirm-input b'), null);
  window.executeConfirmModal();
  assert.equal(got, '');
});

test('a throwing action leaves the modal closed; title and message are text', async () => {
  const { window, state, $ } = await started();
  window.askConfirm({ title: '<i>T</i>', message: '<img src=x>', onConfirm: () => { throw new Error('boom'); } });
  assert.equal($('#confirm-title').textContent, '<i>T</i>');
  assert.equal($('.confirm-layer img'), null);
  assert.throws(() => window.executeConfirmModal(), /boom/);
  assert.equal(state._confirm, null);
  assert.equal($('.confirm-layer'), null);
});

test('the simple dialog survives a render, ignores clicks on its card and closes on its backdrop', async () => {
  const { window, $ } = await started();
  let confirmed = 0;
  window.confirmDialog('Mark <3> invoices as paid?', () => { confirmed++; });
  window.render();
  assert.equal($('.modal-message').textContent, 'Mark <3> invoices as paid?');
  assert.ok($('#confirm-btn').classList.contains('btn-red'));
  $('.modal-card').click();
  $('.modal-message').click();
  assert.ok($('.modal-bg'), 'a click inside the card never closes it');
  $('.modal-bg').click();
  assert.equal($('.modal-bg'), null);
  assert.equal(confirmed, 0);

  window.confirmDialog('Again?', () => { confirmed++; });
  $('#confirm-btn').click();
  assert.equal($('#modal-root').innerHTML, '');
  assert.equal(confirmed, 1);
  window.confirmDialog('Once more?', () => { confirmed++; });
  window.closeModal();
  assert.equal($('#modal-root').innerHTML, '');
});

test('a toast is text; only errors are red', async () => {
  const { window, $ } = await started();
  for (const [kind, cls] of [['ok', 'toast-ink'], ['warn', 'toast-ink'], ['info', 'toast-ink'], [undefined, 'toast-ink'], ['err', 'toast-err']]) {
    window.toast('<b>Saved</b>', kind);
    assert.equal($('#toast').textContent, '<b>Saved</b>');
    assert.equal($('#toast b'), null);
    assert.equal($('#toast').className, cls, String(kind));
    assert.equal($('#toast').style.opacity, '1');
  }
  $('#toast').remove();
  window.toast('nowhere', 'ok'); // no element: nothing happens
});

test('a redraw while the question is open keeps the typed text, its focus and caret; a new question starts empty', async () => {
  const { window, $ } = await started();
  for (const type of ['password', 'text']) {
    window.askConfirm({ title: 'Q', input: { type } });
    const field = $('#confirm-input');
    field.value = 'half typ';
    field.focus();
    field.setSelectionRange(4, 4);
    window.render();
    const again = $('#confirm-input');
    assert.equal(again, field, `${type}: the field stays the same element`);
    assert.equal(again.value, 'half typ', type);
    assert.equal(window.document.activeElement, again, type);
    assert.deepEqual([again.selectionStart, again.selectionEnd], [4, 4], type);
    window.askConfirm({ title: 'Other', input: { type } });
    assert.equal($('#confirm-input').value, '', `${type}: another question`);
    window.closeConfirmModal();
  }
  window.askConfirm({ title: 'Pick', input: { type: 'select', options: [{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }] } });
  $('#confirm-input').value = 'b';
  window.render();
  assert.equal($('#confirm-input').value, 'b');
  window.closeConfirmModal();
});

test('Escape cancels either confirm dialog unless one of its controls used the key; a dialog without a close function stays', async () => {
  const { window, state, $ } = await started();
  const tick = () => new Promise((r) => setTimeout(r, 0));
  const esc = (target) => {
    const ev = new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    target.dispatchEvent(ev);
    return ev;
  };
  let cancelled = 0;
  window.askConfirm({ title: 'Name?', input: { type: 'text' }, onCancel: () => cancelled++ });
  const field = $('#confirm-input');
  field.addEventListener('keydown', (e) => e.preventDefault(), { once: true });
  esc(field);
  assert.ok(state._confirm, 'a field that used Escape keeps the question');
  assert.equal(esc(field).defaultPrevented, true);
  assert.deepEqual([state._confirm, cancelled], [null, 1]);

  let confirmed = 0;
  $('.app-lang').focus();
  window.confirmDialog('Delete?', () => confirmed++);
  await tick();
  assert.equal(window.document.activeElement.id, 'confirm-cancel', 'a destructive question starts on cancel');
  esc(window.document.activeElement);
  await tick();
  assert.deepEqual([$('#modal-root').innerHTML, confirmed], ['', 0]);
  assert.equal(window.document.activeElement, $('.app-lang'), 'the focus is back where it was');

  state._showRecoveryKey = 'ABCD-EFGH-IJKL-MNOP';
  window.render();
  await tick();
  const ev = esc(window.document.activeElement);
  assert.equal(ev.defaultPrevented, false);
  assert.equal(state._showRecoveryKey, 'ABCD-EFGH-IJKL-MNOP', 'the recovery key is closed only by its own buttons');
});
