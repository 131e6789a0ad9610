// The stand-in's realtime server and channel authorisation, spoken to directly over WebSocket:
// the handshake and its refusals, ping/pong, private channels and publishing.
"use strict";

const support = require("./support");
support.requirePeers();

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test, before, after } = require("node:test");
const WebSocket = require("ws");
const { RealtimeServer } = require("../../tools/stand-in/realtime");

let standIn;
let key;

before(async () => {
  standIn = await startStandIn();
  const admin = await standIn.request("GET", "/admin/");
  key = JSON.parse(admin.text.match(/var standIn = (\{.*\});/)[1]).reverbKey;
});

after(async () => {
  if (standIn) await standIn.stop();
});

function startStandIn() {
  return support.startStandIn();
}

// A client socket that queues what it receives; next() takes the next message (parsed, with
// string data parsed as well), closed() resolves with the close code.
function connect(urlPath, port = standIn.realtimePort, ca = standIn.certPem) {
  const ws = new WebSocket(`wss://admin.ostrel.localhost:${port}${urlPath}`, {
    ca,
    lookup: (host, options, callback) =>
      options && options.all ? callback(null, [{ address: "127.0.0.1", family: 4 }])
                             : callback(null, "127.0.0.1", 4),
  });
  const queue = [];
  const waiting = [];
  ws.on("message", (raw) => {
    const message = JSON.parse(raw.toString());
    if (typeof message.data === "string") message.data = JSON.parse(message.data);
    if (waiting.length) waiting.shift()(message);
    else queue.push(message);
  });
  const closed = new Promise((resolve) => ws.on("close", (code) => resolve(code)));
  ws.on("error", () => {});
  return {
    ws,
    closed,
    send: (event, data) => ws.send(JSON.stringify({ event, data })),
    next: () =>
      queue.length
        ? Promise.resolve(queue.shift())
        : new Promise((resolve, reject) => {
            waiting.push(resolve);
            setTimeout(() => reject(new Error("no message within 5 s")), 5000);
          }),
  };
}

async function established(client) {
  const hello = await client.next();
  assert.equal(hello.event, "pusher:connection_established");
  assert.match(hello.data.socket_id, /^\d+\.\d+$/);
  assert.equal(hello.data.activity_timeout, 120);
  return hello.data.socket_id;
}

async function auth(socketId, channel) {
  const res = await standIn.request(
    "POST", "/broadcasting/auth",
    new URLSearchParams({ socket_id: socketId, channel_name: channel }).toString(),
    { "Content-Type": "application/x-www-form-urlencoded" });
  return { status: res.status, auth: res.status === 200 ? JSON.parse(res.text).auth : null };
}

test("the handshake is refused with the protocol's codes", async () => {
  const cases = [
    ["/nowhere", 4005],
    ["/app/another-key?protocol=7", 4001],
    [`/app/${key}`, 4008],
    [`/app/${key}?protocol=seven`, 4006],
    [`/app/${key}?protocol=6`, 4007],
  ];
  for (const [urlPath, code] of cases) {
    const client = connect(urlPath);
    const error = await client.next();
    assert.equal(error.event, "pusher:error", urlPath);
    assert.equal(error.data.code, code, urlPath);
    assert.equal(await client.closed, code, urlPath);
  }
});

test("a connection answers pings and joins public and authorised private channels", async () => {
  const client = connect(`/app/${key}?protocol=7&client=js&version=8.6.0&flash=false`);
  const socketId = await established(client);
  client.send("pusher:ping", {});
  assert.equal((await client.next()).event, "pusher:pong");

  client.send("pusher:subscribe", { channel: "news" });
  assert.deepEqual(await client.next(),
                   { event: "pusher_internal:subscription_succeeded", channel: "news", data: {} });

  const channel = "private-App.Models.User.1";
  const refusals = [
    { channel },
    { channel, auth: `${key}:${"0".repeat(64)}` },
    { channel, auth: (await auth("1.1", channel)).auth }, // signed for another socket
    { channel: "presence-room" },
    { channel: "bad channel name" },
  ];
  for (const data of refusals) {
    client.send("pusher:subscribe", data);
    const error = await client.next();
    assert.equal(error.event, "pusher:error", JSON.stringify(data));
  }

  const granted = await auth(socketId, channel);
  assert.equal(granted.status, 200);
  client.send("pusher:subscribe", { channel, auth: granted.auth });
  assert.equal((await client.next()).event, "pusher_internal:subscription_succeeded");

  const published = await standIn.publish(1, { id: 3, title: "T" });
  assert.equal(published.delivered, 1);
  assert.deepEqual(await client.next(),
                   { event: "AppNotificationCreated", channel, data: { id: 3, title: "T" } });

  client.send("pusher:unsubscribe", { channel });
  await support.waitFor(async () => (await standIn.publish(1, {})).delivered === 0);
  client.ws.close();
});

test("the web application authorises only the signed-in user's own channel", async () => {
  const cases = [
    ["private-App.Models.User.1", 200],
    ["private-App.Models.User.01", 200],
    ["private-App.Models.User.2", 403],
    ["private-App.Models.User.", 403],
    ["private-other", 403],
    ["news", 403],
  ];
  for (const [channel, status] of cases) {
    assert.equal((await auth("12.34", channel)).status, status, channel);
  }
  assert.equal((await standIn.request("POST", "/broadcasting/auth", "channel_name=x",
                                      { "Content-Type": "application/x-www-form-urlencoded" })).status, 400);
  assert.equal((await standIn.request("GET", "/broadcasting/auth")).status, 405);
  const bad = [
    "{not json",
    JSON.stringify({ event: "AppNotificationCreated", data: {} }),
    JSON.stringify({ userId: 1, data: {} }),
  ];
  for (const body of bad) {
    const res = await standIn.request("POST", "/__stand-in/publish", body,
                                      { "Content-Type": "application/json" });
    assert.equal(res.status, 400, body);
  }
});

test("a silent client is pinged, and closed when no answer follows", async () => {
  const dir = path.join(standIn.runtime, "ostrel-stand-in");
  const tls = { key: fs.readFileSync(path.join(dir, "key.pem")), cert: standIn.certPem };
  const server = new RealtimeServer({ key: "k", secret: "s", tls, activityTimeout: 1, pongTimeout: 1 });
  const port = await server.listen(0, ["127.0.0.1"]);
  try {
    const client = connect("/app/k?protocol=7", port);
    await client.next();
    const started = Date.now();
    assert.equal((await client.next()).event, "pusher:ping");
    assert.equal(await client.closed, 4201);
    assert.ok(Date.now() - started >= 900);
  } finally {
    server.close();
  }
});
