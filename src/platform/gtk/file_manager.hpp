// Showing a file to the user in their file manager, through the desktop's file-manager interface
// (org.freedesktop.FileManager1 on the session bus).
#pragma once

#include <gio/gio.h>

#include <filesystem>

namespace ostrel::gtk {

// Main thread; returns at once. Asks the file manager to show `file` selected in its folder;
// when no file manager owns that name on `bus`, opens the folder with the system's default
// handler instead. A failure is one diagnostic line.
void show_in_file_manager(GDBusConnection* bus, const std::filesystem::path& file);

}  // namespace ostrel::gtk
