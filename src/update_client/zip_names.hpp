// The names of a zip archive's entries exactly as stored, read from the central directory and the
// local headers without any conversion. libzip applies Unicode-path fields and code-page guesses to
// the names it reports; comparing against these raw names shows when it did.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace ostrel::update_client {

struct RawZipName {
  std::string central;  // as stored in the central directory
  std::string local;    // as stored in the entry's local header
};

Result<std::vector<RawZipName>> read_raw_zip_names(std::span<const std::uint8_t> archive);

}  // namespace ostrel::update_client
