#include "platform/memory/memory_app.hpp"

#include <cstdio>
#include <cstdlib>

namespace ostrel::memory {

MemoryWindow::MemoryWindow(fw::WindowSpec spec)
    : label_(spec.entry.label), spec_(std::move(spec)), current_url_(spec_.entry.url) {
  visible_ = spec_.entry.visible;
}

Status MemoryWindow::record(std::string request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  if (destroyed_) return make_error("the window no longer exists");
  if (fail_requests_) return make_error("the window refused the request");
  return {};
}

Result<bool> MemoryWindow::is_focused() {
  std::lock_guard lock(mutex_);
  if (destroyed_ || fail_focus_) return make_error("focus query failed");
  return focused_;
}

Status MemoryWindow::unminimize() {
  auto s = record("unminimize");
  std::lock_guard lock(mutex_);
  if (s) minimized_ = false;
  return s;
}

Status MemoryWindow::show() {
  auto s = record("show");
  std::lock_guard lock(mutex_);
  if (s) visible_ = true;
  return s;
}

Status MemoryWindow::hide() {
  auto s = record("hide");
  std::lock_guard lock(mutex_);
  if (s) visible_ = false;
  return s;
}

Status MemoryWindow::set_focus() {
  return record("focus");
}

Status MemoryWindow::eval(const std::string& script) {
  return record("eval:" + script);
}

Status MemoryWindow::navigate(const std::string& url) {
  auto s = record("navigate:" + url);
  std::lock_guard lock(mutex_);
  if (s) current_url_ = url;
  return s;
}

fw::NavigationDecision MemoryWindow::start_navigation(const fw::Navigation& navigation) {
  // The policy is the core's callback: no lock is held while it runs (a window's WindowSpec never
  // changes).
  const auto decision =
      spec_.on_navigation ? spec_.on_navigation(navigation) : fw::NavigationDecision::allow;
  if (decision == fw::NavigationDecision::allow && navigation.main_frame) {
    std::lock_guard lock(mutex_);
    current_url_ = navigation.url;
  }
  return decision;
}

Result<std::string> MemoryWindow::url() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return make_error("the window no longer exists");
  return current_url_;
}

Result<bool> MemoryWindow::is_devtools_open() {
  std::lock_guard lock(mutex_);
  if (destroyed_ || fail_devtools_) return make_error("developer tools query failed");
  return devtools_open_;
}

Status MemoryWindow::open_devtools() {
  auto s = record("devtools:open");
  std::lock_guard lock(mutex_);
  if (s) devtools_open_ = true;
  return s;
}

Status MemoryWindow::close_devtools() {
  auto s = record("devtools:close");
  std::lock_guard lock(mutex_);
  if (s) devtools_open_ = false;
  return s;
}

std::vector<std::string> MemoryWindow::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void MemoryWindow::set_focused(bool focused) {
  std::lock_guard lock(mutex_);
  focused_ = focused;
}

void MemoryWindow::fail_focus_query(bool fail) {
  std::lock_guard lock(mutex_);
  fail_focus_ = fail;
}

void MemoryWindow::fail_requests(bool fail) {
  std::lock_guard lock(mutex_);
  fail_requests_ = fail;
}

void MemoryWindow::set_devtools_open(bool open) {
  std::lock_guard lock(mutex_);
  devtools_open_ = open;
}

void MemoryWindow::fail_devtools_query(bool fail) {
  std::lock_guard lock(mutex_);
  fail_devtools_ = fail;
}

void MemoryWindow::mark_destroyed() {
  std::lock_guard lock(mutex_);
  destroyed_ = true;
}

bool MemoryWindow::visible() {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool MemoryWindow::minimized() {
  std::lock_guard lock(mutex_);
  return minimized_;
}

MemoryApp::MemoryApp() : states_(std::make_shared<fw::StateRegistry>()) {}

MemoryApp::MemoryApp(fw::Assembly assembly, std::shared_ptr<fw::StateRegistry> states)
    : states_(std::move(states)), on_window_event_(std::move(assembly.on_window_event)) {}

std::vector<std::shared_ptr<fw::Window>> MemoryApp::all_windows() {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<fw::Window> MemoryApp::find_window(std::string_view label) {
  return window(label);
}

std::shared_ptr<MemoryWindow> MemoryApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

Result<std::shared_ptr<fw::Window>> MemoryApp::build_window(fw::WindowSpec spec) {
  if (build_error) return make_error(*build_error);
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w->label() == spec.entry.label) {
      return make_error("a window with label `" + spec.entry.label + "` already exists");
    }
  }
  auto window = std::make_shared<MemoryWindow>(std::move(spec));
  windows_.push_back(window);
  return std::shared_ptr<fw::Window>(window);
}

Result<fw::TrayPlacement> MemoryApp::add_tray(fw::TraySpec spec) {
  if (tray_error) return make_error(*tray_error);
  if (tray_left_out) return fw::TrayPlacement{tray_left_out};
  trays.push_back(std::move(spec));
  return fw::TrayPlacement{};
}

Status MemoryApp::show_notification(const fw::Notification& notification) {
  if (notification_error) return make_error(*notification_error);
  notifications.push_back(notification);
  return {};
}

void MemoryApp::on_notification_click(fw::NotificationClickHandler handler) {
  std::lock_guard lock(mutex_);
  click_handler_ = std::move(handler);
}

fw::NotificationClickHandler MemoryApp::click_handler() {
  std::lock_guard lock(mutex_);
  return click_handler_;
}

void MemoryApp::ask(const fw::Question& question, fw::DialogAnswerHandler on_answer) {
  questions.push_back({question, std::move(on_answer)});
}

void MemoryApp::exit(int code) {
  exit_requests.push_back(code);
}

void MemoryApp::restart() {
  std::fputs("restart requested\n", stderr);
  std::fflush(nullptr);
  std::_Exit(0);
}

void MemoryApp::set_window_event_handler(fw::WindowEventHandler handler) {
  on_window_event_ = std::move(handler);
}

void MemoryApp::deliver(MemoryWindow& window, fw::WindowEventKind kind, fw::WindowEvent* out) {
  fw::WindowEvent event(kind);
  if (on_window_event_) on_window_event_(*this, window, event);
  if (out) *out = event;
}

void MemoryApp::focus(std::string_view label) {
  for (const auto& w : all_windows()) {
    auto* mw = static_cast<MemoryWindow*>(w.get());
    const bool target = mw->label() == label;
    auto was = mw->is_focused();
    mw->set_focused(target);
    if (target) {
      deliver(*mw, fw::WindowEventKind::focus_gained);
    } else if (was.ok() && *was) {
      deliver(*mw, fw::WindowEventKind::focus_lost);
    }
  }
}

void MemoryApp::request_close(std::string_view label) {
  auto w = window(label);
  if (!w) return;
  fw::WindowEvent event(fw::WindowEventKind::close_requested);
  deliver(*w, fw::WindowEventKind::close_requested, &event);
  if (event.close_prevented()) return;
  {
    std::lock_guard lock(mutex_);
    std::erase(windows_, w);
  }
  w->mark_destroyed();
  deliver(*w, fw::WindowEventKind::destroyed);
}

}  // namespace ostrel::memory
