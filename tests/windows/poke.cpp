// A test's hand on the Windows program's windows under Wine, from outside the program:
//   poke post CLASS MESSAGE WPARAM LPARAM   posts the message to every top-level window of CLASS
//   poke visible CLASS                      prints how many top-level windows of CLASS are visible
// Exits 2 when no window of CLASS exists.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<HWND> windows_of(const wchar_t* window_class) {
  std::vector<HWND> found;
  HWND after = nullptr;
  while ((after = FindWindowExW(nullptr, after, window_class, nullptr)) != nullptr) {
    found.push_back(after);
  }
  return found;
}

std::wstring wide(const char* text) {
  return std::wstring(text, text + std::strlen(text));  // class names here are ASCII
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "post") == 0) {
    const auto found = windows_of(wide(argv[2]).c_str());
    if (found.empty()) return 2;
    for (HWND window : found) {
      PostMessageW(window, static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)),
                   static_cast<WPARAM>(std::strtoull(argv[4], nullptr, 0)),
                   static_cast<LPARAM>(std::strtoll(argv[5], nullptr, 0)));
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "visible") == 0) {
    const auto found = windows_of(wide(argv[2]).c_str());
    if (found.empty()) return 2;
    int visible = 0;
    for (HWND window : found) visible += IsWindowVisible(window) ? 1 : 0;
    std::printf("%d\n", visible);
    return 0;
  }
  std::fprintf(stderr, "usage: poke post CLASS MESSAGE WPARAM LPARAM | poke visible CLASS\n");
  return 64;
}
