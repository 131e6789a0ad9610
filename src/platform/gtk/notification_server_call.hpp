// One method call to the desktop's notification server (org.freedesktop.Notifications on the
// session bus), bounded in time, with the answer's sender: the server's unique name on the bus.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace ostrel::gtk {

// How long a command waits for the notification server in all, for every call one notification
// needs together. A server answers in milliseconds; one the bus has to start takes a second or
// two. Longer than this, and the page's call fails rather than holding a command worker.
inline constexpr std::chrono::seconds kNotificationServerBound{5};

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantHandle = std::unique_ptr<GVariant, VariantUnref>;

struct ServerAnswer {
  VariantHandle body;  // of the type asked for
  std::string sender;  // the unique name that answered
};

// Calls `method` with `parameters` (floating references are taken) and waits for its answer
// until `deadline` at most, on the calling thread. The error is a sentence: the server's own
// message when it answered with an error, or that it did not answer within the bound.
Result<ServerAnswer> call_notification_server(GDBusConnection* bus, const char* method,
                                              GVariant* parameters, const GVariantType* answer_type,
                                              std::chrono::steady_clock::time_point deadline);

}  // namespace ostrel::gtk
