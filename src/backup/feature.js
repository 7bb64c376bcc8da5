// Backups: the manual and the disk backups, the reminder banner and the
// Backup tab of the settings page (whose restore and delete-all buttons
// call src/restore/).

import { registerFeature } from '../core/features.js';
import { diskBackupPayload, removeStrayBackupTemps } from './backup-file.js';
import { exportData, renderBackupTab } from './backup-tab.js';

registerFeature({
  id: 'backup',
  api: { exportData, diskBackupPayload, removeStrayBackupTemps },
  tabs: {
    settings: [
      { id: 'backup', label: 'settings.idx_backup', hint: 'settings.hint_backup', icon: 'download', group: 'data', order: 40, render: renderBackupTab },
    ],
  },
});
