// Runs at the start of every top-level document of an application window, before the page's own
// scripts. On Ostrel pages it publishes the configuration, the desktop bridge and the shortcuts
// that open Ostrel pages in a new application window; everywhere else it does nothing.
(function () {
  "use strict";
  var DOMAIN = "@OSTREL_DOMAIN@";

  function isOstrelHost(host) {
    return host === DOMAIN || host.slice(-(DOMAIN.length + 1)) === "." + DOMAIN;
  }

  // Frames never get the bridge: only the window's own document may speak for the window.
  if (window.top !== window || window.opener) return;
  if (window.location.protocol !== "https:" || !isOstrelHost(window.location.hostname)) {
    return;
  }

  function define(name, value) {
    Object.defineProperty(window, name, {
      value: Object.freeze(value),
      writable: false,
      configurable: false,
      enumerable: true,
    });
  }

  define("OSTREL_APP_CONFIG", /*OSTREL_APP_CONFIG*/ null);

  function isOstrelUrl(href) {
    var url;
    try {
      url = new URL(href, window.location.href);
    } catch (e) {
      return false;
    }
    return url.protocol === "https:" && isOstrelHost(url.hostname);
  }

  function openInNewWindow(href) {
    window.open(href, "_blank");
  }

  var isMac = String(navigator.platform || "").indexOf("Mac") !== -1;

  function primaryDown(e) {
    return isMac ? e.metaKey : e.ctrlKey;
  }

  function secondaryDown(e) {
    return isMac ? e.ctrlKey : e.metaKey;
  }

  document.addEventListener(
    "keydown",
    function (e) {
      if (!primaryDown(e) || e.shiftKey || e.altKey || secondaryDown(e)) return;
      if (!e.key || e.key.toLowerCase() !== "n") return;
      e.preventDefault();
      openInNewWindow(window.OSTREL_APP_CONFIG.onlineUrl);
    },
    true
  );

  function ostrelLinkFor(event) {
    if (event.defaultPrevented || !event.target || typeof event.target.closest !== "function") {
      return null;
    }
    var link = event.target.closest("a[href]");
    if (!link || link.hasAttribute("download") || !isOstrelUrl(link.href)) return null;
    return link;
  }

  function openLinkOf(event) {
    var link = ostrelLinkFor(event);
    if (!link) return;
    event.preventDefault();
    openInNewWindow(link.href);
  }

  document.addEventListener("click", function (e) {
    if (e.button === 0 && (e.metaKey || e.ctrlKey || e.shiftKey)) openLinkOf(e);
  });

  document.addEventListener("auxclick", function (e) {
    if (e.button === 1) openLinkOf(e);
  });

  function argument(value) {
    return value === null || value === undefined ? null : String(value);
  }

  define("OstrelDesktop", {
    showNotification: function (title, body, id, openUrl) {
      var ipc = window.__OSTREL_IPC__;
      if (!ipc || typeof ipc.invoke !== "function") {
        console.warn("[Ostrel Desktop] notification skipped: native bridge missing");
        return;
      }
      var args = {
        title: argument(title),
        body: argument(body),
        id: argument(id),
        openUrl: argument(openUrl),
      };
      try {
        Promise.resolve(ipc.invoke("show_notification", args)).catch(function (error) {
          console.warn(
            "[Ostrel Desktop] notification failed:",
            error && error.message ? error.message : error
          );
        });
      } catch (error) {
        console.warn(
          "[Ostrel Desktop] notification failed:",
          error && error.message ? error.message : error
        );
      }
    },
    showBrowserNotification: function () {},
  });
})();
