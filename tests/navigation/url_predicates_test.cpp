// The URL predicates and the two decisions, as tables over the Ostrel domain "ostrel.app".
#include <gtest/gtest.h>

#include <string>

#include "app_windows/navigation.hpp"
#include "app_windows/url_predicates.hpp"

namespace {

using namespace ostrel::app_windows;
using ostrel::url::parse;

constexpr std::string_view kDomain = "ostrel.app";

ostrel::url::Url must_parse(const std::string& text) {
  auto u = parse(text);
  EXPECT_TRUE(u.ok()) << text << ": " << (u.ok() ? "" : u.error_text());
  return u.ok() ? u.value() : ostrel::url::Url{};
}

TEST(UrlTests, OstrelHost) {
  const struct {
    std::string_view host;
    bool expected;
  } cases[] = {
      {"ostrel.app", true},
      {"admin.ostrel.app", true},
      {"a.b.c.d.ostrel.app", true},
      {".ostrel.app", true},  // an empty label is still "a subdomain" by the byte rule
      {"evilostrel.app", false},
      {"ostrel.app.evil.com", false},
      {"ostrel.apps", false},
      {"ostrel.app.", false},  // a trailing dot is another host name
      {"ostrel", false},
      {"app", false},
      {"", false},
      {"OSTREL.APP", false},  // no case folding: parsed hosts are lower case already
  };
  for (const auto& c : cases) EXPECT_EQ(is_ostrel_host(c.host, kDomain), c.expected) << c.host;
}

TEST(UrlTests, OstrelUrl) {
  const struct {
    std::string url;
    bool expected;
  } cases[] = {
      {"https://ostrel.app/", true},
      {"https://admin.ostrel.app:8443/admin/?q#f", true},
      {"https://user:pw@admin.ostrel.app/", true},
      {"HTTPS://ADMIN.OSTREL.APP/", true},
      {"http://admin.ostrel.app/", false},
      {"wss://admin.ostrel.app/", false},
      {"https://ostrel.app@evil.com/", false},
      {"https://evil.com/admin.ostrel.app", false},
      {"https://evil.com#.ostrel.app", false},
      {"blob:https://admin.ostrel.app/9d6e", false},
      {"https://127.0.0.1/", false},
      // Hosts are compared after the UTS #46 mapping: what maps to an Ostrel host is one.
      {"https://\uFF41\uFF44\uFF4D\uFF49\uFF4E.ostrel.app/", true},  // full-width letters
      {"https://admin\u3002ostrel\uFF0Eapp/", true},                 // ideographic/full-width dots
      {"https://ad\u00ADmin.ostrel.app/", true},                     // soft hyphen: dropped
      {"https://\u24D0dmin.ostrel.app/", true},                      // circled letter a
      {"https://\u0430dmin.ostrel.app/", true},  // Cyrillic a: another subdomain, still ours
      {"https://ostrel.app%E3%80%82evil.com/", false},
      {"https://ostrel\u3002app\u3002evil.com/", false},
      {"https://ostrel.\u0430pp/", false},  // Cyrillic a in the top-level label
      {"https://b\u00FCcher.ostrel.app.example/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_ostrel_url(must_parse(c.url), kDomain), c.expected) << c.url;
}

TEST(UrlTests, AllowedEmbed) {
  const struct {
    std::string_view host, path;
    bool expected;
  } cases[] = {
      {"www.youtube.com", "/embed/abc", true},
      {"www.youtube.com", "/embed/", true},
      {"www.youtube-nocookie.com", "/embed/abc", true},
      {"www.youtube.com", "/embed", false},
      {"www.youtube.com", "/watch", false},
      {"www.youtube.com", "/EMBED/abc", false},
      {"www.youtube.com", "//embed/abc", false},
      {"youtube.com", "/embed/abc", false},
      {"m.youtube.com", "/embed/abc", false},
      {"www.youtube.com.evil.com", "/embed/abc", false},
      {"player.vimeo.com", "/video/1", true},
      {"player.vimeo.com", "/", true},
      {"vimeo.com", "/video/1", false},
      {"player.vimeo.com.evil.com", "/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_embed(c.host, c.path), c.expected) << c.host << c.path;
  }
}

TEST(UrlTests, AllowedInWindow) {
  const struct {
    std::string url;
    bool expected;
  } cases[] = {
      // Ostrel pages at any depth and port.
      {"https://ostrel.app/", true},
      {"https://admin.ostrel.app/admin/", true},
      {"https://x.y.admin.ostrel.app:8443/", true},
      {"https://evilostrel.app/", false},
      {"https://ostrel.app.evil.com/", false},
      {"http://admin.ostrel.app/", false},
      // Blank and inline documents only.
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:blank#top", true},
      {"ABOUT:blank", true},
      {"about:BLANK", false},  // the scheme folds, an opaque path does not
      {"about:config", false},
      {"about:blank/", false},
      {"about:%62lank", false},
      // Blob documents count as the page that made them.
      {"blob:https://admin.ostrel.app/9d6e", true},
      {"blob:https://admin.ostrel.app:8443/9d6e#f", true},
      {"blob:https://evil.com/9d6e", false},
      {"blob:http://admin.ostrel.app/9d6e", false},
      {"blob:https://ostrel.app@evil.com/9d6e", false},
      {"blob:null/9d6e", false},
      {"blob:blob:https://ostrel.app/9d6e", false},
      // Embedded players and sign-in.
      {"https://www.youtube.com/embed/abc?autoplay=1", true},
      {"https://www.youtube-nocookie.com/embed/abc", true},
      {"https://www.youtube.com/watch?v=abc", false},
      {"https://www.youtube.com/embed/../watch?v=abc", false},
      {"https://www.youtube.com/embed/%2e%2e/watch", false},
      {"https://www.youtube.com/embed\\..\\watch", false},
      {"https://player.vimeo.com/video/1", true},
      {"https://accounts.google.com/signin/v2", true},
      {"https://accounts.google.com.evil.com/", false},
      {"https://accounts.google.com@evil.com/", false},
      {"https://www.google.com/", false},
      // Other schemes never stay.
      {"mailto:support@ostrel.app", false},
      {"tel:+15550100", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"ostrel:admin.ostrel.app", false},
      {"ws://admin.ostrel.app/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_in_window(must_parse(c.url), kDomain), c.expected) << c.url;
  }
}

TEST(UrlTests, NavigationAndNewWindowOutcomes) {
  const struct {
    std::string url;
    std::string_view navigation, new_window;
  } cases[] = {
      {"https://admin.ostrel.app/admin/", "allow", "app-window"},
      {"https://admin.ostrel.app:8443/x", "allow", "app-window"},
      {"about:blank", "allow", "popup"},
      {"https://accounts.google.com/o/oauth2", "allow", "popup"},
      {"https://www.youtube.com/embed/abc", "allow", "popup"},
      {"blob:https://admin.ostrel.app/9d6e", "allow", "popup"},
      {"https://www.youtube.com/watch?v=abc", "browser", "browser"},
      {"https://example.com/", "browser", "browser"},
      {"http://admin.ostrel.app/", "browser", "browser"},
      {"mailto:support@ostrel.app", "browser", "browser"},
      {"tel:+15550100", "browser", "browser"},
      {"sms:+15550100?body=hi", "browser", "browser"},
      {"about:config", "drop", "drop"},
      {"blob:https://evil.com/9d6e", "drop", "drop"},
      {"data:text/html,hi", "drop", "drop"},
      {"javascript:alert(1)", "drop", "drop"},
      {"ostrel://open", "drop", "drop"},
      // Internationalised hosts, compared after mapping.
      {"https://ostrel\u3002app/", "allow", "app-window"},
      {"https://xn--ostrel-9ta.app/", "browser", "browser"},
      {"https://b\u00FCcher.example/", "browser", "browser"},
      // Refused by our parser: dropped, never handed on.
      {"file:///etc/passwd", "drop", "drop"},
      {"https://\u05D0.example/", "drop", "drop"},   // right-to-left host
      {"https://xn--zz-.example/", "drop", "drop"},  // Punycode libidn2 does not decode
      {"https://ostrel.app:99999/", "drop", "drop"},
      {"not a url", "drop", "drop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_name(navigation_outcome(c.url, kDomain)), c.navigation) << c.url;
    EXPECT_EQ(outcome_name(new_window_outcome(c.url, kDomain)), c.new_window) << c.url;
  }
}

}  // namespace
