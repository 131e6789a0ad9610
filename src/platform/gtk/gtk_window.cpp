#include "platform/gtk/gtk_window.hpp"

#include <cmath>
#include <memory>
#include <tuple>

#include "platform/gtk/focus_time.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/page_commands.hpp"
#include "platform/gtk/test_certificate.hpp"
#include "url/url.hpp"

namespace ostrel::gtk {
namespace {

Error gone() {
  return make_error("the window no longer exists");
}

int px(double logical) {
  return static_cast<int>(std::lround(logical));
}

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

// A pop-up the web view opens by itself: the engine's own window, with nothing of ours in it (its
// own default settings and an empty content manager, so neither our user agent nor our scripts).
// The features the page asked for (size, position, bars) are not used: every pop-up gets the same
// size and the window manager places it.
constexpr int kPopupWidth = 800;
constexpr int kPopupHeight = 600;

void show_popup(WebKitWebView* view, gpointer) {
  if (gtk_widget_get_parent(GTK_WIDGET(view))) return;  // already placed in its window
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kPopupWidth, kPopupHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
}

void close_popup(WebKitWebView* view, gpointer) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

GtkWidget* make_popup(WebKitWebView* parent) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent, "settings", settings,
                              "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(show_popup), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(close_popup), nullptr);
  return view;
}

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

// An http or https address: a navigation to one gets a response, and with it the engine's word
// on its frame.
bool is_web_url(const std::string& uri) {
  auto parsed = url::parse(uri);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// The window's answer to a navigation; a window without a navigation policy loads everything.
bool allows(const fw::WindowSpec& spec, const fw::Navigation& navigation) {
  return !spec.on_navigation || spec.on_navigation(navigation) == fw::NavigationDecision::allow;
}

}  // namespace

GtkAppWindow::GtkAppWindow(GtkShellApp& app, fw::WindowSpec spec)
    : app_(app), label_(spec.entry.label), spec_(std::move(spec)) {}

GtkAppWindow::~GtkAppWindow() = default;

Result<std::shared_ptr<GtkAppWindow>> GtkAppWindow::create(GtkShellApp& app, fw::WindowSpec spec,
                                                           WebKitWebContext* context) {
  std::shared_ptr<GtkAppWindow> self(new GtkAppWindow(app, std::move(spec)));
  const fw::WindowEntry& entry = self->spec_.entry;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The command call comes first, so the page's own start-up scripts already find it.
  self->connect<&on_page_command>(
      content, (std::string("script-message-with-reply-received::") + kCommandHandler).c_str());
  add_page_command_call(content);
  for (const auto& script : self->spec_.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, self->spec_.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // Every document must get a fresh run of the start-up scripts, also on back and forward.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  self->view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  self->window_ = GTK_WINDOW(gtk_application_window_new(app.gtk_application()));
  // The window is ours to destroy; keep it alive while the handle lives.
  g_object_ref_sink(self->window_);
  apply_entry(self->window_, entry);
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  self->connect_signals();

  webkit_web_view_load_uri(self->view_, entry.url.c_str());
  if (entry.visible) {
    gtk_widget_show_all(GTK_WIDGET(self->window_));
  } else {
    gtk_widget_show(GTK_WIDGET(self->view_));
  }
  return self;
}

template <auto Handler>
void GtkAppWindow::connect(gpointer instance, const char* signal) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(&WhileAlive<Handler>::call), new WindowRef(weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags{});
}

void GtkAppWindow::connect_signals() {
  connect<&on_focus_in>(window_, "focus-in-event");
  connect<&on_focus_out>(window_, "focus-out-event");
  connect<&on_delete>(window_, "delete-event");
  connect<&on_destroy>(window_, "destroy");
  connect<&on_decide_policy>(view_, "decide-policy");
  connect<&on_create>(view_, "create");
  connect<&on_load_changed>(view_, "load-changed");
  connect<&on_load_failed>(view_, "load-failed");
  connect<&on_permission_request>(view_, "permission-request");
  connect<&on_tls_error>(view_, "load-failed-with-tls-errors");
}

gboolean GtkAppWindow::on_page_command(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  auto decoded = decode_bridge_message(text ? text : "");
  g_free(text);
  if (!decoded) {
    pending->answer(decoded.error());
    return TRUE;
  }
  // The page address the access table sees is the web view's own, never one the page gives.
  const char* uri = webkit_web_view_get_uri(w->view_);
  fw::PageCall call{std::move(decoded->command), std::move(decoded->args), w->label_,
                    uri ? uri : "", std::move(decoded->document_url)};
  w->app_.commands().submit(w->app_, std::move(call), [pending](fw::CommandResult result) {
    post_to_main([pending, result = std::move(result)] { pending->answer(result); });
  });
  return TRUE;
}

gboolean GtkAppWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer) {
  // Pages get native notifications through the shell only; web notifications would double them.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  return FALSE;
}

bool GtkAppWindow::trust_test_certificate_of(const std::string& uri) {
  auto parsed = url::parse(uri);
  if (!parsed || parsed->scheme != "https" || !parsed->host) return false;
  return app_.trust_test_certificate_for(*parsed->host);
}

