// The other side of a tray icon on the session bus, for tests: a connection of its own that can own
// org.kde.StatusNotifierWatcher (recording the items that register) and talk to an item and its
// dbusmenu the way a panel does.
//
// Thread: the test's thread, which also runs the default GLib main context; every wait iterates
// that context, so a tray living in the same process keeps answering.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace ostrel::tray_test {

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// One entry of a dbusmenu layout, with the defaults of the dbusmenu interface filled in.
struct MenuNode {
  int id = 0;
  std::string type = "standard";
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool operator==(const MenuNode&) const = default;
};

// Iterates the default main context until `done` holds; false when a generous safety limit runs
// out first (a hang guard, not a timing check).
bool pump_until(const std::function<bool()>& done);

class SniPeer {
 public:
  // A new connection to the session bus.
  static std::unique_ptr<SniPeer> connect();
  ~SniPeer();
  SniPeer(const SniPeer&) = delete;
  SniPeer& operator=(const SniPeer&) = delete;

  // Becomes the StatusNotifierWatcher; returns once the name is owned.
  void become_watcher();
  // Items registered with this watcher, as the service strings they sent.
  [[nodiscard]] const std::vector<std::string>& registered() const { return registered_; }
  bool wait_for_registrations(std::size_t count);
  // Waits until `name` has an owner on the bus.
  bool wait_for_name(const std::string& name);

  // A method call on `dest`, answered while the main context runs.
  Result<Variant> call(const std::string& dest, const std::string& path,
                       const std::string& interface, const std::string& method,
                       GVariant* parameters);
  Result<Variant> get_property(const std::string& dest, const std::string& path,
                               const std::string& interface, const std::string& name);

  // The StatusNotifierItem at /StatusNotifierItem of `dest`.
  Result<Variant> item_property(const std::string& dest, const std::string& name);
  Status item_call(const std::string& dest, const std::string& method, GVariant* parameters);
  // The top level of the item's menu, read from the path in its Menu property.
  Result<std::vector<MenuNode>> menu_layout(const std::string& dest);
  // Sends the dbusmenu "clicked" event for the entry `id`.
  Status click_menu_entry(const std::string& dest, int id);

  [[nodiscard]] std::string unique_name() const;

 private:
  SniPeer() = default;
  static void on_watcher_call(GDBusConnection*, const char* sender, const char*, const char*,
                              const char* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self);
  Result<std::string> menu_path(const std::string& dest);

  GDBusConnection* bus_ = nullptr;
  guint own_id_ = 0;
  guint object_id_ = 0;
  bool owns_watcher_ = false;
  std::vector<std::string> registered_;
};

}  // namespace ostrel::tray_test
