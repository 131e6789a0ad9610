#include "platform/gtk/handover_reading.hpp"

#include <memory>

namespace ostrel::gtk {
namespace {

// One connection being read; it owns itself and is deleted when the answer has gone out.
struct Reading {
  Reading(GSocketConnection* c, GCancellable* guard_closing, std::size_t limit,
          std::function<void(const std::string&)> handler)
      : connection(G_SOCKET_CONNECTION(g_object_ref(c))),
        stop(g_cancellable_new()),
        closing(G_CANCELLABLE(g_object_ref(guard_closing))),
        max_bytes(limit),
        on_message(std::move(handler)) {}
  ~Reading() {
    if (deadline != 0) g_source_remove(deadline);
    if (closing_handler != 0) g_cancellable_disconnect(closing, closing_handler);
    g_object_unref(closing);
    g_object_unref(stop);
    g_object_unref(connection);  // the last reference: the socket closes
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  GSocketConnection* connection;
  GCancellable* stop;     // ends the read in progress: the time is up or the guard is closing
  GCancellable* closing;  // the guard's
  gulong closing_handler = 0;
  guint deadline = 0;
  std::size_t max_bytes;
  std::function<void(const std::string&)> on_message;
  std::string data;
  char buffer[4096];
};

void read_more(Reading* reading);

void answered(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  // A later start that has gone already cannot be answered; nothing else waits for this.
  g_output_stream_write_finish(G_OUTPUT_STREAM(stream), result, nullptr);
}

void finish(Reading* reading) {
  if (g_cancellable_is_cancelled(reading->closing)) {
    delete reading;
    return;
  }
  if (reading->on_message) reading->on_message(reading->data);
  static const char kAnswer = '0';
  g_output_stream_write_async(g_io_stream_get_output_stream(G_IO_STREAM(reading->connection)),
                              &kAnswer, 1, G_PRIORITY_DEFAULT, reading->closing, &answered,
                              reading);
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* reading = static_cast<Reading*>(data);
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
  if (n <= 0) {  // the writer is done, or the time is up, or the connection failed
    finish(reading);
    return;
  }
  reading->data.append(reading->buffer, static_cast<std::size_t>(n));
  if (reading->data.size() > reading->max_bytes) {
    finish(reading);
    return;
  }
  read_more(reading);
}

void read_more(Reading* reading) {
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(reading->connection)),
                            reading->buffer, sizeof reading->buffer, G_PRIORITY_DEFAULT,
                            reading->stop, &on_read, reading);
}

}  // namespace

void read_handover(GSocketConnection* connection, const HandoverLimits& limits,
                   GCancellable* closing, std::function<void(const std::string&)> on_message) {
  auto* reading = new Reading(connection, closing, limits.max_bytes, std::move(on_message));
  reading->deadline = g_timeout_add(
      static_cast<guint>(limits.max_time.count()),
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Reading*>(data);
        r->deadline = 0;
        g_cancellable_cancel(r->stop);
        return G_SOURCE_REMOVE;
      },
      reading);
  reading->closing_handler = g_cancellable_connect(
      closing,
      G_CALLBACK(+[](GCancellable*, gpointer stop) { g_cancellable_cancel(G_CANCELLABLE(stop)); }),
      reading->stop, nullptr);
  read_more(reading);
}

}  // namespace ostrel::gtk
