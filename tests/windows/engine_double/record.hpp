// The record of the engine double: when OSTREL_ENGINE_DOUBLE_LOG names a file, one JSON object per
// line is appended for every call of the host that matters and every event's outcome, written
// through at once so that a test can read it while the program runs. Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace ostrel::engine_double {

void record(const nlohmann::json& line);

// A line for a call of the host on view `view` (0: a call of the environment, no "view" key).
nlohmann::json call_line(int view, const char* call);
// A line for an event fired on view `view`.
nlohmann::json event_line(int view, const char* event);
// A line saying why an event of the feed was skipped.
void record_error(const std::string& text);

}  // namespace ostrel::engine_double
