// handle_menu_event against the in-memory framework.
#include "app_windows/menu_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "memory_shell.hpp"

namespace ostrel::app_windows {
namespace {

using memory::MemoryApp;
using tray_test::add_app_window;
using tray_test::memory_shell;

// Requests each window received, by label.
std::map<std::string, std::vector<std::string>> requests_by_window(MemoryApp& app) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& w : app.all_windows()) {
    out[w->label()] = app.window(w->label())->requests();
  }
  return out;
}

const std::pair<const char*, std::string_view> kHistoryCommands[] = {
    {"history-back", kHistoryBackScript},
    {"history-forward", kHistoryForwardScript},
    {"history-reload", kHistoryReloadScript},
};

TEST(MenuCommands, HistoryScriptsAreTheShellsOwn) {
  EXPECT_EQ(kHistoryBackScript,
            "window.ostrelDesktopHistory ? window.ostrelDesktopHistory.back() : history.back();");
  EXPECT_EQ(
      kHistoryForwardScript,
      "window.ostrelDesktopHistory ? window.ostrelDesktopHistory.forward() : history.forward();");
  EXPECT_EQ(
      kHistoryReloadScript,
      "window.ostrelDesktopHistory ? window.ostrelDesktopHistory.reload() : location.reload();");
}

// Which window a history command lands in, for the focus situations a user can be in.
TEST(MenuCommands, HistoryCommandsActOnTheTargetWindow) {
  struct Case {
    const char* situation;
    void (*arrange)(MemoryApp&);  // windows "main" and "main-1" exist, main-1 built last
    const char* target;
  };
  const Case cases[] = {
      {"the focused application window, though another was used last",
       [](MemoryApp& app) {
         app.window("main")->set_focused(true);  // focus without the event: main-1 stays recent
       },
       "main"},
      {"a pop-up has focus: the most recent application window",
       [](MemoryApp& app) {
         app.focus("main");
         fw::WindowSpec popup;
         popup.entry.label = "popup";
         (void)app.build_window(popup);
         app.focus("popup");
       },
       "main"},
      {"another program has focus: the most recent application window",
       [](MemoryApp& app) {
         app.focus("main");
         app.window("main")->set_focused(false);
       },
       "main"},
      {"a failed focus query counts as not focused",
       [](MemoryApp& app) {
         app.window("main")->set_focused(true);
         app.window("main")->fail_focus_query(true);
       },
       "main-1"},
  };
  for (const auto& [id, script] : kHistoryCommands) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(id) + ": " + c.situation);
      auto app = memory_shell();
      ASSERT_EQ(add_app_window(*app), "main");
      ASSERT_EQ(add_app_window(*app), "main-1");
      c.arrange(*app);
      const auto before = requests_by_window(*app);

      handle_menu_event(*app, id);

      auto expected = before;
      expected[c.target].push_back("eval:" + std::string(script));
      EXPECT_EQ(requests_by_window(*app), expected);
    }
  }
}

TEST(MenuCommands, WindowCommandsWithoutAnyWindowDoNothing) {
  for (const char* id : {"history-back", "history-forward", "history-reload", "toggle-devtools"}) {
    SCOPED_TRACE(id);
    auto app = memory_shell();
    handle_menu_event(*app, id);
    EXPECT_TRUE(app->all_windows().empty()) << "no window is opened for it";
    EXPECT_TRUE(app->exit_requests.empty());
  }
}

TEST(MenuCommands, ToggleDevtoolsOpensWhenClosedAndClosesWhenOpen) {
  struct Case {
    const char* situation;
    bool open;
    bool query_fails;
    const char* request;
  };
  const Case cases[] = {
      {"closed", false, false, "devtools:open"},
      {"open", true, false, "devtools:close"},
      {"query failed (counts as closed)", true, true, "devtools:open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    auto app = memory_shell();
    ASSERT_EQ(add_app_window(*app), "main");
    ASSERT_EQ(add_app_window(*app), "main-1");
    app->focus("main");
    app->window("main")->set_devtools_open(c.open);
    app->window("main")->fail_devtools_query(c.query_fails);

    handle_menu_event(*app, "toggle-devtools");

    EXPECT_EQ(app->window("main")->requests(), std::vector<std::string>{c.request});
    EXPECT_TRUE(app->window("main-1")->requests().empty());
  }
}

TEST(MenuCommands, OpenShowsTheHiddenWindowOrOpensOne) {
  auto app = memory_shell();
  handle_menu_event(*app, "tray-open");
  ASSERT_TRUE(app->window("main")) << "with no window at all, one is opened";
  EXPECT_EQ(app->window("main")->requests(), std::vector<std::string>{"focus"});

  app->request_close("main");
  ASSERT_FALSE(app->window("main")->visible());
  handle_menu_event(*app, "tray-open");
  EXPECT_TRUE(app->window("main")->visible());
  EXPECT_EQ(app->window("main")->requests(),
            (std::vector<std::string>{"focus", "hide", "unminimize", "show", "focus"}));
  EXPECT_EQ(app->all_windows().size(), 1u);
}

TEST(MenuCommands, NewWindowOpensAFurtherWindowAndLeavesAHiddenOneHidden) {
  for (const char* id : {"new-window", "tray-new-window"}) {
    SCOPED_TRACE(id);
    auto app = memory_shell();
    ASSERT_EQ(add_app_window(*app), "main");
    app->request_close("main");

    handle_menu_event(*app, id);

    auto added = app->window("main-1");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->requests(), std::vector<std::string>{"focus"});
    EXPECT_EQ(added->spec().entry.url, app->window("main")->spec().entry.url)
        << "on the start page";
    EXPECT_FALSE(app->window("main")->visible());
    EXPECT_EQ(app->window("main")->requests(), std::vector<std::string>{"hide"});
  }
}

TEST(MenuCommands, QuitExitsWithStatusZeroWhileWindowsAreOpen) {
  auto app = memory_shell();
  ASSERT_EQ(add_app_window(*app), "main");
  ASSERT_EQ(add_app_window(*app), "main-1");
  handle_menu_event(*app, "tray-quit");
  EXPECT_EQ(app->exit_requests, std::vector<int>{0});
  EXPECT_TRUE(app->window("main")->requests().empty());
  EXPECT_TRUE(app->window("main-1")->requests().empty());
}

TEST(MenuCommands, AnyOtherIdDoesNothing) {
  const std::string ids[] = {"",
                             "quit",
                             "Tray-Quit",
                             "tray-quit ",
                             "tray-open\n",
                             "history",
                             "history-back;",
                             "devtools",
                             "toggle-devtools-now",
                             std::string("new-window\0", 11)};
  for (const std::string& id : ids) {
    SCOPED_TRACE("id \"" + id + "\"");
    auto app = memory_shell();
    ASSERT_EQ(add_app_window(*app), "main");
    app->request_close("main");
    const auto before = requests_by_window(*app);

    handle_menu_event(*app, id);

    EXPECT_EQ(requests_by_window(*app), before);
    EXPECT_TRUE(app->exit_requests.empty());
  }
}

}  // namespace
}  // namespace ostrel::app_windows
