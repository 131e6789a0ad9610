#include "update_controller/update_state.hpp"

namespace ostrel::update_controller {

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

bool UpdateState::store_and_claim_question(PendingUpdate update) {
  std::optional<PendingUpdate> dropped;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  dropped = std::exchange(pending_, std::move(update));
  return !std::exchange(question_open_, true);
}

void UpdateState::question_closed() {
  std::lock_guard lock(mutex_);
  question_open_ = false;
}

std::optional<PendingUpdate> UpdateState::begin_installation() {
  std::lock_guard lock(mutex_);
  if (installing_ || quitting_) return std::nullopt;
  return begin_installation_locked();
}

std::optional<PendingUpdate> UpdateState::begin_last_installation() {
  std::unique_lock lock(mutex_);
  installation_ended_.wait(lock, [this] { return !installing_; });
  quitting_ = true;
  return begin_installation_locked();
}

std::optional<PendingUpdate> UpdateState::begin_installation_locked() {
  if (!pending_) return std::nullopt;
  installing_ = true;
  return std::exchange(pending_, std::nullopt);
}

void UpdateState::end_installation(std::optional<PendingUpdate> put_back) {
  std::optional<PendingUpdate> dropped;  // freed after the lock is released
  {
    std::lock_guard lock(mutex_);
    installing_ = false;
    if (put_back) dropped = std::exchange(pending_, std::move(put_back));
  }
  installation_ended_.notify_all();
}

}  // namespace ostrel::update_controller
