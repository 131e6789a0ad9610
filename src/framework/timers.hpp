// Work the loop runs later, once, unless it is cancelled first: what each backend's timers share.
// A backend arms its own timer for each id and hands the id back to `fire` when it is due.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ostrel::fw {

using TimerId = std::uint64_t;

class TimerTable {
 public:
  // Any thread.
  TimerId add(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    const TimerId id = ++next_;
    tasks_.emplace(id, std::move(task));
    return id;
  }
  // Any thread. Cancelled on the loop thread, the task never runs; from another thread it may
  // already be running.
  void cancel(TimerId id) {
    std::function<void()> dropped;  // let go of with no lock held
    std::lock_guard lock(mutex_);
    if (auto it = tasks_.find(id); it != tasks_.end()) {
      dropped = std::move(it->second);
      tasks_.erase(it);
    }
  }
  // Loop thread, when the backend's timer for `id` is due: runs its task unless cancelled.
  void fire(TimerId id) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      auto it = tasks_.find(id);
      if (it == tasks_.end()) return;
      task = std::move(it->second);
      tasks_.erase(it);
    }
    task();
  }

 private:
  std::mutex mutex_;
  TimerId next_ = 0;
  std::unordered_map<TimerId, std::function<void()>> tasks_;
};

}  // namespace ostrel::fw
