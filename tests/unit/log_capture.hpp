// Collects the shell's diagnostic lines while it lives.
#pragma once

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

 private:
  std::mutex mutex_;
  std::vector<std::string> out_, err_;
  log::Sink previous_;
};

}  // namespace ostrel::testing
