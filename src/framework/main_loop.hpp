// Carrying work over to the thread that runs the event loop, written once for every backend.
// A backend gives two primitives (post a task to its loop thread; tell whether the caller is on
// it) and says when its loop starts and stops; waiting for an answer, and ending every request
// with an error once the loop has stopped, are done here.
#pragma once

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

namespace ostrel::fw {

// What a backend's event loop offers the plumbing.
class LoopPrimitives {
 public:
  virtual ~LoopPrimitives() = default;
  // Any thread. Runs `task` later on the loop thread, never at once on the caller's. A task the
  // loop never reaches may be destroyed unrun.
  virtual void post(std::function<void()> task) = 0;
  // Any thread.
  [[nodiscard]] virtual bool on_loop_thread() const = 0;
};

inline constexpr const char* kLoopStopped = "the event loop has stopped";

// What a request answers once the loop is gone: the error "the event loop has stopped" where the
// result can carry one (every window and application request answers a Result), else an empty
// result.
template <class R>
R loop_stopped() {
  if constexpr (std::is_constructible_v<R, Error>) {
    return R(make_error(kLoopStopped));
  } else {
    return R();
  }
}

class MainLoop {
 public:
  explicit MainLoop(std::unique_ptr<LoopPrimitives> primitives)
      : primitives_(std::move(primitives)) {}
  // Whatever still waits ends with its error.
  ~MainLoop() { gate_->close(); }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Loop thread, when the loop starts (again): requests are taken. Until the loop first stops
  // they are taken anyway, and wait for it to turn.
  void started() { gate_->open(); }
  // Loop thread, once the loop has stopped: every waiting request ends with the loop's error,
  // later ones at once, on every thread; posted tasks that have not run never will.
  void stopped() { gate_->close(); }

  [[nodiscard]] bool has_stopped() const { return gate_->closed(); }
  [[nodiscard]] bool on_loop_thread() const { return primitives_->on_loop_thread(); }

  // Any thread. Runs `fn` on the loop thread and answers its result; at once when already there.
  // Callers on other threads block until it has run, or until the loop stops (loop_stopped).
  template <class F>
  auto run(F fn) -> std::invoke_result_t<F&>;

  // Any thread. Queues `task` for the loop thread without waiting; dropped once the loop has
  // stopped.
  void post(std::function<void()> task) {
    if (gate_->closed()) return;
    primitives_->post([gate = gate_, task = std::move(task)] {
      if (!gate->closed()) task();
    });
  }

 private:
  // The requests other threads wait on, shared with the tasks in flight so that a task the loop
  // reaches late (after this object has gone) finds its answer given already.
  class Gate {
   public:
    // Any thread. No value: the loop has stopped, `fail` was not kept.
    std::optional<std::uint64_t> add(std::function<void()> fail) {
      std::lock_guard lock(mutex_);
      if (closed_) return std::nullopt;
      const std::uint64_t id = next_++;
      waiting_.emplace(id, std::move(fail));
      return id;
    }
    // Loop thread, before running a request: false when it has been failed already.
    bool take(std::uint64_t id) {
      std::lock_guard lock(mutex_);
      return waiting_.erase(id) == 1;
    }
    void open() {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    void close() {
      std::unordered_map<std::uint64_t, std::function<void()>> failing;
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
        failing.swap(waiting_);
      }
      for (auto& [id, fail] : failing) fail();  // no lock held: `fail` wakes a waiting thread
    }
    [[nodiscard]] bool closed() const {
      std::lock_guard lock(mutex_);
      return closed_;
    }

   private:
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t next_ = 0;
    std::unordered_map<std::uint64_t, std::function<void()>> waiting_;
  };

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::unique_ptr<LoopPrimitives> primitives_;
};

template <class F>
auto MainLoop::run(F fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (gate_->closed()) return loop_stopped<R>();
  if (on_loop_thread()) return fn();
  auto done = std::make_shared<std::promise<R>>();
  auto answer = done->get_future();
  const auto id = gate_->add([done] {
    if constexpr (std::is_void_v<R>) {
      done->set_value();
    } else {
      done->set_value(loop_stopped<R>());
    }
  });
  if (!id) return loop_stopped<R>();
  // Shared, so that `fn` need not be copyable to travel as a task.
  auto job = std::make_shared<F>(std::move(fn));
  primitives_->post([gate = gate_, id = *id, done, job] {
    if (!gate->take(id)) return;
    if constexpr (std::is_void_v<R>) {
      (*job)();
      done->set_value();
    } else {
      done->set_value((*job)());
    }
  });
  return answer.get();
}

}  // namespace ostrel::fw
