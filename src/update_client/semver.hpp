// Semantic Versioning 2.0.0: parser, writer and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ostrel::update_client {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers between '-' and '+'
  std::vector<std::string> build;        // identifiers after '+'

  // Normal form: "1.2.3", "1.2.3-beta.1", "1.2.3+build.5".
  [[nodiscard]] std::string to_string() const;
  // Every part equal, identifiers compared as text (what "differ in any part" means).
  friend bool operator==(const Version&, const Version&) = default;
};

// Strict parse of a whole text; no leading v, no white space.
Result<Version> parse_version(std::string_view text);

// Removes every leading letter v ("vv2.1.0" -> "2.1.0").
std::string_view strip_v_prefix(std::string_view text);

// Precedence: major, minor, patch numerically, then pre-release (a version without one ranks
// higher), identifier by identifier. Build metadata is not looked at.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, and when that is equal, build metadata decides last: compared the same way, with no
// build metadata ranking lowest.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// Whether `announced` is offered to an installation running `current`.
bool is_update(const Version& current, const Version& announced, bool allow_downgrades);

}  // namespace ostrel::update_client
