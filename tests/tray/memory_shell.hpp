// An in-memory application with what the window operations need: WindowState registered and the
// window-event hook installed, as start-up does.
#pragma once

#include <memory>
#include <string>

#include "app_windows/app_windows.hpp"
#include "platform/memory/memory_app.hpp"

namespace ostrel::tray_test {

inline std::unique_ptr<memory::MemoryApp> memory_shell() {
  auto app = std::make_unique<memory::MemoryApp>();
  app->states().manage(std::make_shared<app_windows::WindowState>());
  app->set_window_event_handler(&app_windows::handle_window_event);
  return app;
}

// Builds an application window and returns its label.
inline std::string add_app_window(memory::MemoryApp& app) {
  auto window = app_windows::build_app_window(app);
  return window ? (*window)->label() : std::string("<build failed: ") + window.error_text() + ">";
}

}  // namespace ostrel::tray_test
