// Fuzzes the URL parser and the window allow-list. Besides "no crash", two oracles:
//   - whatever parses serialises to a text that parses back to the same text;
//   - whatever is allowed in a window really is one of the allowed kinds, judged from the
//     serialised text (what the engine loads) rather than from the parsed fields.
// The input's first line, when it holds a newline, is also tried as a base for the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app_windows/url_predicates.hpp"
#include "url/url.hpp"

namespace {

using ostrel::url::Url;

[[noreturn]] void fail() {
  std::abort();
}

// The host of a serialised special URL, read from the text: after "//" and any user info, up to
// the port or the path.
std::string host_from_text(std::string_view href, std::string_view scheme) {
  std::string_view rest = href.substr(scheme.size() + 3);  // "scheme://"
  rest =
      rest.substr(0, rest.find_first_of("/?#\\"));  // special URLs end the host at a backslash too
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

bool ends_with_label(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool allowed_https_text(std::string_view href, std::string_view domain) {
  if (!href.starts_with("https://")) return false;
  const std::string host = host_from_text(href, "https");
  if (ends_with_label(host, domain) || host == "accounts.google.com" ||
      host == "player.vimeo.com") {
    return true;
  }
  if (host != "www.youtube.com" && host != "www.youtube-nocookie.com") return false;
  std::string_view path = href.substr(8);
  path = path.substr(path.find('/') == std::string_view::npos ? path.size() : path.find('/'));
  return path.starts_with("/embed/");
}

void check(const Url& url) {
  const std::string href = url.href();
  auto again = ostrel::url::parse(href);
  if (!again.ok() || again->href() != href) fail();

  for (const std::string_view domain : {"ostrel.app", "ostrel.localhost"}) {
    if (!ostrel::app_windows::is_allowed_in_window(url, domain)) continue;
    if (href == "about:blank" || href == "about:srcdoc" || href.starts_with("about:blank?") ||
        href.starts_with("about:blank#") || href.starts_with("about:srcdoc?") ||
        href.starts_with("about:srcdoc#")) {
      continue;
    }
    if (href.starts_with("blob:")) {
      // The page that made the blob: its path read as a URL, then judged from that URL's text.
      auto inner = ostrel::url::parse(url.path);
      if (!inner.ok()) fail();
      const std::string inner_href = inner->href();
      if (!inner_href.starts_with("https://") ||
          !ends_with_label(host_from_text(inner_href, "https"), domain)) {
        fail();
      }
      continue;
    }
    if (!allowed_https_text(href, domain)) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = ostrel::url::parse(input); url.ok()) check(url.value());

  const auto newline = input.find('\n');
  if (newline != std::string_view::npos) {
    if (auto base = ostrel::url::parse(input.substr(0, newline)); base.ok()) {
      if (auto url = ostrel::url::parse(input.substr(newline + 1), &base.value()); url.ok()) {
        check(url.value());
      }
    }
  }
  return 0;
}
