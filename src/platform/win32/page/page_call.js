// The page-side command call of an application window:
//   window.__OSTREL_IPC__.invoke(name, args) -> Promise
// fulfilled with the command's JSON result, or rejected with the error text (a string). Calls go
// to the shell as web messages, which the engine delivers with the sending document's address;
// answers come back as web messages of their own. Top documents only; pop-ups (which have an
// opener) and frames get nothing.
(function () {
  "use strict";
  if (window.top !== window || window.opener) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;

  var REPLY = "ostrel-ipc-reply";
  // Taken before any page script runs, so a page cannot reroute the call by replacing them.
  var post = webview.postMessage.bind(webview);
  var listen = webview.addEventListener.bind(webview);
  var stringify = JSON.stringify;
  var pending = new Map();
  var next = 0;

  listen("message", function (event) {
    var reply = event.data;
    if (!reply || typeof reply !== "object" || reply.kind !== REPLY) return;
    var call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(String(reply.error));
  });

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var id = ++next;
      var text;
      try {
        text = stringify({ id: id, command: String(name), args: args === undefined ? null : args,
                           href: "" });
      } catch (e) {
        reject("the arguments of " + String(name) + " cannot be sent: " + String(e && e.message));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      post(text);
    });
  }

  Object.defineProperty(window, "__OSTREL_IPC__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
