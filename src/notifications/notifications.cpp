#include "notifications/notifications.hpp"

#include <algorithm>

#include "app_windows/app_windows.hpp"
#include "app_windows/url_predicates.hpp"
#include "common/log.hpp"
#include "config/build_config.hpp"
#include "notifications/notification_state.hpp"
#include "url/url.hpp"

namespace ostrel::notifications {
namespace {

// The configured address of the window labelled "main", when the build has one.
std::optional<std::string> admin_page_address() {
  const auto& windows = build_config().windows;
  auto main = std::find_if(windows.begin(), windows.end(),
                           [](const fw::WindowEntry& e) { return e.label == "main"; });
  if (main == windows.end()) return std::nullopt;
  return main->url;
}

std::optional<std::string> optional_string(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Unicode characters of well-formed UTF-8 text: every byte that does not continue a sequence.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::optional<std::string> accepted_for_this_build(const std::string& open_url) {
  auto admin = admin_page_address();
  if (!admin) return std::nullopt;
  return accepted_page_address(open_url, *admin, build_config().ostrel_domain);
}

}  // namespace

std::vector<fw::ArgSpec> show_notification_args() {
  return {{"title", fw::ArgType::string},
          {"body", fw::ArgType::string},
          {"id", fw::ArgType::string},
          {"openUrl", fw::ArgType::string}};
}

std::optional<std::string> accepted_page_address(std::string_view open_url,
                                                 std::string_view admin_url,
                                                 std::string_view ostrel_domain) {
  auto base = url::parse(admin_url);
  if (!base) return std::nullopt;
  auto resolved = url::parse(open_url, &base.value());
  if (!resolved) return std::nullopt;
  if (!app_windows::is_ostrel_url(*resolved, ostrel_domain) ||
      !app_windows::is_allowed_in_window(*resolved, ostrel_domain)) {
    return std::nullopt;
  }
  return resolved->href();
}

fw::CommandResult show_notification(fw::App& app, const nlohmann::json& args) {
  std::optional<std::string> title = optional_string(args, "title");
  if (title && title->empty()) title.reset();
  const std::string body = optional_string(args, "body").value_or("");
  const std::optional<std::string> id = optional_string(args, "id");
  const std::optional<std::string> open_url = optional_string(args, "openUrl");

  log::info("show-notification requested, id=" + id.value_or("(none)") + ", title=" +
            title.value_or("(empty)") + ", bodyLength=" + std::to_string(code_points(body)));

  if (id) {
    auto state = app.state<NotificationState>();
    // Recorded before the focus check: a copy of the event from another window is then a repeat.
    if (state && !state->record(*id)) {
      log::info("notification skipped: id " + *id + " already shown");
      return nlohmann::json(nullptr);
    }
  }

  if (app_windows::any_app_window_focused(app)) {
    log::info("notification skipped: a Ostrel window has focus");
    return nlohmann::json(nullptr);
  }

  fw::Notification notification;
  notification.title = title;
  notification.body = body;
  if (open_url) {
    if (auto page = accepted_for_this_build(*open_url)) notification.extra["openUrl"] = *page;
  }

  if (auto shown = app.show_notification(notification); !shown) {
    log::error("notification failed: " + shown.error_text());
    return shown.error();
  }
  log::info("notification shown");
  return nlohmann::json(nullptr);
}

void handle_notification_click(fw::App& app, const fw::NotificationClick& click) {
  log::info("notification clicked");
  std::optional<std::string> page;
  if (click.data) {
    if (auto it = click.data->extra.find("openUrl"); it != click.data->extra.end()) {
      page = accepted_for_this_build(it->second);
    }
  }
  if (!page) {
    app_windows::show_app_window(app);
    return;
  }
  auto window = app_windows::most_recent_app_window(app);
  if (!window) {
    app_windows::open_app_window(app, *page);
    return;
  }
  if (auto navigated = window->navigate(*page); !navigated) {
    log::error("could not open the notification's page: " + navigated.error_text());
  }
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace ostrel::notifications
