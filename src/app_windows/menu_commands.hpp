// The application-wide menu handler: every chosen menu item, whichever menu it belongs to, arrives
// here by its id. Runs on the main (event-loop) thread and keeps no state of its own.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace ostrel::app_windows {

// Page scripts of the history commands. An Ostrel page may define `ostrelDesktopHistory` to keep
// its own history; the shell never defines it.
inline constexpr std::string_view kHistoryBackScript =
    "window.ostrelDesktopHistory ? window.ostrelDesktopHistory.back() : history.back();";
inline constexpr std::string_view kHistoryForwardScript =
    "window.ostrelDesktopHistory ? window.ostrelDesktopHistory.forward() : history.forward();";
inline constexpr std::string_view kHistoryReloadScript =
    "window.ostrelDesktopHistory ? window.ostrelDesktopHistory.reload() : location.reload();";

// Acts on "tray-open", "tray-quit", "new-window", "tray-new-window", "history-back",
// "history-forward", "history-reload" and "toggle-devtools"; any other id does nothing.
void handle_menu_event(fw::App& app, const std::string& id);

}  // namespace ostrel::app_windows
