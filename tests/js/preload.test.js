// The preload in real Chromium: which documents get the configuration and the bridge, the
// new-window shortcuts, and what the bridge sends to the shell's command call.
"use strict";

const support = require("./support");
support.requirePeers();

const assert = require("node:assert/strict");
const { test, before, after } = require("node:test");
const { appConfig, launchBrowser, newShellPage, renderPreload } = support;

const ADMIN = "https://admin.ostrel.localhost:8443/admin/";

// Served for every address the tests visit; nothing leaves the browser.
const PAGE = `<!doctype html><meta charset="utf-8"><title>page</title>
<a id="ostrel" href="/other">Ostrel page</a>
<a id="deep" href="https://a.b.ostrel.localhost/x"><span id="icon">*</span> deep subdomain</a>
<a id="download" href="/file.pdf" download>download</a>
<a id="foreign" href="https://example.localhost/x">another host</a>
<a id="lookalike" href="https://evilostrel.localhost/">look-alike host</a>
<a id="prevented" href="/prevented">prevented by the page</a>
<input id="field">
<script>
  document.getElementById("prevented").addEventListener("click", (e) => e.preventDefault());
  // The page sees each event last and keeps the browser from acting on it.
  window.__seen = [];
  for (const type of ["keydown", "click", "auxclick"]) {
    window.addEventListener(type, (e) => {
      window.__seen.push({ type, key: e.key, prevented: e.defaultPrevented });
      e.preventDefault();
    });
  }
</script>`;

let context;

before(async () => {
  context = await launchBrowser();
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === "/framed") {
      return route.fulfill({
        contentType: "text/html",
        body: `<iframe id="same" src="/frame"></iframe>
               <iframe id="cross" src="https://other.ostrel.localhost/frame"></iframe>`,
      });
    }
    return route.fulfill({ contentType: "text/html", body: PAGE });
  });
});

after(async () => {
  await context.close();
});

async function open(url, options) {
  const shell = await newShellPage(context, options);
  await shell.page.goto(url);
  return shell;
}

const hasGlobals = (page) =>
  page.evaluate(() => "OSTREL_APP_CONFIG" in window || "OstrelDesktop" in window);

test("only https pages of the product domain and its subdomains get the globals", async () => {
  const cases = [
    ["https://admin.ostrel.localhost:8443/admin/", true],
    ["https://ostrel.localhost/", true],
    ["https://a.b.ostrel.localhost/deeper", true],
    ["http://admin.ostrel.localhost/admin/", false],
    ["https://evilostrel.localhost/", false],
    ["https://ostrel.localhost.example.localhost/", false],
    ["https://example.localhost/", false],
  ];
  for (const [url, expected] of cases) {
    const { page, log } = await open(url);
    assert.equal(await hasGlobals(page), expected, url);
    if (!expected) {
      // Nothing at all happens there: no shortcut and no message.
      await page.keyboard.press("Control+n");
      await page.click("#ostrel", { modifiers: ["Control"] });
      assert.deepEqual(await page.evaluate(() => window.__opened), [], url);
      assert.deepEqual(log.texts(), [], url);
    }
    await page.close();
  }
});

test("frames get nothing, whether of the same origin or another Ostrel host", async () => {
  const { page } = await open("https://admin.ostrel.localhost:8443/framed");
  assert.equal(await hasGlobals(page), true);
  await page.waitForFunction(() => document.querySelectorAll("iframe").length === 2);
  const frames = page.frames().filter((f) => f !== page.mainFrame());
  assert.equal(frames.length, 2);
  for (const frame of frames) {
    await frame.waitForLoadState("load");
    assert.equal(await hasGlobals(frame), false, frame.url());
  }
  await page.close();
});

test("a pop-up gets nothing, even on an Ostrel page", async () => {
  // Pop-ups run the scripts of the browser they belong to, as the engine's pop-ups run their
  // opener's: a browser of its own gives every page the preload.
  const browser = await launchBrowser();
  try {
    await browser.route("**/*", (route) => route.fulfill({ contentType: "text/html", body: PAGE }));
    await browser.addInitScript({ content: renderPreload(appConfig()) });
    const page = await browser.newPage();
    await page.goto(ADMIN);
    assert.equal(await hasGlobals(page), true);
    const [popup] = await Promise.all([
      browser.waitForEvent("page"),
      // Another host: the browser would otherwise keep the first document's window object.
      page.evaluate(() => void window.open("https://other.ostrel.localhost/popup", "_blank")),
    ]);
    await popup.waitForLoadState("load");
    assert.equal(popup.url(), "https://other.ostrel.localhost/popup");
    assert.equal(await popup.evaluate(() => window.opener !== null), true);
    assert.equal(await hasGlobals(popup), false);
  } finally {
    await browser.close();
  }
});

