// The link policy: which URLs an application window may show, what happens to every other link,
// and what a page's request for a new window becomes.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/window.hpp"

namespace ostrel::windows {

// Answers every navigation the web view submits in an application window.
fw::NavigationDecision navigation_policy(fw::App& app, const std::string& url);
// Answers a page's request to open `url` in a new window.
fw::NewWindowDecision new_window_policy(fw::App& app, const std::string& url);

}  // namespace ostrel::windows
