#include "desktop_test_support.hpp"

#include <thread>

#include "eventually.hpp"

namespace ostrel::win32::testing {

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  ostrel::testing::short_sleep();
}

namespace {

// One argument as the C runtime reads it back (the tests' arguments hold no quotes).
std::wstring quoted(const std::wstring& arg) {
  return L"\"" + arg + L"\"";
}

}  // namespace

Child start_self(const std::vector<std::wstring>& args, const std::wstring& folder, bool suspended,
                 HANDLE* thread) {
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command_line = quoted(program);
  for (const auto& arg : args) command_line += L" " + quoted(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE,
                      suspended ? CREATE_SUSPENDED : 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    return {};
  }
  if (thread) {
    *thread = info.hThread;
  } else {
    CloseHandle(info.hThread);
  }
  return Child{info.hProcess, info.dwProcessId};
}

int wait_for_exit(const Child& child, std::chrono::milliseconds limit) {
  if (!child.process) return -1;
  const bool ended = ostrel::testing::eventually(
      [&] { return WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0; }, limit, pump_messages);
  DWORD status = 0;
  if (!ended || !GetExitCodeProcess(child.process, &status)) return -1;
  return static_cast<int>(status);
}

bool can_make_windows() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!probe) return false;
  DestroyWindow(probe);
  return true;
}

}  // namespace ostrel::win32::testing
