// Small text helpers shared by several modules: log lines, result codes, ASCII case and hex
// digits, white space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// ["a", "b \"quoted\""]: each item in double quotes with backslash escapes, ", " between them.
std::string quoted_list(const std::vector<std::string>& items);

// `line` made safe to write as one diagnostic line: control characters (C0, DEL and C1, and the
// Unicode line and paragraph separators) become visible escapes such as `\n`, `\x1b` or `\u2028`,
// and bytes that are not well-formed UTF-8 become `\xNN`. Everything else is kept as it is.
std::string one_line(std::string_view line);

// How a system result code (an HRESULT, a Win32 error) is written in our lines, always as an
// unsigned 32-bit value after "0x".
enum class HexForm {
  short_lower,   // lower-case, without leading zeros: "0x80070057", "0x1f", "0x0"
  padded_upper,  // eight upper-case digits, as the certificate checks write: "0x0000001F"
};
std::string hex_code(std::uint32_t code, HexForm form = HexForm::short_lower);

// The value of one hexadecimal digit of either case, or -1 for anything else.
constexpr int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// ASCII lower-casing: 'A' to 'Z' become 'a' to 'z', everything else (other bytes, other code
// points) is kept.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}
std::string ascii_lowercase(std::string_view text);

// Equal once both are ASCII lower-cased (header names, codings, URL scheme and dot segments).
bool iequals_ascii(std::string_view a, std::string_view b);

// Leading and trailing Unicode white space removed. A byte that starts no well-formed UTF-8
// sequence is kept, never taken for white space.
std::string trim_unicode_space(std::string_view text);

}  // namespace ostrel
