// Each window's share of the page command queue: how many of its calls are waiting, running or
// on their way back, and how many bytes they keep. A call takes its place before it is queued and
// gives it back once its answer has been given to the page, so everything a call keeps on its way
// (the queued job with its arguments, the backend's pending reply, the answer posted to the main
// thread) stays within the bounds, whatever the page sends.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace ostrel::fw {

struct CallBounds {
  std::size_t calls = 0;  // at most this many calls of one window at once
  std::size_t bytes = 0;  // and at most this many bytes kept by them
};

// One admitted call's place. Copies share the one place (a backend's answer travels through
// copyable tasks); it is given back when the last copy goes, on whichever thread that is.
class CallSlot {
 public:
  CallSlot() = default;

 private:
  friend class CallLedger;
  explicit CallSlot(std::shared_ptr<const void> place) : place_(std::move(place)) {}
  std::shared_ptr<const void> place_;
};

// Why a call found no room: what its window already has waiting, as the refusal says it, and
// whether this is the window's first refusal since it last had nothing waiting.
struct NoRoom {
  std::string what;
  bool first = false;
};

class CallLedger : public std::enable_shared_from_this<CallLedger> {
 public:
  // Slots keep the ledger alive: make it with std::make_shared.
  explicit CallLedger(CallBounds bounds) : bounds_(bounds) {}

  // Any thread. A place for a call of `window` that keeps `bytes`, or why there is none. A call
  // larger than the whole byte bound still has room when its window has nothing else waiting:
  // the bound is then that one call, and no call is refused for room it could never have.
  std::variant<CallSlot, NoRoom> take(const std::string& window, std::size_t bytes);

  struct Share {
    std::size_t calls = 0;
    std::size_t bytes = 0;
  };
  // Any thread: what `window` holds now.
  [[nodiscard]] Share share(const std::string& window) const;

 private:
  struct Held : Share {
    bool refused = false;  // a call was refused since the window last had nothing waiting
  };
  void give_back(const std::string& window, std::size_t bytes);

  const CallBounds bounds_;
  mutable std::mutex mutex_;          // guards held_
  std::map<std::string, Held> held_;  // by window label; a window with nothing waiting has none
};

}  // namespace ostrel::fw
