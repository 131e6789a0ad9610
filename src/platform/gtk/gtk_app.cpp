#include "platform/gtk/gtk_app.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>

#include "common/log.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/notification_markup.hpp"
#include "platform/gtk/socket_guard.hpp"
#include "platform/gtk/test_certificate.hpp"
#include "platform/gtk/tray/status_notifier_tray.hpp"
#include "platform/os/os.hpp"

namespace ostrel::embedded {
extern const std::string_view app_icon_png;
}

namespace ostrel::gtk {
namespace {

constexpr const char* kNotificationAction = "notification-clicked";

// The process's own arguments, as the system has them: the entry operation takes none.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args = os::process_arguments();
  if (args.empty()) args.emplace_back("ostrel-desktop");
  return args;
}

// argv-style view of `args`, valid while `args` lives.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// What the desktop's notification server says it can do; its error when there is no server.
Result<std::vector<std::string>> notification_server_capabilities(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    std::string text = "the notification server is not available: ";
    text += error ? error->message : "no answer";
    g_clear_error(&error);
    return make_error(text);
  }
  std::vector<std::string> capabilities;
  GVariantIter* iter = nullptr;
  const gchar* capability = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &capability)) capabilities.emplace_back(capability);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return capabilities;
}

GdkPixbuf* pixbuf_of(const fw::Icon& icon) {
  auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

class GtkBackend final : public fw::Backend {
 public:
  Result<fw::Built> build(fw::Assembly assembly, std::shared_ptr<fw::StateRegistry> states,
                          fw::BuildContext context) override {
    main_thread() = g_thread_self();
    const std::string id = context.identifier;
    if (!g_application_id_is_valid(id.c_str())) {
      return make_error("\"" + id + "\" is not a valid application identifier");
    }
    // Notifications go to the desktop's standard notification service (GLib would otherwise
    // prefer GNOME's private one), so what a notification looks like follows that server's
    // advertised capabilities. A choice made by whoever started us is kept.
    g_setenv("GNOTIFICATION_BACKEND", "freedesktop", FALSE);
    // Groups the windows and names the web engine's data folders after the identifier.
    g_set_prgname(id.c_str());
    g_set_application_name(context.product_name.c_str());

    // Without an instance guard every start is a first one.
    const bool guarded =
        std::find(assembly.facilities.begin(), assembly.facilities.end(),
                  fw::Assembly::Facility::instance_guard) != assembly.facilities.end();
    GtkApplication* application = gtk_application_new(
        id.c_str(),
        guarded ? G_APPLICATION_HANDLES_COMMAND_LINE
                : GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
    auto app = std::make_unique<GtkShellApp>(std::move(assembly), std::move(states),
                                             std::move(context), application);
    auto first = app->set_up_facilities();
    if (!first) return first.error();
    if (!*first) return fw::Built{};
    return fw::Built{std::move(app)};
  }
};

// The engine measures each web process's memory every 30 s by default by reading the whole of
// /proc/self/smaps, the largest part of what an idle window costs. Measured every five minutes,
// an idle window costs about half; a web process past its thresholds still releases memory at
// the next measurement.
constexpr double kMemoryPollSeconds = 300.0;

// The engine's system-wide memory monitor wakes the UI process every 5 s and reads /proc/meminfo
// one byte per system call (about 770 calls a time): most of what an idle shell cost. Each web
// process watches its own memory instead. The engine reads this switch when the context is made;
// it is taken away again after, so that what we start (a browser for a link) does not inherit it.
// A value set by whoever started us is kept.
constexpr const char* kNoSystemMemoryMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

WebKitWebContext* new_web_context() {
  const bool switch_ours = g_getenv(kNoSystemMemoryMonitor) == nullptr;
  if (switch_ours) g_setenv(kNoSystemMemoryMonitor, "1", TRUE);
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  if (switch_ours) g_unsetenv(kNoSystemMemoryMonitor);
  return context;
}

}  // namespace

GtkShellApp::GtkShellApp(fw::Assembly assembly, std::shared_ptr<fw::StateRegistry> states,
                         fw::BuildContext context, GtkApplication* application)
    : assembly_(std::move(assembly)),
      states_(std::move(states)),
      context_(std::move(context)),
      application_(application) {
  auto commands = assembly_.commands;
  for (auto& facility_command : fw::facility_commands(assembly_)) {
    commands.push_back(std::move(facility_command));
  }
  commands_ = std::make_unique<fw::CommandRouter>(context_.access, std::move(commands));
  g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);
}

