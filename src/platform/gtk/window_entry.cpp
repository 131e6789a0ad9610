#include "platform/gtk/window_entry.hpp"

#include <cmath>

namespace ostrel::gtk {
namespace {

int px(double logical) {
  return static_cast<int>(std::lround(logical));
}

}  // namespace

void apply_entry(GtkWindow* window, const fw::WindowEntry& e) {
  gtk_window_set_title(window, e.title.c_str());
  gtk_window_set_default_size(window, px(e.width), px(e.height));
  GdkGeometry hints{};
  int mask = 0;
  if (e.min_width || e.min_height) {
    hints.min_width = px(e.min_width.value_or(0));
    hints.min_height = px(e.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (e.max_width || e.max_height) {
    hints.max_width = px(e.max_width.value_or(G_MAXSHORT));
    hints.max_height = px(e.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask)
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (e.x && e.y) gtk_window_move(window, px(*e.x), px(*e.y));
  if (e.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, e.resizable);
  gtk_window_set_deletable(window, e.closable);
  gtk_window_set_decorated(window, e.decorations);
  gtk_window_set_keep_above(window, e.always_on_top);
  gtk_window_set_keep_below(window, e.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, e.skip_taskbar);
  gtk_window_set_accept_focus(window, e.focusable);
  gtk_window_set_focus_on_map(window, e.focus);
  if (e.visible_on_all_workspaces) gtk_window_stick(window);
  if (e.maximized) gtk_window_maximize(window);
  if (e.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace ostrel::gtk
