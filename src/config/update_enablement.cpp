#include "config/update_enablement.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "config/channel.hpp"

namespace ostrel {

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
