// The Win32 backend under the conformance suite, on the engine double (Wine has no WebView2
// runtime): the WebView2Loader.dll beside this program is the double, which records what the
// backend asks of the engine and fires the engine's events written to its feed (README.md,
// "Engine double"). engine-double-run.sh names both files.
//
// The double loads every page it is asked to but runs no script. What a document saw is read from
// the record: the user agent and the start-up scripts the backend gave the view before that
// document's navigation started. What a page does (navigate, embed a frame, open a window, call a
// command) is an event of the feed, and its answer a line of the record.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>

#include "backend_under_test.hpp"
#include "eventually.hpp"
#include "platform/win32/win32_app.hpp"
#include "platform/win32/win32_window.hpp"

namespace ostrel::conformance {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A Unix path as this program sees it through Wine's Z: drive; Windows paths stay as they are.
std::wstring windows_path(const std::string& path) {
  std::wstring out(path.begin(), path.end());  // the run script's paths are ASCII
  if (out.empty() || out.front() != L'/') return out;
  out = L"Z:" + out;
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The double's record, read as it grows. Any thread.
class Record {
 public:
  explicit Record(std::wstring path) : path_(std::move(path)) {}

  // The lines from `first` on.
  std::vector<json> since(std::size_t first) {
    std::lock_guard lock(mutex_);
    read_new_lines();
    if (first >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end()};
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    read_new_lines();
    return lines_.size();
  }

 private:
  void read_new_lines() {
    std::ifstream in(path_.c_str(), std::ios::binary);
    if (!in) return;
    in.seekg(read_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read_ += static_cast<std::streamoff>(text.size());
    partial_ += text;
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      lines_.push_back(json::parse(partial_.substr(0, end), nullptr, false));
      partial_.erase(0, end + 1);
    }
  }

  std::mutex mutex_;
  const std::wstring path_;
  std::streamoff read_ = 0;
  std::string partial_;  // a line still being written
  std::vector<json> lines_;
};

// The double's feed: a named pipe, opened for writing once. Any thread.
class Feed {
 public:
  explicit Feed(std::wstring path) : path_(std::move(path)) {}

  bool fire(const json& event) {
    std::lock_guard lock(mutex_);
    if (pipe_ == INVALID_HANDLE_VALUE) {
      pipe_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
      if (pipe_ == INVALID_HANDLE_VALUE) return false;
    }
    const std::string text = event.dump() + "\n";
    DWORD written = 0;
    return WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  }

 private:
  std::mutex mutex_;
  const std::wstring path_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;  // kept open: the double reads until the process ends
};

bool is_call(const json& line, const char* call, int view) {
  return line.value("call", "") == call && line.value("view", 0) == view;
}
bool is_event(const json& line, const char* event, int view) {
  return line.value("event", "") == event && line.value("view", 0) == view;
}
bool shows_tag(const json& line, const std::string& tag) {
  return line.value("uri", "").ends_with("/page?tag=" + tag);
}

// What the backend set up in a view before the line at `before`: its user agent, and its start-up
// scripts.
struct ViewSetup {
  json user_agent = nullptr;
  std::vector<std::string> scripts;
};
ViewSetup setup_before(const std::vector<json>& lines, std::size_t before, int view) {
  ViewSetup setup;
  for (std::size_t i = 0; i < before; ++i) {
    if (is_call(lines[i], "put_UserAgent", view)) setup.user_agent = lines[i]["user_agent"];
    if (is_call(lines[i], "AddScriptToExecuteOnDocumentCreated", view)) {
      setup.scripts.push_back(lines[i].value("script", ""));
    }
  }
  return setup;
}

// The value the suite's preload script leaves, when one of `scripts` is it.
json preload_of(const std::vector<std::string>& scripts) {
  const std::regex assignment("window\\." + kPreloadGlobal + " = \"([^\"]*)\";");
  json value = nullptr;
  for (const auto& script : scripts) {
    std::smatch match;
    if (std::regex_search(script, match, assignment)) value = match[1].str();
  }
  return value;
}

// The engine runs start-up scripts in frames too; a script the backend holds to top documents
// begins with this guard. The double runs no script, so the guard is read instead.
bool held_to_top_documents(const std::string& script) {
  return script.starts_with("if (window.top === window) {");
}

class Win32Engine final : public Engine {
 public:
  Win32Engine(win32::Win32ShellApp& app, Record& record, Feed& feed)
      : app_(app), record_(record), feed_(feed), earlier_(record.size()) {}

  void load_pages(fw::Window&) override {}  // the double loads what the backend navigates to

  // The document is the view's last successful load of the tag's page. The user agent the engine
  // sends in its requests is the one set for the view (put_UserAgent sets both): the double has
  // no requests to show it in, so both read the setting.
  json top_document(fw::Window& window, const std::string& tag) override {
    const int view = view_of(window);
    json seen = nullptr;
    testing::eventually(
        [&] {
          const auto lines = this_test();
          for (std::size_t done = lines.size(); done-- > 0;) {
            if (!is_event(lines[done], "NavigationCompleted", view) ||
                !lines[done].value("success", false) || !shows_tag(lines[done], tag)) {
              continue;
            }
            // What the backend gave the view before this document's navigation started.
            std::size_t start = done;
            while (start > 0 && !(is_event(lines[start], "NavigationStarting", view) &&
                                  lines[start]["uri"] == lines[done]["uri"])) {
              --start;
            }
            const ViewSetup setup = setup_before(lines, start, view);
            seen = {{"userAgent", setup.user_agent},
                    {"httpUserAgent", setup.user_agent},
                    {"preload", preload_of(setup.scripts)}};
            return true;
          }
          return false;
        },
        20s);
    return seen;
  }

  // A frame loads unless the policy cancelled its navigation; it gets the view's user agent and
  // the start-up scripts not held to top documents.
  json frame_document(fw::Window& window, const std::string& tag) override {
    const int view = view_of(window);
    json seen = nullptr;
    testing::eventually(
        [&] {
          const auto lines = this_test();
          for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!is_event(lines[i], "FrameNavigationStarting", view) || !shows_tag(lines[i], tag) ||
                lines[i].value("cancel", true)) {
              continue;
            }
            ViewSetup setup = setup_before(lines, i, view);
            std::erase_if(setup.scripts, held_to_top_documents);
            seen = {{"userAgent", setup.user_agent}, {"preload", preload_of(setup.scripts)}};
            return true;
          }
          return false;
        },
        20s);
    return seen;
  }

