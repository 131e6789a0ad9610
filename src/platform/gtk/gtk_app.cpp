// The application object: its facilities in order, the start of the loop and the setup hook, the
// windows it hosts, and the exit.
#include "platform/gtk/gtk_app.hpp"

#include "platform/gtk/app_icon.hpp"
#include "platform/gtk/desktop_notifications.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/glib_loop.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/process_arguments.hpp"
#include "platform/gtk/web_context.hpp"

namespace ostrel::gtk {

GtkShellApp::GtkShellApp(fw::Assembly assembly, std::shared_ptr<fw::StateRegistry> states,
                         fw::BuildContext context, GtkApplication* application)
    : assembly_(std::move(assembly)),
      states_(std::move(states)),
      context_(std::move(context)),
      application_(application),
      loop_(make_glib_loop()),
      commands_(fw::make_command_router(assembly_, context_)) {
  g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);
}

GtkShellApp::~GtkShellApp() {
  commands_.reset();   // the workers stop before what they reach goes away
  downloads_.reset();  // its notices go through the notifications
  notifications_.reset();
  if (network_monitor_) {
    g_signal_handlers_disconnect_by_data(network_monitor_, this);
    g_object_unref(network_monitor_);
  }
  // The GtkApplication may outlive this object (a D-Bus call in flight holds it): nothing of it
  // may call back into it.
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

Result<bool> GtkShellApp::set_up_facilities() {
  // Notifications need nothing before the loop runs: their client is made at start-up.
  return fw::set_up_facilities(assembly_, {.guard_instance = [this] { return guard_instance(); }});
}

void GtkShellApp::on_startup(GApplication* application, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  gdk_set_program_class(app->context_.identifier.c_str());
  // Windows may all be hidden: the application runs until it is asked to quit.
  g_application_hold(application);

  // The engine's work comes first: its network process starts and resolves the first page's host
  // while the rest of the shell and the first window are being built.
  app->web_context_ = new_web_context();
  app->start_network_early();

  if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
    app->notifications_ = std::make_unique<DesktopNotifications>(
        bus, app->context_.product_name, app->context_.identifier,
        [app](const std::string& open_url) { app->deliver_notification_click(open_url); });
  }

  if (auto icon = app->default_window_icon()) {
    GdkPixbuf* pixbuf = pixbuf_of(*icon);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  app->downloads_ = std::make_unique<Downloads>(
      app->web_context_, g_application_get_dbus_connection(application), app->notifications_.get());
  app->network_monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
  g_signal_connect(app->network_monitor_, "network-changed", G_CALLBACK(on_network_changed), app);

  // Setup runs once the loop is turning.
  app->loop_->post([app] { app->run_setup(); });
}

void GtkShellApp::start_network_early() {
  const std::string& address = context_.first_page_address;
  if (address.empty()) return;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return;  // the window's own load reports what is wrong with it
  if (const char* host = g_uri_get_host(uri)) {
    webkit_web_context_prefetch_dns(web_context_, host);
  }
  g_uri_unref(uri);
  // Given before any web process exists, the trust reaches the network process ahead of the
  // connection a web process later asks it for (one ordered channel carries both), so the first
  // navigation need not wait for it; trusts given later do (see window_navigation.cpp).
  trust_test_certificate_for(address);
}

void GtkShellApp::run_setup() {
  if (assembly_.setup) {
    if (auto status = assembly_.setup(*this); !status) {
      // The loop stops here; run() hands the failure to the caller, which decides what it means.
      setup_failure_ = status.error();
      g_application_quit(G_APPLICATION(application_));
      return;
    }
  }
  // Looked up once the first window's page is loading, and before the loop turns again to what
  // could show a notification: reading the icon theme is no work for the start.
  if (notifications_) notifications_->set_icon_name(installed_icon_name(context_.identifier));
}

Result<int> GtkShellApp::run(fw::RunEventHandler handler) {
  auto args = own_arguments();
  auto argv = argv_of(args);
  loop_->started();
  const int status =
      g_application_run(G_APPLICATION(application_), static_cast<int>(args.size()), argv.data());
  // Nothing runs queued work any more: threads waiting for the loop get their error now.
  loop_->stopped();
  if (setup_failure_) return *setup_failure_;
  if (handler) handler(*this, fw::RunEvent::exit);
  return exit_code_ != 0 ? exit_code_ : status;
}

std::vector<std::shared_ptr<fw::Window>> GtkShellApp::all_windows() {
  return windows_.all();
}

std::shared_ptr<fw::Window> GtkShellApp::find_window(std::string_view label) {
  return windows_.find(label);
}

Result<std::shared_ptr<fw::Window>> GtkShellApp::build_window(fw::WindowSpec spec) {
  return loop_->run(
      [this, spec = std::move(spec)]() mutable -> Result<std::shared_ptr<fw::Window>> {
        if (auto free = windows_.label_free(spec.entry.label); !free) return free.error();
        auto window = GtkAppWindow::create(*this, std::move(spec), web_context_);
        if (!window) return window.error();
        windows_.add(*window);
        return std::shared_ptr<fw::Window>(*window);
      });
}

bool GtkShellApp::emit_window_event(GtkAppWindow& window, fw::WindowEventKind kind) {
  fw::WindowEvent event(kind);
  if (assembly_.on_window_event) assembly_.on_window_event(*this, window, event);
  return event.close_prevented();
}

void GtkShellApp::forget_window(const std::string& label) {
  windows_.remove(label);
}

std::optional<std::string> GtkShellApp::engine_runtime_version() const {
  // WebKitGTK is part of the system, not a separately installed runtime whose version would say
  // which browser generation the pages should expect.
  return std::nullopt;
}

void GtkShellApp::exit(int code) {
  loop_->post([this, code] {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_));
  });
}

}  // namespace ostrel::gtk
