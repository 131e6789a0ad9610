// The in-memory backend's event loop: a thread of its own that runs posted tasks in order, with
// the two primitives the shared plumbing (framework/main_loop.hpp) needs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/main_loop.hpp"

namespace ostrel::memory {

class MemoryLoop final : public fw::LoopPrimitives {
 public:
  MemoryLoop();  // starts the loop thread
  // Ends the loop thread after the task it is running; tasks still queued never run.
  ~MemoryLoop() override;
  MemoryLoop(const MemoryLoop&) = delete;
  MemoryLoop& operator=(const MemoryLoop&) = delete;

  void post(std::function<void()> task) override;
  [[nodiscard]] bool on_loop_thread() const override;

  // Any thread: the loop thread ends after the task it is running. Waits for it, except on the
  // loop thread itself.
  void quit();

 private:
  void turn();

  std::mutex mutex_;  // guards tasks_ and quitting_; never held while a task runs
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
  std::thread thread_;
};

}  // namespace ostrel::memory
