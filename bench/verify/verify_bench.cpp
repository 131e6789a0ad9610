// The update client's side of bench/verify/run: times verification of a package held in memory,
// the download of a package into memory (the transport alone, and the whole download_update with
// its signature check), and measures the peak memory of download + verify.
//   ostrel_bench_verify verify FILE PUBKEY_TEXT SIGNATURE_FILE RUNS
//   ostrel_bench_verify download URL CA_FILE RUNS
//   ostrel_bench_verify fetch URL CA_FILE PUBKEY_TEXT SIGNATURE_FILE VERSION RUNS
//   ostrel_bench_verify peak URL CA_FILE PUBKEY_TEXT SIGNATURE_FILE VERSION
// Prints one line of "key value" pairs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "update_client/http.hpp"
#include "update_client/update_client.hpp"
#include "update_client/verify.hpp"

using namespace ostrel::update_client;

namespace {

using Clock = std::chrono::steady_clock;

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int verify(const char* file, const char* pubkey, const char* signature_file, int runs) {
  const std::string text = read_all(file);
  const std::vector<std::uint8_t> package(text.begin(), text.end());
  const std::string signature = read_all(signature_file);
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto ok = verify_package(package, {pubkey, signature, "2.0.4", false});
    best = std::min(best, seconds_since(start));
    if (!ok) {
      std::fprintf(stderr, "verification failed: %s\n", ok.error_text().c_str());
      return 1;
    }
  }
  std::printf("seconds %.4f\n", best);
  return 0;
}

int download(const char* url, const char* ca_file, int runs) {
  RequestSettings settings;
  settings.ca_file = ca_file;
  double best = 1e9;
  std::size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto response = http_get(url, settings, "application/octet-stream");
    best = std::min(best, seconds_since(start));
    if (!response || response->status != 200) {
      std::fprintf(stderr, "download failed\n");
      return 1;
    }
    size = response->body.size();
  }
  std::printf("seconds %.4f bytes %zu\n", best, size);
  return 0;
}

UpdateRecord record_of(const char* url, const char* ca_file, const char* pubkey,
                       const char* signature_file, const char* version) {
  UpdateRecord record;
  record.url = url;
  record.version = version;
  record.signature = read_all(signature_file);
  record.request.ca_file = ca_file;
  record.installer.pubkey = pubkey;
  return record;
}

int fetch(const UpdateRecord& record, int runs) {
  double best = 1e9;
  std::size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto package = download_update(record);
    best = std::min(best, seconds_since(start));
    if (!package) {
      std::fprintf(stderr, "download failed: %s\n", package.error_text().c_str());
      return 1;
    }
    size = package->size();
  }
  std::printf("seconds %.4f bytes %zu\n", best, size);
  return 0;
}

int peak(const char* url, const char* ca_file, const char* pubkey, const char* signature_file,
         const char* version) {
  auto package = download_update(record_of(url, ca_file, pubkey, signature_file, version));
  if (!package) {
    std::fprintf(stderr, "download failed: %s\n", package.error_text().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_kib %ld bytes %zu\n", usage.ru_maxrss, package->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 6) return verify(argv[2], argv[3], argv[4], std::stoi(argv[5]));
  if (mode == "download" && argc == 5) return download(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "fetch" && argc == 8) {
    return fetch(record_of(argv[2], argv[3], argv[4], argv[5], argv[6]), std::stoi(argv[7]));
  }
  if (mode == "peak" && argc == 7) return peak(argv[2], argv[3], argv[4], argv[5], argv[6]);
  std::fprintf(stderr, "usage: see the comment at the top of verify_bench.cpp\n");
  return 64;
}
