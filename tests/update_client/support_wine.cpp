// The update tests' support (tests/update_client/support.hpp) for the Windows build under Wine. The
// peers are the Linux tests' own: the Node HTTPS server with the per-run test CA, the minisign tool
// and the zip maker. update-peers.sh starts the server and makes the CA before the test program
// runs, and names them in the environment; minisign and python3 are started from here, since Wine
// starts Unix programs as well as Windows ones. Files are shared through Wine's Z: drive (the Unix
// root).
//
// Environment (set by update-peers.sh): OSTREL_TEST_PORT, OSTREL_TEST_CERTS and OSTREL_TEST_ROOT
// (Unix paths), OSTREL_TEST_WORK (a Unix folder for this run's files).
#include <windows.h>
// windows.h first.
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "eventually.hpp"
#include "support.hpp"

namespace ostrel::update_client::testing {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    throw std::runtime_error(std::string(name) +
                             " is not set: run this test through update-peers.sh");
  }
  return value;
}

// "/tmp/x" as Windows sees it through the Z: drive, and back.
fs::path from_unix(const std::string& unix_path) {
  std::string windows = "Z:" + unix_path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return fs::path(windows);
}

std::string to_unix(const fs::path& path) {
  std::string text = fs::absolute(path).string();
  if (text.size() < 2 || (text[0] != 'Z' && text[0] != 'z') || text[1] != ':') {
    throw std::runtime_error(text + " is not on the Z: drive");
  }
  text = text.substr(2);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::wstring widen(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument in a command line for a Unix program started by Wine, which splits the line at
// quotes and unescapes \" but keeps every other backslash as written.
std::string quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

fs::path make_temp_folder(const std::string& stem) {
  static std::mutex lock;
  static int counter = 0;
  std::lock_guard guard(lock);
  const fs::path work = from_unix(env("OSTREL_TEST_WORK"));
  while (true) {
    const fs::path folder = work / (stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(++counter));
    if (fs::create_directories(folder)) return folder;
  }
}

ProcessResult run_process(const std::vector<std::string>& argv) {
  const fs::path dir = make_temp_folder("ostrel-run");
  // Wine starts a Unix program but gives no handle to wait on or exit status to read: the shell
  // writes the program's output and then its status to files, the status last (by a rename), and
  // this side waits for it.
  const std::string script =
      "out=$1; err=$2; status=$3; shift 3; \"$@\" <&- >\"$out\" 2>\"$err\"; "
      "echo $? >\"$status.tmp\"; mv \"$status.tmp\" \"$status\"";
  std::string line = quote("/bin/sh") + " " + quote("-c") + " " + quote(script) + " sh " +
                     quote(to_unix(dir / "out")) + " " + quote(to_unix(dir / "err")) + " " +
                     quote(to_unix(dir / "status"));
  for (const auto& a : argv) line += " " + quote(a);
  std::wstring command = widen(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    throw std::runtime_error("could not start " + argv[0]);
  }
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  if (!ostrel::testing::eventually([&] { return fs::exists(dir / "status"); },
                                   std::chrono::seconds(60))) {
    throw std::runtime_error(argv[0] + " did not end within a minute");
  }
  ProcessResult result;
  result.exit_code = std::stoi(read_file(dir / "status"));
  result.out = read_file(dir / "out");
  result.err = read_file(dir / "err");
  return result;
}

std::vector<std::uint8_t> zip_of(const std::string& entries_json) {
  const fs::path out = make_temp_folder("ostrel-zip") / "a.zip";
  const auto made =
      run_process({"/usr/bin/python3", OSTREL_TEST_DIR "/make_zip.py", to_unix(out), entries_json});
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

TestServer::TestServer()
    : certs_(from_unix(env("OSTREL_TEST_CERTS"))),
      root_(from_unix(env("OSTREL_TEST_ROOT"))),
      port_(std::stoi(env("OSTREL_TEST_PORT"))) {}

// By the name the certificate carries as a DNS name: Wine's certificate name check reads DNS
// names only, not the IP address entry the certificate also has. Wine resolves "localhost" from
// the machine's hosts file, so the request still goes to loopback only.
std::string TestServer::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

void TestServer::put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  write_file(root_ / name, bytes);
}

void TestServer::put(const std::string& name, const std::string& text) const {
  write_file(root_ / name, text);
}

MinisignKey::MinisignKey(const std::string& name) : dir_(make_temp_folder("ostrel-key-" + name)) {
  const auto made = run_process({"minisign", "-G", "-W", "-f", "-p", to_unix(dir_ / "key.pub"),
                                 "-s", to_unix(dir_ / "key.sec")});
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
  std::vector<std::string> argv = {"minisign", "-S",          "-s", to_unix(dir_ / "key.sec"),
                                   "-m",       to_unix(file), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  const auto signed_ = run_process(argv);
  if (signed_.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_.err);
  return base64(read_file(file.string() + ".minisig"));
}

}  // namespace ostrel::update_client::testing
