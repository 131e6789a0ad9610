// The table of which page in which window may call which page command.
#pragma once

#include "framework/commands.hpp"

namespace ostrel {

// The permission sets of this build's configuration, resolved into their table when the program
// was built: the application host's pages, in application windows, may ask whether notifications
// are permitted and call show_notification; nothing else.
const fw::AccessTable& resolved_access_table();

}  // namespace ostrel
