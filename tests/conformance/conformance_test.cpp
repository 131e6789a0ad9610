// What every backend must do for the core, checked through fw::App and fw::Window alone: one set
// of tests, run once per backend (backend_under_test.hpp). Each test builds an application from
// its own assembly, runs the backend's event loop, and drives it from a thread of its own, as the
// core's threads (command workers, the updater) do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend_under_test.hpp"
#include "eventually.hpp"

namespace ostrel::conformance {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::never_within;

BackendUnderTest* backend = nullptr;

// What the callbacks saw, in order, and whether any ran off the loop thread.
class Seen {
 public:
  void set_loop_thread() {
    std::lock_guard lock(mutex_);
    loop_ = std::this_thread::get_id();
  }
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() != loop_) off_loop_.push_back(what);
    items_.push_back(std::move(what));
  }
  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  bool has(const std::string& what) {
    const auto all = items();
    return std::find(all.begin(), all.end(), what) != all.end();
  }
  // Callbacks that ran on another thread than the loop's.
  std::vector<std::string> off_loop() {
    std::lock_guard lock(mutex_);
    return off_loop_;
  }

 private:
  std::mutex mutex_;
  std::thread::id loop_;
  std::vector<std::string> items_, off_loop_;
};

const char* stage_name(fw::PageLoad::Stage stage) {
  return stage == fw::PageLoad::Stage::started ? "started" : "finished";
}

const char* event_name(fw::WindowEventKind kind) {
  switch (kind) {
    case fw::WindowEventKind::focus_gained:
      return "focus_gained";
    case fw::WindowEventKind::focus_lost:
      return "focus_lost";
    case fw::WindowEventKind::close_requested:
      return "close_requested";
    case fw::WindowEventKind::destroyed:
      return "destroyed";
  }
  return "unknown";
}

// A window of the suite: hidden unless asked, every callback recorded in `seen`.
fw::WindowSpec window_spec(const std::string& label, const std::string& url, Seen& seen,
                           bool visible = false) {
  fw::WindowSpec spec;
  spec.entry.label = label;
  spec.entry.url = url;
  spec.entry.title = "conformance " + label;
  spec.entry.visible = visible;
  spec.user_agent = "OstrelConformance/1.0 (" + label + ")";
  spec.on_page_load = [&seen](fw::Window& window, const fw::PageLoad& load) {
    seen.add("load:" + window.label() + ":" + stage_name(load.stage) + ":" + load.url);
  };
  return spec;
}

std::string error_of(const Status& status) {
  return status ? "<ok>" : status.error_text();
}

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "<ok>" : result.error_text();
}

class Conformance : public ::testing::Test {
 protected:
  using Body = std::function<void(fw::App&, Engine&)>;
  using After = std::function<void(fw::App&)>;

  // Builds the application from `builder` on the backend under test and runs its loop; `body` runs
  // on a thread of its own meanwhile, then the application is asked to exit. `after` runs once the
  // loop has stopped, while the application still exists.
  void run(fw::AppBuilder& builder, const Body& body, const After& after = {}) {
    auto [assembly, states] = builder.take();
    std::thread driver;
    std::atomic<bool> body_done{false};
    auto setup = std::move(assembly.setup);
    assembly.setup = [&, setup](fw::App& app) -> Status {
      seen.set_loop_thread();
      if (setup) {
        if (auto status = setup(app); !status) return status;
      }
      driver = std::thread([&] {
        {
          auto engine = backend->engine(app);
          body(app, *engine);
        }
        body_done = true;
        app.exit(0);
      });
      return {};
    };
    fw::BuildContext context = backend->context();
    context.access.rules.push_back({"echo", {"main", "main-*"}, kAppOrigin + "/*"});
    context.page_call_bounds = page_call_bounds;
    assembly.commands.emplace_back("echo",
                                   fw::Command{{{"text", fw::ArgType::string}},
                                               [](fw::App&, const json& args) -> fw::CommandResult {
                                                 return json{{"echo", args.value("text", "")}};
                                               }});
    auto built = backend->backend().build(std::move(assembly), states, std::move(context));
    ASSERT_TRUE(built.ok()) << built.error_text();
    std::unique_ptr<fw::RunnableApp> runnable = std::move(built).value().app;
    ASSERT_NE(runnable, nullptr);
    const auto ran = runnable->run({});
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(ran.ok()) << ran.error_text();
    EXPECT_EQ(ran.value(), 0);
    EXPECT_TRUE(body_done);
    if (after) after(dynamic_cast<fw::App&>(*runnable));
    EXPECT_EQ(seen.off_loop(), std::vector<std::string>{}) << "callbacks off the loop thread";
  }

