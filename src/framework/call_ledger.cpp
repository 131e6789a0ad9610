#include "framework/call_ledger.hpp"

#include <algorithm>

namespace ostrel::fw {
namespace {

// "8 MiB" for a whole number of MiB, else the bytes.
std::string byte_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::variant<CallSlot, NoRoom> CallLedger::take(const std::string& window, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  Held& held = held_[window];
  std::string what;
  if (held.calls >= bounds_.calls) {
    what = std::to_string(bounds_.calls) + " calls";
  } else if (held.calls > 0 && bytes > bounds_.bytes - std::min(held.bytes, bounds_.bytes)) {
    what = byte_text(bounds_.bytes) + " of arguments";
  }
  if (!what.empty()) {
    const bool first = !held.refused;
    held.refused = true;
    return NoRoom{std::move(what), first};
  }
  ++held.calls;
  held.bytes += bytes;
  // The place gives itself back when the last copy of its slot goes.
  class Place {
   public:
    Place(std::shared_ptr<CallLedger> ledger, std::string window, std::size_t bytes)
        : ledger_(std::move(ledger)), window_(std::move(window)), bytes_(bytes) {}
    ~Place() { ledger_->give_back(window_, bytes_); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    std::shared_ptr<CallLedger> ledger_;
    std::string window_;
    std::size_t bytes_;
  };
  return CallSlot(std::make_shared<const Place>(shared_from_this(), window, bytes));
}

CallLedger::Share CallLedger::share(const std::string& window) const {
  std::lock_guard lock(mutex_);
  auto found = held_.find(window);
  return found == held_.end() ? Share{} : Share(found->second);
}

void CallLedger::give_back(const std::string& window, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto found = held_.find(window);
  if (found == held_.end()) return;
  found->second.bytes -= std::min(bytes, found->second.bytes);
  if (--found->second.calls == 0) held_.erase(found);
}

}  // namespace ostrel::fw
