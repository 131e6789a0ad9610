// The Win32 message loop of the UI thread and its two primitives for the shared main-loop
// plumbing (framework/main_loop.hpp): every window and web-view call is made on that thread.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.hpp"
#include "framework/main_loop.hpp"
#include "framework/timers.hpp"

namespace ostrel::win32 {

class MessageLoop final : public fw::LoopPrimitives {
 public:
  // On the thread that will run the loop: makes the message-only window posted tasks reach.
  static Result<std::unique_ptr<MessageLoop>> create();
  ~MessageLoop() override;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Any thread. Tasks wait in a queue of their own and the window gets one wake-up message while
  // the queue is not empty, so a burst of tasks never meets the thread's message quota.
  void post(std::function<void()> task) override;
  [[nodiscard]] bool on_loop_thread() const override;

  // Loop thread: dispatches messages until `quit` is called; answers the status given to it.
  int run();
  // Loop thread: the loop ends after the message it is handling.
  static void quit(int status);

  // Loop thread: dispatches messages until `done` says so or `limit` has passed (for the engine's
  // start-up, which answers through messages before the loop proper runs). False on time-out.
  bool run_until(const std::function<bool()>& done, DWORD limit_ms);

  // Any thread. `task` runs on the loop thread after `delay_ms`, unless cancelled before (a timer
  // of the loop's window, armed from the loop thread).
  fw::TimerId run_after(DWORD delay_ms, std::function<void()> task);
  void cancel_timer(fw::TimerId id);

  [[nodiscard]] HWND window() const { return window_; }

 private:
  explicit MessageLoop(HWND window);
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  void run_tasks();

  HWND window_;
  DWORD thread_ = GetCurrentThreadId();
  std::mutex mutex_;  // guards tasks_ and woken_; never held while a task runs
  std::deque<std::function<void()>> tasks_;
  bool woken_ = false;
  fw::TimerTable timers_;
};

// The plumbing over a new message loop of the calling thread; `primitives` is set to the loop,
// which the plumbing owns.
Result<std::shared_ptr<fw::MainLoop>> make_main_loop(MessageLoop*& primitives);

}  // namespace ostrel::win32
