// The instance guard where there is no session bus: a lock file and a unix socket in the user's
// runtime folder, both named after the application identifier.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ostrel::gtk {

// Splits strings that each end with a NUL byte (the last one may lack it).
std::vector<std::string> split_nul_terminated(std::string_view data);

class SocketGuard {
 public:
  using Handover =
      std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  // Takes the guard for `identifier`. When another instance holds it, hands `args` and the working
  // directory over to it and answers false: this process is a later start. Otherwise answers true
  // and, from the main loop, calls `on_handover` for each later start.
  static Result<std::unique_ptr<SocketGuard>> acquire(const std::string& identifier,
                                                      const std::vector<std::string>& args,
                                                      Handover on_handover);
  ~SocketGuard();

 private:
  SocketGuard() = default;
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self);

  int lock_fd_ = -1;
  std::string socket_path_;
  GSocketService* service_ = nullptr;
  gulong incoming_handler_ = 0;
  GCancellable* closing_ = nullptr;  // cancelled when the guard goes: connections still being
                                     // read end without a handover
  Handover on_handover_;
};

}  // namespace ostrel::gtk
