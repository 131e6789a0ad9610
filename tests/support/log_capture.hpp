// Collects the shell's diagnostic lines while it lives, from any thread, and puts the previous
// sink back when it ends.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace ostrel::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> out();
  std::vector<std::string> err();
  // The error lines written since the last call.
  std::vector<std::string> take_err();
  // Every line in the order written, each with "out: " or "err: " in front.
  std::vector<std::string> all();

 private:
  std::mutex mutex_;
  std::vector<std::string> out_, err_, all_;
  std::size_t err_taken_ = 0;
  log::Sink previous_;
};

}  // namespace ostrel::testing
