// build_tray and handle_tray_event against the in-memory framework.
#include "app_windows/tray.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "memory_shell.hpp"

namespace ostrel::app_windows {
namespace {

using tray_test::add_app_window;
using tray_test::memory_shell;

std::vector<std::string> describe(const std::vector<fw::MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (std::holds_alternative<fw::MenuSeparator>(entry)) {
      out.emplace_back("separator");
      continue;
    }
    const auto& item = std::get<fw::MenuItem>(entry);
    out.push_back(item.id + " | " + item.text + (item.enabled ? "" : " | disabled"));
  }
  return out;
}

TEST(BuildTray, RegistersTheMainTrayWithItsMenu) {
  auto app = memory_shell();
  ASSERT_TRUE(build_tray(*app));

  ASSERT_EQ(app->trays.size(), 1u);
  const fw::TraySpec& tray = app->trays[0];
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "Ostrel");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_FALSE(tray.icon) << "a build without an application icon gives the tray none";
  EXPECT_EQ(describe(tray.menu),
            (std::vector<std::string>{"tray-new-window | New Window", "tray-open | Open Ostrel",
                                      "separator", "tray-quit | Quit"}));
  ASSERT_TRUE(tray.on_event);
}

TEST(BuildTray, CopiesTheApplicationIcon) {
  auto app = memory_shell();
  app->icon = fw::Icon{1, 1, {1, 2, 3, 4}};
  ASSERT_TRUE(build_tray(*app));
  ASSERT_EQ(app->trays.size(), 1u);
  ASSERT_TRUE(app->trays[0].icon);
  EXPECT_EQ(app->trays[0].icon->rgba, app->icon->rgba);
  EXPECT_EQ(app->trays[0].icon->width, 1);
}

TEST(BuildTray, ReturnsTheFrameworksErrorUnchanged) {
  auto app = memory_shell();
  app->tray_error = "no notification area";
  auto status = build_tray(*app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error_text(), "no notification area");
}

TEST(BuildTray, ADesktopWithNoPlaceForTheIconIsNoFailure) {
  auto app = memory_shell();
  app->tray_left_out = "no session bus";
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(build_tray(*app));
  EXPECT_TRUE(app->trays.empty());
  EXPECT_EQ(log.out(),
            std::vector<std::string>{
                "[Ostrel Desktop] no session bus: the application runs without a tray icon"});
}

TEST(TrayEvent, OnlyALeftClickShowsTheMostRecentWindow) {
  using B = fw::MouseButton;
  struct Case {
    fw::TrayEvent event;
    bool shows;
  };
  const Case cases[] = {{{B::left}, true}, {{B::right}, false}, {{B::middle}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "button " << static_cast<int>(c.event.button));
    auto app = memory_shell();
    ASSERT_TRUE(build_tray(*app));
    ASSERT_EQ(add_app_window(*app), "main");
    app->request_close("main");  // the last window hides
    auto main = app->window("main");
    ASSERT_FALSE(main->visible());
    const auto before = main->requests();

    app->trays[0].on_event(*app, c.event);

    EXPECT_EQ(main->visible(), c.shows);
    auto after = main->requests();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
    const std::vector<std::string> shown = {"unminimize", "show", "focus"};
    EXPECT_EQ(after, c.shows ? shown : std::vector<std::string>());
    EXPECT_EQ(app->all_windows().size(), 1u) << "no window is opened";
  }
}

TEST(TrayEvent, LeftClickWithNoWindowOpensOne) {
  auto app = memory_shell();
  handle_tray_event(*app, {fw::MouseButton::left});
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->requests(), std::vector<std::string>{"focus"});
}

}  // namespace
}  // namespace ostrel::app_windows
