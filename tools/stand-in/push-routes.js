// The stand-in's HTTP side of realtime push: the channel authorisation the pages' realtime client
// asks for, the page's copy of that client, and the endpoint through which tests, benchmarks and
// the admin page's button publish an event to a user's private channel.
//
//   POST /broadcasting/auth       socket_id, channel_name (form or JSON) -> {"auth": "..."}
//   POST /__stand-in/publish      {"userId", "event", "data", "delayMs"?} -> {"channel", ...}
//   GET  /vendor/pusher.min.js    the realtime client from node_modules
//   POST /beacon/event            {"id", "at"}: an event's arrival in a page (benchmarks)
//   GET  /__stand-in/page-events  those arrivals, as JSON
"use strict";

const fs = require("fs");
const path = require("path");
const { channelAuth } = require("./realtime");

const USER_CHANNEL_PREFIX = "private-App.Models.User.";
const CLIENT_FILE = path.resolve(__dirname, "../../node_modules/pusher-js/dist/web/pusher.min.js");

function userChannel(userId) {
  return USER_CHANNEL_PREFIX + String(userId);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

// Form bodies (what the realtime client sends) and JSON bodies alike.
async function readFields(req) {
  const text = await readBody(req);
  if (/^application\/json/i.test(req.headers["content-type"] || "")) {
    try {
      const value = JSON.parse(text);
      return value && typeof value === "object" ? value : null;
    } catch (err) {
      return null;
    }
  }
  return Object.fromEntries(new URLSearchParams(text));
}

function json(status, value) {
  return { status, type: "application/json", body: JSON.stringify(value) };
}

function text(status, body) {
  return { status, type: "text/plain; charset=utf-8", body: body + "\n" };
}

// realtime: the RealtimeServer; signedInUser: the user whose channel the pages may join.
function pushRoutes({ realtime, signedInUser }) {
  const pageEvents = [];

  function postOnly(handler) {
    return (url, req) => (req.method === "POST" ? handler(url, req) : text(405, "use POST"));
  }

  // As the web application decides it: a user may join only their own channel.
  async function authorise(url, req) {
    const fields = await readFields(req);
    const socketId = fields && fields.socket_id;
    const channel = fields && fields.channel_name;
    if (typeof socketId !== "string" || typeof channel !== "string") {
      return text(400, "socket_id and channel_name are required");
    }
    if (!/^\d+\.\d+$/.test(socketId)) return text(400, "invalid socket_id");
    const owner = channel.startsWith(USER_CHANNEL_PREFIX)
      ? channel.slice(USER_CHANNEL_PREFIX.length)
      : null;
    if (owner === null || !/^\d+$/.test(owner) || Number(owner) !== Number(signedInUser)) {
      return text(403, "forbidden");
    }
    return json(200, { auth: channelAuth(realtime.key, realtime.secret, socketId, channel) });
  }

  async function publish(url, req) {
    const fields = await readFields(req);
    if (!fields) return text(400, "expected a JSON object");
    const { userId, event, data } = fields;
    const delayMs = fields.delayMs === undefined ? 0 : Number(fields.delayMs);
    if ((typeof userId !== "string" && typeof userId !== "number") || String(userId) === "") {
      return text(400, "userId is required");
    }
    if (typeof event !== "string" || event === "") return text(400, "event is required");
    if (!(delayMs >= 0 && delayMs <= 600000)) return text(400, "delayMs must be 0..600000");
    const channel = userChannel(userId);
    const send = () => {
      const publishedAt = performance.timeOrigin + performance.now();
      const delivered = realtime.publish(channel, event, data === undefined ? {} : data);
      return { channel, event, delivered, publishedAt };
    };
    if (delayMs > 0) {
      setTimeout(send, delayMs);
      return json(202, { channel, event, delayMs });
    }
    return json(200, send());
  }

  function client() {
    if (!fs.existsSync(CLIENT_FILE)) {
      return text(503, "the realtime client is not installed: run scripts/setup");
    }
    return { type: "text/javascript; charset=utf-8", body: fs.readFileSync(CLIENT_FILE) };
  }

  async function pageEvent(url, req) {
    const fields = await readFields(req);
    if (fields) pageEvents.push({ id: fields.id, at: fields.at, received: Date.now() });
    return { status: 204 };
  }

  return {
    "/broadcasting/auth": postOnly(authorise),
    "/__stand-in/publish": postOnly(publish),
    "/vendor/pusher.min.js": client,
    "/beacon/event": postOnly(pageEvent),
    "/__stand-in/page-events": () => json(200, pageEvents),
  };
}

module.exports = { pushRoutes, userChannel };
