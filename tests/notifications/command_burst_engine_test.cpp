// A burst of notifications from the admin page, in the real engine and through the real
// notification command to a notification server on the test's private session bus (the fake one,
// recording_notification_server.py): every call of the burst becomes its notification, each once.
// The window is hidden, as it is in the tray most of the day, so that no focused window holds the
// notifications back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app_windows/app_windows.hpp"
#include "config/build_config.hpp"
#include "eventually.hpp"
#include "recording_server.hpp"
#include "shell/app_shell.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ostrel;
using nlohmann::json;
using ostrel::testing::eventually;

const std::string kAdmin = "https://admin.ostrel.localhost:8443/admin/";

// Runs in the admin page: `count` notification calls sent at once, then a report of how they
// were answered, tagged `prefix` + "done".
std::string burst(int count, const std::string& prefix) {
  return R"(
(async () => {
  const calls = [];
  const errors = {};
  let fulfilled = 0;
  for (let i = 0; i < )" +
         std::to_string(count) + R"(; i++) {
    const id = ")" +
         prefix +
         R"(" + i;
    calls.push(window.__OSTREL_IPC__.invoke("show_notification", { title: id, body: "b", id })
      .then(() => fulfilled++, (e) => { errors[String(e)] = (errors[String(e)] || 0) + 1; }));
  }
  await Promise.all(calls);
  await fetch("/report", { method: "POST", body: JSON.stringify(
    { tag: ")" +
         prefix +
         R"(done", fulfilled, errors }) });
})();
)";
}

// How many notifications of each summary starting with `prefix` the server has recorded.
std::map<std::string, int> shown_with(const ostrel::testing::RecordingServer& server,
                                      const std::string& prefix) {
  std::map<std::string, int> shown;
  for (const auto& note : server.entries()) {
    const std::string summary = note.value("summary", "");
    if (summary.starts_with(prefix)) ++shown[summary];
  }
  return shown;
}

TEST(PageCommandBurstInTheEngine, EveryNotificationOfABurstFromTheAdminPageReachesTheServerOnce) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/ostrel-command-burst-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path runtime_dir = root / "runtime";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

  const fs::path notes_record = root / "notifications.jsonl";
  ostrel::testing::RecordingServer notification_server(
      notes_record, {OSTREL_PYTHON, OSTREL_NOTIFICATION_SERVER, notes_record.string()},
      "notification server ready");
  ASSERT_TRUE(notification_server.ready()) << "the fake notification server did not start";
  const fs::path record = root / "reports.jsonl";
  ostrel::testing::RecordingServer pages(
      record, {OSTREL_NODE, OSTREL_PROBE_SERVER, record.string()}, "probe server ready");
  ASSERT_TRUE(pages.ready()) << "the probe server did not start";
  auto report = [&](const std::string& tag, std::chrono::milliseconds limit) {
    return pages.wait_for([&](const json& e) { return e.value("tag", "") == tag; }, limit);
  };

  auto builder = assemble(build_config());
  std::thread driver;
  std::atomic<bool> driven{false};
  builder.setup([&](fw::App& app) -> Status {
    driver = std::thread([&] {
      [&] {
        auto window = app_windows::build_app_window(app, kAdmin + "?tag=admin");
        ASSERT_TRUE(window.ok());
        ASSERT_FALSE(report("admin", 30s).is_null()) << "the admin page did not load";
        ASSERT_TRUE((*window)->hide().ok());
        ASSERT_TRUE(eventually([&] {
          auto focused = (*window)->is_focused();
          return focused.ok() && !focused.value();
        }));

        const struct {
          int count;
          std::string prefix;
        } bursts[] = {{40, "forty-"}, {3000, "burst-"}};
        for (const auto& b : bursts) {
          SCOPED_TRACE(b.prefix);
          const auto started = std::chrono::steady_clock::now();
          ASSERT_TRUE((*window)->eval(burst(b.count, b.prefix)).ok());
          // A liveness bound, not a speed goal.
          json done = report(b.prefix + "done", 300s);
          ASSERT_FALSE(done.is_null()) << "the page's calls were not all answered";
          EXPECT_EQ(done["fulfilled"], b.count) << done.dump();
          EXPECT_TRUE(done["errors"].empty()) << done.dump();
          EXPECT_TRUE(eventually(
              [&] {
                return shown_with(notification_server, b.prefix).size() == std::size_t(b.count);
              },
              60s));
          const auto took = std::chrono::steady_clock::now() - started;
          std::printf("%d notification calls at once: all shown in %lld ms\n", b.count,
                      static_cast<long long>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
          const auto shown = shown_with(notification_server, b.prefix);
          EXPECT_EQ(shown.size(), std::size_t(b.count));
          for (int i = 0; i < b.count; ++i) {
            auto found = shown.find(b.prefix + std::to_string(i));
            EXPECT_TRUE(found != shown.end() && found->second == 1)
                << b.prefix << i << " shown " << (found == shown.end() ? 0 : found->second)
                << " times";
          }
        }
        driven = true;
      }();
      app.exit(0);  // whatever the checks said
    });
    return {};
  });
  auto [assembly, states] = builder.take();
  auto backend = fw::make_platform_backend();
  const int status =
      run_to_end(*backend, std::move(assembly), std::move(states), build_context(build_config()));
  if (driver.joinable()) driver.join();
  EXPECT_TRUE(driven);
  EXPECT_EQ(status, 0);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
