#include "eventually.hpp"

#include <thread>

namespace ostrel::testing {

void short_sleep() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                const Step& step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    step();
  }
  return true;
}

bool never_within(const std::function<bool()>& condition, std::chrono::milliseconds window,
                  const Step& step) {
  const auto end = std::chrono::steady_clock::now() + window;
  for (;;) {
    if (condition()) return false;
    if (std::chrono::steady_clock::now() >= end) return true;
    step();
  }
}

}  // namespace ostrel::testing
