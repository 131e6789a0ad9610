// Windows and their web views, as the core sees them: referred to by label, operated through
// handles whose calls may come from any thread (the backend carries them out on the main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace ostrel::fw {

class App;

// What a backend applies of a window declaration: the first page, the title, size and place, and
// the window manager's hints. Named as in the configuration's window schema.
struct WindowEntry {
  std::string label;
  std::string url;  // as written in the configuration
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true, focusable = true, decorations = true;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, skip_taskbar = false;
};

// A navigation about to start in a web view, as the engine reports it.
struct Navigation {
  std::string url;
  // The window's own document; false for a frame inside it.
  bool main_frame = true;
  // The engine saw a user gesture (a click, a key press) start it; false for a page script, a
  // redirect, or when the engine does not say.
  bool user_started = false;
};

enum class NavigationDecision { allow, cancel };

// Why a load of the window's own document ended without its page.
enum class LoadFailureKind {
  // No answer came: the name did not resolve, the connection was refused, reset or timed out, or
  // there is no network.
  unreachable,
  // The site's certificate was refused.
  certificate,
  // Stopped on this side: by the user, the page or a newer navigation.
  cancelled,
  // Refused by a policy, ours or the engine's; also a navigation that became a download.
  policy,
  // Anything else the engine reports.
  other,
};

// A load of the window's own document that ended without the page, as the engine reports it.
struct LoadFailure {
  std::string url;
  LoadFailureKind kind = LoadFailureKind::other;
  // The engine's own words for it, for diagnostics (may be empty).
  std::string reason;
  // Stopped on this side (a policy's answer, a newer navigation, the user) rather than failed by
  // the site.
  [[nodiscard]] bool cancelled() const {
    return kind == LoadFailureKind::cancelled || kind == LoadFailureKind::policy;
  }
};
// What the window shows after a failed load: the engine's own answer (its error page, for a site
// that failed), or the page it showed before.
enum class LoadFailureDecision { engine_default, keep_page };

// The size, in logical pixels, a pop-up window opens at.
struct PopupSize {
  int width = 0;
  int height = 0;
};
// A page's request for a new window: either the web view opens its own pop-up, or nothing opens.
enum class NewWindowDecision { allow_popup, deny };

// A load of the window's own document. Only a page finishes: a load that failed, and one that
// became a download, may have been reported started but never finish (the load failure says why),
// and the error page the engine shows for a failure is no load at all.
struct PageLoad {
  enum class Stage { started, finished };
  Stage stage;
  std::string url;
  // At `finished`: the HTTP status of the document's response; none for a document that did not
  // come over HTTP, or when the engine does not say.
  std::optional<int> http_status;
};

// Why the engine's process that ran a window's page ended while the window lived (not at the
// window's own close).
enum class EngineProcessEndKind {
  crashed,
  memory_limit,  // ended by the engine for using too much memory
  unresponsive,  // stopped answering; the engine gave up on it
};
struct EngineProcessEnd {
  EngineProcessEndKind kind = EngineProcessEndKind::crashed;
  // The engine's own words for it, for diagnostics (may be empty).
  std::string reason;
};

class Window;

// Called for each page load of a window (main thread).
using PageLoadHook = std::function<void(Window&, const PageLoad&)>;

// Everything a new application window is built from. Callbacks run on the main thread.
struct WindowSpec {
  WindowEntry entry;
  std::string user_agent;
  // Scripts run at the start of every top-level document, before the page's own scripts; never
  // in frames.
  std::vector<std::string> init_scripts;
  std::function<NavigationDecision(const Navigation&)> on_navigation;
  // A failed load of the window's document; without a policy the engine answers it.
  std::function<LoadFailureDecision(const LoadFailure&)> on_load_failed;
  // The window features the page asked for are not passed on: nothing uses them.
  std::function<NewWindowDecision(const std::string& url)> on_new_window;
  // Every pop-up the web view opens gets this size, whatever the page asked for; the window
  // manager places it. None: the engine's own default.
  std::optional<PopupSize> popup_size;
  PageLoadHook on_page_load;
  // The engine's process behind the window's page ended; the window shows no page until it is
  // loaded again.
  std::function<void(Window&, const EngineProcessEnd&)> on_engine_process_ended;
};

// A window that hosts a web view. Operations may be called from any thread. A window that has
// been destroyed answers every request with an error.
class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;

  virtual Result<bool> is_focused() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;

  // Starts the script in the web view's top document and does not wait for its result.
  virtual Status eval(const std::string& script) = 0;
  virtual Status navigate(const std::string& url) = 0;
  // Loads the address the window shows again (after a failed load, the address that failed);
  // `bypass_cache`: nothing of it is taken from the engine's cache.
  virtual Status reload(bool bypass_cache) = 0;

  virtual Result<bool> is_devtools_open() = 0;
  virtual Status open_devtools() = 0;
  virtual Status close_devtools() = 0;
};

enum class WindowEventKind { focus_gained, focus_lost, close_requested, destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  [[nodiscard]] WindowEventKind kind() const { return kind_; }
  // Only meaningful for close_requested: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;

}  // namespace ostrel::fw
