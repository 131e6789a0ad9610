// The JSON reader for what servers send: the text, the errors and the value are nlohmann's, but
// nesting and the number of values are bounded, so a document within the size limit cannot grow
// into many times that size in memory.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

#include "common/result.hpp"

namespace ostrel::update_client {

struct JsonLimits {
  std::size_t max_depth = 128;
  std::size_t max_values = 100000;
};

Result<nlohmann::json> read_json(std::span<const std::uint8_t> text, const JsonLimits& limits = {});

}  // namespace ostrel::update_client
