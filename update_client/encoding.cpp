#include "update_client/encoding.hpp"

#include "common/utf8.hpp"

#include <sodium.h>

namespace ostrel::update {
namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// libsodium says only "failed"; say what is wrong with the text.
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

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len,
                                   &end, sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || end != text.data() + text.size()) return make_error(describe_base64_problem(text));
  out.resize(len);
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

}  // namespace ostrel::update
