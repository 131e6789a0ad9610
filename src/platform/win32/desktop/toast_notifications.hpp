// Windows toast notifications under the application identifier, with their clicks reported back.
#pragma once

#include <memory>
#include <string>

#include "common/result.hpp"
#include "framework/notification.hpp"

namespace ostrel::win32 {

class ToastNotifications {
 public:
  // `identifier` is the application user-model id the toasts are posted under (the process's
  // explicit identity, and the one on the program's Start-menu shortcut).
  explicit ToastNotifications(std::string identifier);
  ToastNotifications(const ToastNotifications&) = delete;
  ToastNotifications& operator=(const ToastNotifications&) = delete;
  // No click is reported once this returns.
  ~ToastNotifications();

  // Any thread (a page command's worker). Returns once the system has taken the toast; an error
  // is a sentence with the system's result code in hex. Never reports success for a toast the
  // system refused or could not be reached for.
  Status show(const fw::Notification& notification);

  // Any thread. The handler runs on a thread of the system's choosing, with the clicked
  // notification's title, body and extra values.
  void on_click(fw::NotificationClickHandler handler);

  struct Shared;

 private:
  std::string identifier_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel::win32