  // Builds `spec`'s window, lets its page load and waits for the page to report; null on failure.
  static std::shared_ptr<fw::Window> open(fw::App& app, Engine& engine, fw::WindowSpec spec,
                                          const std::string& tag) {
    auto built = app.build_window(std::move(spec));
    EXPECT_TRUE(built.ok()) << built.error_text();
    if (!built) return nullptr;
    engine.load_pages(**built);
    EXPECT_FALSE(engine.top_document(**built, tag).is_null())
        << "the page " << tag << " did not load";
    return *built;
  }

  Seen seen;
  // Each window's share of the page command queue, for the next run.
  fw::CallBounds page_call_bounds = fw::CommandRouter::kBoundsPerWindow;
};

TEST_F(Conformance, BuildsTheWindowWithTheEntrysUserAgentAndPreload) {
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    auto spec = window_spec("main", page(kAppOrigin, "built"), seen);
    spec.init_scripts.push_back("window." + kPreloadGlobal + " = \"preloaded\";");
    const std::string agent = spec.user_agent;
    auto built = app.build_window(std::move(spec));
    ASSERT_TRUE(built.ok()) << built.error_text();
    auto window = *built;
    EXPECT_EQ(window->label(), "main");
    EXPECT_EQ(app.find_window("main"), window);
    EXPECT_EQ(app.find_window("main-1"), nullptr);
    ASSERT_EQ(app.all_windows().size(), 1u);

    engine.load_pages(*window);
    const json seen_by_page = engine.top_document(*window, "built");
    ASSERT_FALSE(seen_by_page.is_null()) << "the page did not load";
    EXPECT_EQ(seen_by_page["userAgent"], agent);
    EXPECT_EQ(seen_by_page["httpUserAgent"], agent);
    EXPECT_EQ(seen_by_page["preload"], "preloaded");

    // Frames get the user agent, never the preload.
    engine.page_embeds_frame(*window, page(kAppOrigin, "built-frame"));
    const json seen_by_frame = engine.frame_document(*window, "built-frame");
    ASSERT_FALSE(seen_by_frame.is_null()) << "the frame did not load";
    EXPECT_EQ(seen_by_frame["userAgent"], agent);
    EXPECT_EQ(seen_by_frame["preload"], nullptr);

    // Labels are unique.
    auto again = app.build_window(window_spec("main", page(kAppOrigin, "again"), seen));
    EXPECT_EQ(error_of(again), "a window with label `main` already exists");
    EXPECT_EQ(app.all_windows().size(), 1u);
  });
}

