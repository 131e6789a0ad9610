// The update that has been downloaded and verified and waits to be installed, and the managed
// state that holds it between the check cycle that stored it and the installation that takes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update_controller/update_operations.hpp"

namespace ostrel::update_controller {

struct PendingUpdate {
  update_client::UpdateRecord update;
  std::vector<std::uint8_t> package;  // verified package bytes; nothing is on disk before install
};

// Managed state, one instance for the life of the process, used from the "updater" thread, the
// question's answer thread and the event-loop thread. Its one lock is held only to read or change
// what it records; never across a download, a question or an installation.
//
// Besides the pending update it records whether a question about it is open (one at a time) and
// whether an installation is under way: an installation takes the pending update, and a quit
// must still see it until it has reached the installer's start or failed.
class UpdateState {
 public:
  // `operations` is what the controller checks, downloads and installs with: the real update
  // client unless a test registers a state of its own first.
  explicit UpdateState(std::shared_ptr<UpdateOperations> operations);

  // The version text of the pending update, if there is one.
  std::optional<std::string> pending_version();
  // Makes `update` the pending one; whatever was pending before is dropped.
  void replace(PendingUpdate update);

  // Makes `update` the pending one, as replace does, and answers whether the caller is to ask
  // about it: true when no question is open, which then counts as open until question_closed.
  // An open question installs whatever is pending when it is answered. ("updater" thread)
  bool store_and_claim_question(PendingUpdate update);
  void question_closed();  // (the question's answer thread)

  // Takes the pending update for an installation, which is then under way until it ends the
  // process or end_installation is called. Nothing when nothing is pending, when another
  // installation is under way (that one either ends the process or puts its update back), or once
  // the quit's installation has begun. (the question's answer thread)
  std::optional<PendingUpdate> begin_installation();
  // The quit's installation, the last one: first waits for an installation under way to end, so
  // that the process never ends before that one has started its installer; from then on no other
  // installation begins. Nothing when nothing is pending. (event-loop thread, after the loop has
  // stopped: blocking it there holds up only the process's end)
  std::optional<PendingUpdate> begin_last_installation();
  // The installation under way has ended without ending the process (it failed). `put_back`,
  // when given, becomes the pending update again (replacing whatever is pending now).
  void end_installation(std::optional<PendingUpdate> put_back);

  [[nodiscard]] UpdateOperations& operations() const { return *operations_; }

 private:
  std::optional<PendingUpdate> begin_installation_locked();

  const std::shared_ptr<UpdateOperations> operations_;
  std::mutex mutex_;
  std::condition_variable installation_ended_;
  std::optional<PendingUpdate> pending_;  // guarded by mutex_
  bool question_open_ = false;            // guarded by mutex_
  bool installing_ = false;               // guarded by mutex_
  bool quitting_ = false;                 // guarded by mutex_
};

}  // namespace ostrel::update_controller
