// The one seam of the backend conformance suite. The suite's tests are written against fw::App and
// fw::Window only; what the framework interface does not reach (making a page navigate, call a
// command, open a window; a user closing a window; reading back what the engine shows) goes
// through the Engine below, which each backend implements in its own file together with
// make_backend_under_test(). A new backend joins the suite by adding such a file and one
// executable in CMakeLists.txt (see README.md).
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/assembly.hpp"

namespace ostrel::conformance {

// The sites the suite's pages come from. A real engine loads them from a loopback server that
// answers every path with a probe page (pages.js); an in-memory engine loads nothing.
inline const std::string kAppOrigin = "http://127.0.0.1:8080";
inline const std::string kOtherOrigin = "http://127.0.0.1:8081";
// A site that never answers: a load of it fails, as the engine reports.
inline const std::string kUnansweredOrigin = "http://127.0.0.1:8082";
// The same pages over HTTPS with a certificate the engine does not trust: a load fails with a
// certificate error.
inline const std::string kUntrustedOrigin = "https://127.0.0.1:8083";
// The global the suite's preload script sets in the documents it runs in.
inline const std::string kPreloadGlobal = "__conformancePreload";

// The address of a probe page of `origin` that reports itself under `tag`.
inline std::string page(const std::string& origin, const std::string& tag) {
  return origin + "/page?tag=" + tag;
}
// The same page answered with HTTP status `status`.
inline std::string page_with_status(const std::string& origin, const std::string& tag, int status) {
  return page(origin, tag) + "&status=" + std::to_string(status);
}
// An address of `origin` whose answer is a file to save (a download), not a page.
inline std::string download(const std::string& origin, const std::string& tag) {
  return page(origin, tag) + "&download=1";
}

// What a test makes a window's page or its user do, and what it reads back from the engine. Called
// on the test's own thread, never on the loop's; each call returns once the engine has been told
// (its effects follow, as they would from a real page).
class Engine {
 public:
  virtual ~Engine() = default;

  // The engine loads the page each window shows (a real engine needs no telling).
  virtual void load_pages(fw::Window& window) = 0;
  // What the top document of the window's page tagged `tag` saw once loaded:
  // {"userAgent": navigator's, "httpUserAgent": the request header's, "preload": the value the
  // preload script left in kPreloadGlobal or null}. Null when it has not loaded in time.
  virtual nlohmann::json top_document(fw::Window& window, const std::string& tag) = 0;
  // The same for the frame document tagged `tag` (see page_embeds_frame), without
  // "httpUserAgent".
  virtual nlohmann::json frame_document(fw::Window& window, const std::string& tag) = 0;
  // The page's own script moves its document to `url` (no user gesture).
  virtual void page_navigates(fw::Window& window, const std::string& url) = 0;
  // The page adds a frame showing `url`.
  virtual void page_embeds_frame(fw::Window& window, const std::string& url) = 0;
  // The page's script asks for a new window at `url`.
  virtual void page_opens_window(fw::Window& window, const std::string& url) = 0;
  // The top document calls `command` with `args`; the answer as {"ok": true, "value": ...} or
  // {"ok": false, "error": text}; null when none came in time.
  virtual nlohmann::json page_calls(fw::Window& window, const std::string& command,
                                    const nlohmann::json& args) = 0;
  // The user asks the window system to close the window.
  virtual void user_closes(fw::Window& window) = 0;
  // The addresses of the pop-ups the engine opened by itself (not application windows).
  virtual std::vector<std::string> popups() = 0;
  // The address the window shows.
  virtual std::string shown_url(fw::Window& window) = 0;
  // Time passes for the loop's timers: an engine on its own clock moves it by `by`; a real one
  // needs no telling.
  virtual void time_passes(std::chrono::milliseconds by) = 0;
  // The system reports that the network is back.
  virtual void network_comes_back() = 0;
  // The engine's process behind the window's page dies (killed, as by a crash); false when this
  // engine cannot make that happen.
  virtual bool engine_process_dies(fw::Window& window) = 0;
  // The page's script moves its document to `url`, whose answer is a file to save; false when
  // this engine cannot make a download.
  virtual bool page_downloads(fw::Window& window, const std::string& url) = 0;
};

class BackendUnderTest {
 public:
  virtual ~BackendUnderTest() = default;
  // Why this backend cannot run here (no display, say); the suite reports the tests skipped.
  virtual std::optional<std::string> unavailable() = 0;
  virtual fw::Backend& backend() = 0;
  // The backend's part of the build context (identifier, product name); the suite adds its
  // access table.
  virtual fw::BuildContext context() = 0;
  // The engine of `app`, an application of this backend whose loop runs; ended (on the test's
  // thread) before the loop stops, when it closes whatever the test left open.
  virtual std::unique_ptr<Engine> engine(fw::App& app) = 0;
};

// Defined once per backend, in that backend's file.
std::unique_ptr<BackendUnderTest> make_backend_under_test();

}  // namespace ostrel::conformance
