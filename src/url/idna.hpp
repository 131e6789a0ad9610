// Domain to ASCII for hosts that are not plain ASCII: UTS #46 mapping (non-transitional, no STD3
// rules, no DNS length check) through libidn2, kept never looser than the browsers' reading.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace ostrel::url {

// `domain` is the percent-decoded host as UTF-8. Returns the lower-case ASCII form (Punycode
// labels for the non-ASCII ones), or an error where the browsers fail or might read it otherwise.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace ostrel::url
