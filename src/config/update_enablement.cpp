#include "config/update_enablement.hpp"

#include <cstdint>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "config/channel.hpp"

namespace ostrel {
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
    // A byte that starts no well-formed sequence is kept, never taken for white space.
    len = seq.length ? seq.length : 1;
    if (seq.length == 0 || !is_unicode_space(seq.code_point)) {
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
