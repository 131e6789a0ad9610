// What every backend's window shares: its requests run on the loop thread, and only while the
// window exists; once it has gone, each answers "the window no longer exists".
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "common/result.hpp"
#include "framework/main_loop.hpp"
#include "framework/window.hpp"

namespace ostrel::fw {

inline constexpr const char* kWindowGone = "the window no longer exists";

inline Error window_gone() {
  return make_error(kWindowGone);
}

// `Self` is the backend's window class (held by std::shared_ptr).
template <class Self>
class LiveWindow : public Window, public std::enable_shared_from_this<Self> {
 public:
  // Any thread.
  [[nodiscard]] bool gone() const { return gone_; }

 protected:
  explicit LiveWindow(std::shared_ptr<MainLoop> loop) : loop_(std::move(loop)) {}

  // Loop thread, when the backend's window has been destroyed: true the first time only.
  bool end_life() { return !gone_.exchange(true); }

  [[nodiscard]] MainLoop& loop() const { return *loop_; }

  // Runs `fn(self)` on the loop thread while the window exists; the window lives at least until
  // it has run. An error once the window has gone or the loop has stopped.
  template <class T, class F>
  Result<T> on_live_window(F fn) {
    auto self = this->shared_from_this();
    return loop_->run([self, fn = std::move(fn)]() -> Result<T> {
      if (self->gone()) return window_gone();
      return fn(*self);
    });
  }

  // The same for a request that answers nothing but whether it was carried out.
  template <class F>
  Status act(F fn) {
    auto done = on_live_window<bool>([fn = std::move(fn)](Self& self) -> Result<bool> {
      fn(self);
      return true;
    });
    return done ? Status{} : Status{done.error()};
  }

 private:
  std::shared_ptr<MainLoop> loop_;
  std::atomic<bool> gone_{false};
};

}  // namespace ostrel::fw