TEST_F(Conformance, MainFrameAndFrameNavigationsReachThePolicyAsSuch) {
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    auto spec = window_spec("main", page(kAppOrigin, "start"), seen);
    // The window keeps to its own site and lets the site that never answers try; frames may
    // show anything.
    spec.on_navigation = [this](const fw::Navigation& n) {
      seen.add(std::string("navigation:") + (n.main_frame ? "main" : "frame") + ":" +
               (n.user_started ? "user" : "script") + ":" + n.url);
      const bool own = n.url.starts_with(kAppOrigin + "/");
      const bool tried = n.url.starts_with(kUnansweredOrigin + "/");
      return own || tried || !n.main_frame ? fw::NavigationDecision::allow
                                           : fw::NavigationDecision::cancel;
    };
    // A load that fails is reported to the window's policy, which may keep the page shown.
    spec.on_load_failed = [this](const fw::LoadFailure& failure) {
      if (failure.cancelled()) {
        seen.add("load_cancelled:" + failure.url);
        return fw::LoadFailureDecision::engine_default;
      }
      seen.add("load_failed:" + failure.url);
      return fw::LoadFailureDecision::keep_page;
    };
    auto window = open(app, engine, std::move(spec), "start");
    ASSERT_NE(window, nullptr);
    const std::string start = page(kAppOrigin, "start");

    const std::string framed = page(kOtherOrigin, "framed");
    engine.page_embeds_frame(*window, framed);
    EXPECT_TRUE(eventually([&] { return seen.has("navigation:frame:script:" + framed); }))
        << ::testing::PrintToString(seen.items());

    const std::string away = page(kOtherOrigin, "away");
    engine.page_navigates(*window, away);
    EXPECT_TRUE(eventually([&] { return seen.has("navigation:main:script:" + away); }))
        << ::testing::PrintToString(seen.items());
    // The engine may show the address it was about to load until the answer reaches it.
    EXPECT_TRUE(eventually([&] { return engine.shown_url(*window) == start; }))
        << engine.shown_url(*window);
    EXPECT_TRUE(eventually([&] { return engine.shown_url(*window) == start; }))
        << engine.shown_url(*window);
    EXPECT_TRUE(never_within([&] { return engine.shown_url(*window) != start; }, 700ms))
        << "a cancelled navigation moved the window to " << engine.shown_url(*window);

    // A site that never answers: whether the engine asks the policy before the request (which
    // lets it go) or at the response (which never comes), the failed load reaches the window's
    // failure policy, which keeps the page the window shows.
    const std::string unanswered = page(kUnansweredOrigin, "unanswered");
    engine.page_navigates(*window, unanswered);
    EXPECT_TRUE(eventually([&] { return seen.has("load_failed:" + unanswered); }))
        << ::testing::PrintToString(seen.items());
    EXPECT_TRUE(never_within([&] { return engine.shown_url(*window) != start; }, 700ms))
        << "a cancelled navigation moved the window to " << engine.shown_url(*window);

    const std::string next = page(kAppOrigin, "next");
    engine.page_navigates(*window, next);
    EXPECT_TRUE(eventually([&] { return engine.shown_url(*window) == next; }))
        << engine.shown_url(*window);
    EXPECT_TRUE(seen.has("navigation:main:script:" + next));

    // Neither was taken for the other kind.
    EXPECT_FALSE(seen.has("navigation:main:script:" + framed));
    EXPECT_FALSE(seen.has("navigation:frame:script:" + away));
    // A load that ended without its page is reported with its own address (an engine may report
    // the cancelled ones too), never with that of the page the window shows.
    EXPECT_FALSE(seen.has("load_cancelled:" + start) || seen.has("load_failed:" + start))
        << ::testing::PrintToString(seen.items());
  });
}

const char* kind_name(fw::LoadFailureKind kind) {
  switch (kind) {
    case fw::LoadFailureKind::unreachable:
      return "unreachable";
    case fw::LoadFailureKind::certificate:
      return "certificate";
    case fw::LoadFailureKind::cancelled:
      return "cancelled";
    case fw::LoadFailureKind::policy:
      return "policy";
    case fw::LoadFailureKind::other:
      return "other";
  }
  return "unknown";
}

// A window of the suite whose finished loads say their HTTP status and whose failures say their
// kind: "finished:<url>:<status or none>", "failed:<kind>:<url>".
fw::WindowSpec reporting_spec(const std::string& url, Seen& seen) {
  auto spec = window_spec("main", url, seen);
  spec.on_page_load = [&seen](fw::Window&, const fw::PageLoad& load) {
    if (load.stage != fw::PageLoad::Stage::finished) return;
    seen.add("finished:" + load.url + ":" +
             (load.http_status ? std::to_string(*load.http_status) : "none"));
  };
  spec.on_load_failed = [&seen](const fw::LoadFailure& failure) {
    seen.add(std::string("failed:") + kind_name(failure.kind) + ":" + failure.url);
    return fw::LoadFailureDecision::engine_default;
  };
  spec.on_engine_process_ended = [&seen](fw::Window&, const fw::EngineProcessEnd& end) {
    seen.add(end.kind == fw::EngineProcessEndKind::crashed ? "process-ended:crashed"
                                                           : "process-ended:other");
  };
  return spec;
}

long count_of(Seen& seen, const std::string& prefix) {
  const auto items = seen.items();
  return std::count_if(items.begin(), items.end(),
                       [&](const std::string& item) { return item.starts_with(prefix); });
}