  void page_navigates(fw::Window& window, const std::string& url) override {
    json event{
        {"event", "navigate"}, {"view", view_of(window)}, {"uri", url}, {"user_initiated", false}};
    // The engine cannot reach the site: the load ends as a refused connection does.
    if (url.starts_with(kUnansweredOrigin + "/")) event["fail"] = "CANNOT_CONNECT";
    // Nor one whose certificate it refuses.
    if (url.starts_with(kUntrustedOrigin + "/")) event["fail"] = "CERTIFICATE_IS_INVALID";
    // The site answers with the status the address asks for.
    if (const auto at = url.find("&status="); at != std::string::npos) {
      event["status"] = std::stoi(url.substr(at + 8));
    }
    fire(event);
  }

  void page_embeds_frame(fw::Window& window, const std::string& url) override {
    fire({{"event", "frame_navigate"}, {"view", view_of(window)}, {"uri", url}});
  }

  void page_opens_window(fw::Window& window, const std::string& url) override {
    fire({{"event", "new_window"},
          {"view", view_of(window)},
          {"uri", url},
          {"user_initiated", false}});
  }

  // The page's command call as the backend's page script posts it, from the address the view
  // shows; the answer is the web message the backend posts back.
  json page_calls(fw::Window& window, const std::string& command, const json& args) override {
    const int view = view_of(window);
    const std::int64_t id = ++calls_;
    const json call{{"id", id}, {"command", command}, {"args", args}, {"href", ""}};
    fire({{"event", "web_message"},
          {"view", view},
          {"source", shown_url(window)},
          {"message", call.dump()}});
    json answer = nullptr;
    testing::eventually(
        [&] {
          for (const auto& line : this_test()) {
            if (!is_call(line, "PostWebMessageAsJson", view)) continue;
            const json reply = json::parse(line.value("message", ""), nullptr, false);
            if (!reply.is_object() || reply.value("kind", "") != "ostrel-ipc-reply" ||
                reply.value("id", std::int64_t{-1}) != id) {
              continue;
            }
            answer = reply.value("ok", false)
                         ? json{{"ok", true}, {"value", reply.value("value", json())}}
                         : json{{"ok", false}, {"error", reply.value("error", json())}};
            return true;
          }
          return false;
        },
        20s);
    return answer;
  }

  // The window system's close request: WM_CLOSE, as the title bar's close button sends it.
  void user_closes(fw::Window& window) override {
    view_of(window);
    HWND handle = nullptr;
    {
      std::lock_guard lock(mutex_);
      handle = views_[&window].handle;
    }
    PostMessageW(handle, WM_CLOSE, 0, 0);
  }

  std::vector<std::string> popups() override {
    std::vector<std::string> uris;
    for (const auto& line : this_test()) {
      if (line.value("event", "") == "PopupOpened") uris.push_back(line.value("uri", ""));
    }
    return uris;
  }

