// What becomes of an application window's loads beyond the link policy: a load of an Ostrel page
// that failed for want of the network or the server is tried again by itself, the page-load hook
// sees pages only, and a window whose engine process died gets its page back. Everything here runs
// on the loop thread, where the backends report loads; the registry of windows is the only part
// other threads reach.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/window.hpp"

namespace ostrel::app_windows {

// The decisions themselves, without acting on them.
// A gateway's answer for want of the server behind it: 502, 503, 504.
bool is_gateway_failure(int http_status);
// Whether a failed load is tried again: an Ostrel page that got no answer. A certificate error, a
// stopped load or a policy's refusal is not.
bool is_retryable(const fw::LoadFailure& failure, std::string_view ostrel_domain);
// The wait before try number `attempt` (0: the first): 2 s, doubling to at most 60 s, less up to a
// tenth of it by `jitter` (in [0, 1)) so that many windows and machines do not try in step.
std::chrono::milliseconds retry_delay(unsigned attempt, double jitter);

// Two ends of the engine's process within this long count as a loop: the second one waits.
inline constexpr std::chrono::seconds kProcessEndLoop{60};

// One application window's loads (loop thread).
class WindowLoads : public std::enable_shared_from_this<WindowLoads> {
 public:
  // `page_hook`: the page-load hook the window's pages go to (may be empty).
  WindowLoads(fw::App& app, std::string label, std::string ostrel_domain,
              fw::PageLoadHook page_hook);

  // The backend's reports, as a window's spec receives them.
  void load_failed(const fw::LoadFailure& failure);
  void page_load(fw::Window& window, const fw::PageLoad& load);
  void engine_process_ended(fw::Window& window, const fw::EngineProcessEnd& end);
  // The system says the network is there: a try that waits is made now.
  void network_back();

 private:
  enum class Phase {
    idle,       // nothing to try again
    waiting,    // a try is due when its timer fires
    reloading,  // our own load is on its way
  };
  // Starts or continues the schedule for `url`, which failed because of `reason`.
  void failed(const std::string& url, const std::string& reason);
  // Arms the timer for the next try, after `delay`.
  void wait(std::chrono::milliseconds delay);
  void try_now();
  void stop();
  double jitter();

  fw::App& app_;
  const std::string label_;
  const std::string ostrel_domain_;
  const fw::PageLoadHook page_hook_;
  Phase phase_ = Phase::idle;
  unsigned attempts_ = 0;  // tries made since the schedule started
  std::optional<fw::TimerId> timer_;
  // Told apart from a timer cancelled too late: only the current one's try runs.
  std::uint64_t timer_generation_ = 0;
  // The next load start is our own reload, not a new navigation.
  bool own_start_expected_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_process_end_;
  unsigned quick_process_ends_ = 0;  // in a row, each within kProcessEndLoop of the one before
  std::minstd_rand random_;
};

// Managed state: the application windows' loads by label, for the network's return. Any thread.
class WindowLoadsRegistry {
 public:
  void add(const std::string& label, const std::shared_ptr<WindowLoads>& loads);
  void forget(const std::string& label);
  // Loop thread.
  void network_back();

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<WindowLoads>> windows_;
};

// Gives `spec` (an application window's) the window's load handling around the link policy's
// answer to failures and the page-load hook already in it, and registers it for the network's
// return (watched from the first window on).
void attach_window_loads(fw::App& app, fw::WindowSpec& spec, std::string_view ostrel_domain);
// The window has gone.
void forget_window_loads(fw::App& app, const std::string& label);

}  // namespace ostrel::app_windows
