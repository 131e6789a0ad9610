#include "platform/gtk/file_manager.hpp"

#include <memory>
#include <string>

#include "common/log.hpp"
#include "os/os.hpp"

namespace ostrel::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

std::string uri_of(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

void open_folder(const std::filesystem::path& folder) {
  const std::string uri = uri_of(folder);
  if (uri.empty()) {
    log::error("could not open the folder " + folder.string() + ": not a valid file name");
    return;
  }
  os::open_with_default_handler(uri, [folder](const Error& error) {
    log::error("could not open the folder " + folder.string() + ": " + error.text);
  });
}

// Main thread (the bus answers on the context of the call).
void shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::filesystem::path> file(static_cast<std::filesystem::path*>(data));
  GError* error = nullptr;
  if (GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
    g_variant_unref(answer);
    return;
  }
  // Nobody speaks the interface: the folder itself is the next best thing.
  const bool no_file_manager =
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  const std::string text = error->message;
  g_clear_error(&error);
  if (no_file_manager) {
    open_folder(file->parent_path());
  } else {
    log::error("the file manager could not show " + file->string() + ": " + text);
  }
}

}  // namespace

void show_in_file_manager(GDBusConnection* bus, const std::filesystem::path& file) {
  const std::string uri = uri_of(file);
  if (bus == nullptr || uri.empty()) {
    open_folder(file.parent_path());
    return;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, kName, kPath, kName, "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &shown,
                         new std::filesystem::path(file));
}

}  // namespace ostrel::gtk
