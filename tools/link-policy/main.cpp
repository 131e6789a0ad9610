// ostrel-link-policy [--new-window] URL...
//
// Prints what this build of the shell does with each URL, one line per URL: the decision, a tab,
// the URL as given. For a navigation in an application window: allow (loads in the window),
// browser (handed to the system, navigation cancelled) or drop (cancelled, nothing opens). For a
// page's request for a new window (--new-window): app-window, popup, browser or drop. The answers
// come from the shell's own policy code and build constants; nothing is opened.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app_windows/navigation.hpp"
#include "config/build_config.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: ostrel-link-policy [--new-window] URL...\n"
    "Prints, for each URL, what this build does with it: the decision, a tab, the URL.\n"
    "  navigation:    allow | browser | drop\n"
    "  --new-window:  app-window | popup | browser | drop\n";

}  // namespace

int main(int argc, char** argv) {
  bool new_window = false;
  std::vector<std::string_view> urls;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--new-window") {
      new_window = true;
    } else if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage.data(), stdout);
      return 0;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else {
      urls.push_back(arg);
    }
  }
  if (urls.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 64;
  }

  const std::string& domain = ostrel::build_config().ostrel_domain;
  for (const auto url : urls) {
    const std::string_view decision =
        new_window ? ostrel::app_windows::outcome_name(
                         ostrel::app_windows::new_window_outcome(url, domain))
                   : ostrel::app_windows::outcome_name(
                         ostrel::app_windows::navigation_outcome(url, domain));
    std::printf("%.*s\t%.*s\n", static_cast<int>(decision.size()), decision.data(),
                static_cast<int>(url.size()), url.data());
  }
  return 0;
}
