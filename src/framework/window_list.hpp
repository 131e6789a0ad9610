// The windows an application hosts, as every backend keeps them: in the order they were built,
// one per label, safe to read from any thread.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "framework/window.hpp"

namespace ostrel::fw {

// `W` is the backend's window class. The lock is held only for the list itself, never across a
// call into a window or the platform.
template <class W>
class WindowList {
 public:
  // Any thread.
  [[nodiscard]] std::vector<std::shared_ptr<Window>> all() const {
    std::lock_guard lock(mutex_);
    return {windows_.begin(), windows_.end()};
  }

  [[nodiscard]] std::shared_ptr<W> find(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(windows_.begin(), windows_.end(),
                              [&](const auto& w) { return w->label() == label; });
    return found == windows_.end() ? nullptr : *found;
  }

  // The most recently built window, or none.
  [[nodiscard]] std::shared_ptr<W> latest() const {
    std::lock_guard lock(mutex_);
    return windows_.empty() ? nullptr : windows_.back();
  }

  // The error a new window's label meets when a window has it already; none when it is free.
  [[nodiscard]] Status label_free(const std::string& label) const {
    if (find(label)) return make_error("a window with label `" + label + "` already exists");
    return {};
  }

  // Loop thread, once the window has been built (its label checked free there).
  void add(std::shared_ptr<W> window) {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
  }

  // Loop thread. The window leaves the list; it is handed back so that its last reference, if
  // this was it, goes outside the lock.
  std::shared_ptr<W> remove(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(windows_.begin(), windows_.end(),
                              [&](const auto& w) { return w->label() == label; });
    if (found == windows_.end()) return nullptr;
    auto leaving = std::move(*found);
    windows_.erase(found);
    return leaving;
  }

  // Every window, leaving the list empty (at the application's end).
  std::vector<std::shared_ptr<W>> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(windows_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<W>> windows_;
};

}  // namespace ostrel::fw
