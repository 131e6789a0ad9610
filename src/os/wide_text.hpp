// UTF-8 and Windows' UTF-16 text, for the Windows sources that call the system (Windows only).
#pragma once

#include <string>
#include <string_view>

namespace ostrel::os {

// Invalid input becomes U+FFFD in either direction.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace ostrel::os
