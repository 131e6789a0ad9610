// The tray icon: the way back to hidden windows and the way out of the application.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/app.hpp"

namespace ostrel::app_windows {

// New Window, "Open " + product name, a separator, Quit; all enabled.
std::vector<fw::MenuEntry> tray_menu(const std::string& product_name);

// Registers the tray icon "main" with its menu; called once at start-up, after the first
// application window. The framework's error is returned unchanged and fails the start-up.
// Main thread.
Status build_tray(fw::App& app);

// A released left click brings the most recent window forward (or opens one); every other event
// is ignored, since the tray facility opens the menu by itself. Main thread.
void handle_tray_event(fw::App& app, const fw::TrayEvent& event);

}  // namespace ostrel::app_windows
