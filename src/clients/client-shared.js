// What the client screens share: the scroll to the top of a new screen, a
// language's name in the editor and the detail, the tag chips of the cards
// and the detail.

import { escapeHtml } from '../core/helpers.js';
import { I18N } from 'generated:i18n-tables';

// A new screen starts at its top.
export function _clientScrollTop() {
  if (typeof window.scrollTo === 'function') window.scrollTo(0, 0);
}

// The language's own name from its string table, else the code.
export function _clientLangName(code) {
  const table = Object.prototype.hasOwnProperty.call(I18N, code) ? I18N[code] : null;
  const name = table && typeof table === 'object' ? table['lang.name'] : '';
  return typeof name === 'string' && name !== '' ? name : String(code);
}

export function _clientTagChips(tags, cls) {
  return tags.map((tag) => `<span class="${cls}">${escapeHtml(tag)}</span>`).join('');
}
