#include "framework/page_message.hpp"

#include <algorithm>
#include <optional>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace ostrel::fw {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscape = "\\uFFFD";

// The number the hexadecimal digits spell, if they are all digits.
std::optional<unsigned> hex_number(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  return value;
}

// The UTF-16 unit of a `\uXXXX` escape starting at `i`, if there is one.
std::optional<unsigned> unit_escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  return hex_number(text.substr(i + 2, 4));
}

bool is_high(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string well_formed_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const utf8::Sequence sequence = utf8::read(text, i);
      if (sequence.length == 0) {
        out += kReplacementUtf8;
        ++i;
      } else {
        out.append(text.substr(i, sequence.length));
        i += sequence.length;
      }
      continue;
    }
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string && c == '\\') {
      if (auto unit = unit_escape_at(text, i)) {
        if (is_high(*unit)) {
          auto next = unit_escape_at(text, i + 6);
          if (next && is_low(*next)) {
            out.append(text.substr(i, 12));
            i += 12;
            continue;
          }
          out += kReplacementEscape;
          i += 6;
          continue;
        }
        if (is_low(*unit)) {
          out += kReplacementEscape;
          i += 6;
          continue;
        }
      }
      // Any other escape is copied whole, so an escaped quote or backslash keeps its meaning.
      out.append(text.substr(i, std::min<std::size_t>(2, text.size() - i)));
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

Result<PageMessage> decode_page_message(std::string_view text) {
  auto json = nlohmann::json::parse(well_formed_json_text(text), nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("command") ||
      !json["command"].is_string() || !json.contains("href") || !json["href"].is_string()) {
    return make_error("malformed command call");
  }
  PageMessage message;
  message.command = json["command"].get<std::string>();
  message.args = json.contains("args") ? json["args"] : nlohmann::json();
  message.document_url = json["href"].get<std::string>();
  if (auto id = json.find("id"); id != json.end() && id->is_number_integer()) {
    message.call_id = id->get<std::int64_t>();
  }
  return message;
}

}  // namespace ostrel::fw
