// The page command mechanism, above the backends: every page call is decided by the access table,
// its arguments are checked against the command's declaration, and only then does the command
// run, on a small pool of worker threads (the "command workers"), never on the event loop.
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

  CommandRouter(AccessTable table, std::vector<std::pair<std::string, Command>> commands,
                std::size_t workers = 2);
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // Queues `call` for a command worker and returns at once; `done` runs on that worker with the
  // answer. Calls still queued when the router is destroyed are dropped unanswered.
  void submit(App& app, PageCall call, Done done);

  // Decides and runs `call` on the calling thread.
  CommandResult run(App& app, const PageCall& call) const;

 private:
  void work();

  AccessTable table_;
  std::map<std::string, Command, std::less<>> commands_;

  std::mutex mutex_;  // guards queue_ and stopping_; never held while a command runs
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ostrel::fw
