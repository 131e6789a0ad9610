// The rules every HTTP transport of the update client applies to a response, with their texts: a
// body or headers over their limits, a silent server, a server that drips too slowly, and a body
// compressed without being asked for. The transports (libcurl, WinHTTP) only feed them what they
// see, so the rules and their sentences are the same on every OS.
//
// Threads: one object serves one transfer, on the thread that runs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update_client/update_client.hpp"

namespace ostrel::update_client {

// The headers of one response; real servers send a few kilobytes.
inline constexpr std::size_t kResponseHeaderLimit = std::size_t{64} << 10;

class TransferRules {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TransferRules(const RequestSettings& settings, Clock::time_point start = Clock::now());

  // The bytes received so far, headers included, at `now`: a failure when nothing came for the
  // stall limit, or too little over the last rate window.
  std::optional<std::string> progress(std::uint64_t received, Clock::time_point now);
  // The headers of the response being read have grown to `bytes`.
  [[nodiscard]] std::optional<std::string> header_bytes(std::uint64_t bytes) const;
  // A Content-Length header's value: a failure when it announces more than the limit; otherwise
  // the announced length, when the value starts with digits.
  [[nodiscard]] std::optional<std::string> announced_length(std::string_view value,
                                                            std::uint64_t& length,
                                                            bool& announced) const;
  // The body would grow to `total` bytes.
  [[nodiscard]] std::optional<std::string> body_size(std::uint64_t total) const;
  // Before the first body byte of a response with `status` and the Content-Encoding values read
  // so far (comma-separated): nothing is asked in compressed form, so a compressed success body is
  // a server's mistake or a bomb.
  [[nodiscard]] static std::optional<std::string> encoding(long status, std::string_view coding);

  [[nodiscard]] std::uint64_t body_limit() const { return limit_; }
  [[nodiscard]] std::chrono::seconds stall_limit() const { return stall_limit_; }

 private:
  std::uint64_t limit_;
  std::chrono::seconds stall_limit_;
  std::uint64_t min_rate_;
  std::chrono::milliseconds rate_window_;
  Clock::time_point last_progress_;
  std::uint64_t last_received_ = 0;
  Clock::time_point window_start_;
  std::uint64_t window_received_ = 0;
};

}  // namespace ostrel::update_client
