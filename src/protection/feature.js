import { registerFeature } from '../core/features.js';
import { renderForcePasswordModal, renderRecoveryKeyModal, renderSecurityTab } from './password.js';

// The protection feature: the password, the recovery key, the lock and the
// Security tab of the settings page.
registerFeature({
  id: 'protection',
  banners: () => renderRecoveryKeyModal() + renderForcePasswordModal(),
  tabs: {
    settings: [
      { id: 'security', label: 'settings.idx_security', hint: 'settings.hint_security', icon: 'shield', group: 'data', order: 30, render: renderSecurityTab },
    ],
  },
  transient: {
    _showRecoveryKey: null,
    _forcePasswordReset: false,
    _encSetup: null,
    _scCapture: null,
  },
});
