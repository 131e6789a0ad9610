#include "log_capture.hpp"

namespace ostrel::testing {

LogCapture::LogCapture() {
  previous_ = log::set_sink([this](log::Stream stream, std::string_view line) {
    std::lock_guard lock(mutex_);
    const bool is_out = stream == log::Stream::out;
    (is_out ? out_ : err_).emplace_back(line);
    all_.push_back((is_out ? "out: " : "err: ") + std::string(line));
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

std::vector<std::string> LogCapture::take_err() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> fresh(err_.begin() + static_cast<std::ptrdiff_t>(err_taken_),
                                 err_.end());
  err_taken_ = err_.size();
  return fresh;
}

std::vector<std::string> LogCapture::all() {
  std::lock_guard lock(mutex_);
  return all_;
}

}  // namespace ostrel::testing
