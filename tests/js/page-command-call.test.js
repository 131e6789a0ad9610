// The page-side command call (src/framework/page/command_call.js) in real Chromium, over each
// backend's transport:
// - Windows: web messages, against a stand-in of the engine's chrome.webview object, injected
//   before the call as the engine provides it before any document script;
// - GTK: document events to the bridge (src/platform/gtk/page/bridge_world.js), which runs with a
//   stand-in of the shell's message handler in an isolated world of its own made through CDP, as
//   the shell's is an isolated world in WebKit. Only the pop-up case puts the bridge in the page's
//   world: a pop-up is a new page, which a session of the opener's cannot reach before it loads.
// The stand-ins play the shell: they answer each call as the call itself asks (below).
"use strict";

const support = require("./support");
support.requirePeers();

const assert = require("node:assert/strict");
const { describe, test, before, after } = require("node:test");
const { launchBrowser, readScript } = support;

const ADMIN = "https://admin.ostrel.localhost:8443/admin/";
const PAGE = `<!doctype html><meta charset="utf-8"><title>page</title><p>page</p>`;
const FRAMED = `<!doctype html><meta charset="utf-8"><title>framed</title>
<iframe id="same" src="/frame"></iframe>
<iframe id="cross" src="https://other.ostrel.localhost/frame"></iframe>`;

// The values the shell renders the scripts with, read where they are defined.
function constantOf(header, name) {
  const match = readScript(header).match(new RegExp("\\b" + name + ' = "([^"]*)";'));
  assert.ok(match, name + " in " + header);
  return match[1];
}
const CALL_HEADER = "src/framework/page_command_call.hpp";
const GTK_HEADER = "src/platform/gtk/page_commands.hpp";
const REPLY_KIND = constantOf(CALL_HEADER, "kPageReplyKind");
const REPLY_KIND_TOKEN = constantOf(CALL_HEADER, "kReplyKindToken");
const REQUEST_EVENT = constantOf(GTK_HEADER, "kRequestEvent");
const HANDLER = constantOf(GTK_HEADER, "kCommandHandler");
const WORLD = constantOf(GTK_HEADER, "kCommandWorld");

// As fw::render_page_script and fw::render_page_command_call render them.
function renderPageScript(script, tokens) {
  for (const [token, value] of tokens) script = script.split(token).join(value);
  return script;
}
function renderCommandCall(transport) {
  return renderPageScript(readScript("src/framework/page/command_call.js"), [
    ["/*@TRANSPORT@*/", transport],
    [REPLY_KIND_TOKEN, REPLY_KIND],
  ]);
}
const WINDOWS_CALL = renderCommandCall(
  readScript("src/platform/win32/page/web_message_transport.js")
);
const GTK_CALL = renderCommandCall(
  renderPageScript(readScript("src/platform/gtk/page/main_world_transport.js"), [
    ["@REQUEST_EVENT@", REQUEST_EVENT],
  ])
);
const GTK_BRIDGE = renderPageScript(readScript("src/platform/gtk/page/bridge_world.js"), [
  ["@HANDLER@", HANDLER],
  ["@REQUEST_EVENT@", REQUEST_EVENT],
  [REPLY_KIND_TOKEN, REPLY_KIND],
]);
for (const script of [WINDOWS_CALL, GTK_CALL, GTK_BRIDGE]) assert.doesNotMatch(script, /@[A-Z_]+@/);

// The shell's side of both stand-ins, in the world the shell's side runs in; what it uses is
// taken before any page script runs. It answers a call by its command: "answer" at once, "hold"
// when __peer.release() is called (the last held first); args {value} succeed with that value
// (null without one), args {error} fail with that text. __peer.received() lists the texts the
// shell was given.
const PEER = `
  var parse = JSON.parse, stringify = JSON.stringify, later = setTimeout;
  var received = [], held = [];
  function take(text, command, args, answer) {
    received[received.length] = text;
    args = args || {};
    var outcome = "error" in args ? { ok: false, error: args.error }
                                  : { ok: true, value: "value" in args ? args.value : null };
    var reply = function () { answer(outcome); };
    if (command === "hold") held[held.length] = reply;
    else later(reply, 0);
  }
  window.__peer = {
    received: function () { return received.slice(); },
    release: function () { while (held.length) later(held.pop(), 0); },
  };
`;

