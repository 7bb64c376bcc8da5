// The running version; the build writes the one version of the whole program here.
export const APP_VERSION = '@APP_VERSION@';
