// Shared pieces of the page-script tests: the page scripts as the shell injects them, Debian's
// Chromium driven by playwright-core, the local stand-in (HTTPS pages and the realtime server),
// and a recorder for the page's console. Everything talks to loopback only.
"use strict";

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const ROOT = path.resolve(__dirname, "../..");
const CHROMIUM = "/usr/bin/chromium";
const LOCAL_CONFIG = JSON.parse(fs.readFileSync(path.join(ROOT, "config/local.json"), "utf8"));
const DOMAIN = LOCAL_CONFIG.ostrelDomain;
const SKIP = 77;

// A test file whose peers are missing reports a skip to CTest instead of passing.
function requirePeers() {
  const missing = [];
  if (!fs.existsSync(CHROMIUM)) missing.push(CHROMIUM);
  for (const name of ["playwright-core", "pusher-js", "ws"]) {
    if (!fs.existsSync(path.join(ROOT, "node_modules", name))) missing.push("node_modules/" + name);
  }
  if (missing.length) {
    console.log("SKIP: missing " + missing.join(", ") + " (run scripts/setup)");
    process.exit(SKIP);
  }
}

// A page script by its path in the tree, as the build embeds it.
function readScript(relativePath) {
  return fs.readFileSync(path.join(ROOT, relativePath), "utf8");
}

// The preload as the shell renders it: the build's domain and one configuration object.
function renderPreload(config, domain = DOMAIN) {
  const template = readScript("src/config/page/preload.js");
  const rendered = template
    .replace("@OSTREL_DOMAIN@", domain)
    .replace("/*OSTREL_APP_CONFIG*/ null", JSON.stringify(config));
  assert.notEqual(rendered, template);
  return rendered;
}

function appConfig(overrides = {}) {
  return {
    appEnv: "production",
    isNativeApp: true,
    onlineUrl: LOCAL_CONFIG.windows[0].url,
    platform: "windows",
    ...overrides,
  };
}

// Stands in for the shell's page-side command call and for window.open: both only record.
// window.__ipcAnswer(name, args) may replace the call's outcome.
const SHELL_STUBS = `
  window.__ipcCalls = [];
  window.__OSTREL_IPC__ = {
    invoke: function (name, args) {
      window.__ipcCalls.push({ name: name, args: args, keys: Object.keys(args) });
      return window.__ipcAnswer ? window.__ipcAnswer(name, args) : Promise.resolve(null);
    },
  };
  window.__opened = [];
  window.open = function (url, target) {
    window.__opened.push([String(url), target]);
    return null;
  };
`;

