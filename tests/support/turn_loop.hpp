// A waiting step for tests that own GLib's default main context: run what is ready on it, then
// take the usual short sleep. Pass it to `eventually` / `never_within` where the awaited event is
// delivered by that loop. Header-only, so only suites that use GLib need its headers.
#pragma once

#include <glib.h>

#include "eventually.hpp"

namespace ostrel::testing {

inline void turn_loop() {
  g_main_context_iteration(nullptr, FALSE);
  short_sleep();
}

}  // namespace ostrel::testing
