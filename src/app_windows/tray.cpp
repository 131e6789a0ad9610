#include "app_windows/tray.hpp"

#include "app_windows/app_windows.hpp"
#include "common/log.hpp"
#include "config/build_config.hpp"

namespace ostrel::app_windows {

std::vector<fw::MenuEntry> tray_menu(const std::string& product_name) {
  return {
      fw::MenuItem{"tray-new-window", "New Window"},
      fw::MenuItem{"tray-open", "Open " + product_name},
      fw::MenuSeparator{},
      fw::MenuItem{"tray-quit", "Quit"},
  };
}

Status build_tray(fw::App& app) {
  const std::string& product_name = build_config().product_name;
  fw::TraySpec spec;
  spec.id = "main";
  spec.tooltip = product_name;
  spec.menu = tray_menu(product_name);
  spec.menu_on_left_click = false;
  spec.icon = app.default_window_icon();
  spec.on_event = &handle_tray_event;
  auto placed = app.add_tray(std::move(spec));
  if (!placed) return placed.error();
  // A desktop with no place for tray icons is no failure: windows come back by a second start.
  if (placed->left_out_because) {
    log::info(*placed->left_out_because + ": the application runs without a tray icon");
  }
  return {};
}

void handle_tray_event(fw::App& app, const fw::TrayEvent& event) {
  if (event.button == fw::MouseButton::left) {
    show_app_window(app);
  }
}

}  // namespace ostrel::app_windows