// The engine's chrome.webview: postMessage(text) hands the text to the shell, whose answer comes
// back as the engine delivers PostWebMessageAsJson: a "message" event whose data is the parsed
// JSON. __peer.deliver(data) delivers any message the same way.
const WEBVIEW_STAND_IN = `(function () {
  ${PEER}
  var listeners = [];
  function deliver(data) {
    later(function () {
      for (var i = 0; i < listeners.length; i++) listeners[i]({ data: data });
    }, 0);
  }
  window.__peer.deliver = deliver;
  if (!window.chrome) window.chrome = {};
  window.chrome.webview = {
    postMessage: function (text) {
      var call = typeof text === "string" ? parse(text) : {};
      take(text, call.command, call.args, function (outcome) {
        var reply = { kind: ${JSON.stringify(REPLY_KIND)}, id: call.id, ok: outcome.ok };
        if (outcome.ok) reply.value = outcome.value;
        else reply.error = outcome.error;
        deliver(parse(stringify(reply)));
      });
    },
    addEventListener: function (type, listener) {
      if (type === "message") listeners[listeners.length] = listener;
    },
  };
})();`;

// The shell's message handler with reply: postMessage(text) -> Promise, fulfilled with the
// result's JSON text or rejected with an Error carrying the error text.
const HANDLER_STAND_IN = `(function () {
  ${PEER}
  var handlers = {};
  handlers[${JSON.stringify(HANDLER)}] = {
    postMessage: function (text) {
      return new Promise(function (resolve, reject) {
        var call = parse(text);
        take(text, call.command, call.args, function (outcome) {
          if (outcome.ok) resolve(stringify(outcome.value));
          else reject(new Error(outcome.error));
        });
      });
    },
  };
  window.webkit = { messageHandlers: handlers };
})();`;

// Each transport: how a page gets the call; `shell(expression, frameUrl)` evaluates in the world
// of the shell's side (of the top document, or of the frame at frameUrl); `forge(page, data)`
// sends the page a message on the road the shell's answers take; `wire(page, id, name, args)` is
// the call as the shell receives it.
const TRANSPORTS = [
  {
    name: "Windows (web messages)",
    async open(context, url) {
      const page = await context.newPage();
      await page.addInitScript({ content: WEBVIEW_STAND_IN });
      await page.addInitScript({ content: WINDOWS_CALL });
      await page.goto(url);
      const shell = (expression, frameUrl) =>
        (frameUrl ? page.frames().find((f) => f.url() === frameUrl) : page).evaluate(expression);
      return { page, shell };
    },
    async forPopups(context) {
      await context.addInitScript({ content: WEBVIEW_STAND_IN });
      await context.addInitScript({ content: WINDOWS_CALL });
    },
    async forge(page, data) {
      await page.evaluate((data) => window.__peer.deliver(data), data);
    },
    wire: (page, id, name, args) => ({ id, command: name, args, href: "" }),
  },
  {
    name: "GTK (document events to the isolated bridge)",
    async open(context, url) {
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send("Page.enable");
      await cdp.send("Page.addScriptToEvaluateOnNewDocument", {
        source: HANDLER_STAND_IN + "\n" + GTK_BRIDGE,
        worldName: WORLD,
      });
      await page.addInitScript({ content: GTK_CALL });
      // What the page's world sees of the calls on their way to the bridge.
      await page.addInitScript({
        content: `window.__requests = [];
          document.addEventListener(${JSON.stringify(REQUEST_EVENT)},
                                    (e) => window.__requests.push(e.detail));`,
      });
      await page.goto(url);
      const shell = async (expression, frameUrl) => {
        const frames = [];
        const walk = (node) => {
          frames.push(node.frame);
          for (const child of node.childFrames || []) walk(child);
        };
        walk((await cdp.send("Page.getFrameTree")).frameTree);
        const frame = frameUrl ? frames.find((f) => f.url === frameUrl) : frames[0];
        assert.ok(frame, "a frame at " + frameUrl);
        // The world of that name already in the frame: the one the bridge runs in.
        const world = await cdp.send("Page.createIsolatedWorld", {
          frameId: frame.id,
          worldName: WORLD,
        });
        const result = await cdp.send("Runtime.evaluate", {
          expression,
          contextId: world.executionContextId,
          awaitPromise: true,
          returnByValue: true,
        });
        if (result.exceptionDetails) throw new Error(JSON.stringify(result.exceptionDetails));
        return result.result.value;
      };
      return { page, shell };
    },
    async forPopups(context) {
      await context.addInitScript({ content: HANDLER_STAND_IN + "\n" + GTK_BRIDGE });
      await context.addInitScript({ content: GTK_CALL });
    },
    async forge(page, data) {
      await page.evaluate(
        ([name, detail]) => document.dispatchEvent(new CustomEvent(name, { detail })),
        [REPLY_KIND, typeof data === "string" ? data : JSON.stringify(data)]
      );
    },
    wire: (page, id, name, args) => ({ command: name, args, href: page.url() }),
    // The calls on their way to the bridge, as the page's world saw them.
    async requests(page) {
      return (await page.evaluate(() => window.__requests)).map((t) => JSON.parse(t));
    },
  },
];

