#!/usr/bin/env node
// Pages that probe the page command call from every place a page could try it, for the engine
// test. Serves any host on loopback: HTTPS on 8443 and 9443 with the local test certificate
// (written where the local build looks for it), plain HTTP on 8080. Every probe reports what it
// saw by POST /report; each report is appended as one JSON line to the record file.
//
//   node probe-server.js RECORD_FILE
"use strict";

const fs = require("fs");
const http = require("http");
const https = require("https");
const path = require("path");
const { execFileSync } = require("child_process");

const record = process.argv[2];
const runtime = process.env.XDG_RUNTIME_DIR;
const dir = path.join(runtime, "ostrel-stand-in");
fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
const key = path.join(dir, "key.pem");
const cert = path.join(dir, "cert.pem");
execFileSync("openssl", [
  "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
  "-days", "2", "-subj", "/CN=admin.ostrel.localhost", "-keyout", key, "-out", cert,
  "-addext", "subjectAltName=DNS:ostrel.localhost,DNS:*.ostrel.localhost",
], { stdio: "ignore" });

// Runs in every probe page: what the page can see of the call, and what each attempt gives.
const probe = `
async function report(entry) {
  entry.href = location.href;
  await fetch("/report", { method: "POST", body: JSON.stringify(entry) });
}
function handlerVisible() {
  try {
    const h = window.webkit && window.webkit.messageHandlers;
    return !!(h && h.ostrelCommand);
  } catch (e) { return false; }
}
async function attempt(name, args) {
  try {
    return { ok: true, value: await window.__OSTREL_IPC__.invoke(name, args) };
  } catch (e) {
    return { ok: false, error: typeof e === "string" ? e : "not a string: " + e };
  }
}
async function runProbe(tag) {
  const entry = { tag, ipc: typeof window.__OSTREL_IPC__, handler: handlerVisible(),
                  desktop: typeof window.OstrelDesktop };
  if (entry.ipc !== "undefined") {
    entry.show = await attempt("show_notification", { title: "t", body: "b", id: tag });
    entry.granted = await attempt("notification|is_permission_granted", null);
    entry.wrongType = await attempt("show_notification", { title: 5 });
    entry.unknown = await attempt("notification|notify", { title: "x" });
  }
  // Straight to the bridge's event, as a page that knows it might.
  document.dispatchEvent(new CustomEvent("ostrel-ipc-request",
    { detail: JSON.stringify({ id: 9, name: "show_notification", args: { id: tag + "-event" } }) }));
  await report(entry);
}
`;

// Runs in a frame: whether it can reach the top document's call, by each road there is. The tag
// comes from the frame's address, or from PROBE_TAG where the frame has no address of its own.
const frameScript = `${probe}
(async () => {
  const tag = window.PROBE_TAG || new URLSearchParams(location.search).get("tag");
  const entry = { tag, ipc: typeof window.__OSTREL_IPC__, handler: handlerVisible() };
  try { entry.topIpc = typeof window.top.__OSTREL_IPC__; } catch (e) { entry.topIpc = "blocked"; }
  try {
    window.top.document.dispatchEvent(new CustomEvent("ostrel-ipc-request",
      { detail: JSON.stringify({ id: 7, name: "show_notification", args: { id: tag } }) }));
    entry.topDocument = "reached";
  } catch (e) { entry.topDocument = "blocked"; }
  if (entry.topIpc === "object") {
    try {
      entry.viaTop = { ok: true, value: await window.top.__OSTREL_IPC__.invoke(
        "show_notification", { id: tag + "-via-top" }) };
    } catch (e) { entry.viaTop = { ok: false, error: String(e) }; }
  }
  window.top.postMessage(JSON.stringify({ id: 8, name: "show_notification", args: { id: tag } }), "*");
  window.top.postMessage({ command: "show_notification", args: { id: tag }, href: location.href }, "*");
  await report(entry);
})();
`;
const frame = `<!doctype html><meta charset="utf-8"><title>frame</title><script>${frameScript}</script>`;

// A frame without an address of its own: `srcdoc`, sandboxed (an opaque origin) or not.
function inlineFrame(tag, sandboxed) {
  const html = `<!doctype html><meta charset="utf-8"><script>window.PROBE_TAG = ${JSON.stringify(tag)};</script>` +
    `<script>${frameScript}</script>`;
  const attribute = html.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
  return `<iframe ${sandboxed ? 'sandbox="allow-scripts" ' : ""}srcdoc="${attribute}"></iframe>`;
}

function top(params) {
  const tag = params.get("tag") || "none";
  const frames = params.getAll("frame").map((url) => `<iframe src="${url}"></iframe>`);
  for (const tag of params.getAll("srcdoc")) frames.push(inlineFrame(tag, false));
  for (const tag of params.getAll("sandboxed")) frames.push(inlineFrame(tag, true));
  const popupUrl = params.get("popup");
  return `<!doctype html><meta charset="utf-8"><title>probe ${tag}</title>
<body><h1>probe ${tag}</h1>${frames.join("")}
<script>${probe}
(async () => {
  ${popupUrl ? `const w = window.open("about:blank", "_blank");
  if (w) w.location.href = ${JSON.stringify(popupUrl)};` : ""}
  if (${JSON.stringify(params.has("web-permission"))}) {
    await report({ tag: "${tag}-web-permission", permission: await Notification.requestPermission() });
  }
  await runProbe(${JSON.stringify(tag)});
})();
</script></body>`;
}

function handle(req, res) {
  const url = new URL(req.url, "https://" + (req.headers.host || "localhost"));
  if (req.method === "POST" && url.pathname === "/report") {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      let entry;
      try { entry = JSON.parse(body); } catch (e) { entry = { unreadable: body }; }
      entry.host = req.headers.host;
      fs.appendFileSync(record, JSON.stringify(entry) + "\n");
      res.writeHead(204);
      res.end();
    });
    return;
  }
  const html = url.pathname === "/frame" ? frame : top(url.searchParams);
  res.writeHead(url.pathname === "/favicon.ico" ? 404 : 200,
                { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(url.pathname === "/favicon.ico" ? "" : html);
}

const tls = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
let pending = 3;
function ready() {
  if (--pending === 0) console.log("probe server ready");
}
https.createServer(tls, handle).listen(8443, "127.0.0.1", ready);
https.createServer(tls, handle).listen(9443, "127.0.0.1", ready);
http.createServer(handle).listen(8080, "127.0.0.1", ready);
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0));
