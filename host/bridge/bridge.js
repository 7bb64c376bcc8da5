// Injected by the host into every window's top frame before the page's own
// scripts run. It publishes the bridge to the host, frozen so that page
// scripts cannot replace its functions.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tarnel;
  if (!channel || typeof channel.postMessage !== 'function') return;
  var post = channel.postMessage.bind(channel);

  // Calls a host command; resolves with its answer or rejects with an Error
  // carrying the host's text.
  function invoke(cmd, args) {
    if (typeof cmd !== 'string' || cmd === '') {
      return Promise.reject(new Error('command name must be a non-empty string'));
    }
    try {
      return Promise.resolve(post({ cmd: cmd, args: args === undefined ? {} : args }));
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
  }

  var core = Object.freeze({ invoke: invoke });
  var define = function (name, value) {
    Object.defineProperty(window, name, { value: value, writable: false, configurable: false, enumerable: false });
  };
  define('__SHELL__', Object.freeze({ core: core }));
  define('__SHELL_IPC__', Object.freeze({ invoke: invoke }));
})();
