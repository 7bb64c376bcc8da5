// The head of a section of the company profile form: its title and hint.

import { escapeHtml } from '../core/helpers.js';
import { t } from '../shell/i18n.js';

export function _cfgSectionHead(titleKey, hintKey) {
  return (
    `<div class="cfg-section-head"><h2 class="cfg-section-title font-serif">${escapeHtml(t(titleKey))}</h2>` +
    `<p class="cfg-section-hint">${escapeHtml(t(hintKey))}</p></div>`
  );
}
