// Desktop notifications through the application: posting them, and their clicks.
#include "platform/gtk/desktop_notifications.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace ostrel::gtk {

Status GtkShellApp::show_notification(const fw::Notification& notification) {
  // Called on a command worker; waits for the server's answer, within its bound.
  if (!notifications_) return make_error("no session bus to post the notification on");
  return notifications_->show(notification);
}

void GtkShellApp::on_notification_click(fw::NotificationClickHandler handler) {
  std::lock_guard lock(click_mutex_);
  click_handler_ = std::move(handler);
}

// Main thread: the server's click signal arrives there.
void GtkShellApp::deliver_notification_click(const std::string& open_url) {
  fw::NotificationClickHandler handler;
  {
    std::lock_guard lock(click_mutex_);
    handler = click_handler_;
  }
  if (!handler) return;
  fw::NotificationClick click;
  click.data.emplace();
  if (!open_url.empty()) click.data->extra["openUrl"] = open_url;
  handler(click);
}

}  // namespace ostrel::gtk
