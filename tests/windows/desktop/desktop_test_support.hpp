// What the desktop pieces' tests share: running the calling thread's message loop while waiting,
// starting this test program again as a child, and a display check for tests with windows.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace ostrel::win32::testing {

// Dispatches every message waiting for the calling thread, then sleeps a moment: the step of
// `eventually` / `never_within` for a test that owns windows.
void pump_messages();

// This program started again with `args` in `folder` (none: the current one). Null on failure.
struct Child {
  HANDLE process = nullptr;
  DWORD id = 0;
};
Child start_self(const std::vector<std::wstring>& args, const std::wstring& folder = L"",
                 bool suspended = false, HANDLE* thread = nullptr);
// The child's exit status, once it has ended within `limit` (pumping this thread's messages
// meanwhile); -1 if it has not.
int wait_for_exit(const Child& child, std::chrono::milliseconds limit);

// Whether this process can create top-level windows (Wine needs an X display for them).
bool can_make_windows();

}  // namespace ostrel::win32::testing
