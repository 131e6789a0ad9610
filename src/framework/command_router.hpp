// The page command mechanism, above the backends: every page call is decided by the access table,
// its arguments are checked against the command's declaration, and only then does the command
// run, on a small pool of worker threads (the "command workers"), never on the event loop.
// A call is decided before it is queued, each window may have only a few calls waiting, and the
// workers take the windows' calls in turn, so one busy page cannot hold up another window.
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
  using Done = std::function<void(CommandResult)>;

  static constexpr std::size_t kDefaultWorkers = 2;
  // What each command worker calls itself, as debuggers and process lists show it.
  static constexpr const char* kWorkerName = "command worker";

  // `name_thread` is called on each worker as it starts, with kWorkerName: the creator's way of
  // naming a thread (the OS layer's, which this module does not link). Without it the workers
  // stay unnamed.
  CommandRouter(AccessTable table, std::vector<std::pair<std::string, Command>> commands,
                std::size_t workers = kDefaultWorkers, NameThread name_thread = {});
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // The most calls of one window that may wait or run at once; more are refused.
  static constexpr std::size_t kMaxPendingPerWindow = 32;

  // Any thread (the backends call it on their event loop). Decides `call` at once: a call that is
  // not allowed, has arguments of the wrong kind, or finds its window's share of the queue full is
  // refused with the returned error, and `done` is dropped uncalled. An admitted call is queued
  // for a command worker, and `done` runs on that worker with the answer. Calls still queued when
  // the router is destroyed are dropped unanswered.
  Status submit(App& app, PageCall call, Done done);

  // Decides and runs `call` on the calling thread.
  CommandResult run(App& app, const PageCall& call) const;

 private:
  // Everything but the run: access, the command's existence, its arguments.
  Status decide(const PageCall& call) const;
  void work();

  AccessTable table_;
  std::map<std::string, Command, std::less<>> commands_;

  std::mutex mutex_;  // guards the fields below; never held while a command runs
  std::condition_variable wake_;
  std::map<std::string, std::deque<std::function<void()>>> waiting_;  // by window label
  std::map<std::string, std::size_t> pending_;  // waiting or running, by window label
  std::deque<std::string> turns_;  // windows with waiting calls, in the order they are served
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ostrel::fw
