#include "platform/win32/desktop/hex_code.hpp"

#include <cstdint>
#include <cstdio>

namespace ostrel::win32 {

std::string hex_code(long code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%lx",
                static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
  return buffer;
}

}  // namespace ostrel::win32
