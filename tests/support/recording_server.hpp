// A loopback server started by a test (a Node.js script) that writes what it sees as JSON lines to
// a record file. The test reads the record to learn which requests or reports came in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ostrel::testing {

class RecordingServer {
 public:
  // Runs `command` (program first) and returns once it has printed a line that starts with
  // `ready_line`, or has ended without one. The server never outlives the test process.
  RecordingServer(std::filesystem::path record, const std::vector<std::string>& command,
                  const std::string& ready_line);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }

  // Every entry recorded so far, in order; lines that are not (yet whole) JSON are left out.
  std::vector<nlohmann::json> entries() const;

  // The first entry for which `matches` holds, waiting up to `limit` for it; null on time-out.
  // Called from the test's own thread, never the loop thread of a shell under test.
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& matches,
                          std::chrono::milliseconds limit) const;

 private:
  std::filesystem::path record_;
  pid_t pid_ = -1;
  bool ready_ = false;
  FILE* output_ = nullptr;  // the server's standard output, kept open while it runs
};

}  // namespace ostrel::testing
