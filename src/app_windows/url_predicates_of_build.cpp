// The URL predicates with this build's Ostrel domain. Kept apart from url_predicates.cpp so that
// the pure predicates build without the build configuration (the fuzzer links them alone).
#include "app_windows/url_predicates.hpp"
#include "config/build_config.hpp"

namespace ostrel::app_windows {

bool is_ostrel_host(std::string_view host) {
  return is_ostrel_host(host, build_config().ostrel_domain);
}

bool is_ostrel_url(const url::Url& url) {
  return is_ostrel_url(url, build_config().ostrel_domain);
}

bool is_allowed_in_window(const url::Url& url) {
  return is_allowed_in_window(url, build_config().ostrel_domain);
}

}  // namespace ostrel::app_windows
