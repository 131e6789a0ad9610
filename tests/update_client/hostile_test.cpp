// Servers and packages that attack the update client: each case must end, soon and in bounded
// memory, with the client's error, and the process goes on. The limits that take a minute in the
// shipped client are shortened here through the request settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "update_client/stage.hpp"
#include "update_client/update_client.hpp"

namespace ostrel::update_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::bytes_of;
using testing::make_temp_folder;
using testing::release_key;
using testing::server;

// Quick limits: one second of silence, and a drip judged over half a second.
RequestSettings quick_request() {
  RequestSettings r;
  r.ca_file = server().ca_file().string();
  r.stall_limit = std::chrono::seconds(1);
  r.rate_window = std::chrono::milliseconds(500);
  return r;
}

UpdateRecord record_at(const std::string& url) {
  UpdateRecord r;
  r.version = "2.0.4";
  r.current_version = "2.0.3";
  r.url = url;
  r.signature = release_key().sign(bytes_of("MZ"), "version:2.0.4");
  r.request = quick_request();
  r.installer.pubkey = release_key().pubkey_text();
  r.installer.app_name = "Ostrel";
  return r;
}

// A listener on loopback that completes TCP connections (the kernel does) and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("could not listen on loopback");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  [[nodiscard]] std::string url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/p.exe";
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string raw_response(const std::string& head, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + head + "Connection: close\r\n\r\n" + body;
}

TEST(Hostile, DownloadsEndWithTheClientsError) {
  server().put("short-body", raw_response("Content-Length: 1000\r\n", std::string(10, 'x')));
  server().put("long-body", raw_response("Content-Length: 3\r\n", "MZ" + std::string(5000, 'x')));
  server().put("lying-length",
               raw_response("Content-Length: 1073741824\r\n", std::string(100, 'x')));
  server().put("giant-header",
               raw_response("X-Giant: " + std::string(200 * 1024, 'g') + "\r\n", "MZ"));
  const SilentListener silent;
  const std::string pem_only = server().other_ca_file().string();
  const struct {
    std::string url;
    std::string error_part;
    bool other_ca = false;
  } cases[] = {
      {server().url("/drip?every=50"), "less than the minimum of 1024 bytes a second"},
      {server().url("/drip?every=50&length=100000"),
       "less than the minimum of 1024 bytes a second"},
      {server().url("/stall"), "failed: the server sent "},
      {server().url("/raw/lying-length?hold=1"), "failed: the server sent "},
      {server().url("/raw/short-body"), "transfer closed with 990 bytes remaining"},
      {server().url("/raw/long-body"), "The signature verification failed"},
      {server().url("/reset"), "failed: "},
      {server().url("/bomb/gzip"), "encoded as \"gzip\", which was not asked for"},
      {server().url("/bomb/deflate"), "encoded as \"deflate\", which was not asked for"},
      {server().url("/bomb/br"), "encoded as \"br\", which was not asked for"},
      {server().url("/redirect-loop"), "Maximum (10) redirects followed"},
      {server().url("/redirect-to?url=ftp://127.0.0.1/p.exe"), "failed: "},
      {server().url("/redirect-to?url=file:///etc/passwd"), "failed: "},
      {server().url("/redirect-http"), "failed: "},
      {server().url("/raw/giant-header"), "failed: "},
      {server().url("/endless-headers"),
       "the response headers are larger than the limit of 65536 bytes"},
      {server().url("/file/absent"), "`Download request failed with status: 404 Not Found`"},
      {server().url("/status/200"), "The signature verification failed", true},
      {silent.url(), "failed: "},
  };
  for (const auto& c : cases) {
    UpdateRecord r = record_at(c.url);
    if (c.other_ca) r.request.ca_file = pem_only;
    auto result = download_update(r);
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_NE(result.error_text().find(c.other_ca ? "SSL certificate problem" : c.error_part),
              std::string::npos)
        << c.url << ": " << result.error_text();
  }
}

// Resident memory of this process, in KiB ("VmRSS" or "VmHWM").
long memory_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

