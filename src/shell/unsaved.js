// The forms that may hold typed, unsaved data (the invoice, a client, the
// service dialog, the journal's entry forms, the opening balances) and the
// one question asked before such a form is left: by the navigation, by
// closing its dialog, by closing the window. Each form tells whether it now
// holds something that differs from what it was opened or saved with; an
// open form with nothing typed leaves without a question. The settings ask
// with their own guard.

import { t } from './i18n.js';
import { confirmDialog } from './modals.js';

// { id, unsaved(), discard() } of every form, in the order of registration:
// unsaved() is true while the form is on screen and holds typed data that
// is not saved; discard() drops that data once the user chose to go on.
const _UNSAVED_FORMS = [];

// True while the way the user agreed to runs: the forms it leaves are not
// asked about again.
let _unsavedLeaving = false;

// What each draft held when its form opened, as JSON.
const _unsavedBaselines = new WeakMap();

export function registerUnsavedForm(form) {
  if (!form || typeof form.id !== 'string' || !form.id || typeof form.unsaved !== 'function') {
    throw new Error('unsaved form: no id or no test');
  }
  if (_UNSAVED_FORMS.some((f) => f.id === form.id)) throw new Error('unsaved form ' + form.id + ' registered twice');
  _UNSAVED_FORMS.push(Object.freeze({ ...form }));
}

// A form whose test fails counts as holding data: asking once too often
// loses nothing.
function _formUnsaved(form) {
  try {
    return Boolean(form.unsaved());
  } catch (e) {
    console.warn('[unsaved] test of ' + form.id + ' failed', e);
    return true;
  }
}

// The ids of the forms that now hold typed, unsaved data; `only` (a list of
// ids) limits the look to those forms.
export function unsavedForms(only) {
  if (_unsavedLeaving) return [];
  return _UNSAVED_FORMS.filter((f) => (!only || only.includes(f.id)) && _formUnsaved(f)).map((f) => f.id);
}

// Asks before the typed data of the unsaved forms (all of them, or those of
// `only`) is given up. True when nothing is unsaved: the caller goes on at
// once. Otherwise the question is open and the answer is false; "continue"
// drops what those forms hold and runs `proceed`, "cancel" leaves all as it
// is. `options.danger` draws the red button.
export function askLeaveUnsaved(proceed, only, options) {
  const ids = unsavedForms(only);
  if (ids.length === 0) return true;
  const o = options || {};
  confirmDialog(
    t('form.unsaved_warn'),
    () => {
      for (const form of _UNSAVED_FORMS) {
        if (ids.includes(form.id) && form.discard) form.discard();
      }
      _unsavedLeaving = true;
      try {
        if (proceed) proceed();
      } finally {
        _unsavedLeaving = false;
      }
    },
    { title: t('settings.unsaved_title'), confirmLabel: t('settings.unsaved_continue'), danger: Boolean(o.danger) },
  );
  return false;
}

// Remembers what a draft holds as its form opens it.
export function rememberOpened(draft) {
  if (draft && typeof draft === 'object') _unsavedBaselines.set(draft, JSON.stringify(draft));
}

// Whether a draft differs from what its form opened it with. A draft with
// no record of its opening (one put back after a failed save) counts as
// changed.
export function draftChanged(draft) {
  if (!draft || typeof draft !== 'object') return false;
  const opened = _unsavedBaselines.get(draft);
  return opened === undefined || opened !== JSON.stringify(draft);
}

// The option a single select shows when no one picked another: the last
// one its markup marks selected, else the first.
function _defaultIndex(select) {
  let at = select.options.length ? 0 : -1;
  for (let i = 0; i < select.options.length; i++) if (select.options[i].defaultSelected) at = i;
  return at;
}

// Whether a field under `root` holds another value than its markup gave
// it: for a form drawn from its record, whether the user changed it.
export function fieldsChanged(root) {
  if (!root) return false;
  for (const el of root.querySelectorAll('input, textarea, select')) {
    if (el.tagName === 'SELECT') {
      const options = Array.from(el.options);
      if (el.multiple ? options.some((o) => o.selected !== o.defaultSelected) : el.selectedIndex !== _defaultIndex(el)) return true;
    } else if (el.tagName === 'TEXTAREA') {
      if (el.value !== el.defaultValue) return true;
    } else if (el.type === 'checkbox' || el.type === 'radio') {
      if (el.checked !== el.defaultChecked) return true;
    } else if (el.type === 'file') {
      if (el.value !== '') return true;
    } else if (!['hidden', 'button', 'submit', 'reset', 'image'].includes(el.type)) {
      if (el.value !== el.defaultValue) return true;
    }
  }
  return false;
}
