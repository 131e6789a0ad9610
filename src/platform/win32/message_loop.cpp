#include "platform/win32/message_loop.hpp"

#include <utility>

namespace ostrel::win32 {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr wchar_t kClassName[] = L"OstrelDesktopLoop";

}  // namespace

Result<std::unique_ptr<MessageLoop>> MessageLoop::create() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MessageLoop::window_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return make_error("the event loop's window class could not be registered");
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) return make_error("the event loop's window could not be made");
  std::unique_ptr<MessageLoop> loop(new MessageLoop(window));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop.get()));
  return loop;
}

MessageLoop::MessageLoop(HWND window) : window_(window) {}

MessageLoop::~MessageLoop() {
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

void MessageLoop::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake = !std::exchange(woken_, true);
  }
  if (wake) PostMessageW(window_, kRunTasks, 0, 0);
}

bool MessageLoop::on_loop_thread() const {
  return GetCurrentThreadId() == thread_;
}

void MessageLoop::run_tasks() {
  // Only the tasks queued so far: one posted by a task waits for the next turn, so that input
  // and paint messages are never starved.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    woken_ = false;
  }
  for (auto& task : batch) {
    task();
    task = nullptr;  // its captures go now, on this thread
  }
}

fw::TimerId MessageLoop::run_after(DWORD delay_ms, std::function<void()> task) {
  const fw::TimerId id = timers_.add(std::move(task));
  // A window's timers are set by the thread that owns the window.
  post([this, id, delay_ms] { SetTimer(window_, static_cast<UINT_PTR>(id), delay_ms, nullptr); });
  return id;
}

void MessageLoop::cancel_timer(fw::TimerId id) {
  // The timer still fires once and finds nothing to run.
  timers_.cancel(id);
}

LRESULT CALLBACK MessageLoop::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_TIMER) {
    KillTimer(window, w);  // once
    if (auto* loop = reinterpret_cast<MessageLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      loop->timers_.fire(static_cast<fw::TimerId>(w));
    }
    return 0;
  }
  if (message == kRunTasks) {
    if (auto* loop = reinterpret_cast<MessageLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      loop->run_tasks();
    }
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

int MessageLoop::run() {
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) return 1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void MessageLoop::quit(int status) {
  PostQuitMessage(status);
}

bool MessageLoop::run_until(const std::function<bool()>& done, DWORD limit_ms) {
  const ULONGLONG end = GetTickCount64() + limit_ms;
  MSG message;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));  // for the loop proper
        return done();
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

Result<std::shared_ptr<fw::MainLoop>> make_main_loop(MessageLoop*& primitives) {
  auto loop = MessageLoop::create();
  if (!loop) return loop.error();
  primitives = loop->get();
  return std::make_shared<fw::MainLoop>(std::move(*loop));
}

}  // namespace ostrel::win32
