// A form field's error mark and the message shown under it.

import { t } from './i18n.js';

// The message elements among the field's direct siblings.
function _valMessages(input) {
  const parent = input.parentElement;
  if (!parent) return [];
  return Array.from(parent.children).filter((el) => el !== input && el.classList.contains('field-msg'));
}

// Marks the field invalid and shows the translated message under it. Without
// a message element beside the field, a floating one is added to its parent.
export function showFieldError(input, key) {
  input.classList.add('field-invalid');
  input.setAttribute('aria-invalid', 'true');
  const parent = input.parentElement;
  if (!parent) return;
  let msg = _valMessages(input)[0];
  if (!msg) {
    msg = input.ownerDocument.createElement('div');
    msg.className = 'field-msg field-msg-float';
    parent.appendChild(msg);
    parent.classList.add('field-cell-rel');
  }
  msg.textContent = t(key);
}

export function clearFieldError(input) {
  input.classList.remove('field-invalid');
  input.removeAttribute('aria-invalid');
  for (const msg of _valMessages(input)) msg.remove();
  if (input.parentElement) input.parentElement.classList.remove('field-cell-rel');
}
