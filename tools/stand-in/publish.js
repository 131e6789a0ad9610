#!/usr/bin/env node
// Publishes one application notification to a user's private channel through the running
// stand-in, as the web application does when a notification is created:
//
//   node tools/stand-in/publish.js --user 1 --title "New order" --body "..." --open-url /admin/
//                                  [--id ID] [--event AppNotificationCreated] [--delay-ms N]
//                                  [--stand-in https://admin.ostrel.localhost:8443]
//
// Prints the stand-in's answer (the channel and how many sockets the event went to).
"use strict";

const fs = require("fs");
const https = require("https");
const path = require("path");
const os = require("os");

const usage =
  "usage: publish.js --user ID [--title T] [--body B] [--open-url URL] [--id ID]\n" +
  "                  [--event NAME] [--delay-ms N] [--stand-in ORIGIN]\n";

function options(argv) {
  const known = ["--user", "--title", "--body", "--open-url", "--id", "--event", "--delay-ms",
                 "--stand-in"];
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!known.includes(argv[i]) || i + 1 >= argv.length) return null;
    out[argv[i].slice(2)] = argv[i + 1];
  }
  return out.user === undefined ? null : out;
}

function runtimeDir() {
  if (process.env.XDG_RUNTIME_DIR) return process.env.XDG_RUNTIME_DIR;
  return process.env.XDG_CACHE_HOME || path.join(os.homedir(), ".cache");
}

function defaultOrigin() {
  const config = JSON.parse(
    fs.readFileSync(path.resolve(__dirname, "../../config/local.json"), "utf8"));
  return new URL(config.windows.find((w) => w.label === "main").url).origin;
}

const opts = options(process.argv.slice(2));
if (!opts) {
  process.stderr.write(usage);
  process.exit(64);
}
const origin = new URL(opts["stand-in"] || defaultOrigin());
const id = opts.id !== undefined ? opts.id : String(Date.now());
const data = { id, title: opts.title || "", body: opts.body || "" };
if (opts["open-url"] !== undefined) data.open_url = opts["open-url"];
const payload = JSON.stringify({
  userId: opts.user,
  event: opts.event || "AppNotificationCreated",
  data,
  delayMs: opts["delay-ms"] !== undefined ? Number(opts["delay-ms"]) : 0,
});

const req = https.request(
  {
    // Hosts under .localhost are loopback; the system resolver may not know them.
    host: origin.hostname.endsWith(".localhost") ? "127.0.0.1" : origin.hostname,
    servername: origin.hostname,
    port: origin.port || 443,
    method: "POST",
    path: "/__stand-in/publish",
    headers: { Host: origin.host, "Content-Type": "application/json" },
    ca: fs.readFileSync(path.join(runtimeDir(), "ostrel-stand-in", "cert.pem")),
  },
  (res) => {
    let body = "";
    res.on("data", (chunk) => (body += chunk));
    res.on("end", () => {
      process.stdout.write(body.endsWith("\n") ? body : body + "\n");
      process.exit(res.statusCode < 300 ? 0 : 1);
    });
  }
);
req.on("error", (err) => {
  process.stderr.write("publish: " + err.message + "\n");
  process.exit(1);
});
req.end(payload);
