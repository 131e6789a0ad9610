// ostrel-page-script preload|chat-inject|realtime-push
//
// Prints to standard output the exact text that this build injects into the pages of its
// application windows: the preload with the build's configuration object written in, or the
// realtime push script. Web developers load it into an ordinary browser to try their pages
// against the desktop bridge.
#include <cstdio>
#include <string>
#include <string_view>

#include "config/build_config.hpp"
#include "config/channel.hpp"
#include "config/preload.hpp"
#include "url/url.hpp"

namespace ostrel::embedded {
extern const std::string_view realtime_push_js;
}

namespace {

constexpr std::string_view kUsage =
    "usage: ostrel-page-script preload|chat-inject\n"
    "Prints the page script this build injects: the preload (with this build's configuration\n"
    "object) or the realtime push script (realtime-push is another name of chat-inject).\n";

// The preload as every application window of this build gets it: the configuration object
// names the main window's remote admin page in its normal form.
bool render_build_preload(std::string& out) {
  const auto& config = ostrel::build_config();
  for (const auto& entry : config.windows) {
    if (entry.label != "main") continue;
    auto url = ostrel::url::parse(entry.url);
    if (!url) return false;
    const auto channel = ostrel::build_channel(config.identifier);
    out = ostrel::render_preload(ostrel::config_object_json(channel, url->href()));
    return true;
  }
  return false;
}

int write(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view name = argc == 2 ? argv[1] : "";
  if (name == "chat-inject" || name == "realtime-push")
    return write(ostrel::embedded::realtime_push_js);
  if (name == "preload") {
    std::string text;
    if (!render_build_preload(text)) {
      std::fputs("ostrel-page-script: this build has no usable main window address\n", stderr);
      return 1;
    }
    return write(text);
  }
  if (name == "--help" || name == "-h") return write(kUsage);
  std::fputs(kUsage.data(), stderr);
  return 64;
}
