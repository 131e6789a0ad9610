#include "update_client/http.hpp"

#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "update_client/body_buffer.hpp"
#include "update_client/curl_library.hpp"
#include "update_client/transfer_rules.hpp"

namespace ostrel::update_client {
namespace {

struct CurlDeleter {
  void (*cleanup)(CURL*);
  void operator()(CURL* c) const { cleanup(c); }
};
struct SlistDeleter {
  void (*free_all)(curl_slist*);
  void operator()(curl_slist* l) const { free_all(l); }
};

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

// The value of header `name` ("content-length:") when `line` is that header.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || !iequals_ascii(line.substr(0, name.size()), name)) return {};
  return trim(line.substr(name.size()));
}

// Collects the body and feeds what libcurl sees to the transfer rules; the first rule broken ends
// the transfer with its text. Runs on the calling thread, inside easy_perform.
struct Transfer {
  Transfer(const CurlLibrary& lib, const RequestSettings& settings) : lib(lib), rules(settings) {}
  const CurlLibrary& lib;
  CURL* curl = nullptr;
  BodyBuffer body;
  const BodyObserver* observer = nullptr;
  TransferRules rules;

  // Bytes received so far, headers included.
  std::uint64_t header_bytes = 0;

  std::size_t response_header_bytes = 0;  // of the response being read
  std::string content_encoding;           // of the response being read
  bool body_started = false;
  std::optional<std::string> failure;  // set before the transfer is stopped
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->body_started) {
    t->body_started = true;
    long status = 0;
    t->lib.easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (auto refused = TransferRules::encoding(status, t->content_encoding)) {
      t->failure = std::move(refused);
      return 0;
    }
  }
  if (auto refused = t->rules.body_size(t->body.size() + n)) {
    t->failure = std::move(refused);
    return 0;  // tells libcurl to stop with a write error
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data), n);
  try {
    t->body.append(bytes, t->observer->stored);
  } catch (const std::bad_alloc&) {
    t->failure = "there is not enough memory for the response";
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const std::uint64_t received = t->header_bytes + static_cast<std::uint64_t>(down_now);
  if (auto refused = t->rules.progress(received, TransferRules::Clock::now())) {
    t->failure = std::move(refused);
    return 1;  // aborts the transfer
  }
  return 0;
}

// Reads the announced length and the content coding of each response; bounds the headers.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  t->header_bytes += n;
  if (line.starts_with("HTTP/")) {  // a new response (after a redirect or an interim one)
    t->response_header_bytes = 0;
    t->content_encoding.clear();
  }
  t->response_header_bytes += n;
  if (auto refused = t->rules.header_bytes(t->response_header_bytes)) {
    t->failure = std::move(refused);
    return 0;
  }
  if (auto coding = header_value(line, "content-encoding:")) {
    if (!coding->empty()) {
      if (!t->content_encoding.empty()) t->content_encoding += ", ";
      t->content_encoding += std::string(*coding);
    }
  } else if (auto value = header_value(line, "content-length:")) {
    std::uint64_t length = 0;
    bool announced = false;
    if (auto refused = t->rules.announced_length(*value, length, announced)) {
      t->failure = std::move(refused);
      return 0;
    }
    // Address space only; memory is committed as the bytes arrive.
    if (announced) t->body.expect(length);
  }
  return n;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, const RequestSettings& settings,
                              std::string_view accept, const BodyObserver& observer) {
  auto loaded = curl_library();
  if (!loaded) return make_error("request to " + url + " failed: " + loaded.error_text());
  const CurlLibrary& lib = **loaded;
  std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init(), CurlDeleter{lib.easy_cleanup});
  if (!curl) return make_error("the HTTP client could not be created");
  CURL* c = curl.get();

  Transfer transfer(lib, settings);
  transfer.curl = c;
  transfer.observer = &observer;

  curl_slist* raw_headers = nullptr;
  bool has_accept = false;
  for (const auto& [name, value] : settings.headers) {
    has_accept = has_accept || iequals_ascii(name, "accept");
    raw_headers = lib.slist_append(raw_headers, (name + ": " + value).c_str());
  }
  if (!has_accept)
    raw_headers = lib.slist_append(raw_headers, ("Accept: " + std::string(accept)).c_str());
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers, SlistDeleter{lib.slist_free_all});

  std::array<char, CURL_ERROR_SIZE> error{};
  const std::string user_agent = check_user_agent();
  lib.easy_setopt(c, CURLOPT_URL, url.c_str());
  lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  lib.easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only web addresses, and redirects never leave https for plain http (or another scheme).
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                  url.starts_with("http:") ? "http,https" : "https");
  // Bodies arrive as sent: nothing is asked in compressed form, and nothing is decompressed.
  lib.easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  lib.easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // Connecting includes the TLS handshake: a server that accepts and never answers ends here.
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.stall_limit.count()));
  if (settings.timeout) {
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count()));
  }
  if (settings.proxy) lib.easy_setopt(c, CURLOPT_PROXY, settings.proxy->c_str());
  if (settings.ca_file) lib.easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str());
  if (settings.accept_invalid_certs) lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  if (settings.accept_invalid_hostnames) lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);

  const CURLcode rc = lib.easy_perform(c);
  if (observer.finished) observer.finished();
  if (transfer.failure) return make_error("request to " + url + " failed: " + *transfer.failure);
  if (rc != CURLE_OK) {
    const std::string detail = error[0] ? std::string(error.data()) : lib.easy_strerror(rc);
    return make_error("request to " + url + " failed: " + detail);
  }
  HttpResponse response;
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = transfer.body.take();
  return response;
}

}  // namespace ostrel::update_client
