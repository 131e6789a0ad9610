// The update that has been downloaded and verified and waits to be installed, and the managed
// state that holds it between the check cycle that stored it and the installation that takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "updater/update_operations.hpp"

namespace ostrel::updater {

struct PendingUpdate {
  update::UpdateRecord update;
  std::vector<std::uint8_t> package;  // verified package bytes; nothing is on disk before install
};

// Managed state, one instance for the life of the process, used from the "updater" thread, the
// question's answer thread and the event-loop thread. Its one lock is held only to read, replace
// or take `pending`; never across a download, a question or an installation.
class UpdateState {
 public:
  // `operations` is what the controller checks, downloads and installs with: the real update
  // client unless a test registers a state of its own first.
  explicit UpdateState(std::shared_ptr<UpdateOperations> operations);

  // The version text of the pending update, if there is one.
  std::optional<std::string> pending_version();
  // Makes `update` the pending one; whatever was pending before is dropped.
  void replace(PendingUpdate update);
  // Removes the pending update and hands it over, leaving none.
  std::optional<PendingUpdate> take();

  [[nodiscard]] UpdateOperations& operations() const { return *operations_; }

 private:
  const std::shared_ptr<UpdateOperations> operations_;
  std::mutex mutex_;
  std::optional<PendingUpdate> pending_;  // guarded by mutex_
};

}  // namespace ostrel::updater
