#include "platform/gtk/desktop_notifications.hpp"

#include <string_view>
#include <utility>

#include "platform/gtk/notification_markup.hpp"
#include "platform/gtk/notification_server_call.hpp"

namespace ostrel::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

DesktopNotifications::DesktopNotifications(GDBusConnection* bus, std::string app_name,
                                           std::string desktop_entry, Clicked on_click)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)),
      on_click_(std::move(on_click)) {
  // Callbacks of all three arrive on this (the main) thread's context.
  watch_ = g_bus_watch_name_on_connection(bus_, kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &on_name_appeared, &on_name_vanished, this, nullptr);
  action_subscription_ =
      g_dbus_connection_signal_subscribe(bus_, kName, kName, "ActionInvoked", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  closed_subscription_ =
      g_dbus_connection_signal_subscribe(bus_, kName, kName, "NotificationClosed", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
}

DesktopNotifications::~DesktopNotifications() {
  // From the subscribing thread: no callback runs after these return.
  g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
  g_bus_unwatch_name(watch_);
  g_object_unref(bus_);
}

void DesktopNotifications::set_icon_name(std::string icon_name) {
  std::lock_guard lock(mutex_);
  icon_name_ = std::move(icon_name);
}

// Main thread. Another owner is another server: capabilities and ids are trusted only while the
// owner that gave them still holds the name.
void DesktopNotifications::on_name_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                            gpointer self) {
  auto* n = static_cast<DesktopNotifications*>(self);
  std::lock_guard lock(n->mutex_);
  n->owner_ = owner;
}

void DesktopNotifications::on_name_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* n = static_cast<DesktopNotifications*>(self);
  std::lock_guard lock(n->mutex_);
  n->owner_.clear();
}

// Main thread. Anyone on the bus may send a signal that looks like the server's: only the name's
// current owner speaks for it, and only about the ids it gave us.
void DesktopNotifications::on_signal(GDBusConnection*, const gchar* sender, const gchar*,
                                     const gchar*, const gchar* signal, GVariant* parameters,
                                     gpointer self) {
  auto* n = static_cast<DesktopNotifications*>(self);
  const std::string_view name = signal;
  guint32 id = 0;
  const gchar* action = nullptr;
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (std::string_view(action) != "default") return;
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
  } else {
    return;
  }
  ClickTarget target;
  {
    std::lock_guard lock(n->mutex_);
    if (sender == nullptr || n->owner_ != sender || n->ids_owner_ != sender) return;
    auto found = n->open_urls_.find(id);
    if (found == n->open_urls_.end()) return;  // not one of ours
    if (name == "NotificationClosed") {
      n->open_urls_.erase(found);
      return;
    }
    target = found->second;
  }
  if (target.own_click) {
    target.own_click();
  } else if (n->on_click_) {
    n->on_click_(target.open_url);
  }
}

// Whether the server reads the body as markup. Asked once per owner of the name: a server
// restarted, or replaced by another, is asked again.
Result<bool> DesktopNotifications::reads_body_markup(
    std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    if (capabilities_ && !owner_.empty() && capabilities_->owner == owner_) {
      return capabilities_->body_markup;
    }
  }
  auto answer =
      call_notification_server(bus_, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), deadline);
  if (!answer) return answer.error();
  bool markup = false;
  GVariantIter* iter = nullptr;
  const gchar* capability = nullptr;
  g_variant_get(answer->body.get(), "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &capability)) {
    if (std::string_view(capability) == "body-markup") markup = true;
  }
  g_variant_iter_free(iter);
  std::lock_guard lock(mutex_);
  capabilities_ = Capabilities{answer->sender, markup};
  return markup;
}

Status DesktopNotifications::show(const fw::Notification& notification) {
  auto open_url = notification.extra.find("openUrl");
  ClickTarget target;
  if (open_url != notification.extra.end()) target.open_url = open_url->second;
  return post(notification, std::move(target), "Open");
}

Status DesktopNotifications::show_own(const fw::Notification& notification,
                                      const std::string& click_label, OwnClick on_click) {
  if (!on_click) return post(notification, std::nullopt, click_label);
  return post(notification, ClickTarget{"", std::move(on_click)}, click_label);
}

Status DesktopNotifications::post(const fw::Notification& notification,
                                  std::optional<ClickTarget> target,
                                  const std::string& click_label) {
  const auto deadline = std::chrono::steady_clock::now() + kNotificationServerBound;
  auto markup = reads_body_markup(deadline);
  if (!markup) return markup.error();
  const std::string body = *markup ? escape_body_markup(notification.body) : notification.body;

  // The "default" action is the click on the notification itself.
  const gchar* clickable[] = {"default", click_label.c_str(), nullptr};
  const gchar* no_click[] = {nullptr};
  const gchar* const* actions = target ? clickable : no_click;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktop_entry_.c_str()));
  std::string icon_name;
  {
    std::lock_guard lock(mutex_);
    icon_name = icon_name_;
  }
  // The summary is plain text by the protocol; only the body is read as markup.
  GVariant* parameters = g_variant_new("(susss^asa{sv}i)", app_name_.c_str(), guint32{0},
                                       icon_name.c_str(), notification.title.value_or("").c_str(),
                                       body.c_str(), actions, &hints, gint32{-1});
  auto answer =
      call_notification_server(bus_, "Notify", parameters, G_VARIANT_TYPE("(u)"), deadline);
  if (!answer) return answer.error();
  guint32 id = 0;
  g_variant_get(answer->body.get(), "(u)", &id);
  std::lock_guard lock(mutex_);
  if (ids_owner_ != answer->sender) {
    // Ids are the server's own numbering: those of a server that is gone mean nothing now.
    open_urls_.clear();
    id_order_.clear();
    ids_owner_ = answer->sender;
  }
  if (!target) return {};
  if (open_urls_.insert_or_assign(id, std::move(*target)).second) id_order_.push_back(id);
  while (id_order_.size() > kMaxKnownIds) {
    open_urls_.erase(id_order_.front());
    id_order_.pop_front();
  }
  return {};
}

}  // namespace ostrel::gtk
