// The realtime push script, evaluated after every finished load of an Ostrel page in an
// application window.
#pragma once

#include <string_view>

#include "framework/window.hpp"

namespace ostrel::notifications {

// The page-load hook of application windows (main thread).
void inject_realtime_push_on_load(fw::Window& window, const fw::PageLoad& load);

// Whether a finished load of `page_url` gets the script: https on an Ostrel host.
bool wants_realtime_push(std::string_view page_url, std::string_view ostrel_domain);

}  // namespace ostrel::notifications
