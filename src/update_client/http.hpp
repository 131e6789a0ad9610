// One HTTP GET with the body in memory, through the OS's transport (libcurl on Linux, WinHTTP on
// Windows). The transport only transports: the address is already read by our own URL parser, the
// limits and their texts are the transfer rules' (transfer_rules.hpp), and the status line's
// reason phrase comes from our table.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "update_client/update_client.hpp"

namespace ostrel::update_client {

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Sees the body as it is stored, on the calling thread (e.g. to hash it): each piece lies in memory
// that stays valid and unchanged until `finished` is called. That happens once, when the transfer
// has ended (in success or failure), before the body is handed over or freed.
struct BodyObserver {
  std::function<void(std::span<const std::uint8_t>)> stored;
  std::function<void()> finished;
};

// `accept` is sent unless the extra headers carry an Accept header already. Fails only on
// transport errors (no connection, TLS, time-out, a body or headers over their limits, a stalled
// or dripping server, a compressed body nobody asked for); any status is a response.
Result<HttpResponse> http_get(const std::string& url, const RequestSettings& settings,
                              std::string_view accept, const BodyObserver& observer = {});

// "404 Not Found"; a status without a standard phrase is written as its number alone.
std::string status_text(long status);

}  // namespace ostrel::update_client
