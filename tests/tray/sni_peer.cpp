/*
 * Plays the desktop's side of a tray icon over a GDBus connection of its own. Everything asked of
 * an item goes through call(), which sends the message asynchronously and sits in pump_until()
 * until the callback has stored an answer; property reads, item calls and the menu functions are
 * layers on top of it. The menu functions first ask the item where its menu lives. In the other
 * direction, become_watcher() exports the object whose handler fills registered_, so it has to run
 * before wait_for_registrations() can see anything.
 */
#include "sni_peer.hpp"

#include <chrono>

#include "eventually.hpp"

namespace ostrel::tray_test {
namespace {

constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

GVariant* watcher_property(GDBusConnection*, const char*, const char*, const char*,
                           const char* name, GError**, gpointer) {
  // The variant types must match the XML above: "i" here, "b" below. GDBus asks only for
  // properties declared there, so the fallthrough answers IsStatusNotifierHostRegistered, telling
  // items that a panel is present.
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_boolean(TRUE);
}

MenuNode read_node(GVariant* node) {
  MenuNode out;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // Each "@" hands out a new reference, which is why both are released below. The children are
  // unpacked only to satisfy the format; deeper levels are dropped.
  g_variant_get(node, "(i@a{sv}@av)", &out.id, &props, &children);
  const char* text = nullptr;
  // "&s" borrows the text from `props`, so it is copied into the node before `props` is released.
  // A missing key leaves the MenuNode default standing, for example enabled = true.
  if (g_variant_lookup(props, "type", "&s", &text)) out.type = text;
  if (g_variant_lookup(props, "label", "&s", &text)) out.label = text;
  gboolean flag = FALSE;
  if (g_variant_lookup(props, "enabled", "b", &flag)) out.enabled = flag;
  if (g_variant_lookup(props, "visible", "b", &flag)) out.visible = flag;
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

}  // namespace

bool pump_until(const std::function<bool()>& done) {
  // Wakes the blocking iteration now and then so that the limit is checked.
  guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Far longer than any answer on a private bus takes; only there to end a hung test.
  const bool held = ostrel::testing::eventually(done, std::chrono::seconds(60),
                                                [] { g_main_context_iteration(nullptr, TRUE); });
  // The tick keeps returning G_SOURCE_CONTINUE, so it would fire for the rest of the process
  // unless removed here, whether or not `done` held.
  g_source_remove(tick);
  return held;
}

std::unique_ptr<SniPeer> SniPeer::connect() {
  std::unique_ptr<SniPeer> peer(new SniPeer());
  // g_bus_get_sync would return the connection shared by the whole process. Connecting by address
  // gives the peer a separate one, with its own unique name, that the destructor can close without
  // cutting off the tray.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  peer->bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (peer->bus_ == nullptr) return nullptr;
  return peer;
}

SniPeer::~SniPeer() {
  // The name and the object go first, since both were registered with `this` as callback data and
  // both need the connection. Closing it explicitly makes the bus see this peer leave at once,
  // even if something else still holds a reference.
  if (own_id_ != 0) g_bus_unown_name(own_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

std::string SniPeer::unique_name() const {
  // The name exists because connect() asks for a message bus connection, which is given one during
  // its handshake.
  return g_dbus_connection_get_unique_name(bus_);
}

void SniPeer::become_watcher() {
  // Parsed once and kept for the life of the process, so several peers can export the same
  // interface one after another.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &SniPeer::on_watcher_call, &watcher_property, nullptr, {}};
  // Exported before the name is requested, so whoever sees the name appear already finds the
  // object behind it.
  object_id_ = g_dbus_connection_register_object(
      bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
  // Without flags the request queues behind a current owner. The callback is delivered through the
  // main context, hence the pumping that follows.
  own_id_ = g_bus_own_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<SniPeer*>(self)->owns_watcher_ = true;
      },
      nullptr, this, nullptr);
  pump_until([&] { return owns_watcher_; });
}

void SniPeer::on_watcher_call(GDBusConnection*, const char*, const char*, const char*,
                              const char* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<SniPeer*>(self)->registered_.emplace_back(service);
  }
  // Both methods declare no output, so an empty reply fits either. It is sent for
  // RegisterStatusNotifierHost too, as a caller would otherwise wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

bool SniPeer::wait_for_registrations(std::size_t count) {
  return pump_until([&] { return registered_.size() >= count; });
}

bool SniPeer::wait_for_name(const std::string& name) {
  bool owned = false;
  // An owner that is already there is reported as well, so calling this late is fine. The callback
  // writes to the local `owned`, so the watch must end before this returns.
  guint watch = g_bus_watch_name_on_connection(
      bus_, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
      },
      nullptr, &owned, nullptr);
  const bool seen = pump_until([&] { return owned; });
  g_bus_unwatch_name(watch);
  return seen;
}

Result<Variant> SniPeer::call(const std::string& dest, const std::string& path,
                              const std::string& interface, const std::string& method,
                              GVariant* parameters) {
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
  } pending;
  // The callback writes into `pending` on this stack frame, so the call has to finish before
  // pump_until gives up after 60 seconds; -1 selects GDBus's default timeout, which is shorter and
  // arrives as an error.
  g_dbus_connection_call(
      bus_, dest.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
        p->done = true;
      },
      &pending);
  if (!pump_until([&] { return pending.done; })) return make_error(method + ": no answer");
  if (pending.error != nullptr) {
    std::string text = pending.error->message;
    g_error_free(pending.error);
    return make_error(method + ": " + text);
  }
  return Variant(pending.reply);
}

