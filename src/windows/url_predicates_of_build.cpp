// The URL predicates with this build's Ostrel domain. Kept apart from url_predicates.cpp so that
// the pure predicates build without the build configuration (the fuzzer links them alone).
#include "config/build_config.hpp"
#include "windows/url_predicates.hpp"

namespace ostrel::windows {

bool is_ostrel_host(std::string_view host) {
  return is_ostrel_host(host, build_config().ostrel_domain);
}

bool is_ostrel_url(const url::Url& url) {
  return is_ostrel_url(url, build_config().ostrel_domain);
}

bool is_allowed_in_window(const url::Url& url) {
  return is_allowed_in_window(url, build_config().ostrel_domain);
}

}  // namespace ostrel::windows
