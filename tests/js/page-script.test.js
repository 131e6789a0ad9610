// ostrel-page-script: the page scripts exactly as a build injects them, and its usage errors.
// The tool is given by OSTREL_PAGE_SCRIPT (CTest sets it beside the build's configuration name);
// without it, the local build's is used when there is one.
"use strict";

const support = require("./support");
const fs = require("node:fs");
const path = require("node:path");

const tool =
  process.env.OSTREL_PAGE_SCRIPT || path.join(support.ROOT, "build/local/ostrel-page-script");
if (!fs.existsSync(tool)) {
  console.log("SKIP: no " + tool + " (build it, or name one in OSTREL_PAGE_SCRIPT)");
  process.exit(77);
}
support.requirePeers();

const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const { test } = require("node:test");

const buildName = process.env.OSTREL_BUILD_CONFIG || "local";
const build = JSON.parse(fs.readFileSync(path.join(support.ROOT, "config", buildName + ".json"), "utf8"));
const adminUrl = new URL(build.windows.find((w) => w.label === "main").url).href;

function run(...args) {
  return spawnSync(tool, args, { encoding: "utf8" });
}

test("preload prints the script with this build's domain and configuration object", () => {
  const result = run("preload");
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr, "");
  const config = {
    appEnv: build.identifier.endsWith(".beta") ? "beta" : "production",
    isNativeApp: true,
    onlineUrl: adminUrl,
    platform: "windows",
  };
  assert.equal(result.stdout, support.renderPreload(config, build.ostrelDomain));
});

test("chat-inject and realtime-push print the realtime push script unchanged", () => {
  for (const name of ["chat-inject", "realtime-push"]) {
    const result = run(name);
    assert.equal(result.status, 0, name + ": " + result.stderr);
    assert.equal(result.stdout, support.readScript("src/notifications/page/realtime-push.js"), name);
  }
});

test("anything else prints the usage on standard error and exits 64", () => {
  for (const args of [[], ["pre"], ["Preload"], ["preload", "chat-inject"], ["--preload"]]) {
    const result = run(...args);
    assert.equal(result.status, 64, JSON.stringify(args));
    assert.equal(result.stdout, "", JSON.stringify(args));
    assert.match(result.stderr, /^usage: ostrel-page-script preload\|chat-inject\n/);
  }
});

test("in an ordinary browser the printed preload gives the admin page the bridge", async () => {
  const context = await support.launchBrowser();
  try {
    await context.route("**/*", (route) => route.fulfill({ contentType: "text/html", body: "" }));
    const page = await context.newPage();
    await page.addInitScript({ content: run("preload").stdout });
    const log = support.recordConsole(page);
    // Served by the browser's request interception: no request leaves it, whatever the host.
    await page.goto(adminUrl);
    assert.equal(await page.evaluate(() => window.OSTREL_APP_CONFIG.onlineUrl), adminUrl);
    await page.evaluate(() => window.OstrelDesktop.showNotification("T", "B"));
    await log.waitFor("[Ostrel Desktop] notification skipped: native bridge missing");
  } finally {
    await context.close();
  }
});
