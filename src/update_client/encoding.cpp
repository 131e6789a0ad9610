#include "update_client/encoding.hpp"

#include "common/utf8.hpp"

namespace ostrel::update_client {
namespace {

// The value of a character of the standard alphabet, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Say what is wrong with the text, not only that it is wrong.
std::string describe_base64_problem(std::string_view text) {
  std::size_t fill = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++fill;
      continue;
    }
    if (!is_base64_char(c) || fill > 0) {
      return "invalid Base64 character at offset " + std::to_string(i);
    }
  }
  if (text.size() % 4 != 0) return "invalid Base64 length " + std::to_string(text.size());
  return "invalid Base64 padding";
}

}  // namespace

// Strict: only the standard alphabet, the exact '=' fill, no line breaks or spaces, and unused
// bits of the last character zero, so that every byte string has one text.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  unsigned pending = 0;  // bits read but not yet written out
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const int value = base64_value(text[i]);
    if (value < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  bool valid = pending <= 4 && bits == 0;
  for (unsigned fill = pending / 2; valid && fill > 0; --fill, ++i) {
    valid = i < text.size() && text[i] == '=';
  }
  if (!valid || i != text.size()) return make_error(describe_base64_problem(text));
  return out;
}

Status check_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8::read(bytes, i).length;
    if (len == 0) return make_error("invalid UTF-8 at byte " + std::to_string(i));
    i += len;
  }
  return {};
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8::read(bytes, i).length;
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace ostrel::update_client
