// The event feed: when OSTREL_ENGINE_DOUBLE_EVENTS names a named pipe (FIFO) or a file, a thread
// reads it as one JSON object per line (a file: what is there, then lines appended later) and
// fires each event on the UI thread, in order.
#pragma once

#include <nlohmann/json.hpp>

namespace ostrel::engine_double {

// Starts the reading thread once per process, when the variable is set.
void start_event_feed();

// Fires one line's event. UI thread.
void fire_feed_event(const nlohmann::json& line);

}  // namespace ostrel::engine_double
