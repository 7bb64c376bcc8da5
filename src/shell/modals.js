// Toasts and the two in-app confirm dialogs. The web view's own alert and
// confirm boxes are never used.

import { attr, escapeHtml, escapeKeepingNumbers } from '../core/helpers.js';
import { _pageRender, registerPageHooks } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { registerDialog } from './dialogs.js';
import { t } from './i18n.js';

let _toastTimer = null;
// Each question of the confirm modal gets its own number, which its field
// carries, so a redraw knows whether the field on screen is this question's.
let _confirmSeq = 0;

// One short message at the bottom of the window for 2.4 s; a new one
// replaces the text on screen and gets its full time again.
export function toast(msg, kind) {
  const el = document.getElementById('toast');
  if (!el) return;
  el.textContent = msg == null ? '' : String(msg);
  el.className = kind === 'err' ? 'toast-err' : 'toast-ink';
  el.setAttribute('role', kind === 'err' ? 'alert' : 'status');
  el.style.opacity = '1';
  if (_toastTimer) clearTimeout(_toastTimer);
  _toastTimer = setTimeout(() => {
    _toastTimer = null;
    el.style.opacity = '0';
  }, 2400);
}

registerPageHooks({
  toast: (msg, kind) => toast(msg, kind),
  confirm: (message, onConfirm, options) => confirmDialog(message, onConfirm, options),
});

// The confirm modal drawn by the render loop from state._confirm.
// `onCancel` runs when the modal closes any other way than by its confirm
// button, also when another question takes its place.
export function askConfirm(options) {
  const previous = state._confirm;
  const o = options || {};
  const input = o.input
    ? {
        type: ['text', 'password', 'select'].includes(o.input.type) ? o.input.type : 'text',
        placeholder: o.input.placeholder || '',
        options: Array.isArray(o.input.options) ? o.input.options : [],
      }
    : null;
  state._confirm = {
    seq: ++_confirmSeq,
    title: o.title || t('common.confirm'),
    message: o.message || '',
    confirmLabel: o.confirmLabel || t('common.confirm'),
    cancelLabel: o.cancelLabel === null ? null : o.cancelLabel || t('common.cancel'),
    danger: !!o.danger,
    input,
    onConfirm: o.onConfirm || null,
    onCancel: o.onCancel || null,
  };
  _pageRender();
  if (previous && previous.onCancel) previous.onCancel();
}

export function closeConfirmModal() {
  const c = state._confirm;
  state._confirm = null;
  _pageRender();
  if (c && c.onCancel) c.onCancel();
}

export function executeConfirmModal() {
  const c = state._confirm;
  if (!c) return; // already answered (a second click or Enter)
  let value;
  if (c.input) {
    const el = document.getElementById('confirm-input');
    value = el ? el.value : '';
  }
  state._confirm = null;
  _pageRender();
  if (c.onConfirm) {
    if (c.input) c.onConfirm(value);
    else c.onConfirm();
  }
}

export function _confirmKeydown(ev) {
  if (ev.key !== 'Enter') return;
  ev.preventDefault();
  executeConfirmModal();
}

export function renderConfirmModal() {
  const c = state._confirm;
  if (!c) return '';
  let field = '';
  if (c.input) {
    if (c.input.type === 'select') {
      const opts = c.input.options
        .map((o) => {
          const value = o && o.value != null ? String(o.value) : '';
          return `<option value="${attr(value)}">${escapeHtml(o && o.label != null ? o.label : '')}</option>`;
        })
        .join('');
      field = `<select id="confirm-input" class="confirm-field" data-question="${c.seq}" autofocus>${opts}</select>`;
    } else {
      const ph = c.input.placeholder ? ` placeholder="${attr(c.input.placeholder)}"` : '';
      field =
        `<input id="confirm-input" class="confirm-field" data-question="${c.seq}" type="${c.input.type}" autocomplete="off"${ph}` +
        ' onkeydown="_confirmKeydown(event)" autofocus>';
    }
  }
  const cancel = c.cancelLabel != null ? `<button type="button" class="btn btn-ghost" onclick="closeConfirmModal()">${escapeHtml(c.cancelLabel)}</button>` : '';
  // Without a field the focus starts on the safe answer: cancel for a
  // destructive action, else the confirm button.
  const okFocus = c.danger ? '' : ' data-dialog-focus';
  return `<div class="confirm-layer" role="dialog" aria-modal="true" aria-labelledby="confirm-title" data-dialog="confirm">
<div class="confirm-card fade-up">
<h2 id="confirm-title" class="confirm-title font-serif">${escapeHtml(c.title)}</h2>
<p class="confirm-message${field ? ' has-field' : ''}">${escapeKeepingNumbers(c.message)}</p>
${field}
<div class="confirm-actions">${cancel}<button type="button" class="btn ${c.danger ? 'btn-danger' : 'btn-ink'}" id="confirm-ok"${okFocus} onclick="executeConfirmModal()">${escapeHtml(c.confirmLabel)}</button></div>
</div></div>`;
}

// The simple yes-or-no dialog: it lives in #modal-root, outside the render
// loop, so it also stands above the feature dialogs and leaves the screen
// under it as it is. `options` may give a title and the confirm button's
// label, and `danger: false` for an ink button instead of the red one.
export function confirmDialog(message, onConfirm, options) {
  const root = document.getElementById('modal-root');
  if (!root) return;
  const o = options || {};
  const title = o.title ? `<h2 class="modal-title font-serif" id="confirm-dialog-title">${escapeHtml(o.title)}</h2>` : '';
  const okClass = o.danger === false ? 'btn-ink' : 'btn-red';
  const named = o.title ? 'aria-labelledby="confirm-dialog-title" aria-describedby="confirm-dialog-message"' : 'aria-labelledby="confirm-dialog-message"';
  root.innerHTML = `<div class="modal-bg">
<div class="modal-card" role="alertdialog" aria-modal="true" ${named} data-dialog="confirm-dialog">
${title}<p class="modal-message" id="confirm-dialog-message">${escapeKeepingNumbers(message)}</p>
<div class="modal-actions"><button type="button" class="btn btn-ghost" id="confirm-cancel">${escapeHtml(t('common.cancel'))}</button><button type="button" class="btn ${okClass}" id="confirm-btn"${o.danger === false ? ' data-dialog-focus' : ''}>${escapeHtml(o.confirmLabel || t('common.confirm'))}</button></div>
</div></div>`;
  const bg = root.querySelector('.modal-bg');
  bg.addEventListener('click', (ev) => closeModal(ev));
  root.querySelector('.modal-card').addEventListener('click', (ev) => ev.stopPropagation());
  root.querySelector('#confirm-cancel').addEventListener('click', () => {
    root.innerHTML = '';
  });
  root.querySelector('#confirm-btn').addEventListener('click', () => {
    root.innerHTML = '';
    if (onConfirm) onConfirm();
  });
}

export function closeModal(event) {
  if (event && event.target !== event.currentTarget) return;
  const root = document.getElementById('modal-root');
  if (root) root.innerHTML = '';
}

// Escape answers either confirm dialog as its cancel button does.
registerDialog('confirm', () => closeConfirmModal());
registerDialog('confirm-dialog', () => closeModal());
