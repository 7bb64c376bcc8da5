import { registerFeature } from '../core/features.js';
import { renderForcePasswordModal, renderRecoveryKeyModal } from './password.js';

// The protection feature: the password, the recovery key and the lock (its
// section of the Security tab is drawn by src/app/security-tab.js).
registerFeature({
  id: 'protection',
  banners: () => renderRecoveryKeyModal() + renderForcePasswordModal(),
  transient: {
    _showRecoveryKey: null,
    _forcePasswordReset: false,
    _encSetup: null,
    _scCapture: null,
  },
});
