// A page that calls the shell in a tight loop, in the real engine: the calls it is not allowed to
// make are refused at once, the ones it is allowed wait only up to the window's share of the queue
// (far above any real burst, so a flood fills it), the shell's memory stays bounded, and another
// window's call is served in its turn.
//
// show_notification is replaced by a recorder. The busy page's calls wait at a gate until the page
// has seen its share full, as behind a stalled notification server, then take a moment each.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// A memory figure of this process (the shell's UI process) from /proc/self/status, in KiB:
// "VmRSS" is the resident memory now, "VmHWM" its peak so far.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Runs in the busy window's page: 400,000 calls of a command it may not call with 20,000 of one it
// may among them, then a burst of 200 of the latter, none awaited. Reports the first refusal for
// room at once, and how all of them were answered at the end.
const char* kFlood = R"(
(async () => {
  const refusals = new Map();
  let full = false;
  const count = (e) => {
    refusals.set(String(e), (refusals.get(String(e)) || 0) + 1);
    if (!full && String(e).endsWith("calls waiting")) {
      full = true;
      fetch("/report", { method: "POST", body: JSON.stringify({ tag: "flood-full" }) });
    }
  };
  const calls = [];
  let shown = 0;
  for (let i = 0; i < 400000; i++) {
    calls.push(window.__OSTREL_IPC__.invoke("no_such_command", { n: i }).catch(count));
    if (i % 20 === 0) {
      calls.push(window.__OSTREL_IPC__.invoke("show_notification", { id: "flood-" + i })
                   .then(() => shown++, count));
    }
  }
  for (let i = 0; i < 200; i++) {
    calls.push(window.__OSTREL_IPC__.invoke("show_notification", { id: "flood-burst-" + i })
                 .then(() => shown++, count));
  }
  await Promise.all(calls);
  await fetch("/report", { method: "POST", body: JSON.stringify(
    { tag: "flood-done", shown, refusals: Object.fromEntries(refusals) }) });
})();
)";
constexpr int kAllowedInFlood = 400000 / 20 + 200;

// Runs in the other window's page: one call, reported when answered.
const char* kOne = R"(
window.__OSTREL_IPC__.invoke("show_notification", { id: "other-call" }).then(
  (v) => fetch("/report", { method: "POST", body: JSON.stringify({ tag: "other-done", ok: true }) }),
  (e) => fetch("/report", { method: "POST", body: JSON.stringify({ tag: "other-done", ok: false, error: String(e) }) }));
)";

struct Recorder {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;  // the busy page's calls may go on
  int busy = 0;
  std::chrono::steady_clock::time_point other_seen{};
  int busy_before_other = -1;  // the busy page's calls run when the other window's came

  void let_go() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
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
        const long before = status_kib("VmRSS");
        const auto started = std::chrono::steady_clock::now();

        ASSERT_TRUE((*busy)->eval(kFlood).ok());
        // The busy page's share fills while its calls are held; then they go on.
        const bool filled = !report("flood-full", 240s).is_null();
        const long full = status_kib("VmRSS");
        recorder.let_go();
        ASSERT_TRUE(filled) << "the busy page's calls never filled its share";
        // While the busy page's calls run, the other window calls once.
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE((*other)->eval(kOne).ok());

        json other_done = report("other-done", 60s);
        ASSERT_FALSE(other_done.is_null()) << "the other window's call was never answered";
        EXPECT_EQ(other_done["ok"], true) << other_done.dump();
        {
          std::lock_guard lock(recorder.mutex);
          const auto waited = recorder.other_seen - asked;
          // During the flood: while the busy page's share was still being worked off.
          EXPECT_GE(recorder.busy_before_other, 0);
          EXPECT_LT(recorder.busy_before_other, 10000);
          // In its turn: behind at most a few of the busy page's calls, not behind all of them.
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
          std::printf(
              "the other window's call waited %lld ms, with %d of the busy page's calls "
              "run\n",
              static_cast<long long>(ms), recorder.busy_before_other);
          EXPECT_LT(waited, 5s) << "the other window's call waited " << ms << " ms";
        }

        // A liveness bound, not a speed goal: alone the calls are answered within a minute, on a
        // machine busy with other builds and tests several times that.
        json done = report("flood-done", 300s);
        ASSERT_FALSE(done.is_null()) << "the busy page's calls were not all answered";
        const auto took = std::chrono::steady_clock::now() - started;
        std::printf("the flood was answered in %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_EQ(done["refusals"]["command no_such_command not allowed on this page"], 400000)
            << done["refusals"].dump();
        const int refused_for_room = done["refusals"].value(
            "command show_notification refused: this window already has 10000 calls waiting", 0);
        EXPECT_GT(refused_for_room, 0) << done.dump();
        EXPECT_EQ(done["refusals"].size(), 2u) << done["refusals"].dump();
        // The whole share ran: every call admitted while the share was full, and any after.
        EXPECT_GE(done["shown"].get<int>(), 10000) << done.dump();
        EXPECT_EQ(done["shown"].get<int>() + refused_for_room, kAllowedInFlood) << done.dump();
        {
          std::lock_guard lock(recorder.mutex);
          EXPECT_EQ(recorder.busy, done["shown"].get<int>());
        }
        const long peak = status_kib("VmHWM");
        // What the process still holds, not the freed heap the allocator keeps for later. On two
        // busy cores the flood's messages pile up faster than they are answered and the engine
        // collects their objects later: measured there, +80 to +100 MiB after and +140 to
        // +195 MiB at the peak, against +12 to +15 and +26 to +49 MiB on fifteen cores.
        malloc_trim(0);
        const long after = status_kib("VmRSS");
        std::printf(
            "resident memory: %ld KiB before the calls, %ld KiB with the share full, "
            "%ld KiB after, %ld KiB at the peak\n",
            before, full, after, peak);
        // Generous, for slow machines: what matters is that 400,000 calls cost a bounded amount,
        // not one that grows with them.
        EXPECT_LT(peak - before, 320 * 1024)
            << "the shell grew from " << before << " KiB to a peak of " << peak << " KiB";
        EXPECT_LT(after - before, 160 * 1024)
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
        recorder.busy_before_other = recorder.busy;
        return json(nullptr);
      }
      if (!id.starts_with("flood-")) return json(nullptr);  // the probe pages' own calls
      std::unique_lock lock(recorder.mutex);
      // Held until the share is full (never for ever: a test that fails must still end).
      recorder.opened.wait_for(lock, 300s, [&] { return recorder.open; });
      lock.unlock();
      std::this_thread::sleep_for(1ms);  // a notification server's answer
      lock.lock();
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