Result<Variant> SniPeer::get_property(const std::string& dest, const std::string& path,
                                      const std::string& interface, const std::string& name) {
  auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface.c_str(), name.c_str()));
  if (!reply) return reply.error();
  GVariant* value = nullptr;
  // Get wraps its answer in a variant. "v" unwraps it with a new reference, so callers see the
  // bare type, such as "b" for ItemIsMenu, and `reply` can be dropped.
  g_variant_get(reply->get(), "(v)", &value);
  return Variant(value);
}

Result<Variant> SniPeer::item_property(const std::string& dest, const std::string& name) {
  return get_property(dest, "/StatusNotifierItem", kItemInterface, name);
}

Status SniPeer::item_call(const std::string& dest, const std::string& method,
                          GVariant* parameters) {
  auto reply = call(dest, "/StatusNotifierItem", kItemInterface, method, parameters);
  if (!reply) return reply.error();
  return {};
}

Result<std::string> SniPeer::menu_path(const std::string& dest) {
  auto path = item_property(dest, "Menu");
  if (!path) return path.error();
  return std::string(g_variant_get_string(path->get(), nullptr));
}

Result<std::vector<MenuNode>> SniPeer::menu_layout(const std::string& dest) {
  auto path = menu_path(dest);
  if (!path) return path.error();
  const char* no_names[] = {nullptr};
  // libdbusmenu exports the menu once its own connection to the bus is ready, which can be a
  // moment after the item is visible: a host asks again until the object exists.
  auto get_layout = [&] {
    // Parent 0 is the root, -1 asks for all levels, and the empty name list means every property.
    // The arguments are built anew for each attempt because a call consumes them.
    return call(dest, *path, kMenuInterface, "GetLayout",
                g_variant_new("(ii^as)", 0, -1, no_names));
  };
  auto reply = get_layout();
  const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  // Only a missing object is worth another try; any other error ends the loop at once. The error
  // text is the only thing call() passes on to tell them apart.
  while (!reply && reply.error_text().find("does not exist") != std::string::npos &&
         g_get_monotonic_time() < give_up) {
    const gint64 pause_until = g_get_monotonic_time() + 20 * 1000;
    // Pumping instead of sleeping lets a tray in this process go on exporting its menu during the
    // pause.
    pump_until([pause_until] { return g_get_monotonic_time() >= pause_until; });
    reply = get_layout();
  }
  if (!reply) return reply.error();
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply->get(), "(u@(ia{sv}av))", &revision, &root);
  // A layout node is (id, properties, children), so index 2 holds the top-level entries, each
  // boxed in a variant of its own.
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuNode> nodes;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    nodes.push_back(read_node(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return nodes;
}

Status SniPeer::click_menu_entry(const std::string& dest, int id) {
  auto path = menu_path(dest);
  if (!path) return path.error();
  auto reply = call(dest, *path, kMenuInterface, "Event",
                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (!reply) return reply.error();
  return {};
}

}  // namespace ostrel::tray_test
