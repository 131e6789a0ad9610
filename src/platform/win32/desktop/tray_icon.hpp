// The application's icon in the notification area, with its menu.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/tray.hpp"

namespace ostrel::win32 {

struct TrayIconOptions {
  std::string tooltip;
  std::vector<fw::MenuEntry> menu;
  // None: the program's icon group resource 32512 at the small-icon size.
  std::optional<fw::Icon> icon;
  bool menu_on_left_click = false;
  // A left click (or the keyboard's selection) on the icon, once done.
  std::function<void(fw::MouseButton)> on_click;
  // The id of the menu item chosen.
  std::function<void(const std::string& id)> on_menu;
};

// UI thread: made, used and destroyed on a thread with a message loop, which also runs the
// callbacks. Shown while it exists, added again when the taskbar restarts.
class TrayIcon {
 public:
  static Result<std::unique_ptr<TrayIcon>> create(TrayIconOptions options);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // The window the notification area reports to: the icon is (window(), kIconId) and its
  // notifications arrive as kCallbackMessage.
  [[nodiscard]] HWND window() const { return window_; }
  static constexpr UINT kIconId = 1;
  static constexpr UINT kCallbackMessage = WM_APP + 1;

 private:
  explicit TrayIcon(TrayIconOptions options) : options_(std::move(options)) {}
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  void show_menu(int x, int y);

  TrayIconOptions options_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
};

// A popup menu of `entries`: items with their text (greyed when disabled) and separators. The
// item at position i of `entries` has the command id i + 1.
HMENU make_popup_menu(const std::vector<fw::MenuEntry>& entries);

}  // namespace ostrel::win32
