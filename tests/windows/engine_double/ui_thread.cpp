#include "ui_thread.hpp"

#include <deque>
#include <mutex>

#include "record.hpp"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ostrel::engine_double {
namespace {

constexpr UINT kRunTask = WM_APP + 1;

struct UiThread {
  std::mutex lock;
  HWND window = nullptr;
  std::deque<std::function<void()>> tasks;
};

UiThread& ui() {
  static UiThread* state = new UiThread;  // never destroyed: the feed thread may post until exit
  return *state;
}

// UI thread: one message per task, so tasks run in the order they were posted, each alone.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kRunTask) return DefWindowProcW(window, message, wparam, lparam);
  std::function<void()> task;
  {
    std::lock_guard guard(ui().lock);
    if (ui().tasks.empty()) return 0;
    task = std::move(ui().tasks.front());
    ui().tasks.pop_front();
  }
  try {
    task();
  } catch (const std::exception& e) {
    record_error(std::string("the double failed: ") + e.what());
  } catch (...) {
    record_error("the double failed");
  }
  return 0;
}

}  // namespace

HINSTANCE double_module() {
  return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

bool start_ui_thread() {
  {
    std::lock_guard guard(ui().lock);
    if (ui().window) return true;
  }
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = double_module();
  window_class.lpszClassName = L"OstrelEngineDoubleTasks";
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, window_class.hInstance, nullptr);
  if (!window) return false;
  std::lock_guard guard(ui().lock);
  if (ui().window) {
    DestroyWindow(window);
    return true;
  }
  ui().window = window;
  return true;
}

bool post_to_ui(std::function<void()> task) {
  HWND window;
  {
    std::lock_guard guard(ui().lock);
    if (!ui().window) return false;
    window = ui().window;
    ui().tasks.push_back(std::move(task));
  }
  PostMessageW(window, kRunTask, 0, 0);
  return true;
}

}  // namespace ostrel::engine_double