GtkShellApp::~GtkShellApp() {
  commands_.reset();  // the workers stop before what they reach goes away
  // The GtkApplication and its actions may outlive this object (a D-Bus call in flight holds
  // them): nothing of them may call back into it.
  if (GAction* clicked =
          g_action_map_lookup_action(G_ACTION_MAP(application_), kNotificationAction)) {
    g_signal_handlers_disconnect_by_data(clicked, this);
  }
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

Result<bool> GtkShellApp::set_up_facilities() {
  for (const auto facility : assembly_.facilities) {
    switch (facility) {
      case fw::Assembly::Facility::instance_guard:
        if (auto first = guard_instance(); !first || !*first) return first;
        break;
      case fw::Assembly::Facility::updater:
        if (assembly_.initialise_updater) {
          if (auto status = assembly_.initialise_updater(); !status) return status.error();
        }
        break;
      case fw::Assembly::Facility::notification:
      case fw::Assembly::Facility::dialog:
      case fw::Assembly::Facility::process:
        break;  // nothing to set up before the loop runs
    }
  }
  return true;
}

// The instance guard: registering on the session bus tells whether this is the first start.
Result<bool> GtkShellApp::guard_instance() {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string text = error ? error->message : "the application could not be registered";
    g_clear_error(&error);
    return make_error(text);
  }
  if (g_application_get_is_remote(G_APPLICATION(application_))) {
    // A later start: hand the arguments and working directory to the running instance, which
    // answers once it has acted on them; nothing is opened here.
    auto args = own_arguments();
    auto argv = argv_of(args);
    g_application_run(G_APPLICATION(application_), static_cast<int>(args.size()), argv.data());
    return false;
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(application_))) {
    // No session bus: every start would think it is the first. Guard with a socket instead.
    auto guard =
        SocketGuard::acquire(context_.identifier, own_arguments(),
                             [this](const std::vector<std::string>& args, const std::string& cwd) {
                               handle_second_launch(args, cwd);
                             });
    if (!guard) return guard.error();
    if (!*guard) return false;  // handed over to the running instance
    socket_guard_ = std::move(*guard);
  }
  return true;
}

void GtkShellApp::on_startup(GApplication* application, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  gdk_set_program_class(app->context_.identifier.c_str());
  // Windows may all be hidden: the application runs until it is asked to quit.
  g_application_hold(application);

  GSimpleAction* clicked = g_simple_action_new(kNotificationAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(clicked, "activate", G_CALLBACK(on_notification_action), self);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(clicked));
  g_object_unref(clicked);

  if (auto icon = app->default_window_icon()) {
    GdkPixbuf* pixbuf = pixbuf_of(*icon);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  app->web_context_ = new_web_context();

  // Setup runs once the loop is turning.
  post_to_main([app] { app->run_setup(); });
}

int GtkShellApp::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                 gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  if (!g_application_command_line_get_is_remote(command_line)) return 0;  // our own start
  std::vector<std::string> args;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  app->handle_second_launch(args, cwd ? cwd : "");
  return 0;
}

void GtkShellApp::handle_second_launch(const std::vector<std::string>& args,
                                       const std::string& cwd) {
  if (assembly_.on_second_launch) assembly_.on_second_launch(*this, args, cwd);
}

void GtkShellApp::run_setup() {
  if (!assembly_.setup) return;
  if (auto status = assembly_.setup(*this); !status) {
    // The loop stops here; run() hands the failure to the caller, which decides what it means.
    setup_failure_ = status.error();
    g_application_quit(G_APPLICATION(application_));
  }
}

Result<int> GtkShellApp::run(fw::RunEventHandler handler) {
  auto args = own_arguments();
  auto argv = argv_of(args);
  const int status =
      g_application_run(G_APPLICATION(application_), static_cast<int>(args.size()), argv.data());
  // Nothing runs queued work any more: threads waiting for the loop get their error now.
  MainQueue::instance().close();
  if (setup_failure_) return *setup_failure_;
  if (handler) handler(*this, fw::RunEvent::exit);
  return exit_code_ != 0 ? exit_code_ : status;
}

