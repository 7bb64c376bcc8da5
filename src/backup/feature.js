// Backup and restore: the manual and the disk backups, the restore, delete
// all data, the reminder banner and the Backup tab of the settings page.

import { registerFeature } from '../core/features.js';
import { diskBackupPayload, reencryptDiskBackups, removeStrayBackupTemps } from './backup-file.js';
import { backupBanner, exportData, renderBackupTab } from './backup-tab.js';
import { askResetAll, importData } from './restore.js';

registerFeature({
  id: 'backup',
  api: { backupBanner, exportData, diskBackupPayload, reencryptDiskBackups, removeStrayBackupTemps, importData, askResetAll },
  tabs: {
    settings: [
      { id: 'backup', label: 'settings.idx_backup', hint: 'settings.hint_backup', icon: 'download', group: 'data', order: 40, render: renderBackupTab },
    ],
  },
});