TEST_F(Conformance, ALoadEndsInAPageWithItsStatusOrAFailureOfItsKind) {
  const struct {
    std::string url;
    std::string seen;  // what the window's callbacks report for it
  } cases[] = {
      {page(kUnansweredOrigin, "refused"),
       "failed:unreachable:" + page(kUnansweredOrigin, "refused")},
      {page_with_status(kAppOrigin, "gone", 404),
       "finished:" + page_with_status(kAppOrigin, "gone", 404) + ":404"},
      {page_with_status(kAppOrigin, "gateway", 503),
       "finished:" + page_with_status(kAppOrigin, "gateway", 503) + ":503"},
      {page(kUntrustedOrigin, "untrusted"),
       "failed:certificate:" + page(kUntrustedOrigin, "untrusted")},
      {page(kAppOrigin, "fine"), "finished:" + page(kAppOrigin, "fine") + ":200"},
  };
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    auto window = open(app, engine, reporting_spec(page(kAppOrigin, "start"), seen), "start");
    ASSERT_NE(window, nullptr);
    int pass = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.url);
      // Each load goes from a page of its own, so that what an error page would report stands
      // out.
      const std::string from = page(kAppOrigin, "from-" + std::to_string(++pass));
      ASSERT_TRUE(window->navigate(from).ok());
      engine.load_pages(*window);
      ASSERT_TRUE(eventually([&] { return seen.has("finished:" + from + ":200"); }))
          << ::testing::PrintToString(seen.items());
      engine.page_navigates(*window, c.url);
      EXPECT_TRUE(eventually([&] { return seen.has(c.seen); }))
          << ::testing::PrintToString(seen.items());
      // A failure finishes no page after it: neither the failed load nor the engine's error page
      // for it; a page finishes once. (The engine may end the page it leaves just before.)
      const auto finished_after = [&] {
        const auto items = seen.items();
        auto at = std::find(items.begin(), items.end(), c.seen);
        if (at == items.end()) return false;
        return std::any_of(std::next(at), items.end(),
                           [](const std::string& item) { return item.starts_with("finished:"); });
      };
      EXPECT_TRUE(never_within(finished_after, 700ms)) << ::testing::PrintToString(seen.items());
    }
  });
}

TEST_F(Conformance, ANavigationThatBecomesADownloadFinishesNoLoad) {
  fw::AppBuilder builder;
  bool downloaded = true;
  run(builder, [&](fw::App& app, Engine& engine) {
    const std::string start = page(kAppOrigin, "exporter");
    auto window = open(app, engine, reporting_spec(start, seen), "exporter");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventually([&] { return seen.has("finished:" + start + ":200"); }))
        << ::testing::PrintToString(seen.items());
    const std::string file = download(kAppOrigin, "export");
    downloaded = engine.page_downloads(*window, file);
    if (!downloaded) return;
    // The load of the file ends as a policy's, never as a page; the window keeps its page.
    EXPECT_TRUE(eventually([&] { return seen.has("failed:policy:" + file); }))
        << ::testing::PrintToString(seen.items());
    EXPECT_TRUE(never_within([&] { return count_of(seen, "finished:") > 1; }, 700ms))
        << ::testing::PrintToString(seen.items());
    EXPECT_EQ(engine.shown_url(*window), start);
  });
  if (!downloaded) GTEST_SKIP() << "this engine makes no downloads";
}

TEST_F(Conformance, AReloadLoadsTheShownPageAgainWithOrWithoutTheCache) {
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    const std::string shown = page(kAppOrigin, "reloaded");
    auto window = open(app, engine, reporting_spec(shown, seen), "reloaded");
    ASSERT_NE(window, nullptr);
    const std::string finished = "finished:" + shown + ":200";
    ASSERT_TRUE(eventually([&] { return count_of(seen, finished) == 1; }))
        << ::testing::PrintToString(seen.items());
    ASSERT_TRUE(window->reload(false).ok());
    engine.load_pages(*window);
    EXPECT_TRUE(eventually([&] { return count_of(seen, finished) == 2; }))
        << ::testing::PrintToString(seen.items());
    ASSERT_TRUE(window->reload(true).ok());
    engine.load_pages(*window);
    EXPECT_TRUE(eventually([&] { return count_of(seen, finished) == 3; }))
        << ::testing::PrintToString(seen.items());
    EXPECT_EQ(engine.shown_url(*window), shown);
  });
}

