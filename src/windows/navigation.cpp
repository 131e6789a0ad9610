// Provisional policy until the link policy lands: windows keep every navigation and pages get no
// new windows.
#include "windows/navigation.hpp"

namespace ostrel::windows {

fw::NavigationDecision navigation_policy(fw::App& /*app*/, const std::string& /*url*/) {
  return fw::NavigationDecision::allow;
}

fw::NewWindowDecision new_window_policy(fw::App& /*app*/, const std::string& /*url*/) {
  return fw::NewWindowDecision::deny;
}

}  // namespace ostrel::windows
