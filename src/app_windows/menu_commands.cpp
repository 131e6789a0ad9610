#include "app_windows/menu_commands.hpp"

#include <functional>
#include <utility>

#include "app_windows/app_windows.hpp"

namespace ostrel::app_windows {
namespace {

// Evaluation is started and not waited for; a failure to start it is dropped like its result.
void eval_in_target(fw::App& app, std::string_view script) {
  if (auto window = target_app_window(app)) (void)window->eval(std::string(script));
}

void toggle_devtools(fw::App& app) {
  auto window = target_app_window(app);
  if (!window) return;
  // A failed question counts as closed, so the tools are opened.
  auto open = window->is_devtools_open();
  if (open.ok() && *open) {
    (void)window->close_devtools();
  } else {
    (void)window->open_devtools();
  }
}

using Command = void (*)(fw::App&);

constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"tray-open", [](fw::App& app) { show_app_window(app); }},
    // Through the normal exit path: the run-event handler sees the exit and may install a
    // postponed update on the way out.
    {"tray-quit", [](fw::App& app) { app.exit(0); }},
    {"new-window", [](fw::App& app) { open_app_window(app); }},
    {"tray-new-window", [](fw::App& app) { open_app_window(app); }},
    {"history-back", [](fw::App& app) { eval_in_target(app, kHistoryBackScript); }},
    {"history-forward", [](fw::App& app) { eval_in_target(app, kHistoryForwardScript); }},
    {"history-reload", [](fw::App& app) { eval_in_target(app, kHistoryReloadScript); }},
    {"toggle-devtools", &toggle_devtools},
};

}  // namespace

void handle_menu_event(fw::App& app, const std::string& id) {
  for (const auto& [command_id, command] : kCommands) {
    if (command_id == id) {
      command(app);
      return;
    }
  }
}

}  // namespace ostrel::app_windows
