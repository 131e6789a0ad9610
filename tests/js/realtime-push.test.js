// The realtime push script in real Chromium, with the page's real realtime client (pusher-js)
// against the stand-in's realtime server: what it subscribes to, which events reach the bridge,
// and what it writes to the page's console.
"use strict";

const support = require("./support");
support.requirePeers();

const assert = require("node:assert/strict");
const { test, before, after, afterEach } = require("node:test");
const { appConfig, launchBrowser, newShellPage, readScript, startStandIn } = support;

const REALTIME_PUSH = readScript("src/notifications/page/realtime-push.js");
const P = "[Ostrel Desktop Push] ";

let standIn;
let context;
let reverbKey;

before(async () => {
  standIn = await startStandIn();
  context = await launchBrowser({ certPem: standIn.certPem });
  // Pages under /t/ are made by the tests, playing the web application on the stand-in's origin.
  await context.route(/\/t\//, (route) => {
    const url = new URL(route.request().url());
    const spec = JSON.parse(url.searchParams.get("page"));
    route.fulfill({ contentType: "text/html", body: appPage(spec) });
  });
  const probe = await newShellPage(context);
  await probe.page.goto(standIn.adminUrl);
  reverbKey = await probe.page.evaluate(() => window.__ADMIN_SHELL_CONFIG.reverbKey);
  await probe.page.close();
});

after(async () => {
  if (context) await context.close();
  if (standIn) await standIn.stop();
});

