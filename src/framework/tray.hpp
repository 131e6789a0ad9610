// Menus and the notification-area icon.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::fw {

class App;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};
struct MenuSeparator {};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;

// An image as 8-bit RGBA rows, top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class MouseButton { left, right, middle };

// A click on the tray icon, reported once the button is released.
struct TrayEvent {
  MouseButton button = MouseButton::left;
};

using TrayEventHandler = std::function<void(App&, const TrayEvent&)>;
// The application-wide handler of chosen menu items, whichever menu they belong to.
using MenuEventHandler = std::function<void(App&, const std::string& id)>;

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = false;
  std::optional<Icon> icon;
  TrayEventHandler on_event;
};

// What became of a tray icon asked for: shown, or left out because the desktop offers nowhere to
// show one (`left_out_because` says why, as the start of a sentence).
struct TrayPlacement {
  std::optional<std::string> left_out_because;
};

}  // namespace ostrel::fw
