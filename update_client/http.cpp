#include "update_client/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "update_client/body_buffer.hpp"

namespace ostrel::update {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The headers of one response; real servers send a few kilobytes.
constexpr std::size_t kHeaderLimit = std::size_t{64} << 10;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

// The value of header `name` ("content-length:") when `line` is that header.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || !iequals(line.substr(0, name.size()), name)) return {};
  return trim(line.substr(name.size()));
}

// Collects the body and watches the transfer: a body or headers over their limits, a silent
// server and a server that drips too slowly each end it with an error of their own.
// Runs on the calling thread, inside curl_easy_perform.
struct Transfer {
  using Clock = std::chrono::steady_clock;
  CURL* curl = nullptr;
  BodyBuffer body;
  const BodyObserver* observer = nullptr;
  std::uint64_t limit = 0;
  std::chrono::seconds stall_limit{};
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds rate_window{};

  // Bytes received so far, headers included, and when the count last moved.
  std::uint64_t received = 0;
  std::uint64_t header_bytes = 0;
  Clock::time_point last_progress = Clock::now();
  std::uint64_t last_received = 0;
  Clock::time_point window_start = Clock::now();
  std::uint64_t window_received = 0;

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
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // Nothing is asked in compressed form, so a compressed body is a server's mistake or a bomb.
    if (status >= 200 && status <= 299 && !t->content_encoding.empty() &&
        !iequals(t->content_encoding, "identity")) {
      t->failure = "the server sent the body encoded as \"" + t->content_encoding +
                   "\", which was not asked for";
      return 0;
    }
  }
  if (t->body.size() + n > t->limit) {
    t->failure = "the response is larger than the limit of " + std::to_string(t->limit) + " bytes";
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
  const auto now = Transfer::Clock::now();
  t->received = t->header_bytes + static_cast<std::uint64_t>(down_now);
  if (t->received != t->last_received) {
    t->last_received = t->received;
    t->last_progress = now;
  } else if (now - t->last_progress >= t->stall_limit) {
    t->failure =
        "the server sent nothing for " + std::to_string(t->stall_limit.count()) + " seconds";
    return 1;  // aborts the transfer
  }
  if (now - t->window_start >= t->rate_window) {
    const std::uint64_t in_window = t->received - t->window_received;
    const double seconds = std::chrono::duration<double>(now - t->window_start).count();
    if (static_cast<double>(in_window) < static_cast<double>(t->min_rate) * seconds) {
      const auto window_ms = t->rate_window.count();
      const std::string window = window_ms % 1000 == 0
                                     ? std::to_string(window_ms / 1000) + " seconds"
                                     : std::to_string(window_ms) + " ms";
      t->failure = "the server sent " + std::to_string(in_window) + " bytes in " + window +
                   ", less than the minimum of " + std::to_string(t->min_rate) + " bytes a second";
      return 1;
    }
    t->window_start = now;
    t->window_received = t->received;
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
  if (t->response_header_bytes > kHeaderLimit) {
    t->failure = "the response headers are larger than the limit of " +
                 std::to_string(kHeaderLimit) + " bytes";
    return 0;
  }
  if (auto coding = header_value(line, "content-encoding:")) {
    if (!coding->empty()) {
      if (!t->content_encoding.empty()) t->content_encoding += ", ";
      t->content_encoding += std::string(*coding);
    }
  } else if (auto value = header_value(line, "content-length:")) {
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t length = 0;
    bool any = false;
    for (char c : digits) {
      if (c < '0' || c > '9') break;
      any = true;
      if (length > t->limit) break;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (any && length > t->limit) {
      t->failure =
          "the response is larger than the limit of " + std::to_string(t->limit) + " bytes";
      return 0;
    }
    // Address space only; memory is committed as the bytes arrive.
    if (any) t->body.expect(length);
  }
  return n;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, const RequestSettings& settings,
                              std::string_view accept, const BodyObserver& observer) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return make_error("the HTTP client could not be created");
  CURL* c = curl.get();

  Transfer transfer;
  transfer.curl = c;
  transfer.observer = &observer;
  transfer.limit = settings.max_body_bytes;
  transfer.stall_limit = settings.stall_limit;
  transfer.min_rate = settings.min_bytes_per_second;
  transfer.rate_window = std::max(settings.rate_window, std::chrono::milliseconds(1));

  curl_slist* raw_headers = nullptr;
  bool has_accept = false;
  for (const auto& [name, value] : settings.headers) {
    has_accept = has_accept || iequals(name, "accept");
    raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
  }
  if (!has_accept)
    raw_headers = curl_slist_append(raw_headers, ("Accept: " + std::string(accept)).c_str());
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

  std::array<char, CURL_ERROR_SIZE> error{};
  const std::string user_agent = check_user_agent();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only web addresses, and redirects never leave https for plain http (or another scheme).
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.starts_with("http:") ? "http,https" : "https");
  // Bodies arrive as sent: nothing is asked in compressed form, and nothing is decompressed.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // Connecting includes the TLS handshake: a server that accepts and never answers ends here.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.stall_limit.count()));
  if (settings.timeout) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count()));
  }
  if (settings.proxy) curl_easy_setopt(c, CURLOPT_PROXY, settings.proxy->c_str());
  if (settings.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str());
  if (settings.accept_invalid_certs) curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  if (settings.accept_invalid_hostnames) curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);

  const CURLcode rc = curl_easy_perform(c);
  if (observer.finished) observer.finished();
  if (transfer.failure) return make_error("request to " + url + " failed: " + *transfer.failure);
  if (rc != CURLE_OK) {
    const std::string detail = error[0] ? std::string(error.data()) : curl_easy_strerror(rc);
    return make_error("request to " + url + " failed: " + detail);
  }
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = transfer.body.take();
  return response;
}

std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  }
  return std::to_string(status);
}

}  // namespace ostrel::update