test("both globals are frozen, read-only and permanent", async () => {
  const config = appConfig({ appEnv: "beta" });
  const { page } = await open(ADMIN, { preload: config });
  const facts = await page.evaluate(() => {
    const describe = (name) => {
      const d = Object.getOwnPropertyDescriptor(window, name);
      return [d.writable, d.configurable, d.enumerable, Object.isFrozen(d.value)];
    };
    const bridge = window.OstrelDesktop;
    const show = bridge.showNotification;
    window.OstrelDesktop = {};
    bridge.showNotification = () => {};
    delete window.OstrelDesktop;
    window.OSTREL_APP_CONFIG.appEnv = "changed";
    let strictThrows = false;
    try {
      (function () {
        "use strict";
        window.OstrelDesktop = {};
      })();
    } catch (e) {
      strictThrows = e instanceof TypeError;
    }
    return {
      config: describe("OSTREL_APP_CONFIG"),
      bridge: describe("OstrelDesktop"),
      members: Object.keys(window.OstrelDesktop),
      unchanged: window.OstrelDesktop === bridge && bridge.showNotification === show,
      value: window.OSTREL_APP_CONFIG,
      strictThrows,
    };
  });
  assert.deepEqual(facts.config, [false, false, true, true]);
  assert.deepEqual(facts.bridge, [false, false, true, true]);
  assert.deepEqual(facts.members, ["showNotification", "showBrowserNotification"]);
  assert.equal(facts.unchanged, true);
  assert.deepEqual(facts.value, config);
  assert.equal(facts.strictThrows, true);
  await page.close();
});

test("the new-window key opens the admin page; other combinations are left alone", async () => {
  const cases = [
    // keys pressed, opens a window
    ["Control+n", true],
    ["Control+N", true], // Caps Lock: an upper-case key value without Shift
    ["Control+Shift+N", false],
    ["Control+Alt+n", false],
    ["Control+Meta+n", false],
    ["Meta+n", false],
    ["Alt+n", false],
    ["n", false],
    ["Control+m", false],
  ];
  const { page } = await open(ADMIN);
  for (const [keys, opens] of cases) {
    await page.evaluate(() => {
      window.__opened = [];
      window.__seen = [];
    });
    await page.keyboard.press(keys);
    const { opened, seen } = await page.evaluate(() => ({
      opened: window.__opened,
      seen: window.__seen.filter((e) => e.type === "keydown" && e.key.toLowerCase() !== "control"
        && !["shift", "alt", "meta"].includes(e.key.toLowerCase())),
    }));
    assert.equal(seen.length, 1, keys);
    assert.equal(seen[0].prevented, opens, keys);
    assert.deepEqual(opened, opens ? [[appConfig().onlineUrl, "_blank"]] : [], keys);
  }

  // In a text field, too; and every repeated key event while held opens one more window.
  await page.evaluate(() => (window.__opened = []));
  await page.focus("#field");
  await page.keyboard.press("Control+n");
  await page.keyboard.down("Control");
  await page.keyboard.down("n");
  await page.keyboard.down("n");
  await page.keyboard.down("n");
  await page.keyboard.up("n");
  await page.keyboard.up("Control");
  assert.equal(await page.evaluate(() => window.__opened.length), 4);
  assert.equal(await page.inputValue("#field"), "");
  await page.close();
});

test("on a Mac the Command key is the primary modifier", async () => {
  const mac = 'Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" });';
  const { page } = await open(ADMIN, { initScripts: [mac] });
  await page.keyboard.press("Control+n");
  await page.keyboard.press("Meta+Control+n");
  assert.deepEqual(await page.evaluate(() => window.__opened), []);
  await page.keyboard.press("Meta+n");
  assert.deepEqual(await page.evaluate(() => window.__opened), [[appConfig().onlineUrl, "_blank"]]);
  await page.close();
});

