#include "platform/win32/desktop/instance_guard.hpp"

#include <windows.h>

#include <deque>
#include <filesystem>

#include "os/os.hpp"
#include "os/wide_text.hpp"
#include "platform/win32/desktop/handover_message.hpp"

namespace ostrel::win32 {
namespace {

constexpr int kFindAttempts = 40;
constexpr DWORD kFindPauseMs = 25;
constexpr UINT kHandoverTimeoutMs = 10'000;
// Posted to the guard's own window: run the queued handovers from the message loop, once the
// later start's call has been answered.
constexpr UINT kDeliverMessage = WM_APP + 1;

std::wstring sanitised(const std::string& identifier) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : identifier) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (plain) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      out.push_back(L'%');
      out.push_back(static_cast<wchar_t>(kHex[c >> 4]));
      out.push_back(static_cast<wchar_t>(kHex[c & 0xf]));
    }
  }
  return out;
}

std::string working_folder() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : os::narrow(cwd.wstring());
}

// A later start: find the running instance's window and hand the start over. Failures are not
// reported: the later start ends either way.
void hand_over(const std::wstring& window_class) {
  HWND target = nullptr;
  for (int i = 0; i < kFindAttempts; ++i) {
    target = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr);
    if (target) break;
    Sleep(kFindPauseMs);
  }
  if (!target) return;
  DWORD process = 0;
  GetWindowThreadProcessId(target, &process);
  // The running instance brings a window forward: only the foreground process may grant that.
  if (process) AllowSetForegroundWindow(process);
  const std::string message = encode_handover(Handover{os::process_arguments(), working_folder()});
  COPYDATASTRUCT data{};
  data.dwData = kHandoverCopyDataTag;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = const_cast<char*>(message.data());
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                      SMTO_ABORTIFHUNG | SMTO_BLOCK, kHandoverTimeoutMs, &answer);
}

}  // namespace

struct InstanceGuard::State {
  HANDLE mutex = nullptr;
  HWND window = nullptr;
  std::wstring window_class;
  SecondStartHandler on_second_start;
  std::deque<Handover> queued;

  ~State() {
    if (window) DestroyWindow(window);
    if (!window_class.empty()) UnregisterClassW(window_class.c_str(), GetModuleHandleW(nullptr));
    if (mutex) CloseHandle(mutex);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_COPYDATA) return self->receive(window, lparam);
    if (self && message == kDeliverMessage) {
      self->deliver();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // Inside the later start's call: copy the message and answer; the handler runs afterwards.
  LRESULT receive(HWND window, LPARAM lparam) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!data || data->dwData != kHandoverCopyDataTag || !data->lpData ||
        data->cbData > kMaxHandoverBytes) {
      return FALSE;
    }
    auto handover =
        decode_handover(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    if (!handover) return FALSE;
    queued.push_back(std::move(*handover));
    PostMessageW(window, kDeliverMessage, 0, 0);
    return TRUE;
  }

  void deliver() {
    while (!queued.empty()) {
      Handover next = std::move(queued.front());
      queued.pop_front();
      if (on_second_start) on_second_start(std::move(next.args), std::move(next.cwd));
    }
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

std::wstring instance_mutex_name(const std::string& identifier) {
  return L"Local\\ostrel-instance-" + sanitised(identifier);
}

std::wstring instance_window_class(const std::string& identifier) {
  return L"OstrelInstance." + sanitised(identifier);
}

Result<std::optional<InstanceGuard>> claim_instance(const std::string& identifier,
                                                    SecondStartHandler on_second_start) {
  const std::wstring mutex_name = instance_mutex_name(identifier);
  const std::wstring window_class = instance_window_class(identifier);
  if (identifier.empty() || mutex_name.size() >= MAX_PATH || window_class.size() > 255) {
    return make_error("the application identifier cannot name an instance guard: \"" + identifier +
                      "\"");
  }
  auto state = std::make_unique<InstanceGuard::State>();
  // Creating the named mutex is one step in the kernel: of any number of simultaneous starts,
  // exactly one creates it, and every other sees it exists.
  state->mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  const DWORD created = GetLastError();
  if (!state->mutex) {
    return make_error("the instance guard could not be created: system error " +
                      std::to_string(created));
  }
  if (created == ERROR_ALREADY_EXISTS) {
    state.reset();
    hand_over(window_class);
    return std::optional<InstanceGuard>();
  }

  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = &InstanceGuard::State::window_proc;
  klass.hInstance = module;
  klass.lpszClassName = window_class.c_str();
  if (!RegisterClassExW(&klass)) {
    return make_error("the instance guard's window class could not be registered: system error " +
                      std::to_string(GetLastError()));
  }
  state->window_class = window_class;
  state->on_second_start = std::move(on_second_start);
  state->window = CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, module, state.get());
  if (!state->window) {
    return make_error("the instance guard's window could not be created: system error " +
                      std::to_string(GetLastError()));
  }
  return std::optional<InstanceGuard>(InstanceGuard(std::move(state)));
}

}  // namespace ostrel::win32
