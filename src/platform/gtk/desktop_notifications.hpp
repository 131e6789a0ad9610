// Native notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus), spoken to directly so that the server's answer reaches the caller: a
// refusal or a server that does not answer is a failure with its text, not a silent success.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/result.hpp"
#include "framework/notification.hpp"

namespace ostrel::gtk {

class DesktopNotifications {
 public:
  // A click on one of our notifications: its "openUrl" extra value, "" when it had none. Called
  // on the main thread.
  using Clicked = std::function<void(const std::string& open_url)>;

  // Main thread: follows who owns the server's name on `bus`, and that owner's signals.
  // `app_name` is shown by servers as the sender; `desktop_entry` names our desktop file.
  DesktopNotifications(GDBusConnection* bus, std::string app_name, std::string desktop_entry,
                       Clicked on_click);
  ~DesktopNotifications();  // main thread

  // The installed icon's name in the icon theme, "" (the default) when none is installed. Given
  // once the first window is loading: reading the icon theme is no work for the start. Any thread.
  void set_icon_name(std::string icon_name);
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Any thread; waits for the server at most kNotificationServerBound in all. Returns once the
  // server has answered, with its refusal as the error.
  Status show(const fw::Notification& notification);

  // A notification of the shell's own (a download's), outside the page notification gate: a
  // click on it (or on its action named `click_label`) runs `on_click` on the main thread and
  // never reaches the page-click handler. Without `on_click` it offers no click. Any thread,
  // bounded as show().
  using OwnClick = std::function<void()>;
  Status show_own(const fw::Notification& notification, const std::string& click_label,
                  OwnClick on_click);

 private:
  static void on_name_appeared(GDBusConnection*, const gchar* name, const gchar* owner,
                               gpointer self);
  static void on_name_vanished(GDBusConnection*, const gchar* name, gpointer self);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer self);
  Result<bool> reads_body_markup(std::chrono::steady_clock::time_point deadline);
  // What a click on one of our notifications does: open a page, or the shell's own action.
  struct ClickTarget {
    std::string open_url;
    OwnClick own_click;
  };
  // Posts `notification`; `target` is recorded for its clicks, offered as `click_label`, when
  // there is one.
  Status post(const fw::Notification& notification, std::optional<ClickTarget> target,
              const std::string& click_label);

  GDBusConnection* bus_;
  const std::string app_name_;
  const std::string desktop_entry_;
  const Clicked on_click_;
  guint watch_ = 0;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;

  std::mutex mutex_;   // guards what follows; never held across a D-Bus call or the click
  std::string owner_;  // the name's current owner as the bus last told us, "" when none
  std::string icon_name_;
  struct Capabilities {
    std::string owner;  // the server that said so
    bool body_markup = false;
  };
  std::optional<Capabilities> capabilities_;
  std::string ids_owner_;                               // the server that gave out the ids below
  std::unordered_map<guint32, ClickTarget> open_urls_;  // notification id -> its click
  // The same ids, oldest first: a server that never says a notification was closed must not make
  // the record grow for ever, so only the newest kMaxKnownIds stay clickable.
  std::deque<guint32> id_order_;
  static constexpr std::size_t kMaxKnownIds = 1000;
};

}  // namespace ostrel::gtk
