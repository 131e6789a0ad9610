// Texts of the engine double: UTF-8 in the log and the event feed, UTF-16 towards the host.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace ostrel::engine_double {

std::string utf8(const wchar_t* text);
std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);

// A copy of `text` in memory from CoTaskMemAlloc, which the host frees with CoTaskMemFree.
HRESULT give_string(const std::wstring& text, LPWSTR* out);

// The value of an environment variable; nothing when it is not set (an empty value is a value).
std::optional<std::wstring> environment_variable(const wchar_t* name);

// A Unix absolute path ("/tmp/x") as Wine's Z: drive shows it ("Z:\tmp\x"); other paths as given.
std::wstring windows_path(const std::wstring& path);

}  // namespace ostrel::engine_double
