#include "framework/command_router.hpp"

namespace ostrel::fw {

CommandRouter::CommandRouter(AccessTable table,
                             std::vector<std::pair<std::string, Command>> commands,
                             std::size_t workers, NameThread name_thread)
    : table_(std::move(table)) {
  for (auto& [name, command] : commands) commands_.emplace(std::move(name), std::move(command));
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this, name_thread] {
      if (name_thread) name_thread(kWorkerName);
      work();
    });
  }
}

CommandRouter::~CommandRouter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
    turns_.clear();
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

Status CommandRouter::submit(App& app, PageCall call, Done done) {
  if (auto decided = decide(call); !decided) return decided;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return make_error("the application is shutting down");
    std::size_t& pending = pending_[call.window_label];
    if (pending >= kMaxPendingPerWindow) {
      return make_error("command " + call.command + " refused: this window already has " +
                        std::to_string(kMaxPendingPerWindow) + " calls waiting");
    }
    ++pending;
    auto& queue = waiting_[call.window_label];
    if (queue.empty()) turns_.push_back(call.window_label);
    queue.emplace_back([this, &app, call = std::move(call), done = std::move(done)] {
      auto found = commands_.find(call.command);
      done(found->second.handler(app, call.args.is_null() ? nlohmann::json::object() : call.args));
    });
  }
  wake_.notify_one();
  return {};
}

void CommandRouter::work() {
  for (;;) {
    std::function<void()> job;
    std::string window;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
      if (stopping_) return;
      window = std::move(turns_.front());
      turns_.pop_front();
      auto queue = waiting_.find(window);
      job = std::move(queue->second.front());
      queue->second.pop_front();
      // The window waits for its next turn behind every other window with calls waiting.
      if (queue->second.empty()) {
        waiting_.erase(queue);
      } else {
        turns_.push_back(window);
      }
    }
    job();
    job = nullptr;  // the call's captures go before its place is given back
    std::lock_guard lock(mutex_);
    if (auto pending = pending_.find(window); pending != pending_.end() && --pending->second == 0) {
      pending_.erase(pending);
    }
  }
}

Status CommandRouter::decide(const PageCall& call) const {
  const bool allowed = call.view_url == call.document_url &&
                       table_.allows(call.command, call.window_label, call.view_url);
  if (!allowed) return make_error("command " + call.command + " not allowed on this page");
  auto found = commands_.find(call.command);
  if (found == commands_.end()) return make_error("command " + call.command + " not found");
  return check_arguments(call.command, found->second.args, call.args);
}

CommandResult CommandRouter::run(App& app, const PageCall& call) const {
  if (auto decided = decide(call); !decided) return decided.error();
  auto found = commands_.find(call.command);
  return found->second.handler(app, call.args.is_null() ? nlohmann::json::object() : call.args);
}

}  // namespace ostrel::fw
