#include "updater/update_state.hpp"

namespace ostrel::updater {

UpdateState::UpdateState(std::shared_ptr<UpdateOperations> operations)
    : operations_(std::move(operations)) {}

std::optional<std::string> UpdateState::pending_version() {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  return pending_->update.version;
}

void UpdateState::replace(PendingUpdate update) {
  std::optional<PendingUpdate> dropped;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  dropped = std::exchange(pending_, std::move(update));
}

std::optional<PendingUpdate> UpdateState::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, std::nullopt);
}

}  // namespace ostrel::updater