TEST(Hostile, AnnouncedLengthCostsNothingUntilBytesCome) {
  // A fresh process, so that its peak is this download's alone.
  EXPECT_EXIT(
      {
        const long before = memory_kib("VmRSS");
        auto result = download_update(record_at(server().url("/raw/lying-length")));
        const long grown = memory_kib("VmHWM") - before;
        std::_Exit(!result.ok() && grown < 32 * 1024 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

Result<std::optional<UpdateRecord>> check_at(const std::string& url) {
  json section = {{"endpoints", {url}}};
  auto config = read_updater_config(section, "key text");
  if (!config) return config.error();
  CodeSettings code;
  code.request = quick_request();
  auto updater = set_up_update_client(std::move(*config),
                                      {"2.0.3", BundleType::nsis, "Ostrel", {"/app"}}, code);
  if (!updater) return updater.error();
  return check_for_update(*updater);
}

std::string manifest_with_extra(const std::string& extra) {
  return R"({"version":"9.9.9","url":"https://u.example/p.exe","signature":"s","extra":)" + extra +
         "}";
}

std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text.append(depth, '}');
  return text;
}

TEST(Hostile, ManifestsEndTheCheck) {
  std::string many = "[0";
  for (int i = 0; i < 200000; ++i) many += ",0";
  many += "]";
  server().put("deep.json", manifest_with_extra(nested(2'700'000)));
  server().put("many.json", manifest_with_extra(many));
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/drip?every=50", "less than the minimum of 1024 bytes a second"},
      {"/file/deep.json", "the JSON document nests deeper than 128 levels"},
      {"/file/many.json", "the JSON document holds more than 100000 values"},
  };
  for (const auto& c : cases) {
    auto result = check_at(server().url(c.path));
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_NE(result.error_text().find(c.error), std::string::npos)
        << c.path << ": " << result.error_text();
  }
  // Nesting and size of ordinary extra fields are still read.
  server().put("nested-ok.json", manifest_with_extra(nested(100)));
  auto ok = check_at(server().url("/file/nested-ok.json"));
  ASSERT_TRUE(ok.ok()) << ok.error_text();
  ASSERT_TRUE(ok->has_value());
  EXPECT_EQ((*ok)->version, "9.9.9");
}

TEST(Hostile, ZipArchivesThatWouldFloodTheStagingFolder) {
  std::string deep_name;
  for (int i = 0; i < 32760; ++i) deep_name += "a/";
  deep_name += "x.exe";
  std::string nested_name;
  for (int i = 0; i < 100; ++i) nested_name += "a/";
  nested_name += "x.exe";
  const json setup = {{"name", "setup.exe"}, {"data", "MZ"}};
  const struct {
    json entries;
    std::string error_part;
  } cases[] = {
      {{setup, {{"name", "big.bin"}, {"zeros", 1000}, {"declared_size", 4294967294u}}},
       "would unpack to more than 1073741824 bytes"},
      {{setup, {{"name", "big.bin"}, {"zeros", 4 << 20}, {"declared_size", 1000}}}, "big.bin"},
      {{setup, {{"name", deep_name}, {"data", "MZ"}}}, "has a name longer than 1024 bytes"},
      {{setup, {{"name", nested_name}, {"data", "MZ"}}}, "is nested deeper than 64 folders"},
  };
  const fs::path temp = make_temp_folder("ostrel-hostile-zip");
  for (const auto& c : cases) {
    const fs::path folder = temp / ("case-" + std::to_string(&c - cases));
    fs::create_directory(folder);
    auto result = extract_zip(testing::zip_of(c.entries.dump()), folder);
    ASSERT_FALSE(result.ok()) << c.error_part;
    EXPECT_NE(result.error_text().find(c.error_part), std::string::npos) << result.error_text();
    // Nothing beyond what the archive declares was written.
    std::uintmax_t written = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      if (item.is_regular_file()) written += item.file_size();
    }
    EXPECT_LE(written, 1002u) << c.error_part;
  }
}

}  // namespace
}  // namespace ostrel::update_client
