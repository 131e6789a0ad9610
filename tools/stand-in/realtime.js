// The stand-in's realtime server: the Pusher protocol (version 7) over secure WebSockets, as the
// web application's own server speaks it to the pages' realtime client.
//
// It offers what the pages use: the connection handshake, ping/pong, public and private channels
// (a private subscription carries "<key>:<HMAC-SHA256 of 'socket_id:channel' with the app
// secret>", which the stand-in's /broadcasting/auth hands out), unsubscribe, and events published
// by the stand-in to a channel's subscribers. Everything runs on Node's event loop thread.
"use strict";

const crypto = require("crypto");
const https = require("https");
const { WebSocketServer } = require("ws");

const PROTOCOL_VERSION = 7;

// Close codes and error codes of the protocol.
const ERRORS = {
  appDoesNotExist: [4001, "App does not exist"],
  pathNotFound: [4005, "Path not found"],
  invalidVersion: [4006, "Invalid version string format"],
  unsupportedVersion: [4007, "Unsupported protocol version"],
  noVersion: [4008, "No protocol version supplied"],
  unauthorized: [4009, "Connection is unauthorized"],
  pongNotReceived: [4201, "Pong reply not received"],
};

const CHANNEL_NAME = /^[A-Za-z0-9_\-=@,.;]{1,164}$/;

function sign(secret, socketId, channel) {
  return crypto.createHmac("sha256", secret).update(socketId + ":" + channel).digest("hex");
}

// What /broadcasting/auth answers for a socket that may join `channel`.
function channelAuth(key, secret, socketId, channel) {
  return key + ":" + sign(secret, socketId, channel);
}

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

class RealtimeServer {
  // key and secret: the app's credentials; tls: { key, cert }; activityTimeout: seconds of silence
  // after which the server pings a client (and closes it when no answer follows).
  constructor({ key, secret, tls, activityTimeout = 120, pongTimeout = 30 }) {
    this.key = key;
    this.secret = secret;
    this.tls = tls;
    this.activityTimeout = activityTimeout;
    this.pongTimeout = pongTimeout;
    this.channels = new Map(); // channel name -> Set of sockets
    this.servers = [];
    this.wss = new WebSocketServer({ noServer: true });
    this.nextSocket = 1;
  }

