// The application on GTK: a GtkApplication keyed by the application identifier (which is also
// the instance guard on the session bus), the windows it hosts and the facilities around them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/assembly.hpp"
#include "framework/command_router.hpp"
#include "framework/main_loop.hpp"
#include "framework/timers.hpp"
#include "framework/window_list.hpp"
#include "platform/gtk/socket_guard.hpp"

namespace ostrel::gtk {

class GtkAppWindow;
class DesktopNotifications;
class Downloads;

class GtkShellApp final : public fw::App, public fw::RunnableApp {
 public:
  GtkShellApp(fw::Assembly assembly, std::shared_ptr<fw::StateRegistry> states,
              fw::BuildContext context, GtkApplication* application);
  ~GtkShellApp() override;

  // fw::RunnableApp
  Result<int> run(fw::RunEventHandler handler) override;

  // fw::App
  fw::StateRegistry& states() override { return *states_; }
  std::vector<std::shared_ptr<fw::Window>> all_windows() override;
  std::shared_ptr<fw::Window> find_window(std::string_view label) override;
  Result<std::shared_ptr<fw::Window>> build_window(fw::WindowSpec spec) override;
  std::optional<std::string> engine_runtime_version() const override;
  Result<fw::TrayPlacement> add_tray(fw::TraySpec spec) override;
  std::optional<fw::Icon> default_window_icon() const override;
  Status show_notification(const fw::Notification& notification) override;
  void on_notification_click(fw::NotificationClickHandler handler) override;
  void ask(const fw::Question& question, fw::DialogAnswerHandler on_answer) override;
  fw::TimerId run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_timer(fw::TimerId id) override;
  [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
  void on_network_back(std::function<void()> handler) override;
  void exit(int code) override;
  [[noreturn]] void restart() override;
  // Nothing: the tray and the socket guard end with the process, after a normal end too.
  Status clean_up_before_exit() override { return {}; }
  void resume_after_clean_up() override {}

  // Sets the registered facilities up, in their order (main thread, before the loop). False: this
  // was a later start, now handed over to the running instance.
  Result<bool> set_up_facilities();

  // For the windows (main thread): deliver a window event to the hook; tells whether the close
  // was prevented.
  bool emit_window_event(GtkAppWindow& window, fw::WindowEventKind kind);
  void forget_window(const std::string& label);
  // A later start of the same identifier reached this instance (main thread).
  void handle_second_launch(const std::vector<std::string>& args, const std::string& cwd);
  [[nodiscard]] GtkApplication* gtk_application() const { return application_; }
  // The page command mechanism every application window's calls go through.
  [[nodiscard]] fw::CommandRouter& commands() { return *commands_; }
  // The loop the windows' requests are carried to (the GLib main loop of this thread).
  [[nodiscard]] const std::shared_ptr<fw::MainLoop>& loop() const { return loop_; }
  // Trusts the local test certificate for the host of the page at `url` when the core allows it
  // for that host (main thread). The engine's network process takes the trust asynchronously:
  // `just_given` means a request sent now could reach it first, and be cancelled there.
  enum class CertificateTrust { not_needed, in_place, just_given };
  CertificateTrust trust_test_certificate_for(const std::string& url);
  // Calls `then` on the main thread once the network process has taken every trust given before.
  void after_trust_is_taken(std::function<void()> then);

 private:
  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  void deliver_notification_click(const std::string& open_url);
  Result<bool> guard_instance();
  // Main thread, at start-up, once the web context exists.
  void start_network_early();
  void run_setup();
  void show_question(const fw::Question& question, const fw::DialogAnswerHandler& on_answer);

  fw::Assembly assembly_;
  std::shared_ptr<fw::StateRegistry> states_;
  fw::BuildContext context_;
  GtkApplication* application_;
  std::shared_ptr<fw::MainLoop> loop_;
  WebKitWebContext* web_context_ = nullptr;
  // Host → the test certificate (PEM) the engine was told to trust for it (main thread).
  std::map<std::string, std::string> trusted_hosts_;
  int exit_code_ = 0;                   // main thread
  std::optional<Error> setup_failure_;  // main thread

  fw::WindowList<GtkAppWindow> windows_;

  fw::TimerTable timers_;
  std::mutex network_mutex_;
  std::function<void()> network_back_;          // guarded by network_mutex_
  GNetworkMonitor* network_monitor_ = nullptr;  // the system's, watched from start-up

  std::mutex click_mutex_;
  fw::NotificationClickHandler click_handler_;
  std::unique_ptr<DesktopNotifications> notifications_;  // made and ended on the main thread
  std::unique_ptr<Downloads> downloads_;                 // made and ended on the main thread
  std::shared_ptr<void> tray_;                           // the tray icon, kept for the whole run
  std::unique_ptr<SocketGuard> socket_guard_;
  std::unique_ptr<fw::CommandRouter> commands_;
};

}  // namespace ostrel::gtk
