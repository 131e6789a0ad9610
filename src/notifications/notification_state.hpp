// Managed state of the notification command: the ids already shown, so that one event reaching
// the shell from several windows becomes one notification. Bounded: the oldest id goes first.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace ostrel::notifications {

struct NotificationState {
  NotificationState();

  // Records `id` as shown unless it is already recorded; tells whether it was new. The check, the
  // eviction of the oldest id and the insertion are one step under the lock. Any thread.
  bool record(const std::string& id);
  [[nodiscard]] std::size_t size();

  std::mutex mutex;  // guards both fields below; held only inside record() and size()
  std::deque<std::string> shown_order;  // oldest first
  std::unordered_set<std::string> shown_ids;
  const std::size_t capacity = 200;
};

}  // namespace ostrel::notifications
