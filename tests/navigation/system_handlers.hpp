// A private set of system handlers for links: a temporary XDG data and config home in which one
// recording program is the default handler of x-scheme-handler/{http,https,mailto,tel}. "sms" is
// left without a handler so that opening it fails. The system's data folders stay visible
// (schemas, MIME database, icons) except their applications, so no installed browser is ever
// started. Must be installed before GIO first looks at its application database, i.e. at the
// start of the test program.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eventually.hpp"

namespace ostrel::navigation_test {

class RecordingHandlers {
 public:
  RecordingHandlers() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/ostrel-handlers-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / "share");
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/usr/share", ignored)) {
      if (entry.path().filename() == "applications") continue;
      fs::create_directory_symlink(entry.path(), root_ / "share" / entry.path().filename(),
                                   ignored);
    }
    received_ = root_ / "received";

    const auto script = root_ / "record-link";
    // Each start also keeps the environment it was given (as the kernel has it, before the
    // shell running the script adds anything), one file per start.
    environments_ = root_ / "environments";
    fs::create_directories(environments_);
    std::ofstream(script) << "#!/bin/sh\ncat /proc/$$/environ > \"$(mktemp -p '"
                          << environments_.string() << "')\"\nprintf '%s\\n' \"$1\" >> '"
                          << received_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);

    std::ofstream(root_ / "data/applications/ostrel-record-link.desktop")
        << "[Desktop Entry]\nType=Application\nName=Record link\nNoDisplay=true\n"
        << "Exec=" << script.string() << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/http=ostrel-record-link.desktop\n"
        << "x-scheme-handler/https=ostrel-record-link.desktop\n"
        << "x-scheme-handler/mailto=ostrel-record-link.desktop\n"
        << "x-scheme-handler/tel=ostrel-record-link.desktop\n";

    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "empty").c_str(), 1);
  }
  ~RecordingHandlers() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The links received so far, once `count` have arrived or after a few seconds. Links are handed
  // over on the main loop: a test that owns it passes a `step` that turns it.
  std::vector<std::string> wait_for(
      std::size_t count, const ostrel::testing::Step& step = ostrel::testing::short_sleep) const {
    (void)ostrel::testing::eventually([&] { return received().size() >= count; },
                                      std::chrono::seconds(5), step);
    return received();
  }
  std::vector<std::string> received() const { return lines_of(received_); }
  void clear() const {
    std::filesystem::remove(received_);
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(environments_, ignored)) {
      std::filesystem::remove(file.path(), ignored);
    }
  }
  using Environment = std::map<std::string, std::string>;
  // The environment of every start of the handler so far, name -> value.
  std::vector<Environment> launch_environments() const {
    std::vector<Environment> all;
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(environments_, ignored)) {
      std::ifstream in(file.path(), std::ios::binary);
      Environment env;
      for (std::string entry; std::getline(in, entry, '\0');) {
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
      all.push_back(std::move(env));
    }
    return all;
  }

 private:
  static std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path root_;
  std::filesystem::path received_;
  std::filesystem::path environments_;
};

}  // namespace ostrel::navigation_test
