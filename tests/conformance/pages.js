#!/usr/bin/env node
// The conformance suite's pages for a real engine: plain HTTP on 127.0.0.1:8080 (the application's
// site) and :8081 (another site). Every path answers a probe page that reports, once loaded, what
// its document saw (a frame's report says so); every request and report is appended as one JSON
// line to the record file.
//
// A top document also asks, every 100 ms, for something to do of its own accord (its own script,
// not one started by the shell or a user): the test leaves it in INSTRUCTIONS_DIR/<tag>.json as
// {"go": url} (move the document there) or {"frame": url} (add a frame showing it).
//
// A page's address may ask for an answer of another kind: `status=N` answers the probe page with
// HTTP status N, `download=1` a file to save (Content-Disposition: attachment). The same pages
// are served over HTTPS on :8083 with a certificate of this run's own that nothing trusts.
//
//   node pages.js RECORD_FILE INSTRUCTIONS_DIR
"use strict";

const fs = require("fs");
const http = require("http");
const https = require("https");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");

const record = process.argv[2];
const instructions = process.argv[3];
const write = (entry) => fs.appendFileSync(record, JSON.stringify(entry) + "\n");

function probe(tag) {
  return `<!doctype html><meta charset="utf-8"><title>${tag}</title><body><h1>${tag}</h1>
<script>
(async () => {
  const preload = window.__conformancePreload === undefined ? null : window.__conformancePreload;
  await fetch("/report", { method: "POST", body: JSON.stringify(
    { kind: window.top === window ? "load" : "frame-load", tag: ${JSON.stringify(tag)},
      href: location.href, userAgent: navigator.userAgent, preload }) });
  if (window.top !== window) return;
  setInterval(async () => {
    const answer = await fetch("/instruction?tag=" + encodeURIComponent(${JSON.stringify(tag)}));
    if (answer.status !== 200) return;
    const todo = await answer.json();
    if (todo.go) location.href = todo.go;
    if (todo.frame) {
      const frame = document.createElement("iframe");
      frame.src = todo.frame;
      document.body.appendChild(frame);
    }
  }, 100);
})();
</script></body>`;
}

function handle(req, res) {
  const url = new URL(req.url, "http://" + (req.headers.host || "localhost"));
  if (req.method === "POST" && url.pathname === "/report") {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      let entry;
      try { entry = JSON.parse(body); } catch (e) { entry = { kind: "unreadable", body }; }
      entry.host = req.headers.host;
      write(entry);
      res.writeHead(204);
      res.end();
    });
    return;
  }
  const tag = url.searchParams.get("tag") || "";
  if (url.pathname === "/instruction") {
    const file = path.join(instructions, path.basename(tag) + ".json");
    let todo = null;
    try {
      todo = fs.readFileSync(file, "utf8");
      fs.unlinkSync(file);
    } catch (e) { todo = null; }
    res.writeHead(todo ? 200 : 204, { "Content-Type": "application/json", "Cache-Control": "no-store" });
    res.end(todo || "");
    return;
  }
  write({ kind: "request", host: req.headers.host, path: url.pathname, tag,
          userAgent: req.headers["user-agent"] || null });
  if (url.pathname === "/favicon.ico") {
    res.writeHead(404);
    res.end();
    return;
  }
  if (url.searchParams.get("download") === "1") {
    res.writeHead(200, { "Content-Type": "text/csv",
                         "Content-Disposition": "attachment; filename=export.csv" });
    res.end("a,b\n1,2\n");
    return;
  }
  const status = Number(url.searchParams.get("status") || "200");
  res.writeHead(status, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(probe(tag));
}

function untrustedCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "conformance-tls-"));
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                           "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
               { stdio: "ignore" });
  const tls = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
  fs.rmSync(dir, { recursive: true, force: true });
  return tls;
}

let pending = 3;
const ready = () => { if (--pending === 0) console.log("pages ready"); };
http.createServer(handle).listen(8080, "127.0.0.1", ready);
http.createServer(handle).listen(8081, "127.0.0.1", ready);
https.createServer(untrustedCertificate(), handle).listen(8083, "127.0.0.1", ready);
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0));
