#include "update_client/transfer_rules.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace ostrel::update_client {
namespace {

std::string too_large(std::uint64_t limit) {
  return "the response is larger than the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

TransferRules::TransferRules(const RequestSettings& settings, Clock::time_point start)
    : limit_(settings.max_body_bytes),
      stall_limit_(settings.stall_limit),
      min_rate_(settings.min_bytes_per_second),
      rate_window_(std::max(settings.rate_window, std::chrono::milliseconds(1))),
      last_progress_(start),
      window_start_(start) {}

std::optional<std::string> TransferRules::progress(std::uint64_t received, Clock::time_point now) {
  if (received != last_received_) {
    last_received_ = received;
    last_progress_ = now;
  } else if (now - last_progress_ >= stall_limit_) {
    return "the server sent nothing for " + std::to_string(stall_limit_.count()) + " seconds";
  }
  if (now - window_start_ >= rate_window_) {
    const std::uint64_t in_window = received - window_received_;
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    if (static_cast<double>(in_window) < static_cast<double>(min_rate_) * seconds) {
      const auto window_ms = rate_window_.count();
      const std::string window = window_ms % 1000 == 0
                                     ? std::to_string(window_ms / 1000) + " seconds"
                                     : std::to_string(window_ms) + " ms";
      return "the server sent " + std::to_string(in_window) + " bytes in " + window +
             ", less than the minimum of " + std::to_string(min_rate_) + " bytes a second";
    }
    window_start_ = now;
    window_received_ = received;
  }
  return std::nullopt;
}

std::optional<std::string> TransferRules::header_bytes(std::uint64_t bytes) const {
  if (bytes <= kResponseHeaderLimit) return std::nullopt;
  return "the response headers are larger than the limit of " +
         std::to_string(kResponseHeaderLimit) + " bytes";
}

std::optional<std::string> TransferRules::announced_length(std::string_view digits,
                                                           std::uint64_t& length,
                                                           bool& announced) const {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  length = 0;
  announced = false;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    announced = true;
    if (length > limit_) break;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (announced && length > limit_) return too_large(limit_);
  return std::nullopt;
}

std::optional<std::string> TransferRules::body_size(std::uint64_t total) const {
  if (total > limit_) return too_large(limit_);
  return std::nullopt;
}

std::optional<std::string> TransferRules::encoding(long status, std::string_view coding) {
  if (status >= 200 && status <= 299 && !coding.empty() && !iequals_ascii(coding, "identity")) {
    return "the server sent the body encoded as \"" + std::string(coding) +
           "\", which was not asked for";
  }
  return std::nullopt;
}

}  // namespace ostrel::update_client
