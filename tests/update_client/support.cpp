#include "support.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ostrel::update_client::testing {
namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Every temporary folder of this process goes when it ends.
struct TempFolders {
  std::mutex lock;
  std::vector<fs::path> paths;
  ~TempFolders() {
    for (const auto& p : paths) {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  }
};
TempFolders& temp_folders() {
  static TempFolders folders;
  return folders;
}

}  // namespace

fs::path make_temp_folder(const std::string& stem) {
  std::string templ = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  std::lock_guard guard(temp_folders().lock);
  temp_folders().paths.emplace_back(templ);
  return templ;
}

ProcessResult run_process(const std::vector<std::string>& argv) {
  const fs::path dir = make_temp_folder("ostrel-run");
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  auto args = c_argv(argv);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ProcessResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

std::vector<std::uint8_t> zip_of(const std::string& entries_json) {
  const fs::path out = make_temp_folder("ostrel-zip") / "a.zip";
  const auto made =
      run_process({"/usr/bin/python3", OSTREL_TEST_DIR "/make_zip.py", out.string(), entries_json});
  if (made.exit_code != 0) throw std::runtime_error("make_zip.py failed: " + made.err);
  return bytes_of(read_file(out));
}

const TestServer& server() {
  return TestServer::get();
}

const MinisignKey& release_key() {
  static const MinisignKey key("release");
  return key;
}

TestServer& TestServer::get() {
  static TestServer server;
  return server;
}

TestServer::TestServer() {
  const fs::path base = make_temp_folder("ostrel-update-server");
  certs_ = base / "certs";
  root_ = base / "root";
  fs::create_directories(root_);
  const auto made = run_process({OSTREL_TEST_SERVER_DIR "/make-certs.sh", certs_.string()});
  if (made.exit_code != 0) throw std::runtime_error("make-certs.sh failed: " + made.err);

  int to_server[2];
  int from_server[2];
  if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
  const std::vector<std::string> argv = {
      "node",  OSTREL_TEST_SERVER_DIR "/server.js",  "--cert", (certs_ / "server.pem").string(),
      "--key", (certs_ / "server-key.pem").string(), "--root", root_.string()};
  auto args = c_argv(argv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "node", &actions, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("could not start node");
  }
  posix_spawn_file_actions_destroy(&actions);
  close(to_server[0]);
  close(from_server[1]);
  // to_server[1] stays open until this process ends; then the server sees its input end.
  std::string line;
  char c;
  while (read(from_server[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(from_server[0]);
  if (!line.starts_with("port ")) throw std::runtime_error("the test server did not start");
  port_ = std::stoi(line.substr(5));
}

std::string TestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  write_file(root_ / name, bytes);
}

void TestServer::put(const std::string& name, const std::string& text) const {
  write_file(root_ / name, text);
}

MinisignKey::MinisignKey(const std::string& name) : dir_(make_temp_folder("ostrel-key-" + name)) {
  const auto made = run_process({"minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(),
                                 "-s", (dir_ / "key.sec").string()});
  if (made.exit_code != 0) throw std::runtime_error("minisign -G failed: " + made.err);
}

std::string MinisignKey::pubkey_text() const {
  return base64(read_file(dir_ / "key.pub"));
}

std::string MinisignKey::sign(const std::vector<std::uint8_t>& package,
                              const std::string& trusted_comment, bool legacy) const {
  static int counter = 0;
  const fs::path file = dir_ / ("package-" + std::to_string(++counter));
  write_file(file, package);
  std::vector<std::string> argv = {"minisign", "-S",          "-s", (dir_ / "key.sec").string(),
                                   "-m",       file.string(), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  const auto signed_ = run_process(argv);
  if (signed_.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_.err);
  return base64(read_file(file.string() + ".minisig"));
}

}  // namespace ostrel::update_client::testing
