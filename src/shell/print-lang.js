// The language a printed document is written in.

import { state } from '../core/state.js';
import { I18N } from 'generated:i18n-tables';

// True when the program has a dictionary for the language code.
function _printLangKnown(code) {
  if (typeof code !== 'string' || code === '' || code.startsWith('_')) return false;
  if (!I18N) return false;
  if (!Object.prototype.hasOwnProperty.call(I18N, code)) return false;
  const table = I18N[code];
  return !!table && typeof table === 'object' && !Array.isArray(table);
}

// The document language: the invoice's printLang, else the client's
// preferredLang, else the interface language, else Italian; a candidate
// counts only when a dictionary exists for it.
export function resolvePrintLang(inv, client) {
  let uiLang = null;
  try {
    uiLang = state ? state.lang : null;
  } catch (_) {
    // No state in this window: the interface language is unknown.
  }
  const candidates = [inv && inv.printLang, client && client.preferredLang, uiLang];
  for (const code of candidates) {
    if (_printLangKnown(code)) return code;
  }
  return 'it';
}
