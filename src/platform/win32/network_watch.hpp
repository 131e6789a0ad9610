// The system's word that the network is there again: the network list manager's connectivity
// changes, on the UI thread (its events arrive through the thread's message loop).
#pragma once

#include <functional>
#include <memory>

#include "common/result.hpp"

namespace ostrel::win32 {

class NetworkWatch {
 public:
  // UI thread, COM initialised. `connected` runs on the UI thread each time the machine's
  // connectivity changes to connected (a local network or the internet). An error when the system
  // has no network list manager to watch.
  static Result<std::unique_ptr<NetworkWatch>> start(std::function<void()> connected);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

 private:
  struct Parts;
  explicit NetworkWatch(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace ostrel::win32
