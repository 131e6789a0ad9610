// Which entry of a manifest applies to this installation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "update_client/bundle.hpp"
#include "update_client/manifest.hpp"

namespace ostrel::update_client {

struct PlatformChoice {
  std::string key;
  PlatformEntry entry;
};

// The keys tried, in order: the explicit key alone, or the installer key (only when the bundle
// type is determined) and then the plain key.
std::vector<std::string> platform_keys(const std::optional<std::string>& target,
                                       std::optional<BundleType> bundle_type);

Result<PlatformChoice> choose_platform(const Manifest& manifest,
                                       const std::optional<std::string>& target,
                                       std::optional<BundleType> bundle_type);

}  // namespace ostrel::update_client
