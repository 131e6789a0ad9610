// The GTK backend under the conformance suite: the real engine (WebKitGTK) under the test's own X
// display, loading the suite's pages from pages.js on loopback. Pages report what they saw to the
// server; the test reads its record.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "backend_under_test.hpp"
#include "eventually.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "recording_server.hpp"

namespace ostrel::conformance {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

gtk::GtkAppWindow& gtk_window(fw::Window& window) {
  return dynamic_cast<gtk::GtkAppWindow&>(window);
}

// Top-level windows holding a web view that are not among `app_windows`: the engine's pop-ups.
std::vector<GtkWindow*> popup_windows(const std::vector<GtkWindow*>& app_windows) {
  std::vector<GtkWindow*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (std::find(app_windows.begin(), app_windows.end(), window) == app_windows.end() && child &&
        WEBKIT_IS_WEB_VIEW(child)) {
      found.push_back(window);
    }
  }
  g_list_free(toplevels);
  return found;
}

class GtkEngine final : public Engine {
 public:
  GtkEngine(gtk::GtkShellApp& app, testing::RecordingServer& server,
            std::filesystem::path instructions)
      : app_(app),
        server_(server),
        instructions_(std::move(instructions)),
        earlier_(server.entries().size()) {
    // The web windows an earlier test's application left on the display go first (only those:
    // the toolkit keeps windows of its own, tooltips for one, and uses them later).
    app_.loop()->run([] {
      for (GtkWindow* window : popup_windows({})) gtk_widget_destroy(GTK_WIDGET(window));
    });
  }

  void load_pages(fw::Window&) override {}  // the engine loads them itself

  json top_document(fw::Window&, const std::string& tag) override {
    const json report = wait_for(
        [&](const json& e) { return e.value("kind", "") == "load" && e.value("tag", "") == tag; },
        30s);
    if (report.is_null()) return nullptr;
    const json request = wait_for(
        [&](const json& e) {
          return e.value("kind", "") == "request" && e.value("tag", "") == tag &&
                 e.value("path", "").starts_with("/page");
        },
        5s);
    return {{"userAgent", report["userAgent"]},
            {"httpUserAgent", request.is_null() ? json(nullptr) : request["userAgent"]},
            {"preload", report["preload"]}};
  }

  json frame_document(fw::Window&, const std::string& tag) override {
    const json report = wait_for(
        [&](const json& e) {
          return e.value("kind", "") == "frame-load" && e.value("tag", "") == tag;
        },
        30s);
    if (report.is_null()) return nullptr;
    return {{"userAgent", report["userAgent"]}, {"preload", report["preload"]}};
  }

  // Not through eval: the engine counts what the shell's own scripts start as the user's doing.
  void page_navigates(fw::Window& window, const std::string& url) override {
    instruct(window, {{"go", url}});
  }

  void page_embeds_frame(fw::Window& window, const std::string& url) override {
    instruct(window, {{"frame", url}});
  }

  void page_opens_window(fw::Window& window, const std::string& url) override {
    (void)window.eval("window.open(" + json(url).dump() + ", '_blank');");
  }

  json page_calls(fw::Window& window, const std::string& command, const json& args) override {
    const std::string tag = "call-" + std::to_string(++calls_);
    const std::string script =
        "(async () => { let answer; try { answer = { ok: true, value: await "
        "window.__OSTREL_IPC__.invoke(" +
        json(command).dump() + ", " + args.dump() +
        ") }; } catch (e) { answer = { ok: false, error: String(e) }; }"
        " await fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'answer', tag: " +
        json(tag).dump() + ", answer }) }); })();";
    if (auto evaluated = window.eval(script); !evaluated) return nullptr;
    const json report = wait_for(
        [&](const json& e) { return e.value("kind", "") == "answer" && e.value("tag", "") == tag; },
        20s);
    return report.is_null() ? json(nullptr) : report["answer"];
  }

  void user_closes(fw::Window& window) override {
    GtkWindow* toplevel = gtk_window(window).gtk_window();
    app_.loop()->run([toplevel] { gtk_window_close(toplevel); });
  }

