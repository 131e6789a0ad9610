// The URL predicates of the link policy: which URLs are Ostrel pages and which pages an application
// window may show. They keep no state and may be called from any thread.
//
// Every predicate has a form that takes the Ostrel domain explicitly (used by tests and tools) and
// one that uses this build's domain.
#pragma once

#include <array>
#include <string_view>

#include "url/url.hpp"

namespace ostrel::app_windows {

// Google's account sign-in pages, which Ostrel's sign-in needs inside the window.
inline constexpr std::string_view kGoogleSignInHost = "accounts.google.com";

// The embedded video players that Ostrel pages show, matched by exact host.
struct EmbeddedPlayer {
  std::string_view host;
  bool embed_paths_only;  // only paths beginning with "/embed/"
};
inline constexpr std::array<EmbeddedPlayer, 3> kEmbeddedPlayers{{
    {"www.youtube.com", true},
    {"www.youtube-nocookie.com", true},
    {"player.vimeo.com", false},
}};

// The only schemes ever handed to the system, in the order they are compared.
inline constexpr std::array<std::string_view, 5> kExternalSchemes{"http", "https", "mailto", "tel",
                                                                  "sms"};

// The domain itself or any subdomain of it; byte for byte (parsed hosts are already lower case).
bool is_ostrel_host(std::string_view host, std::string_view ostrel_domain);
bool is_ostrel_host(std::string_view host);

// An https URL whose host is an Ostrel host.
bool is_ostrel_url(const url::Url& url, std::string_view ostrel_domain);
bool is_ostrel_url(const url::Url& url);

// One of the embedded players, on a path it serves players from.
bool is_allowed_embed(std::string_view host, std::string_view path);

// Whether an application window may show the page: Ostrel pages, blank and inline documents,
// blob documents made by Ostrel pages, Google sign-in and the embedded players.
bool is_allowed_in_window(const url::Url& url, std::string_view ostrel_domain);
bool is_allowed_in_window(const url::Url& url);

// Whether the URL's scheme is one of kExternalSchemes.
bool is_external_scheme(std::string_view scheme);

}  // namespace ostrel::app_windows
