// Whether this build checks for updates: only with a public key and with endpoints that all
// belong to its own channel.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The string items of updater.endpoints, in order; empty when missing or not a list.
std::vector<std::string> configured_endpoints(const nlohmann::json& updater_section);

// Applies the rule and writes the line that says why updates are off. `base_address` is
// "https://" + update host + "/desktop/".
bool updates_enabled(std::string_view pubkey_text, const nlohmann::json& updater_section,
                     std::string_view identifier, std::string_view base_address);

}  // namespace ostrel
