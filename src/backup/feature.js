// Backup and restore: the manual and the disk backups, the restore, delete
// all data, the reminder banner and the Backup tab of the settings page.

registerFeature({
  id: 'backup',
  api: { backupBanner, exportData, renderBackupTab, diskBackupPayload, reencryptDiskBackups, removeStrayBackupTemps, importData,
    askResetAll },
});
