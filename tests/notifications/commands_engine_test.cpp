// The page command call in the real engine (WebKitGTK under a private X display): the program's
// own assembly and windows, pages served over HTTPS on loopback by probe-server.js, and every
// place a page could try the call from. Only the application host's pages in application windows
// reach a command; everything else is refused by the mechanism or has no path at all.
//
// show_notification is replaced by a recorder, so what reaches the command is counted exactly
// and no notification server is needed; the permission query runs as built.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "config/build_config.hpp"
#include "lib/app_shell.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "windows/app_windows.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ostrel;
using nlohmann::json;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class ProbeServer {
 public:
  explicit ProbeServer(const std::filesystem::path& record) : record_(record) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(OSTREL_NODE, OSTREL_NODE, OSTREL_PROBE_SERVER, record.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    reader_ = fdopen(out[0], "r");
    char line[256];
    while (reader_ && std::fgets(line, sizeof line, reader_)) {
      if (std::string_view(line).starts_with("probe server ready")) {
        ready_ = true;
        break;
      }
    }
  }
  ~ProbeServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_) std::fclose(reader_);
  }
  [[nodiscard]] bool ready() const { return ready_; }

  // The report of the probe tagged `tag`, or null when it has not arrived within the limit.
  json report(const std::string& tag, std::chrono::milliseconds limit = 20s) const {
    json found;
    eventually(
        [&] {
          std::ifstream in(record_);
          for (std::string line; std::getline(in, line);) {
            auto entry = json::parse(line, nullptr, false);
            if (!entry.is_discarded() && entry.value("tag", "") == tag) {
              found = entry;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

 private:
  std::filesystem::path record_;
  pid_t pid_ = -1;
  bool ready_ = false;
  FILE* reader_ = nullptr;
};

// What reached show_notification: the id of each call.
struct Recorder {
  std::mutex mutex;
  std::multiset<std::string> ids;
  void add(const json& args) {
    std::lock_guard lock(mutex);
    ids.insert(args.contains("id") && args["id"].is_string() ? args["id"].get<std::string>() : "");
  }
  std::multiset<std::string> seen() {
    std::lock_guard lock(mutex);
    return ids;
  }
};

const std::string kAdmin = "https://admin.ostrel.localhost:8443/admin/";
const json kRefused = {{"ok", false},
                       {"error", "command show_notification not allowed on this page"}};

class Driver {
 public:
  Driver(fw::App& app, ProbeServer& server, Recorder& recorder)
      : app_(app), server_(server), recorder_(recorder) {}

  void run() {
    allowed_in_application_windows();
    refused_elsewhere();
    no_path_from_frames_or_popups();
    placeholder_page_is_refused();
    // Every probe has reported; nothing else reaches the command within a further second.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(recorder_.seen(),
              (std::multiset<std::string>{"main", "main-event", "main-1", "main-1-event",
                                          "host-of-frame", "host-of-frame-event"}));
  }

 private:
  // A window with the program's own build, or a bare one with `label` (no page policies).
  void open(const std::string& label, const std::string& url, bool program_window,
            std::atomic<bool>* finished = nullptr) {
    if (program_window) {
      auto w = windows::build_app_window(app_, url);
      ASSERT_TRUE(w.ok()) << w.error_text();
      EXPECT_EQ((*w)->label(), label);
      return;
    }
    fw::WindowSpec spec;
    spec.entry = build_config().windows.front();
    spec.entry.label = label;
    spec.entry.url = url;
    spec.entry.visible = false;
    if (finished) {
      spec.on_page_load = [finished](fw::Window&, const fw::PageLoad& load) {
        if (load.stage == fw::PageLoad::Stage::finished) *finished = true;
      };
    }
    auto w = app_.build_window(std::move(spec));
    ASSERT_TRUE(w.ok()) << w.error_text();
  }

  void allowed_in_application_windows() {
    open("main", kAdmin + "?tag=main&web-permission", true);
    open("main-1", kAdmin + "?tag=main-1", true);
    for (const std::string tag : {"main", "main-1"}) {
      SCOPED_TRACE(tag);
      json r = server_.report(tag);
      ASSERT_FALSE(r.is_null()) << "no report";
      EXPECT_EQ(r["ipc"], "object");
      EXPECT_EQ(r["handler"], false);  // the page itself never sees the handler
      EXPECT_EQ(r["desktop"], "object");
      EXPECT_EQ(r["show"], (json{{"ok", true}, {"value", nullptr}}));
      EXPECT_EQ(r["granted"], (json{{"ok", true}, {"value", true}}));
      EXPECT_EQ(r["wrongType"],
                (json{{"ok", false},
                      {"error",
                       "invalid argument `title` for command show_notification: expected a "
                       "string, got a number"}}));
      EXPECT_EQ(
          r["unknown"],
          (json{{"ok", false}, {"error", "command notification|notify not allowed on this page"}}));
    }
    json web = server_.report("main-web-permission");
    EXPECT_EQ(web["permission"], "denied");
  }

  void refused_elsewhere() {
    const struct {
      std::string label, url, tag;
    } cases[] = {
        {"main-20", "https://other.ostrel.localhost:8443/admin/?tag=other-host", "other-host"},
        {"main-21", "http://admin.ostrel.localhost:8080/admin/?tag=http", "http"},
        {"main-22", "https://admin.ostrel.localhost:9443/admin/?tag=other-port", "other-port"},
        {"other", kAdmin + "?tag=label-other", "label-other"},
        {"mainx", kAdmin + "?tag=label-mainx", "label-mainx"},
    };
    for (const auto& c : cases) open(c.label, c.url, false);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.tag);
      json r = server_.report(c.tag);
      ASSERT_FALSE(r.is_null()) << "no report";
      EXPECT_EQ(r["ipc"], "object");
      EXPECT_EQ(r["show"], kRefused);
      EXPECT_EQ(r["granted"]["ok"], false);
      EXPECT_EQ(r["wrongType"]["ok"], false);
    }
  }

  void no_path_from_frames_or_popups() {
    open("main-2",
         kAdmin + "?tag=host-of-frame&frame=" +
             "https://other.ostrel.localhost:8443/frame%3Ftag%3Dframe" +
             "&popup=" + "https://admin.ostrel.localhost:8443/admin/%3Ftag%3Dpopup",
         true);
    json frame = server_.report("frame");
    ASSERT_FALSE(frame.is_null()) << "no report from the frame";
    EXPECT_EQ(frame["ipc"], "undefined");
    EXPECT_EQ(frame["handler"], false);
    EXPECT_EQ(frame["topIpc"], "blocked");
    EXPECT_EQ(frame["topDocument"], "blocked");

    json popup = server_.report("popup");
    ASSERT_FALSE(popup.is_null()) << "no report from the pop-up";
    EXPECT_EQ(popup["ipc"], "undefined");
    EXPECT_EQ(popup["handler"], false);
    EXPECT_EQ(popup["desktop"], "undefined") << "the preload runs in the pop-up";
    EXPECT_EQ(popup["href"], kAdmin + "?tag=popup");

    // The window that holds them was itself allowed (its own calls are not counted above).
    json host = server_.report("host-of-frame");
    EXPECT_EQ(host["show"]["ok"], true);
  }

  void placeholder_page_is_refused() {
    const std::string page = "file://" + std::string(OSTREL_PLACEHOLDER);
    open("main-23", page, false, &placeholder_loaded_);
    auto window = app_.find_window("main-23");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(eventually([&] { return placeholder_loaded_.load(); }))
        << "the placeholder did not load";
    // The answer comes back in the address's fragment, where the test can read it.
    ASSERT_TRUE(window
                    ->eval("window.__OSTREL_IPC__.invoke('show_notification', {id: 'placeholder'})"
                           ".then(v => 'fulfilled', e => e).then(t => { location.hash = "
                           "encodeURIComponent(t); });")
                    .ok());
    std::string fragment;
    EXPECT_TRUE(eventually([&] {
      auto url = dynamic_cast<gtk::GtkAppWindow&>(*window).url();
      if (!url || url.value().find('#') == std::string::npos) return false;
      fragment = url.value().substr(url.value().find('#') + 1);
      return true;
    }));
    EXPECT_EQ(fragment, "command%20show_notification%20not%20allowed%20on%20this%20page");
  }

  fw::App& app_;
  ProbeServer& server_;
  Recorder& recorder_;
  std::atomic<bool> placeholder_loaded_{false};  // outlives the window's load hook
};

TEST(PageCommandsInTheEngine, OnlyTheApplicationHostInApplicationWindowsReachesACommand) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/ostrel-commands-engine-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path runtime_dir = root / "runtime";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

  ProbeServer server(root / "reports.jsonl");
  ASSERT_TRUE(server.ready()) << "the probe server did not start";

  Recorder recorder;
  const BuildConfig& config = build_config();
  auto builder = assemble(config);
  std::thread driver_thread;
  std::atomic<bool> driver_done{false};
  builder.setup([&](fw::App& app) -> Status {
    driver_thread = std::thread([&app, &server, &recorder, &driver_done] {
      Driver(app, server, recorder).run();
      driver_done = true;
      app.exit(0);
    });
    return {};
  });
  auto [assembly, states] = builder.take();
  for (auto& [name, command] : assembly.commands) {
    if (name == "show_notification") {
      command.handler = [&recorder](fw::App&, const json& args) -> fw::CommandResult {
        recorder.add(args);
        return json(nullptr);
      };
    }
  }
  auto backend = fw::make_platform_backend();
  const int status =
      run_to_end(*backend, std::move(assembly), std::move(states), build_context(config));
  if (driver_thread.joinable()) driver_thread.join();
  EXPECT_TRUE(driver_done);
  EXPECT_EQ(status, 0);

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
