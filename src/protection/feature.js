// The protection feature: the password, the recovery key and the lock.
registerFeature({
  id: 'protection',
  banners: () => renderRecoveryKeyModal() + renderForcePasswordModal(),
  api: { renderSecurityTab, turnProtectionOn },
  transient: {
    _showRecoveryKey: null,
    _forcePasswordReset: false,
    _encSetup: null,
    _scCapture: null,
  },
});
