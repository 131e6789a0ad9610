#include "notifications/notification_state.hpp"

namespace ostrel::notifications {

NotificationState::NotificationState() {
  shown_ids.reserve(capacity);
}

bool NotificationState::record(const std::string& id) {
  std::lock_guard lock(mutex);
  if (shown_ids.contains(id)) return false;
  if (shown_order.size() >= capacity) {
    shown_ids.erase(shown_order.front());
    shown_order.pop_front();
  }
  shown_order.push_back(id);
  shown_ids.insert(id);
  return true;
}

std::size_t NotificationState::size() {
  std::lock_guard lock(mutex);
  return shown_order.size();
}

}  // namespace ostrel::notifications
