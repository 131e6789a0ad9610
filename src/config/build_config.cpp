#include "config/build_config.hpp"

#include <cstdlib>
#include <string_view>

#include "common/log.hpp"

namespace ostrel {
namespace embedded {
extern const std::string_view build_config_json;
extern const std::string_view updater_pubkey;
}  // namespace embedded

namespace {

using nlohmann::json;

template <class T>
void read_optional(const json& obj, const char* key, std::optional<T>& out) {
  if (auto it = obj.find(key); it != obj.end() && !it->is_null()) out = it->get<T>();
}

template <class T>
void read(const json& obj, const char* key, T& out) {
  if (auto it = obj.find(key); it != obj.end() && !it->is_null()) out = it->get<T>();
}

WindowConfig parse_window(const json& w) {
  WindowConfig e;
  read(w, "label", e.label);
  read(w, "create", e.create);
  read(w, "url", e.url);
  read(w, "title", e.title);
  read(w, "width", e.width);
  read(w, "height", e.height);
  read_optional(w, "minWidth", e.min_width);
  read_optional(w, "minHeight", e.min_height);
  read_optional(w, "maxWidth", e.max_width);
  read_optional(w, "maxHeight", e.max_height);
  read_optional(w, "x", e.x);
  read_optional(w, "y", e.y);
  read(w, "center", e.center);
  read(w, "resizable", e.resizable);
  read(w, "maximizable", e.maximizable);
  read(w, "minimizable", e.minimizable);
  read(w, "closable", e.closable);
  read(w, "fullscreen", e.fullscreen);
  read(w, "maximized", e.maximized);
  read(w, "visible", e.visible);
  read(w, "focus", e.focus);
  read(w, "focusable", e.focusable);
  read(w, "decorations", e.decorations);
  read(w, "transparent", e.transparent);
  read(w, "alwaysOnTop", e.always_on_top);
  read(w, "alwaysOnBottom", e.always_on_bottom);
  read(w, "visibleOnAllWorkspaces", e.visible_on_all_workspaces);
  read(w, "contentProtected", e.content_protected);
  read(w, "skipTaskbar", e.skip_taskbar);
  read(w, "dragDropEnabled", e.drag_drop_enabled);
  read_optional(w, "userAgent", e.user_agent);
  return e;
}

}  // namespace

Result<BuildConfig> parse_build_config(std::string_view json_text, std::string updater_pubkey) {
  json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return make_error("the build configuration is not a JSON object");
  try {
    BuildConfig c;
    read(doc, "productName", c.product_name);
    read(doc, "version", c.version);
    read(doc, "identifier", c.identifier);
    read(doc, "description", c.description);
    read(doc, "ostrelDomain", c.ostrel_domain);
    read(doc, "updateHost", c.update_host);
    if (auto it = doc.find("windows"); it != doc.end() && it->is_array()) {
      for (const auto& w : *it) c.windows.push_back(parse_window(w));
    }
    read(doc, "permissionSets", c.permission_sets);
    read(doc, "frontendDist", c.frontend_dist);
    read(doc, "icons", c.icons);
    if (auto it = doc.find("updater"); it != doc.end()) c.updater = *it;
    c.updater_pubkey = std::move(updater_pubkey);
    return c;
  } catch (const json::exception& e) {
    return make_error(std::string("the build configuration is malformed: ") + e.what());
  }
}

const BuildConfig& build_config() {
  static const BuildConfig config = [] {
    auto parsed =
        parse_build_config(embedded::build_config_json, std::string(embedded::updater_pubkey));
    if (!parsed) {
      // The text is fixed at build time and checked by the tests: this is a broken build.
      log::raw(log::Stream::err, "invalid embedded build configuration: " + parsed.error_text());
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return config;
}

std::string update_base_address(const BuildConfig& config) {
  return "https://" + config.update_host + "/desktop/";
}

bool is_local_build(const BuildConfig& config) {
  return config.ostrel_domain == "ostrel.localhost";
}

}  // namespace ostrel