// A page of the web application: its shell configuration (object or element), local storage,
// and its realtime client pointed at the stand-in's realtime port.
function appPage({ config, element, storage = {}, pusher = true }) {
  const parts = ['<!doctype html><meta charset="utf-8"><title>app</title>'];
  if (element !== undefined) {
    parts.push(`<script type="application/json" id="admin-shell-config">${element}</script>`);
  }
  parts.push(`<script>localStorage.clear();
    ${Object.entries(storage)
      .map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)});`)
      .join("\n")}</script>`);
  if (pusher) {
    parts.push(`<script src="/vendor/pusher.min.js"></script>
      <script>
        const RealPusher = window.Pusher;
        window.Pusher = function (key, options) {
          return new RealPusher(key, Object.assign({}, options,
            { wssPort: ${standIn.realtimePort}, enableStats: false }));
        };
      </script>`);
  }
  if (config !== undefined) {
    parts.push(`<script>window.__ADMIN_SHELL_CONFIG = ${JSON.stringify(config)};</script>`);
  }
  return parts.join("\n");
}

function pageUrl(spec, host) {
  const origin = new URL(standIn.origin);
  if (host) origin.hostname = host;
  return `${origin.origin}/t/page?page=${encodeURIComponent(JSON.stringify(spec))}`;
}

const openPages = [];

afterEach(async () => {
  // Pages of a failed test would stay subscribed and count in the next test's deliveries.
  for (const page of openPages.splice(0)) await page.close();
});

// A page as the shell shows it: loaded, then the script evaluated once the load has finished.
async function shellPage(url, options = {}) {
  const shell = await newShellPage(context, { focused: false, ...options });
  openPages.push(shell.page);
  await shell.page.goto(url);
  await shell.setFocused(options.focused || false);
  await shell.page.evaluate(REALTIME_PUSH);
  return shell;
}

const calls = (page) => page.evaluate(() => window.__ipcCalls.map((c) => c.args));

async function subscribed(log, channel = "private-App.Models.User.1") {
  await log.waitFor(P + "subscription succeeded: " + channel);
}

test("events on the user's channel become notification requests, once per id", async () => {
  const { page, log } = await shellPage(standIn.adminUrl);
  await subscribed(log);
  assert.deepEqual(log.texts().slice(0, 6), [
    P + "chat inject loaded, href=" + standIn.adminUrl + ", hasPusher=true",
    P + "initPusher env=prod, hasKey=true, hasDesktopBridge=true",
    P + "subscribed requested: private-App.Models.User.1",
    P + "connection state_change {previous: connecting, current: connected}",
    P + "connection connected",
    P + "subscription succeeded: private-App.Models.User.1",
  ]);
  const change = log.matching(/connection state_change/)[0];
  assert.deepEqual(await change.msg.args()[1].jsonValue(), {
    previous: "connecting",
    current: "connected",
  });

  const long = "x".repeat(121);
  const exact = "y".repeat(120);
  const events = [
    { id: 5, title: "Order", body: long, open_url: "/admin/?n=5" },
    { id: "5", title: "Order again", body: "same id as text" },
    {},
    {},
    { id: "e", title: "", body: exact, open_url: "" },
  ];
  for (const event of events) {
    const { delivered } = await standIn.publish(1, event);
    assert.equal(delivered, 1);
  }
  // Another event on the channel, and an event on another user's channel, are not notifications.
  await standIn.publish(1, { id: "other" }, "SomethingElse");
  await standIn.publish(2, { id: "not mine" });
  await log.waitFor(P + "showing notification: id=e, bodyLength=120");

  assert.deepEqual(await calls(page), [
    { title: "Order", body: "x".repeat(117) + "...", id: "5", openUrl: "/admin/?n=5" },
    { title: "Ostrel", body: "New notification", id: null, openUrl: null },
    { title: "Ostrel", body: "New notification", id: null, openUrl: null },
    { title: "Ostrel", body: exact, id: "e", openUrl: null },
  ]);
  assert.deepEqual(log.texts().slice(6), [
    P + "AppNotificationCreated received",
    P + "showing notification: id=5, bodyLength=121",
    P + "AppNotificationCreated received",
    P + "notification skipped: id 5 already shown",
    P + "AppNotificationCreated received",
    P + "showing notification: id=null, bodyLength=0",
    P + "AppNotificationCreated received",
    P + "showing notification: id=null, bodyLength=0",
    P + "AppNotificationCreated received",
    P + "showing notification: id=e, bodyLength=120",
  ]);
});

test("while the document has the focus an event is dropped and not recorded", async () => {
  const { page, log, setFocused } = await shellPage(standIn.adminUrl, { focused: true });
  await subscribed(log);
  await standIn.publish(1, { id: 9, title: "Focused" });
  await log.waitFor(P + "notification skipped: document has focus");
  assert.deepEqual(await calls(page), []);

  await setFocused(false);
  await standIn.publish(1, { id: 9, title: "Focus left" });
  await log.waitFor(P + "showing notification: id=9, bodyLength=0");
  assert.deepEqual(await calls(page), [
    { title: "Focus left", body: "New notification", id: "9", openUrl: null },
  ]);
});

test("a second evaluation in one document only says so", async () => {
  const { page, log } = await shellPage(standIn.adminUrl);
  await subscribed(log);
  const count = log.messages.length;
  await page.evaluate(REALTIME_PUSH);
  await log.waitFor(P + "chat inject skipped: already initialized");
  const { delivered } = await standIn.publish(1, { id: "twice" });
  assert.equal(delivered, 1);
  await log.waitFor(P + "showing notification: id=twice, bodyLength=0");
  assert.equal(log.messages.length, count + 3);
  assert.equal((await calls(page)).length, 1);
});

test("the user and the key come from the page's configuration or local storage", async () => {
  const stored = { "ostrel.session": JSON.stringify({ $user_id: 1 }) };
  const unreadable = { broken: "{not json", empty: "null", other: JSON.stringify({ a: 1 }) };
  const cases = [
    // what the page provides, what the script does
    [{ config: { reverbKey, userId: 1 } }, "subscribed requested: private-App.Models.User.1"],
    [{ element: JSON.stringify({ reverbKey, userId: 1 }) },
     "subscribed requested: private-App.Models.User.1"],
    [{ config: { reverbKey, userId: 0 }, storage: { ...unreadable, ...stored } },
     "subscribed requested: private-App.Models.User.1"],
    [{ config: { reverbKey, userId: -4 }, storage: stored },
     "subscribed requested: private-App.Models.User.1"],
    [{ config: { reverbKey, userId: "abc" }, storage: stored },
     "subscribed requested: private-App.Models.User.1"],
    [{ config: { reverbKey, userId: "001" } }, "subscribed requested: private-App.Models.User.001"],
    [{ config: { reverbKey, userId: 0 }, storage: unreadable }, "user id not found in localStorage"],
    [{ element: "" }, "Pusher config missing key for env=prod"],
    [{ element: "{broken" }, "Pusher config missing key for env=prod"],
    [{ config: { userId: 1 } }, "Pusher config missing key for env=prod"],
  ];
  for (const [spec, expected] of cases) {
    const { page, log } = await shellPage(pageUrl(spec));
    const line = await log.waitFor(P + expected);
    assert.equal(line.type, expected.startsWith("subscribed") ? "log" : "warning");
    }
});

test("leading zeros stay in the channel name; another user's channel is refused", async () => {
  const own = await shellPage(pageUrl({ config: { reverbKey, userId: "001" } }));
  await subscribed(own.log, "private-App.Models.User.001");
  const { delivered } = await standIn.publish("001", { id: "zeros" });
  assert.equal(delivered, 1);
  await own.log.waitFor(P + "showing notification: id=zeros, bodyLength=0");

  const other = await shellPage(pageUrl({ config: { reverbKey, userId: 2 } }));
  const refused = await other.log.waitFor(/^\[Ostrel Desktop Push\] subscription error: private-App\.Models\.User\.2 /);
  assert.equal(refused.type, "warning");
  assert.equal((await refused.msg.args()[1].jsonValue()).status, 403);
});

test("the environment word follows the configuration object, else the host name", async () => {
  const spec = { config: { userId: 1 } };
  const cases = [
    [pageUrl(spec), appConfig({ appEnv: "beta" }), "beta"],
    [pageUrl(spec), appConfig({ appEnv: "Beta" }), "prod"],
    [pageUrl(spec, "beta.ostrel.localhost"), false, "beta"],
    [pageUrl(spec), false, "prod"],
  ];
  for (const [url, preload, env] of cases) {
    const { page, log } = await shellPage(url, { preload });
    await log.waitFor(`${P}initPusher env=${env}, hasKey=false, hasDesktopBridge=${!!preload}`);
    await log.waitFor(`${P}Pusher config missing key for env=${env}`);
    }
});

// Counts the page's interval timers that are still running, in window.__liveIntervals().
const COUNT_INTERVALS = `(() => {
  const live = new Set();
  const set = window.setInterval.bind(window);
  const clear = window.clearInterval.bind(window);
  window.setInterval = (...args) => { const id = set(...args); live.add(id); return id; };
  window.clearInterval = (id) => { live.delete(id); clear(id); };
  window.__liveIntervals = () => live.size;
})();`;

test("without a realtime client the script warns every three seconds, then starts", async () => {
  const { page, log } = await shellPage(pageUrl({ pusher: false, config: { reverbKey, userId: 1 } }),
                                        { initScripts: [COUNT_INTERVALS] });
  await log.waitFor(P + "chat inject loaded, href=" + page.url() + ", hasPusher=false");
  await support.waitFor(() => log.matching(P + "Pusher missing on page").length >= 2, {
    timeout: 8000,
    what: "a second warning",
  });
  const [first, second] = log.matching(P + "Pusher missing on page");
  assert.equal(first.type, "warning");
  assert.equal(second.type, "warning");

  // The page's client arrives late: the next attempt subscribes.
  await page.addScriptTag({ url: "/vendor/pusher.min.js" });
  await page.evaluate((port) => {
    const RealPusher = window.Pusher;
    window.Pusher = function (key, options) {
      return new RealPusher(key, Object.assign({}, options, { wssPort: port, enableStats: false }));
    };
  }, standIn.realtimePort);
  await subscribed(log);
  // With its client the document needs no more attempts: the retry timer stops.
  await support.waitFor(() => page.evaluate(() => window.__liveIntervals() === 0), {
    timeout: 8000,
    what: "the retry timer to stop",
  });
  const lines = log.messages.length;
  await support.neverWithin(() => log.messages.length > lines, 3500, {
    what: "another attempt after the client started",
  });
});

test("a document whose client starts at once keeps no timer", async () => {
  const { page, log } = await shellPage(standIn.adminUrl, { initScripts: [COUNT_INTERVALS] });
  await subscribed(log);
  assert.equal(await page.evaluate(() => window.__liveIntervals()), 0);
});

test("without the desktop bridge an event is dropped with a warning", async () => {
  const { page, log } = await shellPage(standIn.adminUrl, { preload: false });
  await log.waitFor(P + "initPusher env=prod, hasKey=true, hasDesktopBridge=false");
  await subscribed(log);
  await standIn.publish(1, { id: "no bridge" });
  const line = await log.waitFor(P + "notification skipped: OstrelDesktop bridge missing");
  assert.equal(line.type, "warning");
  assert.deepEqual(await calls(page), []);
});

test("a connection the server refuses is reported as a connection error", async () => {
  const { page, log } = await shellPage(pageUrl({ config: { reverbKey: "wrong-key", userId: 1 } }));
  const line = await log.waitFor(/^\[Ostrel Desktop Push\] connection error/);
  assert.equal(line.type, "warning");
  const error = await line.msg.args()[1].jsonValue();
  assert.deepEqual(error.error.data, { code: 4001, message: "App does not exist" });
});

test("the admin page's button has the stand-in publish a notification five seconds later", async () => {
  const { page, log, setFocused } = await shellPage(standIn.adminUrl);
  await subscribed(log);
  await page.click("#notify");
  await page.waitForFunction(() => /published in 5 seconds/.test(
    document.getElementById("notify-status").textContent));
  await setFocused(false); // the user switches to another window, as the page asks
  const line = await log.waitFor(/^\[Ostrel Desktop Push\] showing notification: id=demo-\d+, /, {
    timeout: 15000,
  });
  const [call] = await calls(page);
  assert.equal(line.text, `${P}showing notification: id=${call.id}, bodyLength=${call.body.length}`);
  assert.match(call.title, /^New order #\d+$/);
  assert.equal(call.openUrl, "/admin/?notification=" + call.id);

  // The page it opens says where it came from.
  await page.goto(new URL(call.openUrl, standIn.origin).href);
  assert.equal(await page.textContent("#opened-id"), call.id);
  assert.equal(await page.isVisible("#opened"), true);
});
