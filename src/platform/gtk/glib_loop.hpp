// The GLib main loop's two primitives for the shared main-loop plumbing (framework/main_loop.hpp):
// every GTK and WebKit call must be made on the thread that runs it.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <utility>

#include "framework/main_loop.hpp"

namespace ostrel::gtk {

class GlibLoop final : public fw::LoopPrimitives {
 public:
  // On the thread that will run the loop.
  GlibLoop() : thread_(g_thread_self()) {}

  // A one-shot source of the default context: it always runs on the loop's thread, never on the
  // caller's (g_main_context_invoke would run it on a caller that can acquire the context).
  void post(std::function<void()> task) override {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  [[nodiscard]] bool on_loop_thread() const override { return g_thread_self() == thread_; }

 private:
  GThread* thread_;
};

// The plumbing over the default context's loop, run by the calling thread.
inline std::shared_ptr<fw::MainLoop> make_glib_loop() {
  return std::make_shared<fw::MainLoop>(std::make_unique<GlibLoop>());
}

}  // namespace ostrel::gtk
