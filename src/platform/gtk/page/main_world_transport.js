// The page command call's transport on WebKitGTK, in the page's own script world: calls go to the
// shell's bridge (bridge_world.js), which lives in a script world of its own that pages cannot
// reach, as events on the document, and its answers come back the same way. Rendered into the
// page-side command call (src/framework/page/command_call.js).
function openTransport(replyKind, settle) {
  var REQUEST = "@REQUEST_EVENT@";
  // Taken before any page script runs, so a page cannot reroute the call by replacing them.
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent.bind(doc);
  var listen = EventTarget.prototype.addEventListener.bind(doc);
  var Custom = CustomEvent;
  var parse = JSON.parse;

  listen(replyKind, function (event) {
    var reply;
    try {
      reply = parse(event.detail);
    } catch (e) {
      return;
    }
    settle(reply);
  });

  return {
    message: function (id, name, args) {
      return { id: id, name: name, args: args };
    },
    post: function (text) {
      dispatch(new Custom(REQUEST, { detail: text }));
    },
  };
}
