// The shell's end of the page command call, in an isolated script world of the top document: it
// takes the page's requests from the document, hands them to the shell's message handler (which
// exists only in this world) with the document's own address, and passes the answer back in the
// form the page-side command call settles (src/framework/page/command_call.js).
(function () {
  "use strict";
  if (window.top !== window || window.opener) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers["@HANDLER@"];
  if (!handler) return;

  var REQUEST = "@REQUEST_EVENT@";
  var REPLY = "@REPLY_KIND@";

  function reply(message) {
    document.dispatchEvent(new CustomEvent(REPLY, { detail: JSON.stringify(message) }));
  }

  document.addEventListener(REQUEST, function (event) {
    if (typeof event.detail !== "string") return;
    var request;
    try {
      request = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    var message = JSON.stringify({
      command: String(request.name),
      args: request.args === undefined ? null : request.args,
      href: window.location.href,
    });
    handler.postMessage(message).then(
      function (value) {
        var result = null;
        try {
          result = JSON.parse(value);
        } catch (e) {}
        reply({ kind: REPLY, id: request.id, ok: true, value: result });
      },
      function (error) {
        var text = error && typeof error === "object" && "message" in error ? error.message : error;
        reply({ kind: REPLY, id: request.id, ok: false, error: String(text) });
      }
    );
  });
})();
