// What a window and its web view report to the application: focus, close requests, destruction,
// page loads, the end of the engine's web process; and the reload keys.
#include <optional>
#include <string>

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

namespace {

// The HTTP status of the document the view shows, once its response is in.
std::optional<int> document_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  // The engine's error page and documents not from HTTP answer 0.
  if (status == 0) return std::nullopt;
  return static_cast<int>(status);
}

}  // namespace

// Only pages count as loads: the failed load's own end, and the engine's error page for it, go
// unreported (the failure was).
void GtkAppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_COMMITTED) w->has_web_process_ = true;
  if (event == WEBKIT_LOAD_STARTED) {
    if (w->load_phase_ == LoadPhase::error_page_next && url == w->failed_uri_) {
      w->load_phase_ = LoadPhase::error_page;
      return;
    }
    w->load_phase_ = LoadPhase::page;
    if (w->spec_.on_page_load) w->spec_.on_page_load(*w, {fw::PageLoad::Stage::started, url, {}});
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (w->load_phase_ == LoadPhase::failed) {
      w->load_phase_ = w->error_page_follows_ ? LoadPhase::error_page_next : LoadPhase::page;
      return;
    }
    if (w->load_phase_ != LoadPhase::page) return;
    if (w->spec_.on_page_load) {
      w->spec_.on_page_load(*w, {fw::PageLoad::Stage::finished, url, document_status(view)});
    }
  }
}

void GtkAppWindow::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  // Until its next committed load the view has no process a new window could share.
  w->has_web_process_ = false;
  // The engine's own end of it, asked for through its API, is no failure.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  w->load_phase_ = LoadPhase::page;
  if (!w->spec_.on_engine_process_ended) return;
  const fw::EngineProcessEnd end{.kind = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                             ? fw::EngineProcessEndKind::memory_limit
                                             : fw::EngineProcessEndKind::crashed,
                                 .reason = {}};
  w->spec_.on_engine_process_ended(*w, end);
}

gboolean GtkAppWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
  const auto others = modifiers & ~(GDK_SHIFT_MASK | GDK_CONTROL_MASK);
  if (others != 0) return FALSE;
  // By key value, so that a keyboard layout that moves R still works; Shift makes it upper case.
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool f5 = key == GDK_KEY_F5 && !control;
  const bool ctrl_r = key == GDK_KEY_r && control;
  if (!f5 && !ctrl_r) return FALSE;
  if (!w->view_) return FALSE;  // no page yet (see create())
  shift ? webkit_web_view_reload_bypass_cache(w->view_) : webkit_web_view_reload(w->view_);
  return TRUE;
}

}  // namespace ostrel::gtk
