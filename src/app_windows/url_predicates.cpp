#include "app_windows/url_predicates.hpp"

#include <algorithm>

namespace ostrel::app_windows {

bool is_ostrel_host(std::string_view host, std::string_view ostrel_domain) {
  if (host == ostrel_domain) return true;
  return host.size() > ostrel_domain.size() && host.ends_with(ostrel_domain) &&
         host[host.size() - ostrel_domain.size() - 1] == '.';
}

bool is_ostrel_url(const url::Url& url, std::string_view ostrel_domain) {
  return url.scheme == "https" && url.host && is_ostrel_host(*url.host, ostrel_domain);
}

bool is_allowed_embed(std::string_view host, std::string_view path) {
  const auto row = std::find_if(kEmbeddedPlayers.begin(), kEmbeddedPlayers.end(),
                                [&](const EmbeddedPlayer& p) { return p.host == host; });
  if (row == kEmbeddedPlayers.end()) return false;
  if (!row->embed_paths_only) return true;
  return path.size() >= 7 && path.starts_with("/embed/");
}

bool is_allowed_in_window(const url::Url& url, std::string_view ostrel_domain) {
  if (url.scheme == "blob") {
    // A blob document counts as the page that made it: the URL in its path.
    auto inner = url::parse(url.path);
    return inner.ok() && is_ostrel_url(inner.value(), ostrel_domain);
  }
  if (url.scheme == "about") return url.path == "blank" || url.path == "srcdoc";
  if (url.scheme == "https") {
    if (!url.host) return false;
    if (is_ostrel_host(*url.host, ostrel_domain)) return true;
    if (*url.host == kGoogleSignInHost) return true;
    return is_allowed_embed(*url.host, url.path);
  }
  return false;
}

bool is_external_scheme(std::string_view scheme) {
  return std::find(kExternalSchemes.begin(), kExternalSchemes.end(), scheme) !=
         kExternalSchemes.end();
}

}  // namespace ostrel::app_windows
