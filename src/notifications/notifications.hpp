// The show_notification command with its gate (repeats, focused windows), the page address it
// attaches, and the handler of a click on a notification.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/commands.hpp"

namespace ostrel::notifications {

// The argument keys and types the command mechanism checks before the command runs.
std::vector<fw::ArgSpec> show_notification_args();

// The command. Runs on a command worker (any thread): it logs the request, records the id (before
// the focus check), drops repeats and requests while an application window has the focus, and
// otherwise hands the notification to the facility; a facility failure is the command's failure.
fw::CommandResult show_notification(fw::App& app, const nlohmann::json& args);

// `open_url` resolved against the channel's remote admin page and accepted only when it is an
// Ostrel address that an application window may show; the full absolute address, or nothing.
std::optional<std::string> accepted_page_address(std::string_view open_url,
                                                 std::string_view admin_url,
                                                 std::string_view ostrel_domain);

// The click on one of the application's notifications. Any thread; holds no lock and reaches
// windows only through the window operations.
void handle_notification_click(fw::App& app, const fw::NotificationClick& click);

}  // namespace ostrel::notifications
