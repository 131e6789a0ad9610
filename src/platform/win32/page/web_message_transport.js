// The page command call's transport on WebView2: calls go to the shell as web messages, which the
// engine delivers with the sending document's address; answers come back as web messages of their
// own, their JSON already parsed by the engine. Rendered into the page-side command call
// (src/framework/page/command_call.js).
function openTransport(replyKind, settle) {
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  // Taken before any page script runs, so a page cannot reroute the call by replacing them.
  var post = webview.postMessage.bind(webview);
  var listen = webview.addEventListener.bind(webview);

  listen("message", function (event) {
    settle(event.data);
  });

  return {
    message: function (id, name, args) {
      return { id: id, command: name, args: args, href: "" };
    },
    post: post,
  };
}
