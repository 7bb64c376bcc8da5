// Multi-device sync. Inert: nothing is synced.
export default {
  async init() {},
};
