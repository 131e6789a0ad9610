#include "bridge/chat_injection.hpp"

#include "common/log.hpp"
#include "config/build_config.hpp"
#include "url/url.hpp"
#include "windows/url_predicates.hpp"

namespace ostrel::embedded {
extern const std::string_view chat_inject_js;
}

namespace ostrel::bridge {

bool wants_chat_injection(std::string_view page_url, std::string_view ostrel_domain) {
  auto parsed = url::parse(page_url);
  return parsed && windows::is_ostrel_url(*parsed, ostrel_domain);
}

void inject_chat_on_load(fw::Window& window, const fw::PageLoad& load) {
  if (load.stage != fw::PageLoad::Stage::finished) return;
  if (!wants_chat_injection(load.url, build_config().ostrel_domain)) return;
  log::info("did-finish-load, injecting chat notifications");
  if (auto evaluated = window.eval(std::string(embedded::chat_inject_js)); !evaluated) {
    log::error("chat injection failed: " + evaluated.error_text());
  }
}

}  // namespace ostrel::bridge
