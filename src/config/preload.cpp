#include "config/preload.hpp"

#include "config/build_config.hpp"

namespace ostrel {
namespace embedded {
extern const std::string_view preload_js;
}

namespace {

std::string replace_once(std::string text, std::string_view token, std::string_view value) {
  if (auto at = text.find(token); at != std::string::npos) text.replace(at, token.size(), value);
  return text;
}

}  // namespace

std::string render_preload(std::string_view config_json) {
  // The template is fixed at build time; only the inserted object varies between windows.
  static const std::string with_domain = replace_once(
      std::string(embedded::preload_js), "@OSTREL_DOMAIN@", build_config().ostrel_domain);
  return replace_once(with_domain, "/*OSTREL_APP_CONFIG*/ null", config_json);
}

}  // namespace ostrel
