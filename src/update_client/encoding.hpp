// Decoders for the texts of minisign keys and signatures: Base64 (standard alphabet, '=' fill)
// and a strict UTF-8 check. Their errors name the problem and where it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ostrel::update_client {

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Ok when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
Status check_utf8(std::string_view bytes);

// Each byte that does not start a well-formed sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace ostrel::update_client
