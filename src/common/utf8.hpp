// Strict UTF-8 reading shared by every module that looks at text byte by byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel::utf8 {

struct Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0 when the bytes at the position are not a well-formed sequence
};

// The sequence starting at `i` (i < bytes.size()). Overlong forms, surrogates and values past
// U+10FFFF are not well-formed.
Sequence read(std::string_view bytes, std::size_t i);

}  // namespace ostrel::utf8
