// The tray icon on Linux desktops: a StatusNotifierItem of our own on the session bus, with its
// context menu exported through com.canonical.dbusmenu.
//
// `ItemIsMenu` is false unless the tray asks for its menu on a left click, so a host reports a left
// click as `Activate`. The item registers with the StatusNotifierWatcher whenever one appears on
// the bus (at start and again after a restart of the watcher); without a watcher the item simply
// waits.
//
// Thread: everything, including the callbacks, runs on the thread of the default GLib main
// context (the GTK main thread); create and destroy the tray there.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/tray.hpp"
#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/gtk/tray/glib_handle.hpp"

namespace ostrel::gtk::tray {

class StatusNotifierTray {
 public:
  using TrayEventCallback = std::function<void(const fw::TrayEvent&)>;
  using MenuEventCallback = std::function<void(const std::string& menu_id)>;

  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";

  // `bus` must be the process's shared session-bus connection (the one GApplication and
  // libdbusmenu-glib use), because the host reads the item and its menu from the same bus name.
  // `icon_name` names an icon of the installed icon theme; the tray's own icon is always sent as
  // pixmap data as well, for hosts that cannot find the name.
  static Result<std::unique_ptr<StatusNotifierTray>> create(GDBusConnection* bus,
                                                            const fw::TraySpec& spec,
                                                            TrayEventCallback on_tray_event,
                                                            MenuEventCallback on_menu_event,
                                                            std::string icon_name = {});
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // The well-known name the item is registered under ("org.kde.StatusNotifierItem-PID-N").
  [[nodiscard]] const std::string& bus_name() const { return bus_name_; }

 private:
  StatusNotifierTray() = default;

  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);

  void register_with_watcher();
  GVariant* property(const std::string& name) const;

  // Item data, fixed at creation.
  std::string id_;
  std::string title_;
  std::string icon_name_;
  bool item_is_menu_ = false;
  bool has_icon_ = false;
  fw::Icon icon_;
  std::vector<std::uint8_t> icon_argb_;

  TrayEventCallback on_tray_event_;
  std::unique_ptr<DbusMenu> menu_;

  GObjectHandle<GDBusConnection> bus_;
  GObjectHandle<GCancellable> cancellable_;
  std::string bus_name_;
  guint object_id_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  bool name_acquired_ = false;
  std::string watcher_owner_;    // unique name of the present watcher, empty when none
  std::string registered_with_;  // the watcher owner we registered with
};

}  // namespace ostrel::gtk::tray
