// Carrying work over to the GLib main thread, where every GTK and WebKit call must be made.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/result.hpp"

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

// The requests other threads are waiting on. Once the loop has stopped nothing would ever run
// them: closing ends every waiting request with an error, and later requests fail at once.
class MainQueue {
 public:
  static MainQueue& instance() {
    static MainQueue queue;
    return queue;
  }

  // Any thread. No value: the loop is gone, `fail` was not kept.
  std::optional<std::uint64_t> add(std::function<void()> fail) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    const std::uint64_t id = next_++;
    waiting_.emplace(id, std::move(fail));
    return id;
  }

  // Main thread, before running a request: false when it was failed already.
  bool take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return waiting_.erase(id) == 1;
  }

  // Main thread, when the loop has stopped.
  void close() {
    std::unordered_map<std::uint64_t, std::function<void()>> failing;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      failing.swap(waiting_);
    }
    for (auto& [id, fail] : failing) fail();
  }

  // Main thread, when a loop starts (again).
  void open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_ = 0;
  std::unordered_map<std::uint64_t, std::function<void()>> waiting_;
};

inline constexpr const char* kLoopStopped = "the event loop has stopped";

// What a request answers once the loop is gone: the error "the event loop has stopped" where the
// result can carry one (every backend request answers a Result), else an empty result.
template <class R>
R loop_stopped() {
  if constexpr (std::is_constructible_v<R, Error>) {
    return R(make_error(kLoopStopped));
  } else {
    return R();
  }
}

// Runs `fn` on the main thread and returns its result; runs it at once when already there.
// Callers on other threads block until it has run, or until the loop stops (loop_stopped).
template <class F>
auto run_on_main(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto done = std::make_shared<std::promise<R>>();
  auto future = done->get_future();
  const auto id = MainQueue::instance().add([done] {
    if constexpr (std::is_void_v<R>) {
      done->set_value();
    } else {
      done->set_value(loop_stopped<R>());
    }
  });
  if (!id) return loop_stopped<R>();
  struct Job {
    F fn;
    std::shared_ptr<std::promise<R>> done;
    std::uint64_t id;
  };
  attach_once(
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        if (!MainQueue::instance().take(j->id)) return G_SOURCE_REMOVE;
        if constexpr (std::is_void_v<R>) {
          j->fn();
          j->done->set_value();
        } else {
          j->done->set_value(j->fn());
        }
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(fn), done, *id}, [](gpointer data) { delete static_cast<Job*>(data); });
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
