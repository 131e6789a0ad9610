#include "app_windows/navigation.hpp"

#include "app_windows/app_windows.hpp"
#include "app_windows/url_predicates.hpp"
#include "common/log.hpp"
#include "config/build_config.hpp"
#include "os/os.hpp"

namespace ostrel::app_windows {
namespace {

NavigationOutcome navigation_outcome(const url::Url& url, std::string_view ostrel_domain) {
  if (is_allowed_in_window(url, ostrel_domain)) return NavigationOutcome::allow;
  if (is_external_scheme(url.scheme)) return NavigationOutcome::browser;
  return NavigationOutcome::drop;
}

NewWindowOutcome new_window_outcome(const url::Url& url, std::string_view ostrel_domain) {
  if (is_ostrel_url(url, ostrel_domain)) return NewWindowOutcome::app_window;
  if (is_allowed_in_window(url, ostrel_domain)) return NewWindowOutcome::popup;
  if (is_external_scheme(url.scheme)) return NewWindowOutcome::browser;
  return NewWindowOutcome::drop;
}

}  // namespace

NavigationOutcome navigation_outcome(std::string_view url_text, std::string_view ostrel_domain) {
  auto url = url::parse(url_text);
  return url ? navigation_outcome(url.value(), ostrel_domain) : NavigationOutcome::drop;
}

NewWindowOutcome new_window_outcome(std::string_view url_text, std::string_view ostrel_domain) {
  auto url = url::parse(url_text);
  return url ? new_window_outcome(url.value(), ostrel_domain) : NewWindowOutcome::drop;
}

std::string_view outcome_name(NavigationOutcome outcome) {
  switch (outcome) {
    case NavigationOutcome::allow:
      return "allow";
    case NavigationOutcome::browser:
      return "browser";
    case NavigationOutcome::drop:
      return "drop";
  }
  return "drop";
}

std::string_view outcome_name(NewWindowOutcome outcome) {
  switch (outcome) {
    case NewWindowOutcome::app_window:
      return "app-window";
    case NewWindowOutcome::popup:
      return "popup";
    case NewWindowOutcome::browser:
      return "browser";
    case NewWindowOutcome::drop:
      return "drop";
  }
  return "drop";
}

void open_in_browser(const url::Url& url) {
  if (!is_external_scheme(url.scheme)) return;
  const std::string text = url.href();
  // The system answers later, on the main loop; the line says "browser" for mail, telephone and
  // SMS links too.
  os::open_with_default_handler(text, [text](const Error& error) {
    log::error("could not open " + text + " in the browser: " + error.text);
  });
}

fw::NavigationDecision navigation_policy(fw::App& /*app*/, const fw::Navigation& navigation) {
  // A frame belongs to the page that embeds it (a player, a sign-in widget, a partner's page):
  // sending its loads to the browser would open one on every visit of that page.
  if (!navigation.main_frame) return fw::NavigationDecision::allow;
  auto parsed = url::parse(navigation.url);
  if (!parsed) return fw::NavigationDecision::cancel;
  switch (navigation_outcome(parsed.value(), build_config().ostrel_domain)) {
    case NavigationOutcome::allow:
      return fw::NavigationDecision::allow;
    case NavigationOutcome::browser:
      open_in_browser(parsed.value());
      return fw::NavigationDecision::cancel;
    case NavigationOutcome::drop:
      return fw::NavigationDecision::cancel;
  }
  return fw::NavigationDecision::cancel;
}

fw::LoadFailureDecision load_failure_policy(fw::App& app, const fw::LoadFailure& failure) {
  if (failure.cancelled()) return fw::LoadFailureDecision::engine_default;
  // Other schemes were decided when they started: only web pages wait for a response.
  auto parsed = url::parse(failure.url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return fw::LoadFailureDecision::engine_default;
  }
  const fw::Navigation navigation{.url = failure.url, .main_frame = true, .user_started = false};
  return navigation_policy(app, navigation) == fw::NavigationDecision::allow
             ? fw::LoadFailureDecision::engine_default
             : fw::LoadFailureDecision::keep_page;
}

fw::NewWindowDecision new_window_policy(fw::App& app, const std::string& url) {
  auto parsed = url::parse(url);
  if (!parsed) return fw::NewWindowDecision::deny;
  switch (new_window_outcome(parsed.value(), build_config().ostrel_domain)) {
    case NewWindowOutcome::app_window:
      open_app_window(app, parsed->href());
      return fw::NewWindowDecision::deny;
    case NewWindowOutcome::popup:
      return fw::NewWindowDecision::allow_popup;
    case NewWindowOutcome::browser:
      open_in_browser(parsed.value());
      return fw::NewWindowDecision::deny;
    case NewWindowOutcome::drop:
      return fw::NewWindowDecision::deny;
  }
  return fw::NewWindowDecision::deny;
}

}  // namespace ostrel::app_windows
