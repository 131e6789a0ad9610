#!/usr/bin/env node
// Local stand-in for the Ostrel web application: serves the admin pages of the local build over
// HTTPS with a certificate made for this run, and records every request so tests can see what the
// shell sent. Listens on loopback only.
//
//   node tools/stand-in/stand-in.js [--port 8443] [--record FILE] [update feed switches]
//
// Requests for the update host (same port, told apart by the Host header) go to the update feed
// (update-feed.js, which lists its switches, among them --announce-update).
//
// The certificate is written to <runtime dir>/ostrel-stand-in/cert.pem, where the local build of
// the shell looks for it. Ready when it prints "stand-in ready: <admin URL>".
"use strict";

const fs = require("fs");
const https = require("https");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const { createUpdateFeed } = require("./update-feed");

const root = path.resolve(__dirname, "../..");
const config = JSON.parse(fs.readFileSync(path.join(root, "config/local.json"), "utf8"));
const adminUrl = new URL(config.windows.find((w) => w.label === "main").url);

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const port = Number(option("--port", adminUrl.port || "443"));
const recordFile = option("--record", null);

// Same place as GLib's g_get_user_runtime_dir(): XDG_RUNTIME_DIR, else the user cache folder.
function runtimeDir() {
  if (process.env.XDG_RUNTIME_DIR) return process.env.XDG_RUNTIME_DIR;
  return process.env.XDG_CACHE_HOME || path.join(os.homedir(), ".cache");
}

function makeCertificate() {
  const dir = path.join(runtimeDir(), "ostrel-stand-in");
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  const domain = config.ostrelDomain;
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-days", "2", "-subj", "/CN=" + adminUrl.hostname, "-keyout", key, "-out", cert,
    "-addext", `subjectAltName=DNS:${domain},DNS:*.${domain}`,
  ], { stdio: "ignore" });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

const requests = [];

function record(req) {
  const entry = {
    time: Date.now(),
    method: req.method,
    host: req.headers.host,
    path: req.url,
    headers: req.headers,
  };
  requests.push(entry);
  if (recordFile) fs.appendFileSync(recordFile, JSON.stringify(entry) + "\n");
}

function page(name) {
  return fs.readFileSync(path.join(__dirname, "pages", name));
}

const routes = {
  "/admin/": () => ({ type: "text/html; charset=utf-8", body: page("admin.html") }),
  "/favicon.ico": () => ({ status: 204 }),
  // The admin page reports its finished load here, so tools outside the shell can time it.
  "/beacon/loaded": () => ({ status: 204 }),
  "/__stand-in/requests": () => ({ type: "application/json", body: JSON.stringify(requests) }),
};

const updateFeed = createUpdateFeed({
  dir: path.join(runtimeDir(), "ostrel-stand-in"),
  origin: "https://" + config.updateHost,
  argv: process.argv,
  root,
});

function handle(req, res) {
  record(req);
  const url = new URL(req.url, "https://" + (req.headers.host || adminUrl.host));
  if (req.headers.host === config.updateHost) return updateFeed.handle(req, res, url);
  let route = routes[url.pathname];
  if (!route) {
    const file = url.pathname.match(/^\/pages\/([\w-]+\.html)$/);
    if (file && fs.existsSync(path.join(__dirname, "pages", file[1]))) {
      route = () => ({ type: "text/html; charset=utf-8", body: page(file[1]) });
    }
  }
  const answer = route ? route(url, req) : { status: 404, type: "text/plain", body: "not found" };
  res.writeHead(answer.status || 200, {
    "Content-Type": answer.type || "text/plain",
    "Cache-Control": "no-store",
  });
  res.end(answer.body || "");
}

const tls = makeCertificate();
let listening = 0;
const hosts = ["127.0.0.1", "::1"];
for (const host of hosts) {
  const server = https.createServer(tls, handle);
  server.on("error", (err) => {
    // IPv6 loopback may be missing on some machines; IPv4 is enough.
    if (host === "::1") return;
    console.error("stand-in: " + err.message);
    process.exit(1);
  });
  server.listen(port, host, () => {
    if (++listening === 1) {
      console.log(updateFeed.describe());
      console.log("stand-in ready: " + adminUrl.href);
    }
  });
}

for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0));
