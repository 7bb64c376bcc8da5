// Injected by the host into every window's top frame, in a script world of
// the host's own that the page's scripts cannot reach. Only here does the
// channel to the host exist. The page's bridge posts its requests to its own
// window; this script hands each to the host together with what it sees of
// the frame that sent it, and posts the answer back. The host answers only
// the main frame of its own pages: a request from any other frame (a
// subframe, a sandboxed or srcdoc frame) gets a refusal.
(function () {
  'use strict';
  var REQUEST = 'tarnel-bridge-request:';
  var REPLY = 'tarnel-bridge-reply:';
  var channel = window.webkit.messageHandlers.tarnel;
  var post = channel.postMessage.bind(channel);

  window.addEventListener('message', function (ev) {
    var data = ev.data;
    if (typeof data !== 'string' || data.lastIndexOf(REQUEST, 0) !== 0) return;
    var message;
    try {
      message = JSON.parse(data.slice(REQUEST.length));
    } catch (e) {
      return;
    }
    if (!message || typeof message !== 'object') return;
    var id = message.id;
    var sender = ev.source;
    var own = ev.isTrusted === true && sender === window;
    var frame = {
      main: own && window.top === window,
      origin: String(ev.origin),
      url: own ? String(document.URL) : '',
    };
    var answer = function (reply) {
      reply.id = id;
      var text = REPLY + JSON.stringify(reply);
      try {
        if (own) window.postMessage(text, ev.origin);
        else if (sender && typeof sender.postMessage === 'function') sender.postMessage(text, '*');
      } catch (e) {
        // The sender is gone.
      }
    };
    Promise.resolve()
      .then(function () { return post({ frame: frame, request: message.request }); })
      .then(function (value) { answer({ ok: true, value: value === undefined ? null : value }); },
        function (e) { answer({ ok: false, error: String((e && e.message) || e) }); });
  });
})();
