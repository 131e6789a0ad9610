// A menu exported over com.canonical.dbusmenu (libdbusmenu-glib), built once from menu entries.
// Runs on the thread of the default GLib main context: create, activation callbacks and
// destruction all happen there.
#pragma once

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/tray.hpp"
#include "platform/gtk/tray/glib_handle.hpp"

namespace ostrel::gtk::tray {

class DbusMenu {
 public:
  using ActivateCallback = std::function<void(const std::string& id)>;

  // Exports the entries at `object_path` on the session bus (libdbusmenu-glib always uses the
  // shared session-bus connection). Items are numbered from 1 in menu order; a chosen item reports
  // its menu id through `on_activate`.
  static Result<std::unique_ptr<DbusMenu>> create(const std::string& object_path,
                                                  const std::vector<fw::MenuEntry>& entries,
                                                  ActivateCallback on_activate);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // The label as dbusmenu shows it: a single "_" marks an access key there, so it is doubled.
  static std::string escape_label(const std::string& text);

 private:
  explicit DbusMenu(ActivateCallback on_activate);
  static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  ActivateCallback on_activate_;
  GObjectHandle<DbusmenuMenuitem> root_;
  GObjectHandle<DbusmenuServer> server_;
  std::vector<DbusmenuMenuitem*> items_;  // owned by root_
};

}  // namespace ostrel::gtk::tray
