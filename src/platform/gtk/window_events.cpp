// What a window and its web view report to the application: focus, close requests, destruction,
// page loads.
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/page_commands.hpp"

namespace ostrel::gtk {

gboolean GtkAppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  w->app_.emit_window_event(*w, fw::WindowEventKind::focus_gained);
  return FALSE;
}

gboolean GtkAppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  w->app_.emit_window_event(*w, fw::WindowEventKind::focus_lost);
  return FALSE;
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  const bool prevented = w->app_.emit_window_event(*w, fw::WindowEventKind::close_requested);
  return prevented ? TRUE : FALSE;
}

void GtkAppWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  if (!w->end_life()) return;
  // Keep the handle alive until the event has been delivered and the registry let go of it.
  auto keep = w->shared_from_this();
  // The engine's reply objects go now, on the main thread: whoever lets go of the window object
  // last may be on another one.
  w->pending_replies_.clear();
  w->app_.forget_window(w->label_);
  w->app_.emit_window_event(*w, fw::WindowEventKind::destroyed);
  g_object_unref(w->window_);
}

void GtkAppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  if (!w->spec_.on_page_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    w->spec_.on_page_load(*w, {fw::PageLoad::Stage::started, uri ? uri : ""});
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->spec_.on_page_load(*w, {fw::PageLoad::Stage::finished, uri ? uri : ""});
  }
}

}  // namespace ostrel::gtk
