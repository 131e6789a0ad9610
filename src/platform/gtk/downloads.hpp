// Downloads of every application window, saved in the user's download folder so that nothing
// is ever replaced or removed that the shell did not create, and told to the user.
//
// The engine is given the destination itself (`decide-destination`): a free name is taken in the
// download folder by creating it empty and exclusively ("orders (1).csv" when "orders.csv" is
// there), and the engine writes into a private folder of ours beside it. When the download has
// finished, the file is renamed onto the name taken; when it fails, the empty file and the
// private folder go, and a file of the same name that was there before is never touched (left to
// itself, with overwriting off, the engine fails on an existing name and then deletes the file at
// its destination: the user's own). Each outcome is a desktop notification of the shell's own
// and one diagnostic line.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gtk {

class DesktopNotifications;

// The user's download folder: XDG_DOWNLOAD_DIR as the user-dirs file sets it (`user_dirs_value`,
// what GLib read there, null when unset), else as the environment sets it (`environment_value`),
// else `home`/Downloads. A value that is not an absolute path, or is the home folder itself
// (the user-dirs way of switching a folder off), counts as unset.
std::filesystem::path choose_download_folder(const char* user_dirs_value,
                                             const std::optional<std::string>& environment_value,
                                             const std::filesystem::path& home);

class Downloads {
 public:
  // Main thread. `bus` (for the file manager) and `notifications` may be null: then the user is
  // told nothing beyond the diagnostic line, and a click has nowhere to come from.
  Downloads(WebKitWebContext* context, GDBusConnection* bus, DesktopNotifications* notifications);
  ~Downloads();  // main thread
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  struct Shared;  // what each download's handlers reach, for as long as one of them runs

 private:
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

  WebKitWebContext* context_;
  std::shared_ptr<Shared> shared_;
  gulong started_handler_ = 0;
};

}  // namespace ostrel::gtk
