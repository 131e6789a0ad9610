// The tray and the menu handler as start-up assembles them, on the in-memory framework.
#include <gtest/gtest.h>

#include "config/build_config.hpp"
#include "platform/memory/memory_app.hpp"
#include "shell/app_shell.hpp"

namespace ostrel {
namespace {

std::unique_ptr<memory::MemoryApp> assembled_app(fw::MenuEventHandler* on_menu = nullptr) {
  auto [assembly, states] = assemble(build_config()).take();
  // Copied before the assembly is moved into the application, after which this function can no
  // longer reach it.
  if (on_menu != nullptr) *on_menu = assembly.on_menu_event;
  return std::make_unique<memory::MemoryApp>(std::move(assembly), std::move(states));
}

TEST(StartUp, SetupBuildsTheTrayOnce) {
  auto app = assembled_app();
  ASSERT_TRUE(setup_app(*app));
  ASSERT_EQ(app->trays.size(), 1u);
  EXPECT_EQ(app->trays[0].id, "main");
  EXPECT_NE(app->window("main"), nullptr);
}

// The window check pins the order: the main window is built before the tray, and a refused icon
// does not take it away again. The framework's message comes through unchanged.
TEST(StartUp, ATrayFailureFailsTheSetupOnceTheMainWindowExists) {
  auto app = assembled_app();
  app->tray_error = "the notification area refused the icon";
  auto status = setup_app(*app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error_text(), "the notification area refused the icon");
  EXPECT_NE(app->window("main"), nullptr);
}

TEST(StartUp, TheRegisteredMenuHandlerActsOnMenuIds) {
  fw::MenuEventHandler on_menu;
  auto app = assembled_app(&on_menu);
  ASSERT_TRUE(on_menu);
  // An unknown id is ignored without an exit request, so the single 0 seen below can only come
  // from "tray-quit".
  on_menu(*app, "no-such-item");
  EXPECT_TRUE(app->exit_requests.empty());
  on_menu(*app, "tray-quit");
  EXPECT_EQ(app->exit_requests, std::vector<int>{0});
}

}  // namespace
}  // namespace ostrel