// Calls `name` with the arguments `argsExpression` gives, in the page; its outcome once settled.
function outcomeOf(page, name, argsExpression) {
  return page.evaluate(`window.__OSTREL_IPC__.invoke(${JSON.stringify(name)}, ${argsExpression})
    .then((value) => ({ ok: true, value }),
          (error) => ({ ok: false, error, type: typeof error }))`);
}

async function received(shell, frameUrl) {
  return (await shell("window.__peer.received()", frameUrl)).map((text) => {
    assert.equal(typeof text, "string");
    return JSON.parse(text);
  });
}

// A call that never settles fails its test, by name, instead of holding the whole run.
const it = (name, fn) => test(name, { timeout: 30000 }, fn);

let context;

before(async () => {
  context = await launchBrowser();
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    return route.fulfill({
      contentType: "text/html",
      body: url.pathname === "/framed" ? FRAMED : PAGE,
    });
  });
});

after(async () => {
  await context.close();
});

for (const transport of TRANSPORTS) {
  describe(transport.name, () => {
    it("a call reaches the shell as it reads calls and resolves with the JSON value", async () => {
      const { page, shell } = await transport.open(context, ADMIN);
      const values = [{ a: [1, "x"], b: null, c: { d: true } }, [1, 2], "text", "ünï ☃ 😀", 0, -1.5,
                      true, false, null];
      for (const value of values) {
        assert.deepEqual(await outcomeOf(page, "answer", JSON.stringify({ value })),
                         { ok: true, value }, JSON.stringify(value));
      }
      // Without arguments, the call sends null; its name is sent as text.
      assert.deepEqual(await outcomeOf(page, "answer", "undefined"), { ok: true, value: null });
      assert.deepEqual(await outcomeOf(page, 7, "{}"), { ok: true, value: null });

      const calls = [...values.map((value) => ["answer", { value }]), ["answer", null], ["7", {}]];
      assert.deepEqual(await received(shell),
                       calls.map(([name, args], i) => transport.wire(page, i + 1, name, args)));
      if (transport.requests) {
        assert.deepEqual(await transport.requests(page),
                         calls.map(([name, args], i) => ({ id: i + 1, name, args })));
      }
      await page.close();
    });

    it("a failing call rejects with the shell's error text", async () => {
      const { page } = await transport.open(context, ADMIN);
      for (const error of ["command show_notification not allowed on this page", "", "ünï ☃"]) {
        assert.deepEqual(await outcomeOf(page, "answer", JSON.stringify({ error })),
                         { ok: false, error, type: "string" });
      }
      await page.close();
    });

    it("arguments that cannot be sent reject at once, and nothing is sent", async () => {
      const { page, shell } = await transport.open(context, ADMIN);
      const cases = [
        // arguments, the rejection
        ["(() => { const a = {}; a.self = a; return a; })()",
         /^the arguments of answer cannot be sent: Converting circular structure to JSON/],
        ["({ n: 1n })",
         /^the arguments of answer cannot be sent: Do not know how to serialize a BigInt$/],
        ["({ toJSON() { throw new Error('refused by toJSON'); } })",
         /^the arguments of answer cannot be sent: refused by toJSON$/],
      ];
      for (const [args, rejection] of cases) {
        const outcome = await outcomeOf(page, "answer", args);
        assert.equal(outcome.ok, false, args);
        assert.equal(outcome.type, "string", args);
        assert.match(outcome.error, rejection, args);
      }
      assert.deepEqual(await received(shell), []);
      if (transport.requests) assert.deepEqual(await transport.requests(page), []);
      // The next call goes through as ever.
      assert.deepEqual(await outcomeOf(page, "answer", '{ "value": "sent" }'),
                       { ok: true, value: "sent" });
      await page.close();
    });

    it("answers to calls not waiting, and messages that are no answers, are ignored", async () => {
      const { page, shell } = await transport.open(context, ADMIN);
      await page.evaluate(() => {
        window.__held = window.__OSTREL_IPC__.invoke("hold", { value: "the answer" });
      });
      // Delivered before the real answer, in this order: any one taken would settle the call.
      const foreign = [
        "not JSON",
        null,
        42,
        ["a", "list"],
        { kind: "another-kind", id: 1, ok: true, value: "forged: another kind" },
        { id: 1, ok: true, value: "forged: no kind" },
        { kind: REPLY_KIND, id: "1", ok: true, value: "forged: the number as text" },
        { kind: REPLY_KIND, id: 999, ok: true, value: "forged: a number never given" },
        { kind: REPLY_KIND, id: 2, ok: false, error: "forged: a call not made yet" },
      ];
      for (const data of foreign) await transport.forge(page, data);
      await shell("window.__peer.release()");
      assert.equal(await page.evaluate(() => window.__held), "the answer");
      assert.deepEqual(await outcomeOf(page, "answer", '{ "value": "the second" }'),
                       { ok: true, value: "the second" });
      await page.close();
    });

    it("interleaved calls each get their own answer", async () => {
      const { page, shell } = await transport.open(context, ADMIN);
      await page.evaluate(() => {
        window.__order = [];
        const record = (tag, promise) => {
          window.__order.push(tag + " sent");
          return promise.then(
            (value) => window.__order.push(tag + " resolved: " + JSON.stringify(value)),
            (error) => window.__order.push(tag + " rejected: " + error)
          );
        };
        const call = window.__OSTREL_IPC__.invoke;
        window.__all = Promise.all([
          record("first", call("hold", { value: { n: 1 } })),
          record("second", call("hold", { error: "second failed" })),
          record("third", call("hold", { value: [3] })),
          record("quick", call("answer", { value: "quick" })),
        ]);
      });
      await support.waitFor(async () => (await received(shell)).length === 4,
                            { what: "four calls" });
      await shell("window.__peer.release()");
      assert.deepEqual(await page.evaluate(() => window.__all.then(() => window.__order)), [
        "first sent",
        "second sent",
        "third sent",
        "quick sent",
        "quick resolved: \"quick\"",
        "third resolved: [3]",
        "second rejected: second failed",
        'first resolved: {"n":1}',
      ]);
      await page.close();
    });

    it("a page that replaces what the call uses cannot reroute or break it", async () => {
      const { page, shell } = await transport.open(context, ADMIN);
      const outcome = await page.evaluate(async () => {
        const used = [];
        const saved = [];
        const replace = (object, key, name) => {
          saved.push([object, key, object[key]]);
          object[key] = function () {
            used.push(name);
            throw new Error("replaced " + name);
          };
        };
        replace(JSON, "stringify", "JSON.stringify");
        replace(JSON, "parse", "JSON.parse");
        replace(EventTarget.prototype, "addEventListener", "addEventListener");
        replace(EventTarget.prototype, "dispatchEvent", "dispatchEvent");
        replace(window, "CustomEvent", "CustomEvent");
        replace(window, "Promise", "Promise");
        replace(Function.prototype, "call", "Function.prototype.call");
        replace(Function.prototype, "apply", "Function.prototype.apply");
        replace(Function.prototype, "bind", "Function.prototype.bind");
        const webview = window.chrome && window.chrome.webview;
        if (webview) {
          replace(webview, "postMessage", "webview.postMessage");
          replace(webview, "addEventListener", "webview.addEventListener");
          replace(window.chrome, "webview", "another webview");
        }
        let result;
        try {
          const call = window.__OSTREL_IPC__.invoke("answer", { value: "not rerouted" });
          const failing = window.__OSTREL_IPC__.invoke("answer", { error: "still an error" });
          result = [await call, await failing.catch((error) => "rejected: " + error)];
        } catch (error) {
          result = "thrown: " + error;
        }
        for (const [object, key, value] of saved.reverse()) object[key] = value;
        return { result, used };
      });
      assert.deepEqual(outcome, { result: ["not rerouted", "rejected: still an error"], used: [] });
      assert.deepEqual(await received(shell), [
        transport.wire(page, 1, "answer", { value: "not rerouted" }),
        transport.wire(page, 2, "answer", { error: "still an error" }),
      ]);
      await page.close();
    });

    it("frames get no command call, nor a road to the shell", async () => {
      const { page, shell } = await transport.open(context, new URL("/framed", ADMIN).href);
      await page.waitForFunction(() => document.querySelectorAll("iframe").length === 2);
      const frames = page.frames().filter((f) => f !== page.mainFrame());
      assert.equal(frames.length, 2);
      assert.equal(await page.evaluate(() => typeof window.__OSTREL_IPC__), "object");
      for (const frame of frames) {
        await frame.waitForLoadState("load");
        assert.equal(await frame.evaluate(() => "__OSTREL_IPC__" in window), false, frame.url());
        // Straight to the bridge's event, in the frame's own document: its bridge keeps to top
        // documents as well.
        await frame.evaluate((name) => document.dispatchEvent(new CustomEvent(name, {
          detail: JSON.stringify({ id: 1, name: "answer", args: {} }),
        })), REQUEST_EVENT);
        assert.deepEqual(await received(shell, frame.url()), [], frame.url());
      }
      assert.deepEqual(await received(shell), []);
      await page.close();
    });

    it("a pop-up, which has an opener, gets no command call", async () => {
      // Pop-ups run the scripts of the browser they belong to: a browser of its own gives every
      // page the call.
      const browser = await launchBrowser();
      try {
        await browser.route("**/*",
                            (route) => route.fulfill({ contentType: "text/html", body: PAGE }));
        await transport.forPopups(browser);
        const page = await browser.newPage();
        await page.goto(ADMIN);
        assert.deepEqual(await outcomeOf(page, "answer", '{ "value": "opener" }'),
                         { ok: true, value: "opener" });
        const [popup] = await Promise.all([
          browser.waitForEvent("page"),
          // Another host: the browser would otherwise keep the first document's window object.
          page.evaluate(() => void window.open("https://other.ostrel.localhost/popup", "_blank")),
        ]);
        await popup.waitForLoadState("load");
        assert.equal(popup.url(), "https://other.ostrel.localhost/popup");
        assert.equal(await popup.evaluate(() => window.opener !== null), true);
        assert.equal(await popup.evaluate(() => "__OSTREL_IPC__" in window), false);
        await popup.evaluate((name) => document.dispatchEvent(new CustomEvent(name, {
          detail: JSON.stringify({ id: 1, name: "answer", args: {} }),
        })), REQUEST_EVENT);
        assert.deepEqual(await popup.evaluate(() => window.__peer.received()), []);
      } finally {
        await browser.close();
      }
    });

    it("the call cannot be replaced; the shell's handler stays in the shell's world", async () => {
      const { page, shell } = await transport.open(context, ADMIN);
      const facts = await page.evaluate(() => {
        const ipc = window.__OSTREL_IPC__;
        const invoke = ipc.invoke;
        const d = Object.getOwnPropertyDescriptor(window, "__OSTREL_IPC__");
        window.__OSTREL_IPC__ = { invoke: () => Promise.resolve("replaced") };
        ipc.invoke = () => Promise.resolve("replaced");
        const deleted = delete window.__OSTREL_IPC__;
        const refusals = [];
        for (const attempt of [
          () => { "use strict"; window.__OSTREL_IPC__ = {}; },
          () => { "use strict"; ipc.invoke = null; },
          () => Object.defineProperty(window, "__OSTREL_IPC__", { value: {} }),
        ]) {
          try {
            attempt();
            refusals.push("allowed");
          } catch (e) {
            refusals.push(e instanceof TypeError ? "TypeError" : String(e));
          }
        }
        return {
          descriptor: [d.writable, d.configurable, d.enumerable, Object.isFrozen(d.value)],
          members: Object.keys(ipc),
          unchanged: window.__OSTREL_IPC__ === ipc && ipc.invoke === invoke,
          deleted,
          refusals,
          webkit: typeof window.webkit,
        };
      });
      assert.deepEqual(facts, {
        descriptor: [false, false, false, true],
        members: ["invoke"],
        unchanged: true,
        deleted: false,
        refusals: ["TypeError", "TypeError", "TypeError"],
        webkit: "undefined",
      });
      assert.deepEqual(await outcomeOf(page, "answer", '{ "value": "still ours" }'),
                       { ok: true, value: "still ours" });
      if (transport.requests) {
        const handler = `window.webkit.messageHandlers[${JSON.stringify(HANDLER)}]`;
        assert.equal(await shell("typeof " + handler), "object");
      }
      await page.close();
    });
  });
}
