/*
 * Sends log lines into two lists, one per stream, under a mutex, and puts the earlier sink back at
 * the end, so nested captures must end in reverse order.
 */
#include "log_capture.hpp"

namespace ostrel::testing {

LogCapture::LogCapture() {
  previous_ = log::set_sink([this](log::Stream stream, std::string_view line) {
    std::lock_guard lock(mutex_);
    (stream == log::Stream::out ? out_ : err_).emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  log::set_sink(std::move(previous_));
}

std::vector<std::string> LogCapture::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::vector<std::string> LogCapture::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

}  // namespace ostrel::testing
