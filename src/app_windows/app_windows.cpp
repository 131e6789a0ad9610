#include "app_windows/app_windows.hpp"

#include <algorithm>
#include <cstdlib>

#include "app_windows/navigation.hpp"
#include "app_windows/window_loads.hpp"
#include "common/log.hpp"
#include "config/build_config.hpp"
#include "config/channel.hpp"
#include "config/preload.hpp"
#include "url/url.hpp"

namespace ostrel::app_windows {
namespace {

constexpr std::string_view kDefaultEngineMajor = "142";

// A configuration that cannot make the main window is a broken build: stop at once.
[[noreturn]] void fatal(std::string_view message) {
  log::raw(log::Stream::err, message);
  std::abort();
}

bool is_absolute_remote_url(const std::string& text, std::string& normalised) {
  auto parsed = url::parse(text);
  if (!parsed) return false;
  if (parsed->scheme != "https" && parsed->scheme != "http") return false;
  if (!parsed->host || parsed->host->empty()) return false;
  normalised = parsed->href();
  return true;
}

std::shared_ptr<WindowState> window_state(fw::App& app) {
  auto state = app.state<WindowState>();
  if (!state) fatal("WindowState is not registered");
  return state;
}

// The first application window, in the framework's order, that says it has focus; a failed
// question counts as no.
std::shared_ptr<fw::Window> first_focused_app_window(fw::App& app) {
  for (auto& window : app.all_windows()) {
    if (!is_app_window_label(window->label())) continue;
    auto focused = window->is_focused();
    if (focused.ok() && focused.value()) return window;
  }
  return nullptr;
}

}  // namespace

bool is_app_window_label(std::string_view label) {
  if (label == "main") return true;
  if (!label.starts_with("main-") || label.size() == 5) return false;
  return std::all_of(label.begin() + 5, label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void WindowState::record_use(const std::string& label) {
  std::lock_guard lock(mutex);
  std::erase(recent_labels, label);
  recent_labels.insert(recent_labels.begin(), label);
}

void WindowState::forget(const std::string& label) {
  std::lock_guard lock(mutex);
  std::erase(recent_labels, label);
}

std::optional<std::string> WindowState::front() {
  std::lock_guard lock(mutex);
  if (recent_labels.empty()) return std::nullopt;
  return recent_labels.front();
}

std::vector<std::string> WindowState::labels() {
  std::lock_guard lock(mutex);
  return recent_labels;
}

std::string engine_major_version(const std::optional<std::string>& runtime_version) {
  if (!runtime_version) return std::string(kDefaultEngineMajor);
  std::string_view v = *runtime_version;
  std::string_view major = v.substr(0, v.find('.'));
  const bool digits = !major.empty() && std::all_of(major.begin(), major.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
  return digits ? std::string(major) : std::string(kDefaultEngineMajor);
}

std::string desktop_user_agent(const std::optional<std::string>& runtime_version,
                               std::string_view app_version) {
  const std::string major = engine_major_version(runtime_version);
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/" +
         major + ".0.0.0 Safari/537.36 Edg/" + major + ".0.0.0 OstrelDesktop/" +
         std::string(app_version);
}

std::string window_label_for(std::uint32_t n) {
  return n == 0 ? std::string("main") : "main-" + std::to_string(n);
}

Result<std::shared_ptr<fw::Window>> build_app_window(fw::App& app,
                                                     const std::optional<std::string>& url) {
  return build_app_window(app, build_config(), url);
}

Result<std::shared_ptr<fw::Window>> build_app_window(fw::App& app, const BuildConfig& config,
                                                     const std::optional<std::string>& url) {
  auto entry_it = std::find_if(config.windows.begin(), config.windows.end(),
                               [](const fw::WindowEntry& e) { return e.label == "main"; });
  if (entry_it == config.windows.end()) {
    fatal("the build configuration must declare the main window (a window labelled \"main\")");
  }
  fw::WindowEntry entry = *entry_it;

  const std::string user_agent = desktop_user_agent(app.engine_runtime_version(), config.version);

  std::string online_url;
  if (!is_absolute_remote_url(entry.url, online_url)) {
    fatal("the main window must load the remote Ostrel admin");
  }
  const BuildChannel channel = build_channel(config.identifier);

  auto state = window_state(app);
  const std::uint32_t n = state->window_counter.fetch_add(1, std::memory_order_seq_cst);
  entry.label = window_label_for(n);
  if (url) entry.url = *url;

  fw::WindowSpec spec;
  spec.entry = std::move(entry);
  spec.user_agent = user_agent;
  spec.init_scripts.push_back(render_preload(config_object_json(channel, online_url)));
  fw::App* handle = &app;
  spec.on_navigation = [handle](const fw::Navigation& navigation) {
    return navigation_policy(*handle, navigation);
  };
  spec.on_load_failed = [handle](const fw::LoadFailure& failure) {
    return load_failure_policy(*handle, failure);
  };
  spec.on_new_window = [handle](const std::string& target) {
    return new_window_policy(*handle, target);
  };
  spec.popup_size = kPopupSize;
  spec.on_page_load = state->page_load_hook;
  attach_window_loads(app, spec, config.ostrel_domain);

  auto window = app.build_window(std::move(spec));
  if (!window) return window.error();
  state->record_use((*window)->label());
  return window;
}

void open_app_window(fw::App& app, const std::optional<std::string>& url) {
  auto window = build_app_window(app, url);
  if (!window) {
    log::error("could not open a window: " + window.error_text());
    return;
  }
  (void)(*window)->set_focus();
}

std::shared_ptr<fw::Window> most_recent_app_window(fw::App& app) {
  auto label = window_state(app)->front();
  if (!label) return nullptr;
  return app.find_window(*label);
}

std::shared_ptr<fw::Window> target_app_window(fw::App& app) {
  if (auto focused = first_focused_app_window(app)) return focused;
  return most_recent_app_window(app);
}

bool any_app_window_focused(fw::App& app) {
  return first_focused_app_window(app) != nullptr;
}

void show_app_window(fw::App& app) {
  auto window = most_recent_app_window(app);
  if (!window) {
    open_app_window(app);
    return;
  }
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void handle_window_event(fw::App& app, fw::Window& window, fw::WindowEvent& event) {
  const std::string& label = window.label();
  if (!is_app_window_label(label)) return;
  switch (event.kind()) {
    case fw::WindowEventKind::focus_gained:
      window_state(app)->record_use(label);
      break;
    case fw::WindowEventKind::close_requested: {
      auto windows = app.all_windows();
      const auto count = std::count_if(windows.begin(), windows.end(), [](const auto& w) {
        return is_app_window_label(w->label());
      });
      if (count < 2) {
        event.prevent_close();
        (void)window.hide();
      }
      break;
    }
    case fw::WindowEventKind::destroyed:
      window_state(app)->forget(label);
      forget_window_loads(app, label);
      break;
    case fw::WindowEventKind::focus_lost:
      break;
  }
}

}  // namespace ostrel::app_windows
