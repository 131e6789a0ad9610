// An in-memory framework for unit tests: windows are records, requests are logged, and the test
// drives events and chooses what queries answer. Thread-safe like the real one.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/assembly.hpp"

namespace ostrel::memory {

// A list the backend appends to from any thread while a test reads it: every access takes the
// list's lock, and reads answer copies.
template <class T>
class Records {
 public:
  void push_back(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  [[nodiscard]] std::vector<T> snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] T operator[](std::size_t index) const {
    std::lock_guard lock(mutex_);
    return items_.at(index);
  }
  friend bool operator==(const Records& records, const std::vector<T>& items) {
    return records.snapshot() == items;
  }
  // How test failures print it.
  friend void PrintTo(const Records& records, std::ostream* out) {
    *out << records.size() << " records";
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

class MemoryWindow final : public fw::Window {
 public:
  explicit MemoryWindow(fw::WindowSpec spec);

  [[nodiscard]] const std::string& label() const override { return label_; }
  Result<bool> is_focused() override;
  Status unminimize() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status eval(const std::string& script) override;
  Status navigate(const std::string& url) override;
  Result<bool> is_devtools_open() override;
  Status open_devtools() override;
  Status close_devtools() override;

  // The address last navigated to (the entry's until then).
  Result<std::string> url();
  // What the window was built from.
  [[nodiscard]] const fw::WindowSpec& spec() const { return spec_; }
  // Requests received, in order: "unminimize", "show", "hide", "focus", "eval:<script>",
  // "navigate:<url>", "devtools:open", "devtools:close".
  std::vector<std::string> requests();

  // Test controls.
  // A navigation the page starts, reported as the engine would: answered by the window's
  // navigation policy (allowed when there is none). An allowed navigation of the main frame moves
  // the window to its URL.
  fw::NavigationDecision start_navigation(const fw::Navigation& navigation);
  void set_focused(bool focused);
  void fail_focus_query(bool fail);  // is_focused answers an error
  void fail_requests(bool fail);     // every window request answers an error (still logged)
  void set_devtools_open(bool open);
  void fail_devtools_query(bool fail);
  void mark_destroyed();
  [[nodiscard]] bool visible();
  [[nodiscard]] bool minimized();

 private:
  Status record(std::string request);

  std::mutex mutex_;
  std::string label_;
  fw::WindowSpec spec_;
  std::string current_url_;
  bool visible_ = true, minimized_ = false, focused_ = false, destroyed_ = false;
  bool fail_focus_ = false, fail_requests_ = false;
  bool devtools_open_ = false, fail_devtools_ = false;
  std::vector<std::string> requests_;
};

class MemoryApp final : public fw::App {
 public:
  MemoryApp();
  explicit MemoryApp(fw::Assembly assembly, std::shared_ptr<fw::StateRegistry> states);

  fw::StateRegistry& states() override { return *states_; }
  std::vector<std::shared_ptr<fw::Window>> all_windows() override;
  std::shared_ptr<fw::Window> find_window(std::string_view label) override;
  Result<std::shared_ptr<fw::Window>> build_window(fw::WindowSpec spec) override;
  std::optional<std::string> engine_runtime_version() const override { return runtime_version; }
  Result<fw::TrayPlacement> add_tray(fw::TraySpec spec) override;
  std::optional<fw::Icon> default_window_icon() const override { return icon; }
  Status show_notification(const fw::Notification& notification) override;
  void on_notification_click(fw::NotificationClickHandler handler) override;
  void ask(const fw::Question& question, fw::DialogAnswerHandler on_answer) override;
  void exit(int code) override;
  // Ends the test process with status 0 after writing "restart requested" to standard error.
  [[noreturn]] void restart() override;

  // Test controls: set them before the app is used from other threads.
  std::optional<std::string> runtime_version;
  std::optional<fw::Icon> icon;
  std::optional<std::string> build_error;         // every build_window fails with this text
  std::optional<std::string> tray_error;          // add_tray fails with this text
  std::optional<std::string> tray_left_out;       // add_tray leaves the icon out, saying this
  std::optional<std::string> notification_error;  // show_notification fails with this text
  // Records, written from any thread.
  Records<fw::TraySpec> trays;
  Records<fw::Notification> notifications;
  Records<std::pair<fw::Question, fw::DialogAnswerHandler>> questions;
  Records<int> exit_requests;
  // The handler the app registered last.
  fw::NotificationClickHandler click_handler();

  std::shared_ptr<MemoryWindow> window(std::string_view label);
  // Gives `label` the focus (and takes it from the others), delivering the focus events.
  void focus(std::string_view label);
  // Sends close-requested; when nothing prevents it the window closes and is destroyed.
  void request_close(std::string_view label);
  void set_window_event_handler(fw::WindowEventHandler handler);

 private:
  void deliver(MemoryWindow& window, fw::WindowEventKind kind, fw::WindowEvent* out = nullptr);

  std::shared_ptr<fw::StateRegistry> states_;
  fw::WindowEventHandler on_window_event_;
  std::mutex mutex_;  // guards windows_ and click_handler_; never held while a handler runs
  std::vector<std::shared_ptr<MemoryWindow>> windows_;
  fw::NotificationClickHandler click_handler_;  // guarded by mutex_
};

}  // namespace ostrel::memory
