// A page that calls the shell in a tight loop, in the real engine: the calls it is not allowed to
// make are refused at once, the ones it is allowed wait only up to the window's share of the
// queue, the shell's memory stays put, and another window's call is served in its turn.
//
// show_notification is replaced by a recorder that takes a while for the busy page's calls, as a
// slow notification server would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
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

// The resident memory of this process (the shell's UI process), in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Runs in the busy window's page: 400,000 calls of a command it may not call with 2,000 of one it
// may among them, then a burst of 200 of the latter, none awaited; reports how they were answered.
const char* kFlood = R"(
(async () => {
  const refusals = new Map();
  const count = (e) => refusals.set(String(e), (refusals.get(String(e)) || 0) + 1);
  const calls = [];
  let shown = 0;
  for (let i = 0; i < 400000; i++) {
    calls.push(window.__OSTREL_IPC__.invoke("no_such_command", { n: i }).catch(count));
    if (i % 200 === 0) {
      calls.push(window.__OSTREL_IPC__.invoke("show_notification", { id: "flood-" + i })
                   .then(() => shown++, count));
    }
  }
  // Then a burst of them, more than may wait at once.
  for (let i = 0; i < 200; i++) {
    calls.push(window.__OSTREL_IPC__.invoke("show_notification", { id: "flood-burst-" + i })
                 .then(() => shown++, count));
  }
  await Promise.all(calls);
  await fetch("/report", { method: "POST", body: JSON.stringify(
    { tag: "flood-done", shown, refusals: Object.fromEntries(refusals) }) });
})();
)";

// Runs in the other window's page: one call, reported when answered.
const char* kOne = R"(
window.__OSTREL_IPC__.invoke("show_notification", { id: "other-call" }).then(
  (v) => fetch("/report", { method: "POST", body: JSON.stringify({ tag: "other-done", ok: true }) }),
  (e) => fetch("/report", { method: "POST", body: JSON.stringify({ tag: "other-done", ok: false, error: String(e) }) }));
)";

struct Recorder {
  std::mutex mutex;
  int busy = 0;
  std::chrono::steady_clock::time_point other_seen{};
};

TEST(PageCommandFloodInTheEngine, ATightLoopOfCallsIsBoundedAndDoesNotHoldUpAnotherWindow) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/ostrel-command-flood-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path runtime_dir = root / "runtime";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

  const fs::path record = root / "reports.jsonl";
  ostrel::testing::RecordingServer server(
      record, {OSTREL_NODE, OSTREL_PROBE_SERVER, record.string()}, "probe server ready");
  ASSERT_TRUE(server.ready()) << "the probe server did not start";
  auto report = [&](const std::string& tag, std::chrono::milliseconds limit) {
    return server.wait_for([&](const json& e) { return e.value("tag", "") == tag; }, limit);
  };

  Recorder recorder;
  auto builder = assemble(build_config());
  std::thread driver;
  std::atomic<bool> driven{false};
  builder.setup([&](fw::App& app) -> Status {
    driver = std::thread([&] {
      [&] {
        auto busy = app_windows::build_app_window(app, kAdmin + "?tag=busy");
        auto other = app_windows::build_app_window(app, kAdmin + "?tag=other");
        ASSERT_TRUE(busy.ok() && other.ok());
        ASSERT_FALSE(report("busy", 30s).is_null()) << "the busy page did not load";
        ASSERT_FALSE(report("other", 30s).is_null()) << "the other page did not load";
        const long before = resident_kib();

        ASSERT_TRUE((*busy)->eval(kFlood).ok());
        // Once the busy page's allowed calls are running, the other window calls once.
        ASSERT_TRUE(eventually(
            [&] {
              std::lock_guard lock(recorder.mutex);
              return recorder.busy > 0;
            },
            60s))
            << "no call of the busy page reached the command";
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE((*other)->eval(kOne).ok());

        json other_done = report("other-done", 60s);
        ASSERT_FALSE(other_done.is_null()) << "the other window's call was never answered";
        EXPECT_EQ(other_done["ok"], true) << other_done.dump();
        {
          std::lock_guard lock(recorder.mutex);
          const auto waited = recorder.other_seen - asked;
          // In its turn: behind at most a few of the busy page's calls, not behind all of them.
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
          std::printf("the other window's call waited %lld ms\n", static_cast<long long>(ms));
          EXPECT_LT(waited, 5s) << "the other window's call waited " << ms << " ms";
        }

        // A liveness bound, not a speed goal: alone the calls are answered within half a minute, on
        // a machine busy with other builds and tests several times that.
        json done = report("flood-done", 240s);
        ASSERT_FALSE(done.is_null()) << "the busy page's calls were not all answered";
        EXPECT_EQ(done["refusals"]["command no_such_command not allowed on this page"], 400000)
            << done["refusals"].dump();
        const int refused_for_room = done["refusals"].value(
            "command show_notification refused: this window already has 32 "
            "calls waiting",
            0);
        EXPECT_GT(refused_for_room, 0) << done.dump();
        EXPECT_EQ(done["shown"].get<int>() + refused_for_room, 2200) << done.dump();
        {
          std::lock_guard lock(recorder.mutex);
          EXPECT_EQ(recorder.busy, done["shown"].get<int>());
        }
        const long after = resident_kib();
        std::printf("resident memory: %ld KiB before the calls, %ld KiB after\n", before, after);
        EXPECT_LT(after - before, 64 * 1024)
            << "the shell grew from " << before << " KiB to " << after << " KiB";
        driven = true;
      }();
      app.exit(0);  // whatever the checks said
    });
    return {};
  });
  auto [assembly, states] = builder.take();
  for (auto& [name, command] : assembly.commands) {
    if (name != "show_notification") continue;
    command.handler = [&recorder](fw::App&, const json& args) -> fw::CommandResult {
      const std::string id = args.value("id", "");
      if (id == "other-call") {
        std::lock_guard lock(recorder.mutex);
        recorder.other_seen = std::chrono::steady_clock::now();
        return json(nullptr);
      }
      if (!id.starts_with("flood-")) return json(nullptr);  // the probe pages' own calls
      std::this_thread::sleep_for(20ms);                    // a slow notification server
      std::lock_guard lock(recorder.mutex);
      ++recorder.busy;
      return json(nullptr);
    };
  }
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