  // Listens on `port` (0: any free port) on each of `hosts`; resolves with the port in use.
  async listen(port, hosts) {
    for (const host of hosts) {
      const server = https.createServer(this.tls, (req, res) => {
        res.writeHead(426, { "Content-Type": "text/plain" });
        res.end("this port speaks WebSocket only\n");
      });
      server.on("upgrade", (req, socket, head) => {
        this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, req));
      });
      try {
        await new Promise((resolve, reject) => {
          server.once("error", reject);
          server.listen(port, host, resolve);
        });
      } catch (err) {
        // IPv6 loopback may be missing on some machines; IPv4 is enough.
        if (host === "::1") continue;
        throw err;
      }
      if (port === 0) port = server.address().port;
      this.servers.push(server);
    }
    return port;
  }

  // Sends `event` with `data` (sent as JSON text, as the protocol carries event data) to every
  // subscriber of `channel`; returns how many sockets it went to.
  publish(channel, event, data) {
    const subscribers = this.channels.get(channel);
    if (!subscribers) return 0;
    const text = JSON.stringify({
      event,
      channel,
      data: typeof data === "string" ? data : JSON.stringify(data),
    });
    for (const ws of subscribers) ws.send(text);
    return subscribers.size;
  }

  subscriberCount(channel) {
    const subscribers = this.channels.get(channel);
    return subscribers ? subscribers.size : 0;
  }

  close() {
    for (const ws of this.wss.clients) ws.terminate();
    for (const server of this.servers) server.close();
  }

  accept(ws, req) {
    const refusal = this.refusalFor(req.url);
    if (refusal) {
      this.sendError(ws, refusal);
      ws.close(refusal[0], refusal[1]);
      return;
    }
    const socketId = `${this.nextSocket++}.${crypto.randomInt(1, 1e9)}`;
    const joined = new Set();
    let silence = null;
    let waitingForPong = false;

    const restartSilenceTimer = () => {
      clearTimeout(silence);
      waitingForPong = false;
      silence = setTimeout(() => {
        waitingForPong = true;
        ws.send(JSON.stringify({ event: "pusher:ping", data: {} }));
        silence = setTimeout(() => {
          if (waitingForPong) ws.close(...ERRORS.pongNotReceived);
        }, this.pongTimeout * 1000);
      }, this.activityTimeout * 1000);
    };

    ws.on("message", (raw) => {
      restartSilenceTimer();
      let message;
      try {
        message = JSON.parse(raw.toString("utf8"));
      } catch (err) {
        this.sendError(ws, [null, "Invalid JSON"]);
        return;
      }
      if (!message || typeof message.event !== "string") {
        this.sendError(ws, [null, "Message has no event"]);
        return;
      }
      this.handle(ws, socketId, joined, message);
    });
    ws.on("close", () => {
      clearTimeout(silence);
      for (const channel of joined) this.leave(ws, channel);
    });
    ws.on("error", () => {});

    ws.send(
      JSON.stringify({
        event: "pusher:connection_established",
        data: JSON.stringify({ socket_id: socketId, activity_timeout: this.activityTimeout }),
      })
    );
    restartSilenceTimer();
  }

  // The handshake path is /app/<key>?protocol=7&...; anything else is refused with its code.
  refusalFor(requestUrl) {
    const url = new URL(requestUrl, "wss://stand-in");
    const match = url.pathname.match(/^\/app\/([^/]+)$/);
    if (!match) return ERRORS.pathNotFound;
    if (decodeURIComponent(match[1]) !== this.key) return ERRORS.appDoesNotExist;
    const version = url.searchParams.get("protocol");
    if (version === null || version === "") return ERRORS.noVersion;
    if (!/^\d+$/.test(version)) return ERRORS.invalidVersion;
    if (Number(version) !== PROTOCOL_VERSION) return ERRORS.unsupportedVersion;
    return null;
  }

  handle(ws, socketId, joined, message) {
    const data = typeof message.data === "string" ? parseOr(message.data, {}) : message.data || {};
    switch (message.event) {
      case "pusher:ping":
        ws.send(JSON.stringify({ event: "pusher:pong", data: {} }));
        return;
      case "pusher:pong":
        return;
      case "pusher:subscribe":
        this.subscribe(ws, socketId, joined, data);
        return;
      case "pusher:unsubscribe":
        if (joined.delete(data.channel)) this.leave(ws, data.channel);
        return;
      default:
        if (message.event.startsWith("client-")) {
          this.sendError(ws, [null, "Client events are not enabled on this server"]);
        }
    }
  }

  subscribe(ws, socketId, joined, data) {
    const channel = data.channel;
    if (typeof channel !== "string" || !CHANNEL_NAME.test(channel)) {
      this.sendError(ws, [null, "Invalid channel name"]);
      return;
    }
    if (channel.startsWith("presence-")) {
      this.sendError(ws, [null, "Presence channels are not offered by this server"]);
      return;
    }
    if (channel.startsWith("private-")) {
      const expected = channelAuth(this.key, this.secret, socketId, channel);
      if (typeof data.auth !== "string" || !sameText(data.auth, expected)) {
        this.sendError(ws, ERRORS.unauthorized);
        return;
      }
    }
    joined.add(channel);
    if (!this.channels.has(channel)) this.channels.set(channel, new Set());
    this.channels.get(channel).add(ws);
    ws.send(
      JSON.stringify({ event: "pusher_internal:subscription_succeeded", channel, data: "{}" })
    );
  }

  leave(ws, channel) {
    const subscribers = this.channels.get(channel);
    if (!subscribers) return;
    subscribers.delete(ws);
    if (subscribers.size === 0) this.channels.delete(channel);
  }

  sendError(ws, [code, message]) {
    ws.send(JSON.stringify({ event: "pusher:error", data: { code, message } }));
  }
}

function parseOr(text, fallback) {
  try {
    return JSON.parse(text);
  } catch (err) {
    return fallback;
  }
}

module.exports = { RealtimeServer, channelAuth, PROTOCOL_VERSION };
