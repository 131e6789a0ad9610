#include "platform/gtk/socket_guard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <gio/gunixsocketaddress.h>

#include "platform/gtk/handover_reading.hpp"

namespace ostrel::gtk {
namespace {

constexpr int kConnectAttempts = 40;
constexpr auto kConnectPause = std::chrono::milliseconds(25);
constexpr guint kHandoverTimeoutSeconds = 10;
// What the first instance reads from one later start: the message is small and written at once,
// so a client that sends more, or takes longer, is cut off.
constexpr HandoverLimits kHandoverLimits{std::size_t{1} << 20, std::chrono::seconds(2)};

// Message: the working directory and each argument, each ended by a NUL byte.
std::string encode(const std::string& cwd, const std::vector<std::string>& args) {
  std::string message = cwd;
  message.push_back('\0');
  for (const auto& a : args) {
    message += a;
    message.push_back('\0');
  }
  return message;
}

// A later start: reach the running instance and hand the start over. Failures are not reported:
// the later start ends either way.
void hand_over(const std::string& socket_path, const std::vector<std::string>& args) {
  gchar* cwd = g_get_current_dir();
  const std::string message = encode(cwd, args);
  g_free(cwd);
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kHandoverTimeoutSeconds);
  GSocketConnection* connection = nullptr;
  for (int i = 0; i < kConnectAttempts && !connection; ++i) {
    connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    if (!connection) std::this_thread::sleep_for(kConnectPause);
  }
  if (connection) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    if (g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr)) {
      g_socket_shutdown(g_socket_connection_get_socket(connection), FALSE, TRUE, nullptr);
      char reply = 0;
      g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)), &reply, 1, nullptr,
                          nullptr);
    }
    g_object_unref(connection);
  }
  g_object_unref(client);
  g_object_unref(address);
}

}  // namespace

std::vector<std::string> split_nul_terminated(std::string_view data) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start < data.size()) {
    auto end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    parts.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Result<std::unique_ptr<SocketGuard>> SocketGuard::acquire(const std::string& identifier,
                                                          const std::vector<std::string>& args,
                                                          Handover on_handover) {
  const std::string dir = g_get_user_runtime_dir();
  g_mkdir_with_parents(dir.c_str(), 0700);
  const std::string lock_path = dir + "/" + identifier + ".lock";
  const std::string socket_path = dir + "/" + identifier + ".socket";

  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return make_error("cannot open the instance lock " + lock_path + ": " + std::strerror(errno));
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    hand_over(socket_path, args);
    return std::unique_ptr<SocketGuard>();
  }

  std::unique_ptr<SocketGuard> guard(new SocketGuard());
  guard->lock_fd_ = fd;
  guard->socket_path_ = socket_path;
  guard->on_handover_ = std::move(on_handover);
  unlink(socket_path.c_str());  // left by an instance that ended without cleaning up
  guard->service_ = g_socket_service_new();
  guard->closing_ = g_cancellable_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(
      G_SOCKET_LISTENER(guard->service_), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
      nullptr, nullptr, &error);
  g_object_unref(address);
  if (!listening) {
    std::string text = "cannot listen on " + socket_path + ": " + error->message;
    g_error_free(error);
    return make_error(text);
  }
  guard->incoming_handler_ =
      g_signal_connect(guard->service_, "incoming", G_CALLBACK(on_incoming), guard.get());
  g_socket_service_start(guard->service_);
  return guard;
}

SocketGuard::~SocketGuard() {
  if (closing_) {
    g_cancellable_cancel(closing_);
    g_object_unref(closing_);
  }
  if (service_) {
    // The service may outlive the guard (an accept in flight holds it): it must not call back.
    if (incoming_handler_ != 0) g_signal_handler_disconnect(service_, incoming_handler_);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

// Main thread. Reading happens on the loop, a piece at a time, so no client holds it up.
gboolean SocketGuard::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                  gpointer self) {
  auto* guard = static_cast<SocketGuard*>(self);
  read_handover(connection, kHandoverLimits, guard->closing_,
                [on_handover = guard->on_handover_](const std::string& data) {
                  auto parts = split_nul_terminated(data);
                  if (parts.empty()) return;
                  const std::string cwd = parts.front();
                  parts.erase(parts.begin());
                  on_handover(parts, cwd);
                });
  return TRUE;
}

}  // namespace ostrel::gtk
