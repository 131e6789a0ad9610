// The link policy: which URLs an application window may show, what happens to every other link,
// and what a page's request for a new window becomes. Both policies run on the main thread, once
// per navigation or request, and answer synchronously.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "url/url.hpp"

namespace ostrel::app_windows {

// What becomes of a navigation in an application window.
enum class NavigationOutcome {
  allow,    // the page loads in the window
  browser,  // handed to the system's handler for its scheme; the navigation is cancelled
  drop,     // cancelled, nothing opens
};

// What becomes of a page's request for a new window.
enum class NewWindowOutcome {
  app_window,  // a new application window on the page; the web view makes no pop-up
  popup,       // the web view opens its own pop-up
  browser,     // handed to the system's handler; no window
  drop,        // nothing opens
};

// The decisions themselves, without acting on them. A URL our parser refuses is dropped.
NavigationOutcome navigation_outcome(std::string_view url_text, std::string_view ostrel_domain);
NewWindowOutcome new_window_outcome(std::string_view url_text, std::string_view ostrel_domain);
std::string_view outcome_name(NavigationOutcome outcome);
std::string_view outcome_name(NewWindowOutcome outcome);

// Hands the URL to the system's default handler of its scheme when that scheme is one of the
// external schemes; otherwise does nothing. Returns without waiting for the system; a failure is
// logged when the system reports it (on the main loop).
void open_in_browser(const url::Url& url);

// Answers every navigation the web view submits in an application window. A frame's navigation
// loads in place: the link policy keeps to the window's own document.
fw::NavigationDecision navigation_policy(fw::App& app, const fw::Navigation& navigation);
// Answers a page's request to open `url` in a new window.
fw::NewWindowDecision new_window_policy(fw::App& app, const std::string& url);

// Answers a failed load of an application window's document. A web page that never answered (the
// site is down, say) got no response at which the navigation policy could see it: it is decided
// now, so a foreign page still goes to the browser and the window keeps its page rather than
// showing an error page. Loads stopped on this side are no failures of the site's.
fw::LoadFailureDecision load_failure_policy(fw::App& app, const fw::LoadFailure& failure);

// The size every pop-up of an application window opens at: the size, position and bars a page
// asks for are not used.
inline constexpr fw::PopupSize kPopupSize{800, 600};

}  // namespace ostrel::app_windows
