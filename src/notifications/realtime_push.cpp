#include "notifications/realtime_push.hpp"

#include "app_windows/url_predicates.hpp"
#include "common/log.hpp"
#include "config/build_config.hpp"
#include "url/url.hpp"

namespace ostrel::embedded {
extern const std::string_view realtime_push_js;
}

namespace ostrel::notifications {

bool wants_realtime_push(std::string_view page_url, std::string_view ostrel_domain) {
  auto parsed = url::parse(page_url);
  return parsed && app_windows::is_ostrel_url(*parsed, ostrel_domain);
}

void inject_realtime_push_on_load(fw::Window& window, const fw::PageLoad& load) {
  if (load.stage != fw::PageLoad::Stage::finished) return;
  if (!wants_realtime_push(load.url, build_config().ostrel_domain)) return;
  log::info("did-finish-load, injecting chat notifications");
  if (auto evaluated = window.eval(std::string(embedded::realtime_push_js)); !evaluated) {
    log::error("chat injection failed: " + evaluated.error_text());
  }
}

}  // namespace ostrel::notifications
