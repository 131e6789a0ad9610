#include "update_client/curl_library.hpp"

#include <mutex>
#include <optional>

#include "os/shared_library.hpp"

namespace ostrel::update_client {
namespace {

// The soname the development package links against (libcurl4-openssl-dev's libcurl.so).
constexpr const char* kCurlSoname = "libcurl.so.4";

template <typename Function>
Status take(const os::SharedLibrary& library, const char* name, Function*& out) {
  auto address = library.symbol(name);
  if (!address) return address.error();
  out = reinterpret_cast<Function*>(*address);
  return {};
}

Result<CurlLibrary> load_curl() {
  auto library = os::SharedLibrary::load(kCurlSoname);
  if (!library) return library.error();
  CurlLibrary curl{};
  CURLcode (*global_init)(long) = nullptr;
  for (Status taken : {take(*library, "curl_global_init", global_init),
                       take(*library, "curl_easy_init", curl.easy_init),
                       take(*library, "curl_easy_setopt", curl.easy_setopt),
                       take(*library, "curl_easy_perform", curl.easy_perform),
                       take(*library, "curl_easy_getinfo", curl.easy_getinfo),
                       take(*library, "curl_easy_cleanup", curl.easy_cleanup),
                       take(*library, "curl_easy_strerror", curl.easy_strerror),
                       take(*library, "curl_slist_append", curl.slist_append),
                       take(*library, "curl_slist_free_all", curl.slist_free_all)}) {
    if (!taken) return taken.error();
  }
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return make_error("the HTTP client library could not be initialised");
  }
  return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static std::once_flag once;
  static std::optional<Result<CurlLibrary>> loaded;
  std::call_once(once, [] { loaded.emplace(load_curl()); });
  if (!*loaded) return loaded->error();
  return &loaded->value();
}

}  // namespace ostrel::update_client
