// Update checks. No update source is wired in yet: scheduling does nothing
// and the version is not known here.
export default {
  scheduleAutoCheck() {},
  async getAppVersion() { return null; },
};
