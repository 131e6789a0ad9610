// The page command mechanism, above the backends: every page call is decided by the access table,
// its arguments are checked against the command's declaration, and only then does the command
// run, on a small pool of worker threads (the "command workers"), never on the event loop.
// A call is decided before it is queued, each window's waiting calls are bounded by what they keep
// (their count and the bytes of their arguments, both far above any real burst), and the workers
// take the windows' calls in turn, so one busy page cannot hold up another window.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/call_ledger.hpp"
#include "framework/commands.hpp"
#include "framework/thread_name.hpp"

namespace ostrel::fw {

// One call as the backend saw it. `view_url` is the address the web view itself reports;
// `document_url` is the calling document's own address, attached by the backend's bridge (never
// by the page). Both must be allowed, and they must be the same document.
struct PageCall {
  std::string command;
  nlohmann::json args;
  std::string window_label;
  std::string view_url;
  std::string document_url;
};

class CommandRouter {
 public:
  // The answer, and the call's place in its window's share: keep `slot` until the answer has
  // been given to the page (the window's place is given back when it goes).
  using Done = std::function<void(CommandResult, CallSlot slot)>;

  static constexpr std::size_t kDefaultWorkers = 2;
  // What each command worker calls itself, as debuggers and process lists show it.
  static constexpr const char* kWorkerName = "command worker";

  // The most calls of one window that may wait, run or be on their way back at once, and the most
  // bytes they may keep; more are refused. A burst of thousands of calls fits; a flood does not.
  static constexpr std::size_t kMaxCallsPerWindow = 10000;
  static constexpr std::size_t kMaxBytesPerWindow = std::size_t{8} << 20;
  static constexpr CallBounds kBoundsPerWindow{kMaxCallsPerWindow, kMaxBytesPerWindow};

  // `name_thread` is called on each worker as it starts, with kWorkerName: the creator's way of
  // naming a thread (the OS layer's, which this module does not link). Without it the workers
  // stay unnamed.
  // `bounds` are each window's share of the queue (tests make them small).
  CommandRouter(AccessTable table, std::vector<std::pair<std::string, Command>> commands,
                std::size_t workers = kDefaultWorkers, NameThread name_thread = {},
                CallBounds bounds = kBoundsPerWindow);
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // Any thread (the backends call it on their event loop). Decides `call` at once: a call that is
  // not allowed, has arguments of the wrong kind, or finds no room in its window's share of the
  // queue is refused with the returned error, and `done` is dropped uncalled. The first refusal
  // for room since the window last had nothing waiting is logged. An admitted call is queued for
  // a command worker, and `done` runs on that worker with the answer. Calls still queued when the
  // router is destroyed are dropped unanswered.
  Status submit(App& app, PageCall call, Done done);

  // What a waiting `call` keeps in memory, near enough: its strings and every value of its
  // arguments. This is what the byte bound counts.
  static std::size_t kept_bytes(const PageCall& call);

  // Decides and runs `call` on the calling thread.
  CommandResult run(App& app, const PageCall& call) const;

 private:
  // Everything but the run: access, the command's existence, its arguments.
  Status decide(const PageCall& call) const;
  void work();

  AccessTable table_;
  const std::shared_ptr<CallLedger> shares_;
  std::map<std::string, Command, std::less<>> commands_;

  std::mutex mutex_;  // guards the fields below; never held while a command runs
  std::condition_variable wake_;
  std::map<std::string, std::deque<std::function<void()>>> waiting_;  // by window label
  std::deque<std::string> turns_;  // windows with waiting calls, in the order they are served
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ostrel::fw
