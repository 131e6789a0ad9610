// Reading one later start's message on the first instance's main loop: never waiting on the
// connection, bounded in size and in time, answered with one byte and closed.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace ostrel::gtk {

struct HandoverLimits {
  std::size_t max_bytes;               // reading stops once more than this has arrived
  std::chrono::milliseconds max_time;  // counted from the connection; what arrived by then counts
};

// Main thread. Reads from `connection` until the writer shuts its side down, a limit is reached
// or the connection fails, each read waiting on the main loop rather than in this call. Then
// calls `on_message` with what arrived, answers "0" and closes the connection. Once `closing` is
// cancelled (the guard going away) the reading ends with no call and no answer.
void read_handover(GSocketConnection* connection, const HandoverLimits& limits,
                   GCancellable* closing, std::function<void(const std::string&)> on_message);

}  // namespace ostrel::gtk