TEST_F(Conformance, TimersRunOnceOnTheLoopUnlessCancelledAndTheNetworksReturnIsTold) {
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    app.on_network_back([this] { seen.add("network-back"); });
    const auto before = app.now();
    app.run_after(50ms, [this] { seen.add("timer:kept"); });
    const fw::TimerId cancelled = app.run_after(50ms, [this] { seen.add("timer:cancelled"); });
    app.cancel_timer(cancelled);
    engine.time_passes(100ms);
    EXPECT_TRUE(eventually([&] { return seen.has("timer:kept"); }))
        << ::testing::PrintToString(seen.items());
    EXPECT_GE(app.now() - before, 50ms);
    engine.time_passes(1s);
    EXPECT_TRUE(never_within(
        [&] { return seen.has("timer:cancelled") || count_of(seen, "timer:kept") > 1; }, 700ms))
        << ::testing::PrintToString(seen.items());

    engine.network_comes_back();
    EXPECT_TRUE(eventually([&] { return seen.has("network-back"); }))
        << ::testing::PrintToString(seen.items());
  });
}

TEST_F(Conformance, AWindowWhoseEngineProcessDiesIsToldAndItsReloadBringsThePageBack) {
  fw::AppBuilder builder;
  bool died = true;
  run(builder, [&](fw::App& app, Engine& engine) {
    const std::string shown = page(kAppOrigin, "mortal");
    auto spec = reporting_spec(shown, seen);
    auto told = spec.on_engine_process_ended;
    spec.on_engine_process_ended = [told](fw::Window& window, const fw::EngineProcessEnd& end) {
      told(window, end);
      (void)window.reload(false);
    };
    auto window = open(app, engine, std::move(spec), "mortal");
    ASSERT_NE(window, nullptr);
    const std::string finished = "finished:" + shown + ":200";
    ASSERT_TRUE(eventually([&] { return count_of(seen, finished) == 1; }))
        << ::testing::PrintToString(seen.items());
    died = engine.engine_process_dies(*window);
    if (!died) return;
    EXPECT_TRUE(eventually([&] { return seen.has("process-ended:crashed"); }))
        << ::testing::PrintToString(seen.items());
    engine.load_pages(*window);
    EXPECT_TRUE(eventually([&] { return count_of(seen, finished) == 2; }))
        << ::testing::PrintToString(seen.items());
  });
  if (!died) GTEST_SKIP() << "this engine cannot end its process";
}

TEST_F(Conformance, NewWindowRequestsEndInAnAppWindowTheBrowserOrAPopUp) {
  std::mutex browser_mutex;
  std::vector<std::string> browser;  // what the policy handed to the browser
  const auto handed = [&] {
    std::lock_guard lock(browser_mutex);
    return browser;
  };
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    auto spec = window_spec("main", page(kAppOrigin, "opener"), seen);
    spec.on_new_window = [&, app_handle = &app](const std::string& url) {
      seen.add("new-window:" + url);
      if (url.find("as-window") != std::string::npos) {
        auto built = app_handle->build_window(window_spec("main-1", url, seen));
        if (!built) seen.add("build failed: " + built.error_text());
        return fw::NewWindowDecision::deny;
      }
      if (url.find("as-popup") != std::string::npos) return fw::NewWindowDecision::allow_popup;
      std::lock_guard lock(browser_mutex);
      browser.push_back(url);
      return fw::NewWindowDecision::deny;
    };
    auto opener = open(app, engine, std::move(spec), "opener");
    ASSERT_NE(opener, nullptr);

    {
      SCOPED_TRACE("an application window");
      const std::string url = page(kAppOrigin, "as-window");
      engine.page_opens_window(*opener, url);
      ASSERT_TRUE(eventually([&] { return app.find_window("main-1") != nullptr; }))
          << ::testing::PrintToString(seen.items());
      auto opened = app.find_window("main-1");
      engine.load_pages(*opened);
      EXPECT_FALSE(engine.top_document(*opened, "as-window").is_null());
      EXPECT_EQ(engine.shown_url(*opened), url);
      EXPECT_TRUE(engine.popups().empty()) << ::testing::PrintToString(engine.popups());
    }
    {
      SCOPED_TRACE("the browser");
      const std::string url = page(kOtherOrigin, "to-browser");
      engine.page_opens_window(*opener, url);
      EXPECT_TRUE(eventually([&] { return handed() == std::vector<std::string>{url}; }))
          << ::testing::PrintToString(seen.items());
      EXPECT_TRUE(never_within([&] { return !engine.popups().empty(); }, 700ms))
          << ::testing::PrintToString(engine.popups());
    }
    {
      SCOPED_TRACE("a pop-up of the engine's own");
      const std::string url = page(kAppOrigin, "as-popup");
      engine.page_opens_window(*opener, url);
      EXPECT_TRUE(eventually([&] { return engine.popups() == std::vector<std::string>{url}; }))
          << ::testing::PrintToString(engine.popups());
    }
    // Pop-ups are not application windows; the opener stayed on its page.
    std::vector<std::string> labels;
    for (const auto& w : app.all_windows()) labels.push_back(w->label());
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "main-1"}));
    EXPECT_EQ(engine.shown_url(*opener), page(kAppOrigin, "opener"));
  });
}

