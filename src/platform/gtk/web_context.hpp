// The web context every application window shares.
#pragma once

#include <webkit2/webkit2.h>

namespace ostrel::gtk {

// A new web context, with the engine's memory monitoring tuned for a shell that is mostly idle
// (main thread, once, before the first window).
WebKitWebContext* new_web_context();

}  // namespace ostrel::gtk
