// End of the main script: everything above is defined; publish what other
// scripts need on the global scope.
window.APP_VERSION = APP_VERSION;
