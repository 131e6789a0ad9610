#include "update_client/http.hpp"

#include <curl/curl.h>
#include <sys/mman.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ostrel::update {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Collects the body and watches it: a body over the limit or a silent server ends the transfer.
struct Transfer {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> body;
  std::uint64_t limit = 0;
  std::chrono::seconds stall_limit{};
  Clock::time_point last_progress = Clock::now();
  curl_off_t last_bytes = 0;
  bool too_large = false;
  bool stalled = false;
  // Faults the reserved buffer in while the body arrives (see prepare_buffer).
  std::thread prefault;

  void finish_prefault() {
    if (prefault.joinable()) prefault.join();
  }
  ~Transfer() { finish_prefault(); }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->limit) {
    t->too_large = true;
    return 0;  // tells libcurl to stop with a write error
  }
  // Growing past the reservation moves the buffer: the prefault must be done with it first.
  if (t->body.size() + n > t->body.capacity()) t->finish_prefault();
  t->body.insert(t->body.end(), data, data + n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Transfer::Clock::now();
  if (down_now + up_now != t->last_bytes) {
    t->last_bytes = down_now + up_now;
    t->last_progress = now;
  } else if (now - t->last_progress >= t->stall_limit) {
    t->stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Receiving a package into memory costs mostly the first touch of every page. The announced
// length is reserved at once; with huge pages the kernel faults the buffer in 2 MiB at a time,
// and a helper thread (the "prefault" thread, which only asks the kernel to populate the range)
// faults it in ahead of libcurl's writes on the calling thread.
void prepare_buffer(Transfer& t, std::uint64_t length) {
  t.body.reserve(static_cast<std::size_t>(length));
  constexpr std::uint64_t kWorthIt = std::uint64_t{8} << 20;
  if (length < kWorthIt) return;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(t.body.data());
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + t.body.capacity()) & ~(kHuge - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  try {
    t.prefault = std::thread([first, last] {
      ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    });
  } catch (const std::system_error&) {
    // Without the helper the pages are faulted in by the writes themselves.
  }
}

// The announced length reserves the buffer once, so the body is not copied while it grows; a
// length over the limit is refused before any byte arrives.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  constexpr std::string_view kName = "content-length:";
  if (line.size() > kName.size() && iequals(line.substr(0, kName.size()), kName)) {
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    std::uint64_t length = 0;
    bool any = false;
    for (char c : value) {
      if (c < '0' || c > '9') break;
      any = true;
      if (length > t->limit) break;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (any && length > t->limit) {
      t->too_large = true;
      return 0;
    }
    if (any && t->body.empty() && length > t->body.capacity()) {
      t->finish_prefault();
      prepare_buffer(*t, length);
    }
  }
  return n;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, const RequestSettings& settings,
                              std::string_view accept) {
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return make_error("the HTTP client could not be created");
  CURL* c = curl.get();

  Transfer transfer;
  transfer.limit = settings.max_body_bytes;
  transfer.stall_limit = settings.stall_limit;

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
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.stall_limit.count()));
  if (settings.timeout) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count()));
  }
  if (settings.proxy) curl_easy_setopt(c, CURLOPT_PROXY, settings.proxy->c_str());
  if (settings.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str());
  if (settings.accept_invalid_certs) curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  if (settings.accept_invalid_hostnames) curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);

  const CURLcode rc = curl_easy_perform(c);
  transfer.finish_prefault();
  if (transfer.too_large) {
    return make_error("request to " + url + " failed: the response is larger than the limit of " +
                      std::to_string(settings.max_body_bytes) + " bytes");
  }
  if (transfer.stalled) {
    return make_error("request to " + url + " failed: the server sent nothing for " +
                      std::to_string(settings.stall_limit.count()) + " seconds");
  }
  if (rc != CURLE_OK) {
    const std::string detail = error[0] ? std::string(error.data()) : curl_easy_strerror(rc);
    return make_error("request to " + url + " failed: " + detail);
  }
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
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
