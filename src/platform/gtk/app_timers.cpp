// The loop's timers and the network's return: GLib timeout sources on the main context, and
// GLib's network monitor.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/gtk/gtk_app.hpp"

namespace ostrel::gtk {

fw::TimerId GtkShellApp::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  const fw::TimerId id = timers_.add(std::move(task));
  struct Due {
    std::shared_ptr<fw::MainLoop> loop;
    GtkShellApp* app;
    fw::TimerId id;
  };
  // Attached to the main context from any thread; a cancelled timer's source still fires and
  // finds nothing to run. Once the loop has stopped, nothing runs.
  GSource* source =
      g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay.count())));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* due = static_cast<Due*>(data);
        if (!due->loop->has_stopped()) due->app->timers_.fire(due->id);
        return G_SOURCE_REMOVE;
      },
      new Due{loop_, this, id}, [](gpointer data) { delete static_cast<Due*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return id;
}

void GtkShellApp::cancel_timer(fw::TimerId id) {
  timers_.cancel(id);
}

std::chrono::steady_clock::time_point GtkShellApp::now() const {
  return std::chrono::steady_clock::now();
}

void GtkShellApp::on_network_back(std::function<void()> handler) {
  std::lock_guard lock(network_mutex_);
  network_back_ = std::move(handler);
}

// Main thread (the monitor was made there). Every change while the network is there counts: a
// VPN coming up over a working link is what a waiting page may have needed.
void GtkShellApp::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  if (!available) return;
  auto* app = static_cast<GtkShellApp*>(self);
  std::function<void()> handler;
  {
    std::lock_guard lock(app->network_mutex_);
    handler = app->network_back_;
  }
  if (handler) handler();
}

}  // namespace ostrel::gtk
