// Last-resort nets: log what escapes, keep the page running, show nothing.
window.addEventListener('error', (ev) => {
  console.error('[uncaught error]', ev.error || ev.message || ev);
});
window.addEventListener('unhandledrejection', (ev) => {
  console.error('[unhandled rejection]', ev.reason);
});
