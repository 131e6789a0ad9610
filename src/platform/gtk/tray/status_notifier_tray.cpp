/*
 * Shows a tray icon by exporting an item object on the session bus, owning a bus name for it and
 * announcing that name to the StatusNotifierWatcher. create() exports the item and its menu before
 * asking for the name, so a host that learns the name finds both in place. The name and the
 * watcher are reported later, in either order; both handlers call register_with_watcher(), which
 * acts once the two are present. Hosts then read properties and send clicks, while menu choices
 * come back through DbusMenu. GLib is given raw pointers to the tray, so the destructor has to end
 * each registration.
 */
#include "platform/gtk/tray/status_notifier_tray.hpp"

#include <unistd.h>

#include <atomic>

#include "common/log.hpp"
#include "platform/gtk/tray/icon_pixmap.hpp"

namespace ostrel::gtk::tray {
namespace {

// Must equal the interface name inside kItemXml, or the lookup in item_interface_info() finds
// nothing.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Serves both as the bus name to watch and as the interface of the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before the handlers run. A property added
// here also needs a branch in property() that returns the declared type. The methods declare no
// output, which is why on_method_call can answer them all with an empty reply.
constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info() {
  // Parsed once and kept for the life of the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // The result is borrowed from the node, so the node must never be released while an item is
  // exported.
  return g_dbus_node_info_lookup_interface(node, kItemInterface);
}

// The counter keeps several trays of one process apart: in process 4242 the first gets
// org.kde.StatusNotifierItem-4242-1 and the second org.kde.StatusNotifierItem-4242-2.
std::string next_bus_name() {
  static std::atomic<unsigned> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

fw::TrayEvent click(fw::MouseButton button) {
  return fw::TrayEvent{button};
}

}  // namespace

Result<std::unique_ptr<StatusNotifierTray>> StatusNotifierTray::create(
    GDBusConnection* bus, const fw::TraySpec& spec, TrayEventCallback on_tray_event,
    MenuEventCallback on_menu_event, std::string icon_name) {
  if (bus == nullptr) return make_error("no session bus for the tray icon");
  {
    GError* raw = nullptr;
    GObjectHandle<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorHandle error(raw);
    // A failed lookup leaves session null, which differs from the non-null bus, so this one test
    // covers both a missing and a private connection.
    if (session.get() != bus) {
      return make_error(
          "the tray icon needs the shared session-bus connection, on which its menu "
          "is exported");
    }
  }

  // From here on an early return destroys a half-built tray; the destructor copes because ids that
  // were never obtained are still 0.
  std::unique_ptr<StatusNotifierTray> tray(new StatusNotifierTray());
  tray->id_ = spec.id;
  tray->title_ = spec.tooltip;
  tray->icon_name_ = std::move(icon_name);
  tray->item_is_menu_ = spec.menu_on_left_click;
  if (spec.icon) {
    // Converted once here, so property reads reuse the bytes and a malformed icon fails before
    // anything is on the bus.
    auto argb = to_argb32(*spec.icon);
    if (!argb) return argb.error();
    tray->has_icon_ = true;
    tray->icon_ = *spec.icon;
    tray->icon_argb_ = std::move(argb).value();
  }
  tray->on_tray_event_ = std::move(on_tray_event);

  // The tray takes its own reference, because the handle drops one when it is destroyed.
  tray->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  tray->cancellable_.reset(g_cancellable_new());

  // There is no property setter, since every property in kItemXml is read-only.
  static const GDBusInterfaceVTable vtable = {
      &StatusNotifierTray::on_method_call, &StatusNotifierTray::on_get_property, nullptr, {}};
  GError* raw = nullptr;
  tray->object_id_ = g_dbus_connection_register_object(bus, kItemPath, item_interface_info(),
                                                       &vtable, tray.get(), nullptr, &raw);
  if (tray->object_id_ == 0) {
    GErrorHandle error(raw);
    return make_error(std::string("could not export the tray icon: ") + error->message);
  }
  // The menu goes after the item, whose path is the one that can be taken already.
  auto menu = DbusMenu::create(kMenuPath, spec.menu, std::move(on_menu_event));
  if (!menu) return menu.error();
  tray->menu_ = std::move(menu).value();

  tray->bus_name_ = next_bus_name();
  // Without queueing, a name that is already taken is reported through on_name_lost instead of
  // being waited for.
  tray->own_id_ = g_bus_own_name_on_connection(
      bus, tray->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      &StatusNotifierTray::on_name_acquired, &StatusNotifierTray::on_name_lost, tray.get(),
      nullptr);
  // A watcher that is already running is reported through on_watcher_appeared as well, so start-up
  // needs no separate check.
  tray->watch_id_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &StatusNotifierTray::on_watcher_appeared,
      &StatusNotifierTray::on_watcher_vanished, tray.get(), nullptr);
  return tray;
}

StatusNotifierTray::~StatusNotifierTray() {
  // Neither the watch nor the ownership calls back after these return; a registration still in
  // flight finishes as cancelled and does not touch this object.
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  // The watch and the name go before the object, so no new registration can begin while the item
  // is being withdrawn. bus_ is still held here, as members are released after this body.
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (own_id_ != 0) g_bus_unown_name(own_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
}

void StatusNotifierTray::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant*,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  // Copied first, because answering gives up the invocation and the method name may go with it.
  const std::string name = method;
  // Answer first: the handler may take a while (building a window) and the host is waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!tray->on_tray_event_) return;
  // The pointer position sent by the host is dropped; the event carries only the button.
  if (name == "Activate") {
    tray->on_tray_event_(click(fw::MouseButton::left));
  } else if (name == "SecondaryActivate") {
    tray->on_tray_event_(click(fw::MouseButton::middle));
  } else if (name == "ContextMenu") {
    tray->on_tray_event_(click(fw::MouseButton::right));
  }
  // Scroll has no tray event.
}

GVariant* StatusNotifierTray::on_get_property(GDBusConnection*, const char*, const char*,
                                              const char*, const char* property, GError** error,
                                              gpointer self) {
  GVariant* value = static_cast<StatusNotifierTray*>(self)->property(property);
  // GDBus expects an error to be set whenever a getter returns null.
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  }
  return value;
}

