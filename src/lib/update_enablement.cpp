#include "lib/update_enablement.hpp"

#include <cstdint>

#include "common/log.hpp"
#include "common/text.hpp"
#include "lib/channel.hpp"

namespace ostrel {
namespace {

// Decodes one UTF-8 sequence at `i`; invalid bytes decode as themselves so they never count as
// white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(s[i + k] & 0x3F); };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return (static_cast<char32_t>(b & 0x1F) << 6) | byte(1);
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return (static_cast<char32_t>(b & 0x0F) << 12) | (byte(1) << 6) | byte(2);
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return (static_cast<char32_t>(b & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
  }
  len = 1;
  return 0xFFFD;
}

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
    if (!is_unicode_space(decode_at(text, i, len))) {
      if (!seen) begin = i;
      seen = true;
      end = i + len;
    }
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::vector<std::string> configured_endpoints(const nlohmann::json& updater_section) {
  std::vector<std::string> endpoints;
  if (!updater_section.is_object()) return endpoints;
  auto it = updater_section.find("endpoints");
  if (it == updater_section.end() || !it->is_array()) return endpoints;
  for (const auto& item : *it) {
    if (item.is_string()) endpoints.push_back(item.get<std::string>());
  }
  return endpoints;
}

bool updates_enabled(std::string_view pubkey_text, const nlohmann::json& updater_section,
                     std::string_view identifier, std::string_view base_address) {
  if (trim_unicode_space(pubkey_text).empty()) {
    log::info("updates off: built without OSTREL_UPDATER_PUBKEY");
    return false;
  }
  const auto endpoints = configured_endpoints(updater_section);
  const std::string prefix =
      std::string(base_address) + std::string(update_channel_name(build_channel(identifier))) + "/";
  bool all_match = !endpoints.empty();
  for (const auto& endpoint : endpoints) {
    if (!endpoint.starts_with(prefix)) all_match = false;
  }
  if (all_match) return true;
  log::error("updates off: endpoints " + quoted_list(endpoints) + " are not this build's channel");
  return false;
}

}  // namespace ostrel
