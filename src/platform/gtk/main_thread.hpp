// Carrying work over to the GLib main thread, where every GTK and WebKit call must be made.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace ostrel::gtk {

// Attaches `fn` as a one-shot source of the default context: it always runs on the loop's thread,
// never on the caller's (g_main_context_invoke would run it on a caller that can acquire the
// context).
inline void attach_once(GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, destroy);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// The thread that runs the event loop; recorded by the backend before the loop starts.
inline GThread*& main_thread() {
  static GThread* thread = nullptr;
  return thread;
}

inline bool on_main_thread() {
  return g_thread_self() == main_thread();
}

// Runs `fn` on the main thread and returns its result; runs it at once when already there.
// Callers on other threads block until it has run.
template <class F>
auto run_on_main(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  struct Job {
    F fn;
    std::promise<R> done;
  };
  auto job = std::make_unique<Job>(Job{std::move(fn), {}});
  auto future = job->done.get_future();
  attach_once(
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        if constexpr (std::is_void_v<R>) {
          j->fn();
          j->done.set_value();
        } else {
          j->done.set_value(j->fn());
        }
        return G_SOURCE_REMOVE;
      },
      job.release(), [](gpointer data) { delete static_cast<Job*>(data); });
  return future.get();
}

// Queues `fn` on the main thread without waiting.
inline void post_to_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  attach_once(
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace ostrel::gtk
