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

}  // namespace ostrel