TEST_F(Conformance, PageCommandsAreAdmittedOrRefusedByWindowLabelAndPageAddress) {
  const std::string refused = "command echo not allowed on this page";
  const struct {
    std::string label, origin, command;
    json args, answer;
  } cases[] = {
      {"main", kAppOrigin, "echo", {{"text", "a"}}, {{"ok", true}, {"value", {{"echo", "a"}}}}},
      {"main-7", kAppOrigin, "echo", {{"text", "b"}}, {{"ok", true}, {"value", {{"echo", "b"}}}}},
      {"other", kAppOrigin, "echo", {{"text", "c"}}, {{"ok", false}, {"error", refused}}},
      {"mainx", kAppOrigin, "echo", {{"text", "d"}}, {{"ok", false}, {"error", refused}}},
      {"main-8", kOtherOrigin, "echo", {{"text", "e"}}, {{"ok", false}, {"error", refused}}},
      {"main-9",
       kAppOrigin,
       "missing",
       json::object(),
       {{"ok", false}, {"error", "command missing not allowed on this page"}}},
      {"main-10",
       kAppOrigin,
       "echo",
       {{"text", 5}},
       {{"ok", false},
        {"error", "invalid argument `text` for command echo: expected a string, got a number"}}},
  };
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + " on " + c.origin + " calls " + c.command);
      const std::string tag = "calls-" + c.label;
      auto window = open(app, engine, window_spec(c.label, page(c.origin, tag), seen), tag);
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(engine.page_calls(*window, c.command, c.args), c.answer);
    }
  });
}

// A call holds its place in its window's share until the page has its answer, and no longer: with
// room for two calls, a page calling one after another is never refused.
TEST_F(Conformance, AnAnsweredPageCallGivesItsPlaceInTheQueueBack) {
  page_call_bounds = {2, std::size_t{1} << 20};
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    auto window =
        open(app, engine, window_spec("main", page(kAppOrigin, "one-by-one"), seen), "one-by-one");
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < 6; ++i) {
      const std::string text = "call " + std::to_string(i);
      EXPECT_EQ(engine.page_calls(*window, "echo", {{"text", text}}),
                (json{{"ok", true}, {"value", {{"echo", text}}}}));
    }
  });
}

TEST_F(Conformance, ThePageLoadHookSeesEachLoadStartAndFinish) {
  fw::AppBuilder builder;
  run(builder, [&](fw::App& app, Engine& engine) {
    const std::string first = page(kAppOrigin, "first-load");
    auto window = open(app, engine, window_spec("main", first, seen), "first-load");
    ASSERT_NE(window, nullptr);
    // The page reports itself while it loads: its load is over only once the hook saw it end.
    EXPECT_TRUE(eventually([&] { return seen.has("load:main:finished:" + first); }))
        << ::testing::PrintToString(seen.items());
    const std::string second = page(kAppOrigin, "second-load");
    ASSERT_TRUE(window->navigate(second).ok());
    engine.load_pages(*window);
    ASSERT_FALSE(engine.top_document(*window, "second-load").is_null());
    EXPECT_TRUE(eventually([&] { return seen.has("load:main:finished:" + second); }))
        << ::testing::PrintToString(seen.items());
    // In order: each load starts, then finishes, and the first before the second.
    std::vector<std::string> loads;
    for (const auto& item : seen.items()) {
      if (item.starts_with("load:")) loads.push_back(item);
    }
    EXPECT_EQ(loads, (std::vector<std::string>{
                         "load:main:started:" + first, "load:main:finished:" + first,
                         "load:main:started:" + second, "load:main:finished:" + second}));
  });
}

