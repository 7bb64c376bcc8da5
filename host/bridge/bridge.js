// Injected by the host into every window's top frame before the page's own
// scripts run. It publishes the bridge to the host, frozen so that page
// scripts cannot replace its functions, and the behaviours every page gets:
// a non-blocking alert, no blocking confirm, and outside links opened with
// the system's handler.
(function () {
  'use strict';
  // Filled in by the host: the services it offers and this window's label.
  var SERVICES = /*@SERVICES@*/[];
  var LABEL = /*@LABEL@*/'';
  // The sync relay's base URL of this deployment ('' when there is none).
  var SYNC_URL = /*@SYNC_URL@*/'';
  // Test builds only: the interval of the disk backups in ms (0: the default).
  var BACKUP_INTERVAL_MS = /*@BACKUP_INTERVAL_MS@*/0;
  // The key of this run that the data-file door asks of the requests it
  // takes: only this script, in the window's top frame, knows it.
  var DOOR_KEY = /*@DOOR_KEY@*/'';

  // Requests go to the host's relay in this window (a script world of the
  // host's own) as messages to this very window; its answers come back the
  // same way. An answer that another frame posts is not the relay's.
  var REQUEST = 'tarnel-bridge-request:';
  var REPLY = 'tarnel-bridge-reply:';
  var ownOrigin = location.origin;
  var postToWindow = window.postMessage.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var nativeFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var pending = new Map();
  var nextCall = 1;
  window.addEventListener('message', function (ev) {
    var data = ev.data;
    if (typeof data !== 'string' || data.lastIndexOf(REPLY, 0) !== 0) return;
    ev.stopImmediatePropagation();
    if (ev.source !== window) return;
    var reply;
    try { reply = parse(data.slice(REPLY.length)); } catch (e) { return; }
    var call = reply && pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(new Error(String(reply.error)));
  }, true);
  function post(request) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      postToWindow(REQUEST + stringify({ id: id, request: request }), ownOrigin);
    });
  }
  var has = function (name) { return SERVICES.indexOf(name) !== -1; };

  // Calls a host command; resolves with its answer or rejects with an Error
  // carrying the host's text.
  function invoke(cmd, args) {
    if (typeof cmd !== 'string' || cmd === '') {
      return Promise.reject(new Error('command name must be a non-empty string'));
    }
    try {
      // Arguments cross as JSON: a channel becomes its id, functions and
      // undefined members drop out.
      var plain = args === undefined ? {} : parse(stringify(args));
      return post({ cmd: cmd, args: plain });
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
  }

  function bytesToBase64(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(''));
  }
  function base64ToBytes(text) {
    var bin = atob(text || '');
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  function toBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (typeof data === 'string') return new TextEncoder().encode(data);
    if (Array.isArray(data)) return Uint8Array.from(data);
    throw new TypeError('bytes must be a Uint8Array, an ArrayBuffer or text');
  }
  var opt = function (o) { return o && typeof o === 'object' ? o : {}; };

  // ---- events from the host: bus events, channel messages, close requests
  var listeners = new Map();
  var nextListener = 1;
  var closeHandlers = [];
  var channels = new Map();
  var nextChannel = 1;

  // A channel through which the host streams messages to the page while a
  // command runs (passed as an argument of that command).
  function Channel(onmessage) {
    if (!(this instanceof Channel)) throw new TypeError('Channel must be created with new');
    var id = nextChannel++;
    var self = this;
    Object.defineProperty(this, 'id', { value: id, enumerable: true });
    this.onmessage = typeof onmessage === 'function' ? onmessage : null;
    channels.set(id, this);
    this.close = function () { channels.delete(id); };
    this.toJSON = function () { return { __channel: id }; };
    return self;
  }

  function receive(text) {
    var msg;
    try { msg = JSON.parse(text); } catch (e) { return; }
    if (typeof msg.channel === 'number') {
      var ch = channels.get(msg.channel);
      if (ch && typeof ch.onmessage === 'function') {
        try { ch.onmessage(msg.message); } catch (e) { console.error('[bridge] channel handler failed', e); }
      }
      return;
    }
    if (msg.event === 'tarnel-internal://close-requested') {
      answerCloseRequest(msg.id);
      return;
    }
    // A print window's web process ended and the host closed it: the page
    // hears of it as an event of its window.
    if (msg.event === 'tarnel-internal://print-window-crashed') {
      var label = msg.payload && typeof msg.payload.label === 'string' ? msg.payload.label : '';
      window.dispatchEvent(new CustomEvent('tarnel-print-window-crashed', { detail: { label: label } }));
      return;
    }
    var handler = listeners.get(msg.id);
    if (!handler) return;
    try {
      handler({ event: msg.event, id: msg.id, payload: msg.payload, source: msg.source });
    } catch (e) {
      console.error('[bridge] event handler failed', e);
    }
  }

  function answerCloseRequest(id) {
    var ev = {
      label: LABEL,
      defaultPrevented: false,
      preventDefault: function () { this.defaultPrevented = true; },
    };
    var list = closeHandlers.slice();
    var run = Promise.resolve();
    list.forEach(function (h) {
      run = run.then(function () { return h(ev); });
    });
    run.catch(function (e) { console.error('[bridge] close handler failed', e); })
      .then(function () { return invoke('window.close_response', { id: id, cancelled: ev.defaultPrevented }); })
      .catch(function () {});
  }

  function windowHandle(label) {
    return Object.freeze({
      label: label,
      close: function () { return invoke('window.close', { label: label }); },
      destroy: function () { return invoke('window.destroy', { label: label }); },
    });
  }

  var current = Object.freeze({
    label: LABEL,
    close: function () { return invoke('window.close', { label: LABEL }); },
    destroy: function () { return invoke('window.destroy', { label: LABEL }); },
    // While a handler is registered, the host closes this window only when
    // no handler cancels the request (event.preventDefault()).
    onCloseRequested: function (handler) {
      if (typeof handler !== 'function') return Promise.reject(new TypeError('handler must be a function'));
      closeHandlers.push(handler);
      var first = closeHandlers.length === 1;
      var unlisten = function () {
        var i = closeHandlers.indexOf(handler);
        if (i === -1) return Promise.resolve();
        closeHandlers.splice(i, 1);
        return closeHandlers.length ? Promise.resolve() : invoke('window.set_close_guard', { enabled: false });
      };
      return (first ? invoke('window.set_close_guard', { enabled: true }) : Promise.resolve()).then(function () {
        return unlisten;
      });
    },
  });

  // ---- HTTP without the web view's cross-origin limits
  var NULL_BODY = [101, 103, 204, 205, 304];
  function hostFetch(input, init) {
    init = opt(init);
    var signal = init.signal;
    var abortError = function () { return new DOMException('The operation was aborted.', 'AbortError'); };
    if (signal && signal.aborted) return Promise.reject(abortError());
    var requestId = 'r' + Date.now().toString(36) + Math.random().toString(36).slice(2);
    var headers = [];
    new Headers(init.headers || {}).forEach(function (value, name) { headers.push([name, value]); });
    var body = null;
    try {
      if (init.body !== undefined && init.body !== null) body = bytesToBase64(toBytes(init.body));
    } catch (e) {
      return Promise.reject(e);
    }
    var onAbort = function () { invoke('http.fetch_cancel', { requestId: requestId }).catch(function () {}); };
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    return invoke('http.fetch', {
      url: String(input), method: String(init.method || 'GET').toUpperCase(), headers: headers, body: body,
      requestId: requestId,
    }).then(function (r) {
      if (signal) signal.removeEventListener('abort', onAbort);
      var response = new Response(NULL_BODY.indexOf(r.status) !== -1 ? null : base64ToBytes(r.body), {
        status: r.status, statusText: r.statusText || '', headers: r.headers || [],
      });
      Object.defineProperty(response, 'url', { value: r.url || String(input) });
      return response;
    }, function (e) {
      if (signal) signal.removeEventListener('abort', onAbort);
      throw signal && signal.aborted ? abortError() : e;
    });
  }

  var services = {
    core: { invoke: invoke, Channel: Channel },
    app: {
      getVersion: function () { return invoke('app.version'); },
      getName: function () { return invoke('app.name'); },
      getIdentifier: function () { return invoke('app.identifier'); },
    },
    fs: {
      BaseDirectory: Object.freeze({ AppData: 'AppData' }),
      exists: function (path, o) { return invoke('fs.exists', { path: path, baseDir: opt(o).baseDir }); },
      mkdir: function (path, o) {
        return invoke('fs.mkdir', { path: path, baseDir: opt(o).baseDir, recursive: !!opt(o).recursive });
      },
      readTextFile: function (path, o) { return invoke('fs.read_text_file', { path: path, baseDir: opt(o).baseDir }); },
      // With ownerOnly a file saved outside the data folder is the user's
      // alone (a backup, a key backup); the data folder's always are.
      writeTextFile: function (path, text, o) {
        return invoke('fs.write_text_file', {
          path: path, text: String(text), baseDir: opt(o).baseDir, append: !!opt(o).append, ownerOnly: !!opt(o).ownerOnly,
        });
      },
      // The same as writeTextFile for the temporary files of large texts in
      // the data folder (the vault's, the damaged copies', the import-undo
      // record's, the disk backups' in the folder backups), with the text
      // sent as the body of a request to the host's own scheme rather than
      // JSON-escaped through the bridge. Only the main window's page may
      // write this way, and only to a path of plain characters that goes as
      // it stands (the host takes the name unescaped); elsewhere, and when
      // the request does not reach the host, the bridge writes the file.
      //
      // A file the user picked in the save dialog (an absolute path, no
      // base folder) goes the same way from every window, its path in a
      // header; with ownerOnly it is the user's alone.
      writeLargeTextFile: function (path, text, o) {
        var args = { path: path, text: String(text), baseDir: opt(o).baseDir, append: false };
        var viaBridge = function () { return invoke('fs.write_text_file', args); };
        var answered = function (r) {
          if (r.ok) return null;
          return r.text().then(function (error) { throw new Error(error); });
        };
        if (args.baseDir === undefined && typeof path === 'string' && path.charAt(0) === '/') {
          var ownerOnly = !!opt(o).ownerOnly;
          var pickedViaBridge = function () {
            return invoke('fs.write_text_file', { path: path, text: args.text, append: false, ownerOnly: ownerOnly });
          };
          var encoded;
          try { encoded = encodeURIComponent(path); } catch (e) { return pickedViaBridge(); }
          if (!nativeFetch) return pickedViaBridge();
          return nativeFetch('tarnel://localhost/data-file/picked', {
            method: 'POST', body: args.text,
            headers: { 'X-Tarnel-Door': DOOR_KEY, 'X-Tarnel-Path': encoded, 'X-Tarnel-Owner-Only': ownerOnly ? '1' : '0' },
          }).then(answered, pickedViaBridge);
        }
        if (!nativeFetch || LABEL !== 'main' || args.baseDir !== 'AppData' || typeof path !== 'string' ||
            !/^[A-Za-z0-9_.-]+(\/[A-Za-z0-9_.-]+)?$/.test(path)) return viaBridge();
        // A string body, which fetch sends as "text/plain;charset=UTF-8":
        // the only body the host reads.
        return nativeFetch('tarnel://localhost/data-file/' + path, {
          method: 'POST', body: args.text, headers: { 'X-Tarnel-Door': DOOR_KEY },
        }).then(answered, viaBridge);
      },
      // The same as readTextFile for the vault and its previous generation
      // in the data folder, with the text as the answer to a request to the
      // host's own scheme, in every window the host lets read the file that
      // way; elsewhere, and when the request does not reach the host,
      // through the bridge. The text is decoded as it is stored,
      // a byte-order mark too.
      readLargeTextFile: function (path, o) {
        var viaBridge = function () { return invoke('fs.read_text_file', { path: path, baseDir: opt(o).baseDir }); };
        if (!nativeFetch || opt(o).baseDir !== 'AppData' || typeof path !== 'string') return viaBridge();
        return nativeFetch('tarnel://localhost/data-file/' + encodeURIComponent(path), {
          cache: 'no-store', headers: { 'X-Tarnel-Door': DOOR_KEY },
        }).then(function (r) {
          if (r.ok) return r.arrayBuffer().then(function (b) { return new TextDecoder('utf-8', { ignoreBOM: true }).decode(b); });
          return r.text().then(function (error) { throw new Error(error); });
        }, viaBridge);
      },
      writeFile: function (path, bytes, o) {
        var data;
        try { data = bytesToBase64(toBytes(bytes)); } catch (e) { return Promise.reject(e); }
        return invoke('fs.write_file', { path: path, data: data, baseDir: opt(o).baseDir, ownerOnly: !!opt(o).ownerOnly });
      },
      readDir: function (path, o) { return invoke('fs.read_dir', { path: path, baseDir: opt(o).baseDir }); },
      stat: function (path, o) {
        return invoke('fs.stat', { path: path, baseDir: opt(o).baseDir }).then(function (s) {
          s.mtime = new Date(s.mtime);
          s.atime = new Date(s.atime);
          return s;
        });
      },
      rename: function (oldPath, newPath, o) {
        return invoke('fs.rename', {
          oldPath: oldPath, newPath: newPath, oldPathBaseDir: opt(o).oldPathBaseDir, newPathBaseDir: opt(o).newPathBaseDir,
        });
      },
      // A second name for an existing file, replacing the target in one step.
      // With deferSync the host leaves the folder unsynced: the caller
      // renames a file into the same folder next, which syncs it.
      link: function (oldPath, newPath, o) {
        return invoke('fs.link', {
          oldPath: oldPath, newPath: newPath, oldPathBaseDir: opt(o).oldPathBaseDir, newPathBaseDir: opt(o).newPathBaseDir,
          deferSync: !!opt(o).deferSync,
        });
      },
      remove: function (path, o) { return invoke('fs.remove', { path: path, baseDir: opt(o).baseDir }); },
    },
    path: {
      appDataDir: function () { return invoke('path.data_dir'); },
    },
    dialog: {
      save: function (o) {
        o = opt(o);
        return invoke('dialog.save', { title: o.title, defaultPath: o.defaultPath, filters: o.filters || [] });
      },
      open: function (o) {
        o = opt(o);
        return invoke('dialog.open', { title: o.title, directory: !!o.directory, multiple: false });
      },
      message: function (text, o) { return invoke('dialog.message', { text: String(text), title: opt(o).title }); },
    },
    opener: {
      openUrl: function (url) { return invoke('opener.open_url', { url: url }); },
      openPath: function (path) { return invoke('opener.open_path', { path: path }); },
    },
    http: { fetch: hostFetch },
    os: {
      hostname: function () { return invoke('os.hostname'); },
      platform: function () { return invoke('os.platform'); },
      arch: function () { return invoke('os.arch'); },
      version: function () { return invoke('os.version'); },
    },
    process: {
      exit: function (code) { return invoke('process.exit', { code: code | 0 }); },
      relaunch: function () { return invoke('process.relaunch'); },
    },
    updater: {
      // Resolves with an update handle, or null when there is no newer
      // version. downloadAndInstall(onEvent) reports Started, Progress and
      // Finished to onEvent while it downloads, verifies and installs.
      check: function () {
        return invoke('updater.check').then(function (r) {
          if (!r || !r.available) return null;
          return Object.freeze({
            available: true, version: r.version, currentVersion: r.currentVersion, body: r.body, date: r.date,
            downloadAndInstall: function (onEvent) {
              var channel = new Channel(typeof onEvent === 'function' ? onEvent : null);
              var done = function () { channel.close(); };
              return invoke('updater.download_and_install', { rid: r.rid, onEvent: channel }).then(done, function (e) {
                done();
                throw e;
              });
            },
          });
        });
      },
    },
    event: {
      // Resolves with a function that stops listening.
      listen: function (event, handler) {
        if (typeof handler !== 'function') return Promise.reject(new TypeError('handler must be a function'));
        var id = nextListener++;
        listeners.set(id, handler);
        return invoke('event.listen', { event: event, id: id }).then(function () {
          return function () {
            listeners.delete(id);
            return invoke('event.unlisten', { id: id }).catch(function () {});
          };
        }, function (e) {
          listeners.delete(id);
          throw e;
        });
      },
      emit: function (event, payload) {
        return invoke('event.emit', { event: event, payload: payload === undefined ? null : payload });
      },
      emitTo: function (target, event, payload) {
        return invoke('event.emit_to', { target: target, event: event, payload: payload === undefined ? null : payload });
      },
    },
    window: {
      getCurrent: function () { return current; },
      create: function (label, o) {
        o = opt(o);
        return invoke('window.create', {
          label: label, url: o.url, title: o.title, width: o.width, height: o.height,
          decorations: o.decorations !== false, resizable: o.resizable !== false, center: o.center !== false,
        }).then(function (r) { return windowHandle(r.label); });
      },
      getByLabel: function (label) {
        return invoke('window.get_by_label', { label: label }).then(function (r) { return r ? windowHandle(r.label) : null; });
      },
      // Removes the local storage of our pages, with its files and journals.
      clearLocalStorage: function () { return invoke('window.clear_local_storage'); },
    },
    secret: {
      protect: function (text) { return invoke('secret.protect', { text: String(text) }); },
      unprotect: function (data) { return invoke('secret.unprotect', { data: String(data) }); },
    },
  };

  var shell = { core: Object.freeze(services.core) };
  // A service only when the host offers it.
  Object.keys(services).forEach(function (name) {
    if (name !== 'core' && has(name)) shell[name] = Object.freeze(services[name]);
  });

  var define = function (name, value) {
    Object.defineProperty(window, name, { value: value, writable: false, configurable: false, enumerable: false });
  };
  define('__SHELL__', Object.freeze(shell));
  define('__SHELL_IPC__', Object.freeze({ invoke: invoke }));
  define('__SHELL_RECEIVE__', receive);
  if (SYNC_URL) define('__TARNEL_SYNC_URL__', SYNC_URL);
  if (BACKUP_INTERVAL_MS > 0) define('__TARNEL_TEST_BACKUP_MS__', BACKUP_INTERVAL_MS);

  // ---- behaviours every page gets
  if (has('dialog')) {
    // The text goes to a host message box; the call does not wait for it.
    window.alert = function (text) {
      invoke('dialog.message', { text: text === undefined ? '' : String(text) }).catch(function () {});
    };
  }
  // Questions are asked with the page's own dialogs; a synchronous confirm
  // would block the window, so it answers no.
  window.confirm = function () {
    console.warn('[bridge] window.confirm is not available; use the in-app confirm dialog');
    return false;
  };

  if (has('opener')) {
    window.addEventListener('click', function (ev) {
      if (ev.defaultPrevented || ev.button !== 0 || ev.metaKey || ev.altKey) return;
      var path = typeof ev.composedPath === 'function' ? ev.composedPath() : [];
      var link = null;
      for (var i = 0; i < path.length; i++) {
        if (path[i] && path[i].tagName && String(path[i].tagName).toUpperCase() === 'A') { link = path[i]; break; }
      }
      if (!link) return;
      var href = link.href;
      if (!href) return;
      if (!(link.target === '_blank' || ev.ctrlKey || ev.shiftKey)) return;
      if (!/^(https?|mailto|tel):/i.test(href)) return;
      ev.preventDefault();
      invoke('opener.open_url', { url: href }).catch(function () {});
    });
  }
})();
