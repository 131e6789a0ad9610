// Stands in for the system's handler of a link's scheme in the link tests: appends each argument
// it was started with (the program's name left out), one per line in UTF-8, to the file that
// OSTREL_LINK_RECORD names. Windowless; ends with 0 once written, 1 when it could not write.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"OSTREL_LINK_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return 1;
  std::string lines;
  for (int i = 1; i < count; ++i) lines += utf8(args[i]) + "\n";
  LocalFree(args);
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == lines.size() ? 0 : 1;
}