gboolean GtkAppWindow::on_tls_error(WebKitWebView* view, gchar* failing_uri,
                                    GTlsCertificate* certificate, GTlsCertificateFlags,
                                    gpointer self) {
  // A host of the local build reached before any navigation named it (a redirect, say): trust
  // it when it presents the local test certificate, and load the page again.
  auto* w = static_cast<GtkAppWindow*>(self);
  GTlsCertificate* test = load_test_certificate();
  const bool same = test && g_tls_certificate_is_same(test, certificate);
  if (test) g_object_unref(test);
  if (!same || w->tls_retried_uri_ == failing_uri || !w->trust_test_certificate_of(failing_uri)) {
    return FALSE;
  }
  w->tls_retried_uri_ = failing_uri;
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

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
  if (w->destroyed_.exchange(true)) return;
  // Keep the handle alive until the event has been delivered and the registry let go of it.
  auto keep = w->shared_from_this();
  w->app_.forget_window(w->label_);
  w->app_.emit_window_event(*w, fw::WindowEventKind::destroyed);
  g_object_unref(w->window_);
}

// Which frame a navigation is for, WebKitGTK 4.1 says only at its response
// (is_main_frame_main_resource). At the navigation action a frame's load and the page's own script
// navigation look alike: same type, no user gesture, no frame name, even for a named frame. So:
// - a navigation the user started, or one that never gets a response (mailto:, tel:, ...), is
//   answered at its action as the window's own, as it always was: an outside link the user clicks
//   never starts loading here;
// - any other http(s) navigation goes on to its response and is answered there, with its frame.
// Web navigations allowed at their action pass the policy once more at their response.
gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string target = uri ? uri : "";
    if (!is_web_url(target)) return FALSE;
    // Who started the navigation, a response does not say.
    const fw::Navigation navigation{
        .url = target,
        .main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response) != 0,
        .user_started = false};
    if (allows(w->spec_, navigation)) return FALSE;  // the engine's own handling: show or download
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // Frames' loads arrive here as well: a host of the local build is trusted before it loads.
  w->trust_test_certificate_of(target);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const bool user_started = webkit_navigation_action_is_user_gesture(action) != 0;
    if (!user_started && is_web_url(target)) {
      webkit_policy_decision_use(decision);  // answered at its response
      return TRUE;
    }
    const fw::Navigation navigation{
        .url = target, .main_frame = true, .user_started = user_started};
    allows(w->spec_, navigation) ? webkit_policy_decision_use(decision)
                                 : webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const bool popup = w->spec_.on_new_window &&
                     w->spec_.on_new_window(target) == fw::NewWindowDecision::allow_popup;
  if (popup) {
    w->approved_popup_uri_ = target;
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// A page's own navigation to another site is decided at its response; one that gets none (the
// site does not answer) is decided here instead, so the link still goes to the browser and the
// window keeps its page rather than showing the engine's error page. Loads the policy stopped, or
// that were cancelled, are not the site's failures.
gboolean GtkAppWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                      GError* error, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  const std::string target = failing_uri ? failing_uri : "";
  const bool not_the_site =
      error == nullptr || error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (not_the_site || !is_web_url(target)) return FALSE;
  const fw::Navigation navigation{.url = target, .main_frame = true, .user_started = false};
  return allows(w->spec_, navigation) ? FALSE : TRUE;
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
    popup = w->spec_.on_new_window &&
            w->spec_.on_new_window(target) == fw::NewWindowDecision::allow_popup;
  }
  w->approved_popup_uri_.clear();
  return popup ? make_popup(view) : nullptr;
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

template <class T, class F>
Result<T> GtkAppWindow::on_live_window(F fn) {
  auto self = shared_from_this();
  return run_on_main([self, fn = std::move(fn)]() -> Result<T> {
    if (self->destroyed_) return gone();
    return fn(*self);
  });
}

template <class F>
Status GtkAppWindow::act(F fn) {
  auto r = on_live_window<bool>([fn = std::move(fn)](GtkAppWindow& w) -> Result<bool> {
    fn(w);
    return true;
  });
  return r ? Status{} : Status{r.error()};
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

Status GtkAppWindow::eval(const std::string& script) {
  return act([script](GtkAppWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

Status GtkAppWindow::navigate(const std::string& url) {
  return act([url](GtkAppWindow& w) { webkit_web_view_load_uri(w.view_, url.c_str()); });
}

Result<std::string> GtkAppWindow::url() {
  return on_live_window<std::string>([](GtkAppWindow& w) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(w.view_);
    return std::string(uri ? uri : "");
  });
}

Result<bool> GtkAppWindow::is_devtools_open() {
  return on_live_window<bool>([](GtkAppWindow& w) -> Result<bool> {
    return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(w.view_)) != nullptr;
  });
}

Status GtkAppWindow::open_devtools() {
  return act(
      [](GtkAppWindow& w) { webkit_web_inspector_show(webkit_web_view_get_inspector(w.view_)); });
}

Status GtkAppWindow::close_devtools() {
  return act(
      [](GtkAppWindow& w) { webkit_web_inspector_close(webkit_web_view_get_inspector(w.view_)); });
}

}  // namespace ostrel::gtk
