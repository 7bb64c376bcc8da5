// Disk backups. Not scheduled yet.
export default {
  scheduleAutoBackup() {},
};