TEST_F(Conformance, ACloseRequestCanBePreventedAndOtherwiseTheWindowGoes) {
  fw::AppBuilder builder;
  builder.on_window_event([this](fw::App&, fw::Window& window, fw::WindowEvent& event) {
    seen.add("event:" + window.label() + ":" + event_name(event.kind()));
    if (event.kind() == fw::WindowEventKind::close_requested && window.label() == "main") {
      event.prevent_close();
      seen.add("hide:" + error_of(window.hide()));
    }
  });
  run(builder, [&](fw::App& app, Engine& engine) {
    auto kept =
        open(app, engine, window_spec("main", page(kAppOrigin, "kept"), seen, true), "kept");
    auto closed =
        open(app, engine, window_spec("main-1", page(kAppOrigin, "closed"), seen, true), "closed");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(closed, nullptr);

    engine.user_closes(*kept);
    EXPECT_TRUE(eventually([&] { return seen.has("hide:<ok>"); }))
        << ::testing::PrintToString(seen.items());
    EXPECT_TRUE(never_within([&] { return seen.has("event:main:destroyed"); }, 700ms));
    EXPECT_EQ(app.find_window("main"), kept);
    EXPECT_TRUE(kept->show().ok());

    engine.user_closes(*closed);
    EXPECT_TRUE(eventually([&] { return seen.has("event:main-1:destroyed"); }))
        << ::testing::PrintToString(seen.items());
    EXPECT_TRUE(seen.has("event:main-1:close_requested"));
    EXPECT_EQ(app.find_window("main-1"), nullptr);
    ASSERT_EQ(app.all_windows().size(), 1u);
    EXPECT_EQ(app.all_windows().front(), kept);
  });
}

TEST_F(Conformance, AWindowThatIsGoneAnswersEveryRequestWithAnError) {
  fw::AppBuilder builder;
  builder.on_window_event([this](fw::App&, fw::Window& window, fw::WindowEvent& event) {
    seen.add("event:" + window.label() + ":" + event_name(event.kind()));
  });
  run(builder, [&](fw::App& app, Engine& engine) {
    auto window =
        open(app, engine, window_spec("main", page(kAppOrigin, "gone"), seen, true), "gone");
    ASSERT_NE(window, nullptr);
    engine.user_closes(*window);
    ASSERT_TRUE(eventually([&] { return seen.has("event:main:destroyed"); }))
        << ::testing::PrintToString(seen.items());
    const std::string gone = "the window no longer exists";
    EXPECT_EQ(error_of(window->is_focused()), gone);
    EXPECT_EQ(error_of(window->unminimize()), gone);
    EXPECT_EQ(error_of(window->show()), gone);
    EXPECT_EQ(error_of(window->hide()), gone);
    EXPECT_EQ(error_of(window->set_focus()), gone);
    EXPECT_EQ(error_of(window->eval("1")), gone);
    EXPECT_EQ(error_of(window->navigate(page(kAppOrigin, "never"))), gone);
    EXPECT_EQ(error_of(window->is_devtools_open()), gone);
    EXPECT_EQ(error_of(window->open_devtools()), gone);
    EXPECT_EQ(error_of(window->close_devtools()), gone);
    EXPECT_EQ(app.find_window("main"), nullptr);
    EXPECT_TRUE(app.all_windows().empty());
    // Its label is free again.
    EXPECT_TRUE(app.build_window(window_spec("main", page(kAppOrigin, "again"), seen)).ok());
  });
}

