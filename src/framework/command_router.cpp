#include "framework/command_router.hpp"

#include "platform/os/os.hpp"

namespace ostrel::fw {

CommandRouter::CommandRouter(AccessTable table,
                             std::vector<std::pair<std::string, Command>> commands,
                             std::size_t workers)
    : table_(std::move(table)) {
  for (auto& [name, command] : commands) commands_.emplace(std::move(name), std::move(command));
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      os::name_this_thread("command worker");
      work();
    });
  }
}

CommandRouter::~CommandRouter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void CommandRouter::submit(App& app, PageCall call, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.emplace_back(
        [this, &app, call = std::move(call), done = std::move(done)] { done(run(app, call)); });
  }
  wake_.notify_one();
}

void CommandRouter::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

CommandResult CommandRouter::run(App& app, const PageCall& call) const {
  const bool allowed = call.view_url == call.document_url &&
                       table_.allows(call.command, call.window_label, call.view_url);
  if (!allowed) return make_error("command " + call.command + " not allowed on this page");
  auto found = commands_.find(call.command);
  if (found == commands_.end()) return make_error("command " + call.command + " not found");
  if (auto checked = check_arguments(call.command, found->second.args, call.args); !checked) {
    return checked.error();
  }
  return found->second.handler(app, call.args.is_null() ? nlohmann::json::object() : call.args);
}

}  // namespace ostrel::fw
