// The table of which page in which window may call which page command.
#pragma once

#include "framework/commands.hpp"
#include "lib/build_config.hpp"

namespace ostrel {

// The permission set of this build resolved into its table: the application host's pages, in
// application windows, may ask whether notifications are permitted and call show_notification.
fw::AccessTable resolved_access_table(const BuildConfig& config);

}  // namespace ostrel
