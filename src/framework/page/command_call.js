// The page-side command call of an application window, the same on every backend:
//   window.__OSTREL_IPC__.invoke(name, args) -> Promise
// fulfilled with the command's JSON result, or rejected with the error text (a string). This part
// numbers the calls and settles each with its own answer; the backend's transport, rendered in
// below, carries a call's text to the shell and hands back every answer, which is
//   {"kind": "@REPLY_KIND@", "id": <the call's number>, "ok": true, "value": <result>}
//   {"kind": "@REPLY_KIND@", "id": <the call's number>, "ok": false, "error": <text>}
// Top documents only; pop-ups (which have an opener) and frames get nothing.
(function () {
  "use strict";
  if (window.top !== window || window.opener) return;

  // The transport: openTransport(replyKind, settle) -> {message(id, name, args), post(text)}, or
  // null when the shell's channel is not there. message() gives the call as its backend sends it.
  /*@TRANSPORT@*/

  var REPLY = "@REPLY_KIND@";
  // Taken before any page script runs, so a page cannot reroute the call by replacing them.
  var stringify = JSON.stringify;
  var Pending = Promise;
  var pending = Object.create(null);
  var next = 0;

  function settle(reply) {
    if (!reply || typeof reply !== "object" || reply.kind !== REPLY) return;
    var id = reply.id;
    if (typeof id !== "number" || !(id in pending)) return;
    var call = pending[id];
    delete pending[id];
    if (reply.ok) call.resolve(reply.value);
    else call.reject(String(reply.error));
  }

  var transport = openTransport(REPLY, settle);
  if (!transport) return;

  function invoke(name, args) {
    return new Pending(function (resolve, reject) {
      var id = ++next;
      var text;
      try {
        text = stringify(transport.message(id, String(name), args === undefined ? null : args));
      } catch (e) {
        reject("the arguments of " + String(name) + " cannot be sent: " + String(e && e.message));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      transport.post(text);
    });
  }

  Object.defineProperty(window, "__OSTREL_IPC__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
