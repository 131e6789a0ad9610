/*
 * Sends one method call over D-Bus and blocks until a reply, an error or the deadline. Each
 * outcome becomes either a type-checked body with its sender or a one-sentence error. The deadline
 * is a point in time, so consecutive calls given the same one share a single time budget.
 */
#include "platform/gtk/notification_server_call.hpp"

#include <string>
#include <string_view>

namespace ostrel::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using MessageHandle = std::unique_ptr<GDBusMessage, ObjectUnref>;

std::string did_not_answer() {
  return "the notification server did not answer within " +
         std::to_string(kNotificationServerBound.count()) + " seconds";
}

// What went wrong, as a sentence: the bus's or the server's own message, without D-Bus's
// error-name prefix.
std::string failure_text(const char* method, GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return did_not_answer();
  // Stripping edits the message in place, so it must precede the copy below; the error's domain
  // and code stay intact for the matches.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  const std::string message = error->message;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
    return "the notification server is not available: " + message;
  }
  if (std::string_view(method) == "Notify") {
    return "the notification server refused the notification: " + message;
  }
  return "the notification server failed to answer " + std::string(method) + ": " + message;
}

}  // namespace

Result<ServerAnswer> call_notification_server(GDBusConnection* bus, const char* method,
                                              GVariant* parameters, const GVariantType* answer_type,
                                              std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  // The cast drops fractions: 0.4 ms left counts as 0 and fails without sending. Zero or less must
  // not go further, since GDBus reads a timeout of -1 as its own default.
  const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  if (left <= 0) {
    // Sinking and then releasing frees a floating value, as sending would have consumed it.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return make_error(did_not_answer());
  }
  MessageHandle call(g_dbus_message_new_method_call(kName, kPath, kName, method));
  if (parameters != nullptr) g_dbus_message_set_body(call.get(), parameters);
  GError* error = nullptr;
  MessageHandle reply(g_dbus_connection_send_message_with_reply_sync(
      bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<int>(left), nullptr, nullptr,
      &error));
  // An error sent by the server arrives as an ordinary reply message; converting it here lets both
  // kinds of failure share the branch below.
  if (reply && g_dbus_message_to_gerror(reply.get(), &error)) reply.reset();
  if (!reply) {
    std::string text = error ? failure_text(method, error) : did_not_answer();
    g_clear_error(&error);
    return make_error(std::move(text));
  }
  GVariant* body = g_dbus_message_get_body(reply.get());
  if (body == nullptr || !g_variant_is_of_type(body, answer_type)) {
    return make_error("the notification server answered " + std::string(method) +
                      " with a value of the wrong type");
  }
  const char* sender = g_dbus_message_get_sender(reply.get());
  // The body belongs to the reply, which is released on return, so the answer takes its own
  // reference.
  return ServerAnswer{VariantHandle(g_variant_ref(body)), sender ? sender : ""};
}

}  // namespace ostrel::gtk