std::vector<std::shared_ptr<fw::Window>> GtkShellApp::all_windows() {
  std::lock_guard lock(windows_mutex_);
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<fw::Window> GtkShellApp::find_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

Result<std::shared_ptr<fw::Window>> GtkShellApp::build_window(fw::WindowSpec spec) {
  return run_on_main(
      [this, spec = std::move(spec)]() mutable -> Result<std::shared_ptr<fw::Window>> {
        {
          std::lock_guard lock(windows_mutex_);
          for (const auto& w : windows_) {
            if (w->label() == spec.entry.label) {
              return make_error("a window with label `" + spec.entry.label + "` already exists");
            }
          }
        }
        trust_test_certificate();
        auto window = GtkAppWindow::create(*this, std::move(spec), web_context_);
        if (!window) return window.error();
        std::lock_guard lock(windows_mutex_);
        windows_.push_back(*window);
        return std::shared_ptr<fw::Window>(*window);
      });
}

void GtkShellApp::trust_test_certificate() {
  for (const auto& host : context_.test_certificate_hosts) trust_test_certificate_for(host);
}

bool GtkShellApp::trust_test_certificate_for(const std::string& host) {
  const std::string& domain = context_.test_certificate_domain;
  const bool listed =
      std::find(context_.test_certificate_hosts.begin(), context_.test_certificate_hosts.end(),
                host) != context_.test_certificate_hosts.end();
  const bool below =
      !domain.empty() &&
      (host == domain || (host.size() > domain.size() && host.ends_with("." + domain)));
  if (!listed && !below) return false;
  GTlsCertificate* cert = load_test_certificate();
  if (!cert) return false;
  // Keyed by host alone, so every port of the host is covered.
  webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, host.c_str());
  g_object_unref(cert);
  return true;
}

bool GtkShellApp::emit_window_event(GtkAppWindow& window, fw::WindowEventKind kind) {
  fw::WindowEvent event(kind);
  if (assembly_.on_window_event) assembly_.on_window_event(*this, window, event);
  return event.close_prevented();
}

void GtkShellApp::forget_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

std::optional<std::string> GtkShellApp::engine_runtime_version() const {
  // WebKitGTK is part of the system, not a separately installed runtime whose version would say
  // which browser generation the pages should expect.
  return std::nullopt;
}

std::optional<fw::Icon> GtkShellApp::default_window_icon() const {
  static const std::optional<fw::Icon> icon = []() -> std::optional<fw::Icon> {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return std::nullopt;
    const auto& png = embedded::app_icon_png;
    const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                                png.size(), nullptr) &&
                        gdk_pixbuf_loader_close(loader, nullptr);
    std::optional<fw::Icon> out;
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
      GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
      fw::Icon i;
      i.width = gdk_pixbuf_get_width(rgba);
      i.height = gdk_pixbuf_get_height(rgba);
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      for (int y = 0; y < i.height; ++y) {
        i.rgba.insert(i.rgba.end(), pixels + y * stride, pixels + y * stride + i.width * 4);
      }
      g_object_unref(rgba);
      out = std::move(i);
    }
    g_object_unref(loader);
    return out;
  }();
  return icon;
}

Result<fw::TrayPlacement> GtkShellApp::add_tray(fw::TraySpec spec) {
  return run_on_main([this, spec = std::move(spec)]() -> Result<fw::TrayPlacement> {
    // Tray icons are offered over the session bus: without one there is nowhere to show it.
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
    if (bus == nullptr) return fw::TrayPlacement{"no session bus"};
    // Panels prefer a themed icon when one is installed; the pixels go along regardless.
    const char* id = context_.identifier.c_str();
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    std::string icon_name = theme && gtk_icon_theme_has_icon(theme, id) ? id : "";
    auto tray = tray::StatusNotifierTray::create(
        bus, spec,
        [this, on_event = spec.on_event](const fw::TrayEvent& event) {
          if (on_event) on_event(*this, event);
        },
        [this](const std::string& menu_id) {
          if (assembly_.on_menu_event) assembly_.on_menu_event(*this, menu_id);
        },
        std::move(icon_name));
    if (!tray) return tray.error();
    tray_ = std::shared_ptr<tray::StatusNotifierTray>(std::move(tray).value());
    return fw::TrayPlacement{};
  });
}

