// The instance guard: the first start of an identifier runs, later ones hand their arguments over
// to it (on the session bus, or through the socket guard when there is none).
#include "common/log.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/process_arguments.hpp"
#include "platform/gtk/socket_guard.hpp"

namespace ostrel::gtk {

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

}  // namespace ostrel::gtk
