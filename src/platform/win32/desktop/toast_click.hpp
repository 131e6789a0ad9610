// A toast's click: the Activated delegate the system calls, and where it reports to.
#pragma once

#include <memory>
#include <mutex>

#include "framework/notification.hpp"
#include "platform/win32/desktop/toast_abi.hpp"

namespace ostrel::win32 {

// The application's click handler, until the toasts are closed. Any thread.
class ToastClickSink {
 public:
  void set(fw::NotificationClickHandler handler);
  // No click is reported once this returns.
  void close();
  // Calls the handler (not under the lock) unless closed.
  void report(const fw::Notification& clicked);

 private:
  std::mutex mutex_;
  fw::NotificationClickHandler handler_;  // guarded by mutex_
  bool closed_ = false;                   // guarded by mutex_
};

// A new Activated delegate for the toast of `notification`, with one reference, the caller's.
// Called by the system on any thread, also after the sink is gone (then it does nothing), it
// reports `notification` with the extra values the event's launch data carries (the toast's own
// when the event has none this side wrote).
abi::IToastActivatedHandler* make_click_delegate(std::weak_ptr<ToastClickSink> sink,
                                                 fw::Notification notification);

}  // namespace ostrel::win32
