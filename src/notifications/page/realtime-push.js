// Evaluated by the shell after every finished load of an Ostrel page in an application window.
// Subscribes the page, with the page's own realtime client, to the signed-in user's private
// channel and turns each AppNotificationCreated event into a native notification through the
// desktop bridge. The realtime key and the user are read from the page at run time.
(function () {
  "use strict";
  var PREFIX = "[Ostrel Desktop Push] ";

  if (window._ostrelChatInit) {
    console.log(PREFIX + "chat inject skipped: already initialized");
    return;
  }
  window._ostrelChatInit = true;

  function log(text, value) {
    if (arguments.length > 1) console.log(PREFIX + text, value);
    else console.log(PREFIX + text);
  }

  function warn(text, value) {
    if (arguments.length > 1) console.warn(PREFIX + text, value);
    else console.warn(PREFIX + text);
  }

  var shownNotificationIds = new Set();

  // Read afresh at every use: the page may define it after this script has run.
  function shellConfig() {
    if (window.__ADMIN_SHELL_CONFIG) return window.__ADMIN_SHELL_CONFIG;
    var element = document.getElementById("admin-shell-config");
    if (!element) return null;
    try {
      return JSON.parse(element.textContent || "{}");
    } catch (e) {
      return null;
    }
  }

  function getPusherConfig() {
    var config = shellConfig();
    return {
      key: (config && config.reverbKey) || "",
      options: {
        cluster: "mt1",
        wsHost: location.hostname,
        wssPort: 443,
        forceTLS: true,
        enabledTransports: ["ws", "wss"],
        authEndpoint: "/broadcasting/auth",
      },
    };
  }

  function getEnv() {
    if (window.OSTREL_APP_CONFIG) {
      return window.OSTREL_APP_CONFIG.appEnv === "beta" ? "beta" : "prod";
    }
    return location.hostname.indexOf("beta") !== -1 ? "beta" : "prod";
  }

  function getUserId() {
    var config = shellConfig();
    if (config && Number(config.userId) > 0) return String(config.userId);
    var keys = Object.keys(localStorage);
    for (var i = 0; i < keys.length; i++) {
      var value;
      try {
        value = JSON.parse(localStorage.getItem(keys[i]));
      } catch (e) {
        continue;
      }
      if (value && value.$user_id) return String(value.$user_id);
    }
    return null;
  }

  function truncate(text) {
    return text.length > 120 ? text.slice(0, 117) + "..." : text;
  }

  function showNotification(payload) {
    if (!window.OstrelDesktop) {
      warn("notification skipped: OstrelDesktop bridge missing");
      return;
    }
    if (document.hasFocus()) {
      log("notification skipped: document has focus");
      return;
    }
    var id = payload.id !== null && payload.id !== undefined ? String(payload.id) : null;
    if (id !== null && shownNotificationIds.has(id)) {
      log("notification skipped: id " + id + " already shown");
      return;
    }
    if (id !== null) shownNotificationIds.add(id);
    var title = payload.title ? String(payload.title) : "Ostrel";
    var body = payload.body ? String(payload.body) : "";
    log("showing notification: id=" + id + ", bodyLength=" + body.length);
    var openUrl = payload.open_url ? String(payload.open_url) : null;
    window.OstrelDesktop.showNotification(
      title,
      truncate(body) || "New notification",
      id,
      openUrl
    );
  }

  function initPusher() {
    if (window._ostrelPusher) return;
    if (!window.Pusher) {
      warn("Pusher missing on page");
      return;
    }
    var env = getEnv();
    var config = getPusherConfig();
    log(
      "initPusher env=" + env + ", hasKey=" + Boolean(config.key) +
        ", hasDesktopBridge=" + Boolean(window.OstrelDesktop)
    );
    if (!config.key) {
      warn("Pusher config missing key for env=" + env);
      return;
    }
    var userId = getUserId();
    if (!userId) {
      warn("user id not found in localStorage");
      return;
    }
    var pusher = new window.Pusher(config.key, config.options);
    pusher.connection.bind("state_change", function (states) {
      log("connection state_change", states);
    });
    pusher.connection.bind("connected", function () {
      log("connection connected");
    });
    pusher.connection.bind("error", function (error) {
      warn("connection error", error);
    });
    var channelName = "private-App.Models.User." + userId;
    var channel = pusher.subscribe(channelName);
    log("subscribed requested: " + channelName);
    channel.bind("pusher:subscription_succeeded", function () {
      log("subscription succeeded: " + channelName);
    });
    channel.bind("pusher:subscription_error", function (status) {
      warn("subscription error: " + channelName, status);
    });
    channel.bind("AppNotificationCreated", function (payload) {
      log("AppNotificationCreated received");
      showNotification(payload);
    });
    window._ostrelPusher = pusher;
  }

  log("chat inject loaded, href=" + location.href + ", hasPusher=" + Boolean(window.Pusher));
  initPusher();
  // Until the document has its client, try again every three seconds. Once it has one, every
  // later attempt would do nothing, so the timer stops: an idle window's web process is then
  // not woken every three seconds for nothing.
  if (!window._ostrelPusher) {
    var retry = setInterval(function () {
      if (!window._ostrelPusher) initPusher();
      if (window._ostrelPusher) clearInterval(retry);
    }, 3000);
  }
})();
