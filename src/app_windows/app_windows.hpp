// Application windows: labels, the registry of recently used windows, building windows from the
// configuration's "main" entry, the lookups other modules use, and the window-event hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "config/build_config.hpp"
#include "framework/app.hpp"

namespace ostrel::app_windows {

// "main", or "main-" followed by one or more ASCII digits and nothing else.
bool is_app_window_label(std::string_view label);

// Managed state: which application windows exist, most recently built or focused first.
struct WindowState {
  WindowState() = default;
  // `on_page_load`: the page-load hook every application window gets (the assembly gives the
  // realtime script's injection); fixed for the state's life.
  explicit WindowState(fw::PageLoadHook on_page_load) : page_load_hook(std::move(on_page_load)) {}

  std::mutex mutex;
  std::vector<std::string> recent_labels;  // guarded by `mutex`
  std::atomic<std::uint32_t> window_counter{0};
  const fw::PageLoadHook page_load_hook;

  // Moves `label` to the front (a build or a focus gain).
  void record_use(const std::string& label);
  void forget(const std::string& label);
  std::optional<std::string> front();
  std::vector<std::string> labels();
};

// Builds one application window; `url`, when given, replaces the template's start page.
Result<std::shared_ptr<fw::Window>> build_app_window(fw::App& app,
                                                     const std::optional<std::string>& url = {});
// The same from a given configuration (the one above uses this build's).
Result<std::shared_ptr<fw::Window>> build_app_window(fw::App& app, const BuildConfig& config,
                                                     const std::optional<std::string>& url);
// build_app_window, then focus; a failure is logged.
void open_app_window(fw::App& app, const std::optional<std::string>& url = {});
std::shared_ptr<fw::Window> most_recent_app_window(fw::App& app);
// The focused application window, else the most recent one.
std::shared_ptr<fw::Window> target_app_window(fw::App& app);
bool any_app_window_focused(fw::App& app);
// Brings the most recent window forward, or opens a new one.
void show_app_window(fw::App& app);
void handle_window_event(fw::App& app, fw::Window& window, fw::WindowEvent& event);

// Pieces of the window build, exposed for the tests.
std::string engine_major_version(const std::optional<std::string>& runtime_version);
std::string desktop_user_agent(const std::optional<std::string>& runtime_version,
                               std::string_view app_version);
std::string window_label_for(std::uint32_t n);

}  // namespace ostrel::app_windows
