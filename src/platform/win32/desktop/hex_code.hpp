// How the system's result codes are written in this program's lines.
#pragma once

#include <string>

namespace ostrel::win32 {

// "0x" and the code as an unsigned 32-bit value in lower-case hexadecimal, without leading zeros
// (an HRESULT, say).
std::string hex_code(long code);

}  // namespace ostrel::win32
