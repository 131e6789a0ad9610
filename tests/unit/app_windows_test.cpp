// Application windows against the in-memory framework: labels, the recent list, closing, the
// lookups and what every window is built with.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app_windows/app_windows.hpp"
#include "config/build_config.hpp"
#include "config/channel.hpp"
#include "config/preload.hpp"
#include "log_capture.hpp"
#include "platform/memory/memory_app.hpp"

namespace ostrel::app_windows {
namespace {

using memory::MemoryApp;
using memory::MemoryWindow;

// Every test gets its own MemoryApp, so the label counter and the recent list start from zero each
// time. The WindowState is registered before the first build because builds draw their number from
// it, and the event handler is set as early so that focus, close and destroy events reach that
// list.
class AppWindows : public ::testing::Test {
 protected:
  AppWindows() {
    app.states().manage(std::make_shared<WindowState>());
    app.set_window_event_handler(handle_window_event);
  }

  // Hands back the in-memory window, found by its label, so that a test can read its spec and its
  // recorded requests. A failed build is reported as a non-fatal failure and gives null, so a test
  // that goes on to dereference the result would crash.
  std::shared_ptr<MemoryWindow> build(const std::optional<std::string>& url = {}) {
    auto window = build_app_window(app, url);
    EXPECT_TRUE(window.ok());
    return window ? app.window((*window)->label()) : nullptr;
  }

  // Labels of the recently used windows, newest first.
  std::vector<std::string> recent() { return app.state<WindowState>()->labels(); }

