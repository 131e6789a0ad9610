// Reader for RFC 3339 date-time texts ("2024-05-01T12:00:00Z", "2024-05-01T14:00:00.5+02:00").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ostrel::update_client {

struct Timestamp {
  std::int64_t unix_seconds = 0;  // UTC
  std::uint32_t nanoseconds = 0;
  std::int32_t offset_minutes = 0;  // as written; "Z" is 0
  std::string text;                 // the text as received
};

// Fails with a reason such as "invalid month" or "premature end of input".
Result<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace ostrel::update_client
