#include "common/text.hpp"

#include <cstdio>

#include "common/utf8.hpp"

namespace ostrel {

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char ch : items[i]) {
      switch (ch) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(ch) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(ch));
            out += escaped;
          } else {
            out += ch;
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

namespace {

bool needs_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

void append_escape(std::string& out, char32_t cp, bool byte) {
  switch (cp) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  char escaped[16];
  if (byte || cp < 0x80) {
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
  }
  out += escaped;
}

}  // namespace

std::string one_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += line[i++];
      continue;
    }
    const utf8::Sequence sequence = utf8::read(line, i);
    if (sequence.length == 0) {
      append_escape(out, byte, true);
      ++i;
    } else if (needs_escape(sequence.code_point)) {
      append_escape(out, sequence.code_point, false);
      i += sequence.length;
    } else {
      out.append(line.substr(i, sequence.length));
      i += sequence.length;
    }
  }
  return out;
}

std::string hex_code(std::uint32_t code, HexForm form) {
  const char* digits = form == HexForm::padded_upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out = "0x";
  bool leading = form == HexForm::short_lower;  // still skipping leading zeros
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned digit = (code >> shift) & 0xF;
    if (leading && digit == 0 && shift > 0) continue;
    leading = false;
    out += digits[digit];
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

namespace {

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last non-space character
  bool seen = false;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    const utf8::Sequence seq = utf8::read(text, i);
    len = seq.length ? seq.length : 1;
    if (seq.length == 0 || !is_unicode_space(seq.code_point)) {
      if (!seen) begin = i;
      seen = true;
      end = i + len;
    }
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace ostrel