function waitFor(predicate, { timeout = 10000, interval = 25, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  return (async () => {
    for (;;) {
      const value = await predicate();
      if (value) return value;
      if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
      await new Promise((r) => setTimeout(r, interval));
    }
  })();
}

// The negative of waitFor: fails as soon as `predicate` holds within `duration` ms.
async function neverWithin(predicate, duration, { interval = 25, what = "condition" } = {}) {
  const deadline = Date.now() + duration;
  while (Date.now() < deadline) {
    if (await predicate()) throw new Error("unexpectedly saw " + what);
    await new Promise((r) => setTimeout(r, interval));
  }
}

function runtimeDirOf(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The stand-in on free ports, with its own runtime folder (and so its own certificate).
async function startStandIn(extraArgs = []) {
  const runtime = runtimeDirOf("ostrel-js-stand-in-");
  const child = spawn(
    process.execPath,
    [path.join(ROOT, "tools/stand-in/stand-in.js"), "--port", "0", "--realtime-port", "0",
     ...extraArgs],
    { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: ["ignore", "pipe", "pipe"] }
  );
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  await Promise.race([
    waitFor(() => /stand-in ready: (\S+)/.test(output), { timeout: 20000, what: "stand-in" }),
    exited.then((code) => {
      throw new Error(`stand-in ended (${code}): ${output}`);
    }),
  ]);
  const adminUrl = output.match(/stand-in ready: (\S+)/)[1];
  const realtime = new URL(output.match(/stand-in realtime: (\S+)/)[1]);
  const certPem = fs.readFileSync(path.join(runtime, "ostrel-stand-in/cert.pem"), "utf8");
  const origin = new URL(adminUrl).origin;
  const port = Number(new URL(adminUrl).port);

  // Requests from Node go to loopback with the stand-in's host name and certificate.
  async function request(method, urlPath, body, headers = {}) {
    const https = require("node:https");
    return new Promise((resolve, reject) => {
      const req = https.request(
        {
          host: "127.0.0.1",
          servername: new URL(origin).hostname,
          port,
          method,
          path: urlPath,
          ca: certPem,
          headers: { Host: new URL(origin).host, ...headers },
        },
        (res) => {
          let text = "";
          res.on("data", (d) => (text += d));
          res.on("end", () => resolve({ status: res.statusCode, text }));
        }
      );
      req.on("error", reject);
      req.end(body);
    });
  }

  return {
    origin,
    adminUrl,
    runtime,
    realtimePort: Number(realtime.port),
    certPem,
    request,
    async publish(userId, data, event = "AppNotificationCreated") {
      const res = await request("POST", "/__stand-in/publish", JSON.stringify({ userId, event, data }),
                                { "Content-Type": "application/json" });
      assert.equal(res.status, 200, res.text);
      return JSON.parse(res.text);
    },
    async stop() {
      child.kill("SIGTERM");
      await exited;
      fs.rmSync(runtime, { recursive: true, force: true });
    },
  };
}

function spkiHash(certPem) {
  const key = new crypto.X509Certificate(certPem).publicKey.export({ type: "spki", format: "der" });
  return crypto.createHash("sha256").update(key).digest("base64");
}

// Debian's Chromium with a fresh profile. Only hosts under .localhost resolve; when a
// certificate is given, it is the one certificate accepted beyond the system's.
async function launchBrowser({ certPem } = {}) {
  const { chromium } = require("playwright-core");
  const profile = runtimeDirOf("ostrel-js-chromium-");
  const args = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE *.localhost",
    // Pages the tests serve through request interception have no address of their own; the
    // browser would count them as public and keep them from the loopback realtime server.
    "--disable-features=LocalNetworkAccessChecks",
  ];
  if (certPem) args.push("--ignore-certificate-errors-spki-list=" + spkiHash(certPem));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args,
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

// Every console message of a page, with its values; waitFor() resolves with the first message
// whose text matches.
function recordConsole(page) {
  const messages = [];
  page.on("console", (msg) => messages.push({ type: msg.type(), text: msg.text(), msg }));
  return {
    messages,
    texts: () => messages.map((m) => m.text),
    matching: (pattern) => messages.filter((m) => matches(m.text, pattern)),
    waitFor: (pattern, options = {}) =>
      waitFor(() => messages.find((m) => matches(m.text, pattern)), {
        what: String(pattern),
        ...options,
      }).catch((err) => {
        err.message += "; the page said:\n  " + messages.map((m) => m.text).join("\n  ");
        throw err;
      }),
  };
}

function matches(text, pattern) {
  return typeof pattern === "string" ? text === pattern : pattern.test(text);
}

const thieves = new WeakMap();
function focusThief(context) {
  if (!thieves.has(context)) thieves.set(context, context.newPage());
  return thieves.get(context);
}

// A new page with the shell's stubs and, unless `preload` is false, the preload; `initScripts`
// run before both; `focused` sets what document.hasFocus() answers.
async function newShellPage(context, { preload = appConfig(), focused = true, initScripts = [] } = {}) {
  const page = await context.newPage();
  for (const content of initScripts) await page.addInitScript({ content });
  await page.addInitScript({ content: SHELL_STUBS });
  if (preload) await page.addInitScript({ content: renderPreload(preload) });
  // Focused: the driver's focus emulation. Not focused: no emulation, and a blank page of the
  // same browser in front. The driver turns emulation on again after every navigation.
  const cdp = await context.newCDPSession(page);
  let wanted = focused;
  const apply = async () => {
    await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: wanted });
    if (!wanted) {
      // The page may have taken the focus back (a click does): take it once more.
      await page.bringToFront();
      await (await focusThief(context)).bringToFront();
    }
  };
  const setFocused = (value) => {
    wanted = value;
    return apply();
  };
  page.on("load", () => apply().catch(() => {}));
  await apply();
  const log = recordConsole(page);
  return { page, log, setFocused };
}

module.exports = {
  ROOT,
  DOMAIN,
  LOCAL_CONFIG,
  requirePeers,
  readScript,
  renderPreload,
  appConfig,
  waitFor,
  neverWithin,
  startStandIn,
  launchBrowser,
  recordConsole,
  newShellPage,
};