// Builds a new value for each read and returns null for an unknown name, which on_get_property
// turns into a D-Bus error.
GVariant* StatusNotifierTray::property(const std::string& name) const {
  const std::optional<fw::Icon> icon = has_icon_ ? std::optional<fw::Icon>(icon_) : std::nullopt;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(id_.c_str());
  if (name == "Title") return g_variant_new_string(title_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath") return g_variant_new_string("");
  if (name == "IconName") return g_variant_new_string(icon_name_.c_str());
  if (name == "IconPixmap") return pixmap_variant(icon, icon_argb_);
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  // These keep their declared array type but hold no image.
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    return pixmap_variant(std::nullopt, {});
  }
  if (name == "ToolTip") {
    // The "@" takes the finished pixmap value as it is. The tray's title is the tooltip's heading,
    // and its body text stays empty.
    return g_variant_new("(s@a(iiay)ss)", icon_name_.c_str(), pixmap_variant(icon, icon_argb_),
                         title_.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(item_is_menu_);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void StatusNotifierTray::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  tray->name_acquired_ = true;
  tray->register_with_watcher();
}

// GLib also calls this when the name could not be obtained in the first place. Clearing the flag
// holds back registration until the name is acquired.
void StatusNotifierTray::on_name_lost(GDBusConnection*, const char* name, gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  tray->name_acquired_ = false;
  log::error(std::string("the tray icon lost its bus name ") + name);
}

void StatusNotifierTray::on_watcher_appeared(GDBusConnection*, const char*, const char* owner,
                                             gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  // This is the unique connection name, such as :1.50, so a restarted watcher shows up as a
  // different owner and is told again.
  tray->watcher_owner_ = owner;
  tray->register_with_watcher();
}

void StatusNotifierTray::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  tray->watcher_owner_.clear();
  // Forgetting the old registration lets the next watcher be told about the item.
  tray->registered_with_.clear();
  log::info("no StatusNotifierWatcher on the session bus: the tray icon is shown once one starts");
}

void StatusNotifierTray::register_with_watcher() {
  // Both the item's name and a watcher are needed, and each watcher instance is told once.
  if (!name_acquired_ || watcher_owner_.empty() || registered_with_ == watcher_owner_) return;
  // Recorded before the reply arrives, so another trigger during the call does not register the
  // item twice.
  registered_with_ = watcher_owner_;
  // Addressed to the unique name, so the call reaches the very instance just recorded and not a
  // successor. The cancellable covers the raw `this` handed to the callback.
  g_dbus_connection_call(bus_.get(), watcher_owner_.c_str(), kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                         &StatusNotifierTray::on_registered, this);
}

// May run after the tray is destroyed, so it works from the call's result alone and leaves `self`
// unused on every path.
void StatusNotifierTray::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  GErrorHandle error(raw);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  // A cancelled call means the tray is gone: `self` must not be touched.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  static_cast<void>(self);
  log::error(std::string("could not register the tray icon: ") + error->message);
}

}  // namespace ostrel::gtk::tray
