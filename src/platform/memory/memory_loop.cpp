#include "platform/memory/memory_loop.hpp"

#include <utility>

namespace ostrel::memory {

MemoryLoop::MemoryLoop() : thread_([this] { turn(); }) {}

MemoryLoop::~MemoryLoop() {
  quit();
  // Let go on the loop thread itself (its last task held the loop): it ends on its own.
  if (thread_.joinable()) thread_.detach();
}

void MemoryLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool MemoryLoop::on_loop_thread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

void MemoryLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  wake_.notify_one();
  if (!on_loop_thread() && thread_.joinable()) thread_.join();
}

// Loop thread.
void MemoryLoop::turn() {
  for (;;) {
    std::function<void()> task;
    std::deque<std::function<void()>> dropped;  // let go of with no lock held
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quitting_ || !tasks_.empty(); });
      if (quitting_) {
        dropped.swap(tasks_);
      } else {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (!task) return;
    task();
  }
}

}  // namespace ostrel::memory
