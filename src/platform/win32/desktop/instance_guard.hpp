// One running instance per application identifier in the user's session. The first start claims
// the identifier and keeps a message window that later starts find and hand their arguments to;
// a later start hands over and is told to end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace ostrel::win32 {

// A later start's arguments (its program first) and working folder. Runs on the thread that
// claimed the instance, from its message loop, never inside the later start's call.
using SecondStartHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Held by the first instance for as long as it runs: the claim on the identifier and the window
// later starts reach. Dropping it gives the identifier up.
class InstanceGuard {
 public:
  InstanceGuard(InstanceGuard&&) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) noexcept;
  ~InstanceGuard();

  struct State;

 private:
  friend Result<std::optional<InstanceGuard>> claim_instance(const std::string&,
                                                             SecondStartHandler);
  explicit InstanceGuard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// UI thread (one with a message loop). The first start of `identifier` gets its guard. A later
// start finds the running instance, lets it take the foreground, hands it this process's
// arguments and working folder (waiting a few seconds at most) and gets none: it should end with
// status 0, whether or not the running instance took the message. Of two first starts at once,
// exactly one gets the guard.
Result<std::optional<InstanceGuard>> claim_instance(const std::string& identifier,
                                                    SecondStartHandler on_second_start);

// The names the guard uses for `identifier`: characters other than ASCII letters, digits, '.',
// '-' and '_' are written as '%' and two hex digits of each UTF-8 byte, so that distinct
// identifiers keep distinct names.
std::wstring instance_mutex_name(const std::string& identifier);
std::wstring instance_window_class(const std::string& identifier);

// The WM_COPYDATA tag (dwData) of a handover message.
inline constexpr unsigned long kHandoverCopyDataTag = 0x4f534831;  // "OSH1"

}  // namespace ostrel::win32
