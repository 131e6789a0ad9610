// The in-memory backend under the conformance suite: its engine is its own test controls.
#include <algorithm>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "backend_under_test.hpp"
#include "platform/memory/memory_app.hpp"

namespace ostrel::conformance {
namespace {

memory::MemoryWindow& memory_window(fw::Window& window) {
  return dynamic_cast<memory::MemoryWindow&>(window);
}

class MemoryEngine final : public Engine {
 public:
  explicit MemoryEngine(memory::MemoryApp& app) : app_(app) {}

  // A page answers 200 unless its address asks for another status.
  void load_pages(fw::Window& window) override {
    auto& w = memory_window(window);
    auto url = w.url();
    int status = 200;
    if (url) {
      if (const auto at = url.value().find("&status="); at != std::string::npos) {
        status = std::stoi(url.value().substr(at + 8));
      }
    }
    w.load_page(status);
  }

  // No script runs here: the preload's value is read from the script itself, and the user agent
  // is the one the window was built with.
  nlohmann::json top_document(fw::Window& window, const std::string& tag) override {
    auto& w = memory_window(window);
    auto url = w.url();
    if (!url || url.value() != page(origin_of(url.value()), tag)) return nullptr;
    nlohmann::json preload = nullptr;
    const std::regex assignment("window\\." + kPreloadGlobal + " = \"([^\"]*)\";");
    for (const auto& script : w.spec().init_scripts) {
      std::smatch match;
      if (std::regex_search(script, match, assignment)) preload = match[1].str();
    }
    return {{"userAgent", w.spec().user_agent},
            {"httpUserAgent", w.spec().user_agent},
            {"preload", preload}};
  }

  // Frames run no start-up script here either: only the user agent reaches them.
  nlohmann::json frame_document(fw::Window& window, const std::string& tag) override {
    auto& w = memory_window(window);
    std::lock_guard lock(mutex_);
    const bool shown = std::find_if(frames_.begin(), frames_.end(), [&](const auto& frame) {
                         return frame.first == &w && frame.second.ends_with("?tag=" + tag);
                       }) != frames_.end();
    if (!shown) return nullptr;
    return {{"userAgent", w.spec().user_agent}, {"preload", nullptr}};
  }

  void page_navigates(fw::Window& window, const std::string& url) override {
    auto& w = memory_window(window);
    // A site that never answers gives no response to decide at: its load just fails.
    if (url.starts_with(kUnansweredOrigin + "/")) {
      (void)w.fail_load({.url = url, .kind = fw::LoadFailureKind::unreachable, .reason = {}});
      return;
    }
    // Nor does a site whose certificate is refused.
    if (url.starts_with(kUntrustedOrigin + "/")) {
      (void)w.fail_load({.url = url, .kind = fw::LoadFailureKind::certificate, .reason = {}});
      return;
    }
    // An allowed navigation loads its page, answered with the status its address asks for.
    if (w.start_navigation({.url = url, .main_frame = true, .user_started = false}) ==
        fw::NavigationDecision::allow) {
      load_pages(window);
    }
  }

  void page_embeds_frame(fw::Window& window, const std::string& url) override {
    auto& w = memory_window(window);
    const auto decision =
        w.start_navigation({.url = url, .main_frame = false, .user_started = false});
    if (decision == fw::NavigationDecision::allow) {
      std::lock_guard lock(mutex_);
      frames_.emplace_back(&w, url);
    }
  }

  void page_opens_window(fw::Window& window, const std::string& url) override {
    (void)memory_window(window).open_new_window(url);
  }

  nlohmann::json page_calls(fw::Window& window, const std::string& command,
                            const nlohmann::json& args) override {
    auto answer = memory_window(window).call_command(command, args);
    if (!answer) return {{"ok", false}, {"error", answer.error_text()}};
    return {{"ok", true}, {"value", answer.value()}};
  }

  void user_closes(fw::Window& window) override { app_.request_close(window.label()); }

  std::vector<std::string> popups() override { return app_.popups.snapshot(); }

  std::string shown_url(fw::Window& window) override {
    auto url = memory_window(window).url();
    return url ? url.value() : "<" + url.error_text() + ">";
  }

  void time_passes(std::chrono::milliseconds by) override { app_.advance_clock(by); }

  void network_comes_back() override { app_.network_comes_back(); }

  bool engine_process_dies(fw::Window& window) override {
    memory_window(window).end_engine_process(
        {.kind = fw::EngineProcessEndKind::crashed, .reason = {}});
    return true;
  }

  // As a real engine reports it: the load starts, then ends as a policy's (the engine's own
  // download policy) and the window keeps its page.
  bool page_downloads(fw::Window& window, const std::string& url) override {
    auto& w = memory_window(window);
    w.report_load({fw::PageLoad::Stage::started, url, std::nullopt});
    (void)w.fail_load({.url = url, .kind = fw::LoadFailureKind::policy, .reason = {}});
    return true;
  }

 private:
  static std::string origin_of(const std::string& url) {
    return url.starts_with(kOtherOrigin) ? kOtherOrigin : kAppOrigin;
  }

  memory::MemoryApp& app_;
  std::mutex mutex_;
  std::vector<std::pair<const memory::MemoryWindow*, std::string>> frames_;  // the frames shown
};

class MemoryUnderTest final : public BackendUnderTest {
 public:
  std::optional<std::string> unavailable() override { return std::nullopt; }
  fw::Backend& backend() override { return backend_; }
  fw::BuildContext context() override {
    fw::BuildContext context;
    context.identifier = "localhost.ostrel.ConformanceTest";
    context.product_name = "Conformance";
    return context;
  }
  std::unique_ptr<Engine> engine(fw::App& app) override {
    return std::make_unique<MemoryEngine>(dynamic_cast<memory::MemoryApp&>(app));
  }

 private:
  memory::MemoryBackend backend_;
};

}  // namespace

std::unique_ptr<BackendUnderTest> make_backend_under_test() {
  return std::make_unique<MemoryUnderTest>();
}

}  // namespace ostrel::conformance
