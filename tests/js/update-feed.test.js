// The stand-in's update feed serving a release made by ostrel-release: its latest.json unchanged
// and the installer it names, at the path of the installer's address.
"use strict";

const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { test } = require("node:test");
const { createUpdateFeed } = require("../../tools/stand-in/update-feed");

const SKIP = 77;
try {
  execFileSync("minisign", ["-v"], { stdio: "ignore" });
} catch {
  console.log("SKIP: minisign is missing (run scripts/setup)");
  process.exit(SKIP);
}

const ORIGIN = "https://updates.ostrel.localhost:8443";

function get(feed, pathname) {
  let status = 0;
  let body = Buffer.alloc(0);
  const res = {
    writeHead: (code) => { status = code; },
    write: () => {},
    end: (data) => { body = Buffer.from(data || ""); },
  };
  feed.handle({}, res, new URL(ORIGIN + pathname));
  return { status, body };
}

test("a release's manifest and installer are served as written", () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ostrel-feed-"));
  const installer = Buffer.from("MZ\x90\0 an installer made by build-installer.sh");
  fs.writeFileSync(path.join(dir, "Ostrel_2.0.4_x64-setup.exe"), installer);
  const manifest = JSON.stringify({
    version: "2.0.4",
    notes: null,
    pub_date: "2026-03-01T09:30:00Z",
    platforms: { "windows-x86_64": { url: ORIGIN + "/desktop/prod/Ostrel_2.0.4_x64-setup.exe",
                                     signature: "c2lnbmF0dXJl" } },
  }, null, 2) + "\n";
  fs.writeFileSync(path.join(dir, "latest.json"), manifest);

  const feed = createUpdateFeed({ dir: path.join(dir, "stand-in"), origin: ORIGIN,
                                  argv: ["node", "stand-in.js", "--update-release",
                                         path.join(dir, "latest.json")],
                                  root: dir });
  assert.match(feed.describe(), /announces 2\.0\.4/);
  const served = get(feed, "/desktop/prod/latest.json");
  assert.equal(served.status, 200);
  assert.equal(served.body.toString(), manifest);
  const pkg = get(feed, "/desktop/prod/Ostrel_2.0.4_x64-setup.exe");
  assert.equal(pkg.status, 200);
  assert.deepEqual(pkg.body, installer);
  assert.equal(get(feed, "/desktop/prod/Ostrel_2.0.3_x64-setup.exe").status, 404);
});
