// The update manifest a server publishes per channel, read from its JSON value.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "update_client/rfc3339.hpp"
#include "update_client/semver.hpp"

namespace ostrel::update_client {

struct PlatformEntry {
  std::string url;  // serialised absolute URL
  std::string signature;
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  // The platform form: one entry per platform key. Absent in the flat form.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // The flat form: one package for every platform.
  std::optional<PlatformEntry> flat;
};

// Fails with a text that says what makes the value an invalid manifest.
Result<Manifest> read_manifest(const nlohmann::json& value);

}  // namespace ostrel::update_client
