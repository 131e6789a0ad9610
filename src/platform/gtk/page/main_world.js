// The page-side command call of an application window, in the page's own script world:
//   window.__OSTREL_IPC__.invoke(name, args) -> Promise
// fulfilled with the command's JSON result, or rejected with the error text (a string). It only
// passes the call to the shell's bridge, which lives in a script world of its own that pages
// cannot reach, through events on the document. Top documents only; pop-ups (which have an
// opener) get nothing.
(function () {
  "use strict";
  if (window.top !== window || window.opener) return;

  var REQUEST = "ostrel-ipc-request";
  var REPLY = "ostrel-ipc-reply";
  // Taken before any page script runs, so a page cannot reroute the call by replacing them.
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var doc = document;
  var pending = new Map();
  var next = 0;

  listen.call(doc, REPLY, function (event) {
    var reply;
    try {
      reply = parse(event.detail);
    } catch (e) {
      return;
    }
    var call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(String(reply.error));
  });

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var id = ++next;
      var detail;
      try {
        detail = stringify({ id: id, name: String(name), args: args === undefined ? null : args });
      } catch (e) {
        reject("the arguments of " + String(name) + " cannot be sent: " + String(e && e.message));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(doc, new Custom(REQUEST, { detail: detail }));
    });
  }

  Object.defineProperty(window, "__OSTREL_IPC__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