  // The address of the view's last load that committed: a success, or a failure the engine shows
  // its error page for. A failed load the backend went back from while the engine reported it
  // shows the page before (the engine leaves its error page at once); a cancelled one changes
  // nothing.
  std::string shown_url(fw::Window& window) override {
    const int view = view_of(window);
    const auto lines = this_test();
    std::string shown = "<nothing loaded>";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!is_event(lines[i], "NavigationCompleted", view)) continue;
      if (lines[i].value("success", false)) {
        shown = lines[i].value("uri", "");
        continue;
      }
      if (lines[i].value("error_status", "") == "OPERATION_CANCELED") continue;
      if (lines[i].value("download", false)) continue;  // the page stays
      bool went_back = false;
      for (std::size_t j = i; j-- > 0;) {
        if (is_event(lines[j], "NavigationStarting", view)) break;
        went_back = went_back || is_call(lines[j], "GoBack", view);
      }
      if (!went_back) shown = lines[i].value("uri", "");
    }
    return shown;
  }

  void time_passes(std::chrono::milliseconds) override {}  // real time passes

  // The network list manager's word, as the backend's watch passes it on (Wine has no network
  // list manager that reports changes).
  void network_comes_back() override {
    app_.loop()->run([this] { app_.network_connected(); });
  }

  bool engine_process_dies(fw::Window& window) override {
    fire({{"event", "process_failed"},
          {"view", view_of(window)},
          {"kind", "RENDER_PROCESS_EXITED"}});
    return true;
  }

  // As the engine ends a navigation whose answer is a file to save (the double saves nothing).
  bool page_downloads(fw::Window& window, const std::string& url) override {
    fire({{"event", "navigate"},
          {"view", view_of(window)},
          {"uri", url},
          {"user_initiated", false},
          {"download", true}});
    return true;
  }

 private:
  struct View {
    int number = 0;
    HWND handle = nullptr;
  };

  std::vector<json> this_test() { return record_.since(earlier_); }

  void fire(const json& event) {
    if (!feed_.fire(event)) ADD_FAILURE() << "the double's feed could not be written";
  }

  // The double's number of the window's view: the last controller asked for with the window as
  // its parent. Kept once known, as the window's handle goes with the window.
  int view_of(fw::Window& window) {
    {
      std::lock_guard lock(mutex_);
      if (auto known = views_.find(&window); known != views_.end()) return known->second.number;
    }
    auto& w = dynamic_cast<win32::Win32AppWindow&>(window);
    const auto handle = app_.loop()->run(
        [&w]() -> Result<std::uintptr_t> { return reinterpret_cast<std::uintptr_t>(w.handle()); });
    if (!handle || *handle == 0) return 0;
    View found;
    for (const auto& line : this_test()) {
      if (line.value("call", "") == "CreateCoreWebView2Controller" &&
          line.value("parent", std::uintptr_t{0}) == *handle) {
        found = {line.value("view", 0), reinterpret_cast<HWND>(*handle)};
      }
    }
    if (found.number == 0) return 0;
    std::lock_guard lock(mutex_);
    views_[&window] = found;
    return found.number;
  }

  win32::Win32ShellApp& app_;
  Record& record_;
  Feed& feed_;
  const std::size_t earlier_;  // lines of the tests before this one
  std::int64_t calls_ = 0;
  std::mutex mutex_;  // guards views_
  std::map<const fw::Window*, View> views_;
};

class Win32UnderTest final : public BackendUnderTest {
 public:
  Win32UnderTest()
      : record_(windows_path(environment("OSTREL_ENGINE_DOUBLE_LOG"))),
        feed_(windows_path(environment("OSTREL_ENGINE_DOUBLE_EVENTS"))) {}

  std::optional<std::string> unavailable() override {
    if (environment("OSTREL_ENGINE_DOUBLE_LOG").empty() ||
        environment("OSTREL_ENGINE_DOUBLE_EVENTS").empty()) {
      return "the engine double's record and feed are not named (run engine-double-run.sh)";
    }
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (!std::filesystem::exists(std::filesystem::path(program).parent_path() /
                                 "WebView2Loader.dll")) {
      return "no WebView2Loader.dll (the engine double) beside the program";
    }
    // Wine makes top-level windows only on an X display.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!probe) return "no top-level window can be made: is there a display?";
    DestroyWindow(probe);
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
    return std::make_unique<Win32Engine>(dynamic_cast<win32::Win32ShellApp&>(app), record_, feed_);
  }

 private:
  Record record_;
  Feed feed_;
  std::unique_ptr<fw::Backend> backend_ = fw::make_platform_backend();
};

}  // namespace

std::unique_ptr<BackendUnderTest> make_backend_under_test() {
  return std::make_unique<Win32UnderTest>();
}

}  // namespace ostrel::conformance
