/*
 * Builds a flat dbusmenu tree from menu entries and exports it, turning a chosen item back into
 * its menu id. The id travels on the item itself, and an activation goes through on_item_activated
 * to the stored callback. Items hold a raw pointer to the DbusMenu, so the destructor has to cut
 * those connections.
 */
#include "platform/gtk/tray/dbus_menu.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include <type_traits>

namespace ostrel::gtk::tray {
namespace {

constexpr const char* kMenuIdKey = "ostrel-menu-id";

}  // namespace

DbusMenu::DbusMenu(ActivateCallback on_activate) : on_activate_(std::move(on_activate)) {}

Result<std::unique_ptr<DbusMenu>> DbusMenu::create(const std::string& object_path,
                                                   const std::vector<fw::MenuEntry>& entries,
                                                   ActivateCallback on_activate) {
  if (!g_variant_is_object_path(object_path.c_str())) {
    return make_error("not a D-Bus object path for the tray menu: " + object_path);
  }
  std::unique_ptr<DbusMenu> menu(new DbusMenu(std::move(on_activate)));
  menu->root_.reset(dbusmenu_menuitem_new_with_id(0));
  // Id 0 belongs to the root. Separators use up a number too: Open, separator, Quit become 1, 2
  // and 3.
  gint next_id = 1;
  for (const fw::MenuEntry& entry : entries) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(next_id++);
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, fw::MenuSeparator>) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
          } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                           escape_label(e.text).c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, e.enabled);
            // The item owns this copy of the id and frees it with itself, so nothing points into
            // `entries` after create returns.
            g_object_set_data_full(G_OBJECT(item), kMenuIdKey, g_strdup(e.id.c_str()), g_free);
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(&DbusMenu::on_item_activated), menu.get());
          }
        },
        entry);
    dbusmenu_menuitem_child_append(menu->root_.get(), item);
    menu->items_.push_back(item);
    g_object_unref(item);  // the root keeps it
  }
  menu->server_.reset(dbusmenu_server_new(object_path.c_str()));
  dbusmenu_server_set_root(menu->server_.get(), menu->root_.get());
  return menu;
}

// root_ is released only after this body, so the borrowed pointers in items_ are still valid here.
DbusMenu::~DbusMenu() {
  // The server may outlive this object while a D-Bus call holds a reference to it.
  for (DbusmenuMenuitem* item : items_) g_signal_handlers_disconnect_by_data(item, this);
}

void DbusMenu::on_item_activated(DbusmenuMenuitem* item, guint /*timestamp*/, gpointer self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
  auto* menu = static_cast<DbusMenu*>(self);
  if (id != nullptr && menu->on_activate_) menu->on_activate_(id);
}

std::string DbusMenu::escape_label(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "Open_file" becomes "Open__file".
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace ostrel::gtk::tray
