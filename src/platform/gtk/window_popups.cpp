// Pop-ups a page opens, once the window's new-window policy has allowed them.
#include <optional>

#include "platform/gtk/gtk_window.hpp"

namespace ostrel::gtk {
namespace {

// A pop-up the web view opens by itself: the engine's own window, with nothing of ours in it (its
// own default settings and an empty content manager, so neither our user agent nor our scripts),
// at the size the window's spec gives.
void show_popup(WebKitWebView* view, gpointer data) {
  if (gtk_widget_get_parent(GTK_WIDGET(view))) return;  // already placed in its window
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (const auto& size = *static_cast<std::optional<fw::PopupSize>*>(data)) {
    gtk_window_set_default_size(GTK_WINDOW(window), size->width, size->height);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
}

void close_popup(WebKitWebView* view, gpointer) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

GtkWidget* make_popup(WebKitWebView* parent, const std::optional<fw::PopupSize>& size) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent, "settings", settings,
                              "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect_data(
      view, "ready-to-show", G_CALLBACK(show_popup), new std::optional<fw::PopupSize>(size),
      [](gpointer data, GClosure*) { delete static_cast<std::optional<fw::PopupSize>*>(data); },
      GConnectFlags{});
  g_signal_connect(view, "close", G_CALLBACK(close_popup), nullptr);
  return view;
}

}  // namespace

fw::NewWindowDecision GtkAppWindow::decide_new_window(const std::string& target) {
  if (!spec_.on_new_window) return fw::NewWindowDecision::deny;
  // The policy may open an application window now (window_process.hpp).
  answering_new_window_ = true;
  const fw::NewWindowDecision decision = spec_.on_new_window(target);
  answering_new_window_ = false;
  return decision;
}

GtkWidget* GtkAppWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                   gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  bool popup = false;
  if (!w->approved_popup_uri_.empty() && w->approved_popup_uri_ == target) {
    popup = true;  // already decided on its way through decide-policy
  } else {
    popup = w->decide_new_window(target) == fw::NewWindowDecision::allow_popup;
  }
  w->approved_popup_uri_.clear();
  return popup ? make_popup(view, w->spec_.popup_size) : nullptr;
}

}  // namespace ostrel::gtk
