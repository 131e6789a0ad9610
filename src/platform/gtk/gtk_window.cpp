// Building an application window and its web view, tying their signals to the window object, and
// the window's operations, carried out on the main thread.
#include "platform/gtk/gtk_window.hpp"

#include <memory>
#include <tuple>

#include "platform/gtk/focus_time.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/page_commands.hpp"
#include "platform/gtk/window_entry.hpp"
#include "platform/gtk/window_process.hpp"

namespace ostrel::gtk {
namespace {

constexpr const char* kNoPageYet = "the window's page has not started yet";

// What each connection holds: the window, as long as its object lives. Freed with the connection.
using WindowRef = std::weak_ptr<GtkAppWindow>;

// The handler a connection calls (main thread, where GTK and WebKit emit): GLib passes the
// connection's WindowRef last, where `Handler` takes the window, which stays alive for the call;
// once the window object has gone, the signal gets the answer "not handled".
template <auto Handler>
struct WhileAlive;

template <class R, class... Args, R (*Handler)(Args...)>
struct WhileAlive<Handler> {
  static R call(Args... args) {
    std::tuple<Args...> forwarded(args...);
    auto& data = std::get<sizeof...(Args) - 1>(forwarded);
    const std::shared_ptr<GtkAppWindow> window = static_cast<WindowRef*>(data)->lock();
    if (!window) return R();
    data = window.get();
    return std::apply(Handler, forwarded);
  }
};

}  // namespace

GtkAppWindow::GtkAppWindow(GtkShellApp& app, fw::WindowSpec spec)
    : LiveWindow(app.loop()), app_(app), label_(spec.entry.label), spec_(std::move(spec)) {}

GtkAppWindow::~GtkAppWindow() = default;

Result<std::shared_ptr<GtkAppWindow>> GtkAppWindow::create(GtkShellApp& app, fw::WindowSpec spec,
                                                           WebKitWebContext* context) {
  std::shared_ptr<GtkAppWindow> self(new GtkAppWindow(app, std::move(spec)));
  self->window_ = GTK_WINDOW(gtk_application_window_new(app.gtk_application()));
  // The window is ours to destroy; keep it alive while the handle lives.
  g_object_ref_sink(self->window_);
  apply_entry(self->window_, self->spec_.entry);
  self->connect_window_signals();
  if (choose_process_share(app).wait) {
    self->loop().post([window = self->weak_from_this(), context] {
      if (auto live = window.lock(); live && !live->gone()) live->make_view(context);
    });
  } else {
    self->make_view(context);
  }
  if (self->spec_.entry.visible) gtk_widget_show_all(GTK_WIDGET(self->window_));
  return self;
}

void GtkAppWindow::make_view(WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The command call comes first, so the page's own start-up scripts already find it.
  connect<&on_page_command>(
      content, (std::string("script-message-with-reply-received::") + kCommandHandler).c_str());
  add_page_command_call(content);
  for (const auto& script : spec_.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, spec_.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // Every document must get a fresh run of the start-up scripts, also on back and forward.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  // A related view takes its web context (and network session) from the view it is related to;
  // its own content manager keeps the command handler, and so each call's answer, with this
  // window.
  WebKitWebView* related = choose_process_share(app_).related;
  view_ = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             content, "settings", settings, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                             content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_view_signals();
  webkit_web_view_load_uri(view_, spec_.entry.url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  // A window shown before its view came focuses nothing yet; the keys are the page's, as in a
  // window shown with its view.
  if (!gtk_window_get_focus(window_)) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

template <auto Handler>
void GtkAppWindow::connect(gpointer instance, const char* signal) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(&WhileAlive<Handler>::call), new WindowRef(weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags{});
}

void GtkAppWindow::connect_window_signals() {
  connect<&on_focus_in>(window_, "focus-in-event");
  connect<&on_focus_out>(window_, "focus-out-event");
  connect<&on_delete>(window_, "delete-event");
  connect<&on_destroy>(window_, "destroy");
  connect<&on_key_press>(window_, "key-press-event");
}

void GtkAppWindow::connect_view_signals() {
  connect<&on_decide_policy>(view_, "decide-policy");
  connect<&on_create>(view_, "create");
  connect<&on_load_changed>(view_, "load-changed");
  connect<&on_load_failed>(view_, "load-failed");
  connect<&on_permission_request>(view_, "permission-request");
  connect<&on_tls_error>(view_, "load-failed-with-tls-errors");
  connect<&on_web_process_terminated>(view_, "web-process-terminated");
}

Result<bool> GtkAppWindow::is_focused() {
  return on_live_window<bool>([](GtkAppWindow& w) -> Result<bool> {
    return gtk_window_is_active(w.window_) && gtk_widget_get_visible(GTK_WIDGET(w.window_));
  });
}

Status GtkAppWindow::unminimize() {
  return act([](GtkAppWindow& w) { gtk_window_deiconify(w.window_); });
}

Status GtkAppWindow::show() {
  return act([](GtkAppWindow& w) { gtk_widget_show(GTK_WIDGET(w.window_)); });
}

Status GtkAppWindow::hide() {
  return act([](GtkAppWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window_)); });
}

Status GtkAppWindow::set_focus() {
  return act([](GtkAppWindow& w) {
    gtk_window_present_with_time(w.window_, focus_request_time(w.window_));
  });
}

// A window's view may come a moment after the window (see create()). Until then there is no page
// to run a script in or to inspect; what the window is asked to load it loads first.
Status GtkAppWindow::eval(const std::string& script) {
  auto done = on_live_window<bool>([script](GtkAppWindow& w) -> Result<bool> {
    if (!w.view_) return make_error(kNoPageYet);
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return true;
  });
  return done ? Status{} : Status{done.error()};
}

Status GtkAppWindow::navigate(const std::string& url) {
  return act([url](GtkAppWindow& w) {
    if (!w.view_) {
      w.spec_.entry.url = url;
      return;
    }
    webkit_web_view_load_uri(w.view_, url.c_str());
  });
}

Status GtkAppWindow::reload(bool bypass_cache) {
  return act([bypass_cache](GtkAppWindow& w) {
    if (!w.view_) return;  // its first load is on its way
    // On the engine's error page this loads the address that failed.
    bypass_cache ? webkit_web_view_reload_bypass_cache(w.view_) : webkit_web_view_reload(w.view_);
  });
}

Result<std::string> GtkAppWindow::url() {
  return on_live_window<std::string>([](GtkAppWindow& w) -> Result<std::string> {
    const char* uri = w.view_ ? webkit_web_view_get_uri(w.view_) : nullptr;
    return std::string(uri ? uri : "");
  });
}

Result<bool> GtkAppWindow::is_devtools_open() {
  return on_live_window<bool>([](GtkAppWindow& w) -> Result<bool> {
    return w.view_ &&
           webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(w.view_)) != nullptr;
  });
}

Status GtkAppWindow::open_devtools() {
  auto done = on_live_window<bool>([](GtkAppWindow& w) -> Result<bool> {
    if (!w.view_) return make_error(kNoPageYet);
    webkit_web_inspector_show(webkit_web_view_get_inspector(w.view_));
    return true;
  });
  return done ? Status{} : Status{done.error()};
}

Status GtkAppWindow::close_devtools() {
  return act([](GtkAppWindow& w) {
    if (w.view_) webkit_web_inspector_close(webkit_web_view_get_inspector(w.view_));
  });
}

}  // namespace ostrel::gtk