Status GtkShellApp::show_notification(const fw::Notification& notification) {
  // Asked on the calling thread (a command worker), never on the event loop.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
  if (bus == nullptr) return make_error("no session bus to post the notification on");
  auto capabilities = notification_server_capabilities(bus);
  if (!capabilities) return capabilities.error();
  const bool markup =
      std::find(capabilities->begin(), capabilities->end(), "body-markup") != capabilities->end();
  const std::string body = markup ? escape_body_markup(notification.body) : notification.body;
  return run_on_main([this, notification, body]() -> Status {
    // The summary is plain text by the protocol; only the body is read as markup.
    GNotification* n = g_notification_new(notification.title.value_or("").c_str());
    g_notification_set_body(n, body.c_str());
    auto open_url = notification.extra.find("openUrl");
    const std::string target = open_url == notification.extra.end() ? "" : open_url->second;
    g_notification_set_default_action_and_target(
        n, (std::string("app.") + kNotificationAction).c_str(), "s", target.c_str());
    g_application_send_notification(G_APPLICATION(application_), nullptr, n);
    g_object_unref(n);
    return {};
  });
}

void GtkShellApp::on_notification_click(fw::NotificationClickHandler handler) {
  std::lock_guard lock(click_mutex_);
  click_handler_ = std::move(handler);
}

void GtkShellApp::on_notification_action(GSimpleAction*, GVariant* parameter, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  fw::NotificationClickHandler handler;
  {
    std::lock_guard lock(app->click_mutex_);
    handler = app->click_handler_;
  }
  if (!handler) return;
  fw::NotificationClick click;
  click.data.emplace();
  const char* target = parameter ? g_variant_get_string(parameter, nullptr) : "";
  if (target && *target) click.data->extra["openUrl"] = target;
  handler(click);
}

// The message-dialog facility. The question is shown on the main thread and the caller goes on at
// once; the answer is delivered on a thread of the facility's own, so that what the answer starts
// (an installation that ends the process, say) never runs inside a GTK signal handler.
void GtkShellApp::ask(const fw::Question& question, fw::DialogAnswerHandler on_answer) {
  post_to_main(
      [this, question, on_answer = std::move(on_answer)] { show_question(question, on_answer); });
}

void GtkShellApp::show_question(const fw::Question& question,
                                const fw::DialogAnswerHandler& on_answer) {
  // A question modal to a hidden window would be hidden with it (or float, unexplained, over
  // nothing): with every window hidden it stands on its own, centred on the screen.
  GtkWindow* owner = nullptr;
  if (question.owner_label) {
    if (auto w = std::dynamic_pointer_cast<GtkAppWindow>(find_window(*question.owner_label))) {
      if (gtk_widget_get_visible(GTK_WIDGET(w->gtk_window()))) owner = w->gtk_window();
    }
  }
  const GtkMessageType type = question.kind == fw::Question::Kind::error     ? GTK_MESSAGE_ERROR
                              : question.kind == fw::Question::Kind::warning ? GTK_MESSAGE_WARNING
                                                                             : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(owner, owner ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                                             type, GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  constexpr int kAccept = 1;
  constexpr int kDecline = 2;
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.decline_label.c_str(), kDecline);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.accept_label.c_str(), kAccept);
  if (owner) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  }

  struct Pending {
    fw::Question question;
    fw::DialogAnswerHandler on_answer;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        fw::DialogAnswer answer;
        if (response == kAccept || response == kDecline) {
          answer.kind = fw::DialogAnswer::Kind::button;
          answer.label = response == kAccept ? p->question.accept_label : p->question.decline_label;
        } else {
          answer.kind = fw::DialogAnswer::Kind::cancel;  // Escape or the close button
        }
        // Destroying the dialog frees `p`: take what is needed first.
        auto on_answer = p->on_answer;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (!on_answer) return;
        if (auto started =
                os::start_thread("dialog-answer", [on_answer, answer] { on_answer(answer); });
            !started) {
          // No thread to be had: the answer still counts, delivered here.
          log::error("could not start the answer thread: " + started.error_text());
          on_answer(answer);
        }
      }),
      new Pending{question, on_answer},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkShellApp::exit(int code) {
  post_to_main([this, code] {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_));
  });
}

// Any thread. The program image is replaced at once, so nothing of this process runs on.
void GtkShellApp::restart() {
  std::fflush(nullptr);
  auto args = own_arguments();
  auto argv = argv_of(args);
  const auto exe = os::executable_path();
  if (!exe) {
    log::error("could not restart: " + exe.error_text());
    os::end_process(EXIT_FAILURE);
  }
  execv(exe->c_str(), argv.data());
  log::error(std::string("could not restart: ") + g_strerror(errno));
  os::end_process(EXIT_FAILURE);
}

}  // namespace ostrel::gtk

namespace ostrel::fw {
std::unique_ptr<Backend> make_platform_backend() {
  return std::make_unique<gtk::GtkBackend>();
}
}  // namespace ostrel::fw
