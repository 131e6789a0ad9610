// One HTTP GET through libcurl, with the body in memory. libcurl only transports: the address is
// already read by our own URL parser, and the status line's reason phrase comes from our table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "update_client/update_client.hpp"

namespace ostrel::update {

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// `accept` is sent unless the extra headers carry an Accept header already. Fails only on
// transport errors (no connection, TLS, time-out, a body over the limit, a stalled server); any
// status is a response.
Result<HttpResponse> http_get(const std::string& url, const RequestSettings& settings,
                              std::string_view accept);

// "404 Not Found"; a status without a standard phrase is written as its number alone.
std::string status_text(long status);

}  // namespace ostrel::update