TEST_F(Conformance, FocusMovesBetweenWindowsWithItsEvents) {
  fw::AppBuilder builder;
  builder.on_window_event([this](fw::App&, fw::Window& window, fw::WindowEvent& event) {
    seen.add("event:" + window.label() + ":" + event_name(event.kind()));
  });
  run(builder, [&](fw::App& app, Engine& engine) {
    auto first =
        open(app, engine, window_spec("main", page(kAppOrigin, "first"), seen, true), "first");
    auto second =
        open(app, engine, window_spec("main-1", page(kAppOrigin, "second"), seen, true), "second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto focused = [](fw::Window& w) {
      auto answer = w.is_focused();
      return answer.ok() && answer.value();
    };

    ASSERT_TRUE(first->set_focus().ok());
    EXPECT_TRUE(eventually([&] { return focused(*first) && !focused(*second); }));
    EXPECT_TRUE(eventually([&] { return seen.has("event:main:focus_gained"); }))
        << ::testing::PrintToString(seen.items());

    ASSERT_TRUE(second->set_focus().ok());
    EXPECT_TRUE(eventually([&] { return focused(*second) && !focused(*first); }));
    EXPECT_TRUE(eventually([&] {
      return seen.has("event:main:focus_lost") && seen.has("event:main-1:focus_gained");
    })) << ::testing::PrintToString(seen.items());
  });
}

TEST_F(Conformance, RequestsFromOtherThreadsRunOnTheLoop) {
  fw::AppBuilder builder;
  builder.on_window_event([this](fw::App&, fw::Window& window, fw::WindowEvent& event) {
    seen.add("event:" + window.label() + ":" + event_name(event.kind()));
  });
  run(builder, [&](fw::App& app, Engine& engine) {
    constexpr int kThreads = 4;
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string label = "main-" + std::to_string(t + 1);
        auto built = app.build_window(window_spec(label, page(kAppOrigin, label), seen));
        if (!built) {
          failures[t].push_back("build: " + built.error_text());
          return;
        }
        auto& w = **built;
        for (int round = 0; round < 20; ++round) {
          for (const Status& s : {w.show(), w.hide(), w.unminimize(), w.eval("void 0")}) {
            if (!s) failures[t].push_back(s.error_text());
          }
          if (auto f = w.is_focused(); !f) failures[t].push_back(f.error_text());
          if (app.find_window(label) == nullptr) failures[t].push_back("not found");
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& f : failures) EXPECT_EQ(f, std::vector<std::string>{});
    EXPECT_EQ(app.all_windows().size(), static_cast<std::size_t>(kThreads));
    for (const auto& w : app.all_windows()) {
      engine.load_pages(*w);
      EXPECT_FALSE(engine.top_document(*w, w->label()).is_null()) << w->label();
    }
  });
}

TEST_F(Conformance, RequestsAfterTheLoopStoppedEndWithAnError) {
  std::shared_ptr<fw::Window> kept;
  std::thread racing;
  std::atomic<bool> racing_ended{false};
  std::string racing_error;
  fw::AppBuilder builder;
  run(
      builder,
      [&](fw::App& app, Engine& engine) {
        kept = open(app, engine, window_spec("main", page(kAppOrigin, "kept"), seen), "kept");
        ASSERT_NE(kept, nullptr);
        // Requests still coming in while the loop stops end with the loop's error; none waits
        // forever.
        racing = std::thread([&, window = kept] {
          for (;;) {
            if (auto shown = window->show(); !shown) {
              racing_error = shown.error_text();
              break;
            }
          }
          racing_ended = true;
        });
      },
      [&](fw::App& app) {
        ASSERT_TRUE(eventually([&] { return racing_ended.load(); }));
        racing.join();
        EXPECT_EQ(racing_error, "the event loop has stopped");
        ASSERT_NE(kept, nullptr);
        const std::string stopped = "the event loop has stopped";
        std::string from_other_thread;
        std::thread([&] { from_other_thread = error_of(kept->hide()); }).join();
        EXPECT_EQ(from_other_thread, stopped);
        EXPECT_EQ(error_of(kept->show()), stopped);
        EXPECT_EQ(error_of(kept->is_focused()), stopped);
        EXPECT_EQ(error_of(kept->eval("1")), stopped);
        EXPECT_EQ(error_of(app.build_window(window_spec("main-1", page(kAppOrigin, "late"), seen))),
                  stopped);
      });
  if (racing.joinable()) racing.join();
}

}  // namespace
}  // namespace ostrel::conformance

// Reports a backend that cannot run here as skipped (the suite's skip code), never as passed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto under_test = ostrel::conformance::make_backend_under_test();
  if (auto why = under_test->unavailable()) {
    std::fprintf(stderr, "skipped: %s\n", why->c_str());
    return 77;
  }
  ostrel::conformance::backend = under_test.get();
  return RUN_ALL_TESTS();
}
