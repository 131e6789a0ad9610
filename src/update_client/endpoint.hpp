// The request address of an endpoint: its placeholders filled in for this installation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "update_client/bundle.hpp"

namespace ostrel::update_client {

struct EndpointValues {
  std::string current_version;        // normal form
  std::optional<std::string> target;  // explicit platform key
  std::optional<BundleType> bundle_type;
};

// Reads `endpoint` with the URL parser, replaces {{current_version}}, {{target}}, {{arch}} and
// {{bundle_type}} (also in their percent-encoded path form) and reads the result again.
Result<std::string> endpoint_address(std::string_view endpoint, const EndpointValues& values);

// Percent-encodes control characters, '+' and every byte above 127 ("1.0+b" -> "1.0%2Bb").
std::string encode_version_for_url(std::string_view version);

}  // namespace ostrel::update_client