  std::vector<std::string> popups() override {
    auto app_windows = application_windows();
    return app_.loop()->run([app_windows] {
      std::vector<std::string> uris;
      for (GtkWindow* window : popup_windows(app_windows)) {
        const char* uri =
            webkit_web_view_get_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))));
        uris.emplace_back(uri ? uri : "");
      }
      return uris;
    });
  }

  std::string shown_url(fw::Window& window) override {
    auto url = gtk_window(window).url();
    return url ? url.value() : "<" + url.error_text() + ">";
  }

  void time_passes(std::chrono::milliseconds) override {}  // real time passes

  // The system's monitor says so, as it would: the signal emitted on it.
  void network_comes_back() override {
    app_.loop()->run(
        [] { g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE); });
  }

  // The engine's web processes are children of this process; killed, each ends as a crash.
  bool engine_process_dies(fw::Window&) override {
    bool killed = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...: comm may hold spaces, so read from its closing parenthesis.
      const auto open = line.find('(');
      const auto close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string comm = line.substr(open + 1, close - open - 1);
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == getpid() && comm == "WebKitWebProces") {
        killed = ::kill(std::stoi(entry.path().filename().string()), SIGKILL) == 0 || killed;
      }
    }
    return killed;
  }

  bool page_downloads(fw::Window& window, const std::string& url) override {
    instruct(window, {{"go", url}});
    return true;
  }

 private:
  // Leaves `todo` for the page the window shows, which picks it up by itself (pages.js).
  void instruct(fw::Window& window, const json& todo) {
    const std::string shown = shown_url(window);
    const auto at = shown.find("tag=");
    const std::string tag = at == std::string::npos ? "" : shown.substr(at + 4);
    const auto file = instructions_ / (tag + ".json");
    const auto written = instructions_ / (tag + ".json.new");
    std::ofstream(written) << todo.dump();
    std::filesystem::rename(written, file);  // whole, or not yet there
  }

  // The first entry of this test's (not an earlier test's) for which `matches` holds; null when
  // none comes within `limit`.
  json wait_for(const std::function<bool(const json&)>& matches,
                std::chrono::milliseconds limit) const {
    json found;
    testing::eventually(
        [&] {
          const auto entries = server_.entries();
          for (std::size_t i = earlier_; i < entries.size(); ++i) {
            if (matches(entries[i])) {
              found = entries[i];
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  std::vector<GtkWindow*> application_windows() {
    std::vector<GtkWindow*> windows;
    for (const auto& w : app_.all_windows()) windows.push_back(gtk_window(*w).gtk_window());
    return windows;
  }

  gtk::GtkShellApp& app_;
  testing::RecordingServer& server_;
  const std::filesystem::path instructions_;
  const std::size_t earlier_;  // entries of the tests before this one
  int calls_ = 0;
};

class GtkUnderTest final : public BackendUnderTest {
 public:
  GtkUnderTest() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/ostrel-conformance-XXXXXX";
    root_ = mkdtemp(tmpl);
    const fs::path runtime_dir = root_ / "runtime";
    fs::create_directories(runtime_dir);
    fs::permissions(runtime_dir, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    if (!std::getenv("DISPLAY")) return;
    fs::create_directories(root_ / "instructions");
    server_ = std::make_unique<testing::RecordingServer>(
        root_ / "record.jsonl",
        std::vector<std::string>{OSTREL_NODE, OSTREL_PAGES_SERVER,
                                 (root_ / "record.jsonl").string(),
                                 (root_ / "instructions").string()},
        "pages ready");
    backend_ = fw::make_platform_backend();
  }
  ~GtkUnderTest() override {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::optional<std::string> unavailable() override {
    if (!std::getenv("DISPLAY")) return "needs a display (run under xvfb-run)";
    if (!server_ || !server_->ready()) return "the pages server did not start on loopback";
    return std::nullopt;
  }
  fw::Backend& backend() override { return *backend_; }
  fw::BuildContext context() override {
    fw::BuildContext context;
    context.identifier = "localhost.ostrel.ConformanceTest";
    context.product_name = "Conformance";
    return context;
  }
  std::unique_ptr<Engine> engine(fw::App& app) override {
    return std::make_unique<GtkEngine>(dynamic_cast<gtk::GtkShellApp&>(app), *server_,
                                       root_ / "instructions");
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<testing::RecordingServer> server_;
  std::unique_ptr<fw::Backend> backend_;
};

}  // namespace

std::unique_ptr<BackendUnderTest> make_backend_under_test() {
  return std::make_unique<GtkUnderTest>();
}

}  // namespace ostrel::conformance
