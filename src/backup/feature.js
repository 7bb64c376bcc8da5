// Backup and restore: the manual and the disk backups, the restore, delete
// all data, the reminder banner and the Backup tab of the settings page.

registerFeature({
  id: 'backup',
  api: { backupBanner, exportData, diskBackupPayload, reencryptDiskBackups, removeStrayBackupTemps, importData, askResetAll },
  tabs: {
    settings: [{ id: 'backup', label: 'settings.idx_backup', hint: 'settings.hint_backup', icon: 'download', group: 'data', order: 40,
      render: renderBackupTab }],
  },
});
