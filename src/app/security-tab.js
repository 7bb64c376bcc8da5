// The Security tab of the settings page: the protection of the data, the
// signing key and the sync, each drawn by its own feature.

import { registerFeature } from '../core/features.js';
import { renderProtectionSection } from '../protection/password.js';
import { renderBizKeySection } from '../seal/screens.js';
import { renderSyncSection } from '../sync/sync-section.js';

export function renderSecurityTab() {
  return renderProtectionSection() + (renderBizKeySection() || '') + (renderSyncSection() || '');
}

registerFeature({
  id: 'security',
  tabs: {
    settings: [
      { id: 'security', label: 'settings.idx_security', hint: 'settings.hint_security', icon: 'shield', group: 'data', order: 30, render: renderSecurityTab },
    ],
  },
});
