#include "recording_server.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <utility>

#include "eventually.hpp"

namespace ostrel::testing {

RecordingServer::RecordingServer(std::filesystem::path record,
                                 const std::vector<std::string>& command,
                                 const std::string& ready_line)
    : record_(std::move(record)) {
  if (command.empty()) return;
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  output_ = fdopen(out[0], "r");
  char line[512];
  while (output_ && std::fgets(line, sizeof line, output_)) {
    if (std::string_view(line).starts_with(ready_line)) {
      ready_ = true;
      break;
    }
  }
}

RecordingServer::~RecordingServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (output_) std::fclose(output_);
}

std::vector<nlohmann::json> RecordingServer::entries() const {
  std::vector<nlohmann::json> seen;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) seen.push_back(std::move(entry));
  }
  return seen;
}

nlohmann::json RecordingServer::wait_for(const std::function<bool(const nlohmann::json&)>& matches,
                                         std::chrono::milliseconds limit) const {
  nlohmann::json found;
  eventually(
      [&] {
        for (auto& entry : entries()) {
          if (matches(entry)) {
            found = std::move(entry);
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

}  // namespace ostrel::testing