  MemoryApp app;
};

TEST(WindowLabels, OnlyMainAndMainDashDigitsAreApplicationWindows) {
  for (const char* yes : {"main", "main-1", "main-12", "main-0", "main-007"}) {
    EXPECT_TRUE(is_app_window_label(yes)) << yes;
  }
  // The label must match from start to end and in exact case, with at least one digit after the
  // dash. The last item ends in an Arabic-Indic digit, which shows that only ASCII digits count.
  for (const char* no : {"main-", "main-1a", "mainx", "Main", "main-x", "", "main 1", "main--1",
                         "xmain", "main-١"}) {
    EXPECT_FALSE(is_app_window_label(no)) << no;
  }
  EXPECT_EQ(window_label_for(0), "main");
  EXPECT_EQ(window_label_for(1), "main-1");
  // The largest 32-bit counter value must print as an unsigned number.
  EXPECT_EQ(window_label_for(4294967295u), "main-4294967295");
}

TEST(DesktopUserAgent, EngineMajorVersionCases) {
  struct Case {
    std::optional<std::string> runtime;
    const char* major;
  };
  // The major version is the text before the first dot, taken only when it is not empty and holds
  // nothing but ASCII digits; otherwise 142 is used. "131.0.2903.86" gives 131 and "99" needs no
  // dot, while ".1.2" has an empty first part and " 131.0" is not trimmed, so both give 142.
  const Case cases[] = {
      {"131.0.2903.86", "131"}, {"99", "99"},     {std::nullopt, "142"}, {"", "142"},
      {".1.2", "142"},          {"13a.0", "142"}, {"１３１.0", "142"},   {"-1.0", "142"},
      {" 131.0", "142"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_major_version(c.runtime), c.major) << c.runtime.value_or("(none)");
  }
  EXPECT_EQ(desktop_user_agent(std::string("131.0.2903.86"), "2.0.3"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 OstrelDesktop/2.0.3");
  EXPECT_EQ(desktop_user_agent(std::nullopt, "2.1.0-beta.1+7"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/142.0.0.0 Safari/537.36 Edg/142.0.0.0 OstrelDesktop/2.1.0-beta.1+7");
}

TEST_F(AppWindows, EveryWindowIsBuiltFromTheMainEntryWithTheSameAgentAndPreload) {
  // Set before the builds, since the agent text is made from the runtime version while a window is
  // being built.
  app.runtime_version = "131.0.1";
  const BuildConfig& config = build_config();
  const std::string online = config.windows.front().url;
  auto first = build();
  auto second = build(online + "reports/7");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->label(), "main");
  EXPECT_EQ(second->label(), "main-1");
  EXPECT_EQ(first->spec().entry.url, online);
  EXPECT_EQ(second->spec().entry.url, online + "reports/7");
  for (const auto& w : {first, second}) {
    const auto& spec = w->spec();
    EXPECT_EQ(spec.entry.title, "Ostrel");
    EXPECT_EQ(spec.entry.width, 1400);
    EXPECT_EQ(spec.entry.min_height, 600);
    EXPECT_EQ(spec.user_agent, desktop_user_agent(std::string("131.0.1"), config.version));
    // A fatal check, because front() on an empty list below would be undefined.
    ASSERT_EQ(spec.init_scripts.size(), 1u);
    // The configuration object always names the template's page, whatever this window opened.
    EXPECT_EQ(spec.init_scripts.front(),
              render_preload(config_object_json(build_channel(config.identifier), online)));
    // The comparison above calls the same functions as the code under test, so an error in them
    // would show on both sides. Looking for the literal key and address catches that.
    EXPECT_NE(spec.init_scripts.front().find("\"onlineUrl\":\"" + online + "\""),
              std::string::npos);
    EXPECT_TRUE(spec.on_navigation && spec.on_new_window);
  }
  EXPECT_EQ(recent(), (std::vector<std::string>{"main-1", "main"}));
}

// The number is taken before the framework is asked for the window and is not given back. Here the
// first build takes 0, the failed one takes 1 and the next takes 2, so its label is main-2 and the
// counter ends at 3.
TEST_F(AppWindows, AFailedBuildUsesUpItsNumberAndIsLoggedByOpen) {
  testing::LogCapture log;
  build();
  app.build_error = "no display";
  open_app_window(app);
  EXPECT_EQ(log.err(),
            std::vector<std::string>{"[Ostrel Desktop] could not open a window: no display"});
  app.build_error.reset();
  EXPECT_EQ(build()->label(), "main-2");
  EXPECT_EQ(app.state<WindowState>()->window_counter.load(), 3u);
}

TEST_F(AppWindows, ConcurrentBuildsFromSeveralThreadsGetDistinctLabels) {
  // 8 threads with 25 builds each make 200 windows, numbered 0 to 199. The set drops duplicates,
  // so a size of 200 proves the labels distinct, and finding both main and main-199 shows where
  // the numbers start and end. The recent list must hold 200 entries too, so no concurrent update
  // was lost.
  constexpr int kThreads = 8, kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The results are dropped here; a failed build shows up later as a missing label.
    threads.emplace_back([this] {
      for (int i = 0; i < kPerThread; ++i) (void)build_app_window(app);
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> labels;
  for (const auto& w : app.all_windows()) labels.insert(w->label());
  EXPECT_EQ(labels.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_TRUE(labels.count("main"));
  EXPECT_TRUE(labels.count("main-" + std::to_string(kThreads * kPerThread - 1)));
  EXPECT_EQ(recent().size(), labels.size());
}

// A build or a focus puts the label at the front, and a label already in the list is moved, not
// added again, which is why focusing main-1 twice leaves three entries.
TEST_F(AppWindows, RecentListFollowsBuildsFocusAndDestruction) {
  build();
  build();
  build();
  EXPECT_EQ(recent(), (std::vector<std::string>{"main-2", "main-1", "main"}));
  app.focus("main");
  EXPECT_EQ(recent(), (std::vector<std::string>{"main", "main-2", "main-1"}));
  app.focus("main-1");
  app.focus("main-1");
  EXPECT_EQ(recent(), (std::vector<std::string>{"main-1", "main", "main-2"}));
  // Other windows remain, so this close really destroys the window, and its label leaves the list.
  app.request_close("main-1");
  EXPECT_EQ(recent(), (std::vector<std::string>{"main", "main-2"}));
  EXPECT_EQ(most_recent_app_window(app)->label(), "main");
  // Labels are never reused, also after "main" is gone.
  app.request_close("main");
  // Two windows were left, so main was destroyed as well. The counter stands at 3 after three
  // builds, which gives main-3.
  EXPECT_EQ(build()->label(), "main-3");
}

TEST_F(AppWindows, ClosingTheLastWindowHidesItButOneOfTwoCloses) {
  auto first = build();
  auto second = build();
  app.request_close("main-1");
  EXPECT_EQ(app.window("main-1"), nullptr);
  // One left: closing hides it, it stays the most recent and comes back with show_app_window.
  app.request_close("main");
  ASSERT_NE(app.window("main"), nullptr);
  EXPECT_FALSE(first->visible());
  EXPECT_EQ(most_recent_app_window(app)->label(), "main");
  show_app_window(app);
  EXPECT_TRUE(first->visible());
  // The hide comes from the prevented close, the other three from show_app_window, in that order.
  EXPECT_EQ(first->requests(), (std::vector<std::string>{"hide", "unminimize", "show", "focus"}));

  // Two windows, one hidden: closing the visible one closes it for good (the count is 2).
  app.request_close("main");
  // Numbers 0 and 1 are used up, so this window is main-2. The hidden main still counts as a
  // window, which lets main-2 close for good although no visible window is left, and main stays
  // hidden.
  auto third = build();
  ASSERT_EQ(app.all_windows().size(), 2u);
  app.request_close("main-2");
  EXPECT_EQ(app.window("main-2"), nullptr);
  EXPECT_FALSE(first->visible());
}

TEST_F(AppWindows, WindowsOutsideTheLabelSchemeAreIgnored) {
  build();
  // Built directly through the framework, because build_app_window would give it a label from the
  // scheme.
  fw::WindowSpec other;
  other.entry.label = "main-x";
  ASSERT_TRUE(app.build_window(other).ok());
  app.focus("main-x");
  EXPECT_EQ(recent(), std::vector<std::string>{"main"});
  app.request_close("main-x");  // not ours: nothing prevents the close
  EXPECT_EQ(app.window("main-x"), nullptr);
  app.window("main")->set_focused(false);
  EXPECT_FALSE(any_app_window_focused(app));
}

// The target is the focused application window if one can be found, else the most recent one. A
// focus query that fails must neither end the search nor count as a yes.
TEST_F(AppWindows, LookupsTreatFailingFocusQueriesAsNotFocused) {
  auto a = build();
  auto b = build();
  auto c = build();
  app.focus("main");  // recent: main, main-2, main-1
  // Clearing the focus leaves the recent order as it was, so main stays at the front.
  a->set_focused(false);

  // Nothing focused: the target is the most recent window.
  EXPECT_FALSE(any_app_window_focused(app));
  EXPECT_EQ(target_app_window(app)->label(), "main");

  // A failing query counts as no; the walk goes on to the next window.
  b->set_focused(true);
  // b is main-1 and c is main-2. Both have the focus, but only c can answer the query, so c is the
  // target.
  b->fail_focus_query(true);
  c->set_focused(true);
  EXPECT_TRUE(any_app_window_focused(app));
  EXPECT_EQ(target_app_window(app)->label(), "main-2");

  // Both focused windows now fail to answer, so the target falls back to main, the most recent,
  // though it has no focus.
  c->fail_focus_query(true);
  EXPECT_FALSE(any_app_window_focused(app));
  EXPECT_EQ(target_app_window(app)->label(), "main");

  // A focused window outside the scheme (a pop-up) is not a target.
  fw::WindowSpec popup;
  popup.entry.label = "popup";
  ASSERT_TRUE(app.build_window(popup).ok());
  app.window("popup")->set_focused(true);
  EXPECT_FALSE(any_app_window_focused(app));
  EXPECT_EQ(target_app_window(app)->label(), "main");
}

TEST_F(AppWindows, ShowAppWindowOpensOneWhenNoneExistsAndIgnoresFailingRequests) {
  // With no window to show, one is built, and the single focus request recorded below comes from
  // that path, without unminimize or show.
  show_app_window(app);
  auto first = app.window("main");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->requests(), std::vector<std::string>{"focus"});

  // The in-memory window records a request even when it fails, so the list shows that a failing
  // unminimize stops neither show nor focus. The failures do not lead to a second window either.
  first->fail_requests(true);
  show_app_window(app);
  EXPECT_EQ(first->requests(), (std::vector<std::string>{"focus", "unminimize", "show", "focus"}));
  EXPECT_EQ(app.all_windows().size(), 1u);
}

TEST_F(AppWindows, MostRecentIsNothingWhenItsWindowIsGone) {
  EXPECT_EQ(most_recent_app_window(app), nullptr);
  EXPECT_EQ(target_app_window(app), nullptr);
  build();
  // The stale label goes to the front of the list. The lookup then gives null and does not move on
  // to main, which still exists.
  app.state<WindowState>()->record_use("main-9");  // a label whose window no longer exists
  EXPECT_EQ(most_recent_app_window(app), nullptr);
}

}  // namespace
}  // namespace ostrel::app_windows

namespace ostrel::app_windows {
namespace {

// EXPECT_DEATH runs its statement in a child process and matches the text against what that
// process writes to stderr, so the test program itself survives. The DeathTest suffix makes
// googletest run this suite before the others, ahead of tests that start threads.
TEST(AppWindowsDeathTest, ABrokenMainEntryStopsTheProgram) {
  auto attempt = [](BuildConfig config) {
    memory::MemoryApp app;
    app.states().manage(std::make_shared<WindowState>());
    (void)build_app_window(app, config, std::nullopt);
  };
  // A copy, so the edits do not reach the shared configuration that other tests read.
  BuildConfig no_main = build_config();
  no_main.windows.front().label = "other";
  EXPECT_DEATH(attempt(no_main), "must declare the main window");
  // None of these is an https address with a host: a relative path, an absolute path, a file, an
  // internal scheme, https with nothing after it, and about:blank.
  for (const char* url : {"index.html", "/admin/", "file:///opt/ostrel/index.html",
                          "ostrel-internal://localhost/", "https://", "about:blank"}) {
    BuildConfig local_page = build_config();
    local_page.windows.front().url = url;
    EXPECT_DEATH(attempt(local_page), "the main window must load the remote Ostrel admin") << url;
  }
}

}  // namespace
}  // namespace ostrel::app_windows