test("modified and middle clicks open Ostrel links in a new window", async () => {
  const here = "https://admin.ostrel.localhost:8443";
  const cases = [
    // element, click options, address opened (null: left to the page)
    ["#ostrel", { modifiers: ["Control"] }, here + "/other"],
    ["#ostrel", { modifiers: ["Shift"] }, here + "/other"],
    ["#ostrel", { modifiers: ["Meta"] }, here + "/other"],
    ["#ostrel", { modifiers: ["Control", "Alt"] }, here + "/other"],
    ["#ostrel", { modifiers: ["Alt"] }, null],
    ["#ostrel", {}, null],
    ["#icon", { modifiers: ["Control"] }, "https://a.b.ostrel.localhost/x"],
    ["#ostrel", { button: "middle" }, here + "/other"],
    ["#ostrel", { button: "middle", modifiers: ["Control"] }, here + "/other"],
    ["#ostrel", { button: "right", modifiers: ["Control"] }, null],
    ["#download", { modifiers: ["Control"] }, null],
    ["#foreign", { modifiers: ["Control"] }, null],
    ["#lookalike", { modifiers: ["Control"] }, null],
    ["#prevented", { modifiers: ["Control"] }, null],
    ["#foreign", { button: "middle" }, null],
  ];
  const { page } = await open(ADMIN);
  for (const [selector, options, expected] of cases) {
    const label = selector + " " + JSON.stringify(options);
    await page.evaluate(() => {
      window.__opened = [];
      window.__seen = [];
    });
    await page.click(selector, options);
    const { opened, seen } = await page.evaluate(() => ({
      opened: window.__opened,
      seen: window.__seen.filter((e) => e.type !== "keydown"),
    }));
    assert.deepEqual(opened, expected ? [[expected, "_blank"]] : [], label);
    if (expected) assert.equal(seen.some((e) => e.prevented), true, label);
    else if (selector !== "#prevented") assert.equal(seen.some((e) => e.prevented), false, label);
  }
  await page.close();
});

test("showNotification sends the four values as null or text, in order", async () => {
  const { page } = await open(ADMIN);
  const cases = [
    [[], [null, null, null, null]],
    [["T", "B", "7", "/admin/x"], ["T", "B", "7", "/admin/x"]],
    [[1, 2.5, 42, true], ["1", "2.5", "42", "true"]],
    [["", "", "", ""], ["", "", "", ""]],
    [[{}, [1, 2], null, undefined], ["[object Object]", "1,2", null, null]],
  ];
  for (const [args, expected] of cases) {
    const result = await page.evaluate((a) => {
      window.__ipcCalls = [];
      const returned = window.OstrelDesktop.showNotification(...a);
      return { returned: returned === undefined, calls: window.__ipcCalls };
    }, args);
    assert.equal(result.returned, true);
    assert.equal(result.calls.length, 1);
    const [call] = result.calls;
    assert.equal(call.name, "show_notification");
    assert.deepEqual(call.keys, ["title", "body", "id", "openUrl"]);
    assert.deepEqual(Object.values(call.args), expected, JSON.stringify(args));
  }
  // The browser's own notification call does nothing.
  assert.equal(
    await page.evaluate(() => {
      window.__ipcCalls = [];
      return window.OstrelDesktop.showBrowserNotification("T", { body: "B" }) === undefined &&
        window.__ipcCalls.length === 0;
    }),
    true
  );
  await page.close();
});

test("a refused or failing command ends in a warning, never in an exception", async () => {
  const { page, log } = await open(ADMIN);
  const cases = [
    ["Promise.reject('not allowed')", "not allowed"],
    ["Promise.reject(new Error('facility down'))", "facility down"],
    ["Promise.reject(null)", null],
    ["(() => { throw 'thrown at once'; })()", "thrown at once"],
  ];
  for (const [answer, shown] of cases) {
    const before = log.messages.length;
    const threw = await page.evaluate((a) => {
      window.__ipcAnswer = new Function("return " + a);
      try {
        return window.OstrelDesktop.showNotification("T") !== undefined;
      } catch (e) {
        return true;
      }
    }, answer);
    assert.equal(threw, false, answer);
    const warning = await log.waitFor("[Ostrel Desktop] notification failed: " +
      (shown === null ? "null" : shown));
    assert.equal(log.messages.indexOf(warning) >= before, true);
    assert.equal(warning.type, "warning");
    const values = await Promise.all(warning.msg.args().map((a) => a.jsonValue()));
    assert.deepEqual(values, ["[Ostrel Desktop] notification failed:", shown], answer);
  }

  // A fulfilled call says nothing.
  const count = log.messages.length;
  await page.evaluate(() => {
    window.__ipcAnswer = () => Promise.resolve(null);
    window.OstrelDesktop.showNotification("T");
  });
  await support.neverWithin(() => log.messages.length !== count, 500, {
    what: "a console line for a fulfilled call",
  });

  // Without the command call, or with something else in its place: one warning each.
  for (const replacement of ["undefined", "({ invoke: 'no' })"]) {
    await page.evaluate((r) => {
      window.__OSTREL_IPC__ = new Function("return " + r)();
      window.OstrelDesktop.showNotification("T", "B");
    }, replacement);
  }
  const missing = log.matching("[Ostrel Desktop] notification skipped: native bridge missing");
  assert.equal(missing.length, 2);
  assert.equal(missing[0].type, "warning");
  await page.close();
});
