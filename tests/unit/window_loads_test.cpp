// An application window's loads on the in-memory framework, on its own clock: which failures are
// tried again and when, what the page-load hook sees, and a dead engine process.
#include "app_windows/window_loads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>

#include "app_windows/app_windows.hpp"
#include "config/build_config.hpp"
#include "log_capture.hpp"
#include "platform/memory/memory_app.hpp"

namespace ostrel::app_windows {
namespace {

using namespace std::chrono_literals;
using memory::MemoryApp;
using memory::MemoryWindow;
using std::chrono::milliseconds;

// How the first wait reads: 2 s less up to a tenth.
constexpr const char* kAboutTwoSeconds = "(1\\.[89]|2\\.0) s";

// `text` as a regular expression that matches it alone.
std::string literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(RetrySchedule, TwoSecondsDoublingToAMinuteLessAtMostATenth) {
  const struct {
    unsigned attempt;
    milliseconds base;
  } cases[] = {{0, 2s}, {1, 4s}, {2, 8s}, {3, 16s}, {4, 32s}, {5, 60s}, {6, 60s}, {40, 60s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(retry_delay(c.attempt, 0.0), c.base);
    const milliseconds most_jitter = retry_delay(c.attempt, 0.9999);
    EXPECT_LE(most_jitter, c.base);
    EXPECT_GT(most_jitter, c.base * 9 / 10);
  }
}

TEST(RetryClassification, OnlyOstrelPagesThatGotNoAnswer) {
  const std::string domain = build_config().ostrel_domain;
  const std::string admin = "https://admin." + domain + "/admin/";
  const struct {
    std::string url;
    fw::LoadFailureKind kind;
    bool retried;
  } cases[] = {
      {admin, fw::LoadFailureKind::unreachable, true},
      {"https://" + domain + "/", fw::LoadFailureKind::unreachable, true},
      {admin, fw::LoadFailureKind::certificate, false},
      {admin, fw::LoadFailureKind::cancelled, false},
      {admin, fw::LoadFailureKind::policy, false},
      {admin, fw::LoadFailureKind::other, false},
      {"http://admin." + domain + "/admin/", fw::LoadFailureKind::unreachable, false},
      {"https://partner.example/", fw::LoadFailureKind::unreachable, false},
      {"", fw::LoadFailureKind::unreachable, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_retryable({.url = c.url, .kind = c.kind, .reason = {}}, domain), c.retried)
        << c.url << " kind " << static_cast<int>(c.kind);
  }
  for (int status : {502, 503, 504}) EXPECT_TRUE(is_gateway_failure(status)) << status;
  for (int status : {200, 404, 410, 429, 500, 501, 505}) {
    EXPECT_FALSE(is_gateway_failure(status)) << status;
  }
}

class WindowLoadsTest : public ::testing::Test {
 protected:
  WindowLoadsTest() {
    app.states().manage(std::make_shared<WindowState>([this](fw::Window&, const fw::PageLoad& l) {
      std::lock_guard lock(mutex);
      hooked.push_back((l.stage == fw::PageLoad::Stage::started ? "started:" : "finished:") +
                       l.url);
    }));
    app.set_window_event_handler(handle_window_event);
    auto built = build_app_window(app);
    EXPECT_TRUE(built.ok()) << built.error_text();
    window = app.window("main");
    admin = window->url().value();
  }

  std::vector<std::string> hook() {
    std::lock_guard lock(mutex);
    return hooked;
  }
  long reloads() {
    const auto requests = window->requests();
    return std::count(requests.begin(), requests.end(), "reload");
  }
  fw::LoadFailure failure(fw::LoadFailureKind kind, std::string url = {}) {
    return {.url = url.empty() ? admin : url, .kind = kind, .reason = "connection refused"};
  }
  // The one timer armed, and that it lies in the jittered range of `base`.
  void expect_one_timer(milliseconds base) {
    const auto timers = app.pending_timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_LE(timers[0], base);
    EXPECT_GT(timers[0], base * 9 / 10);
  }

  MemoryApp app;
  std::shared_ptr<MemoryWindow> window;
  std::string admin;
  std::mutex mutex;
  std::vector<std::string> hooked;
};

TEST_F(WindowLoadsTest, AnUnansweredLoadIsTriedAgainUntilThePageLoadsWithTwoLines) {
  testing::LogCapture log;
  EXPECT_EQ(window->fail_load(failure(fw::LoadFailureKind::unreachable)),
            fw::LoadFailureDecision::engine_default);
  expect_one_timer(2s);
  app.advance_clock(1500ms);
  EXPECT_EQ(reloads(), 0);
  app.advance_clock(500ms);
  EXPECT_EQ(reloads(), 1);
  EXPECT_TRUE(app.pending_timers().empty());

  // Our own try starts and fails again: the wait doubles, nothing more is said.
  window->report_load({fw::PageLoad::Stage::started, admin, std::nullopt});
  window->fail_load(failure(fw::LoadFailureKind::unreachable));
  expect_one_timer(4s);
  app.advance_clock(4s);
  EXPECT_EQ(reloads(), 2);
  window->report_load({fw::PageLoad::Stage::started, admin, std::nullopt});
  window->fail_load(failure(fw::LoadFailureKind::unreachable));
  expect_one_timer(8s);

  // The network is back: the try is made at once.
  app.network_comes_back();
  EXPECT_EQ(reloads(), 3);
  EXPECT_TRUE(app.pending_timers().empty());
  window->load_page(200);
  EXPECT_TRUE(app.pending_timers().empty());
  app.advance_clock(10min);
  EXPECT_EQ(reloads(), 3);

  const auto lines = log.out();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("\\[Ostrel Desktop\\] could not load " + literal(admin) +
                           " \\(connection refused\\), trying again in " + kAboutTwoSeconds +
                           " and when the network is back")))
      << lines[0];
  EXPECT_EQ(lines[1], "[Ostrel Desktop] " + admin + " loaded again");
  // The hook saw the tries start and the page finish; no failure finished.
  EXPECT_EQ(hook(), (std::vector<std::string>{"started:" + admin, "started:" + admin,
                                              "started:" + admin, "finished:" + admin}));
}

TEST_F(WindowLoadsTest, WhatIsNotTheNetworksIsNotTriedAgain) {
  testing::LogCapture log;
  for (auto kind : {fw::LoadFailureKind::certificate, fw::LoadFailureKind::cancelled,
                    fw::LoadFailureKind::policy, fw::LoadFailureKind::other}) {
    window->fail_load(failure(kind));
  }
  window->fail_load(failure(fw::LoadFailureKind::unreachable, "https://partner.example/"));
  // A 4xx answer is a page: the hook sees it, nothing is tried.
  window->load_page(404);
  EXPECT_TRUE(app.pending_timers().empty());
  app.advance_clock(10min);
  EXPECT_EQ(reloads(), 0);
  EXPECT_EQ(log.out(), std::vector<std::string>{});
  EXPECT_EQ(hook(), (std::vector<std::string>{"started:" + admin, "finished:" + admin}));
}

TEST_F(WindowLoadsTest, AGatewaysAnswerIsNoPageAndIsTriedAgain) {
  testing::LogCapture log;
  for (int status : {502, 503, 504}) {
    SCOPED_TRACE(status);
    window->load_page(status);
    ASSERT_EQ(app.pending_timers().size(), 1u);
    app.advance_clock(60s);
  }
  EXPECT_EQ(reloads(), 3);
  window->load_page(200);
  EXPECT_TRUE(app.pending_timers().empty());
  const auto lines = log.out();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("[Ostrel Desktop] could not load " + admin +
                                   " (the gateway answered 502), trying again in "))
      << lines[0];
  // Only the page that came at last finished for the hook.
  const auto seen = hook();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "finished:" + admin), 1);
  EXPECT_EQ(seen.back(), "finished:" + admin);
}

TEST_F(WindowLoadsTest, ANewNavigationOrTheUsersReloadEndsTheWait) {
  window->fail_load(failure(fw::LoadFailureKind::unreachable));
  ASSERT_EQ(app.pending_timers().size(), 1u);
  // Not ours: the page or the user started a load.
  window->report_load({fw::PageLoad::Stage::started, admin + "orders", std::nullopt});
  EXPECT_TRUE(app.pending_timers().empty());
  app.advance_clock(10min);
  EXPECT_EQ(reloads(), 0);
  // That load failing in turn starts a schedule of its own, from the first wait.
  window->fail_load(failure(fw::LoadFailureKind::unreachable));
  expect_one_timer(2s);
}

TEST_F(WindowLoadsTest, ADeadEngineProcessIsReplacedAndARepeatWithinAMinuteWaits) {
  testing::LogCapture log;
  window->load_page(200);
  window->end_engine_process({.kind = fw::EngineProcessEndKind::crashed, .reason = {}});
  EXPECT_EQ(reloads(), 1);
  window->load_page(200);
  app.advance_clock(20s);
  window->end_engine_process({.kind = fw::EngineProcessEndKind::memory_limit, .reason = {}});
  EXPECT_EQ(reloads(), 1);
  expect_one_timer(2s);
  app.advance_clock(2s);
  EXPECT_EQ(reloads(), 2);
  window->load_page(200);
  // Again soon: the wait grows.
  app.advance_clock(30s);
  window->end_engine_process({.kind = fw::EngineProcessEndKind::crashed, .reason = {}});
  expect_one_timer(4s);
  app.advance_clock(4s);
  EXPECT_EQ(reloads(), 3);
  window->load_page(200);
  // A process that lived longer than a minute: replaced at once again.
  app.advance_clock(61s);
  window->end_engine_process({.kind = fw::EngineProcessEndKind::crashed, .reason = {}});
  EXPECT_EQ(reloads(), 4);

  const auto lines = log.out();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "[Ostrel Desktop] the web process of window main ended (crashed), loading its page "
            "again");
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("\\[Ostrel Desktop\\] the web process of window main ended again "
                           "within a minute \\(over its memory limit\\), loading its page again "
                           "in " +
                           std::string(kAboutTwoSeconds))))
      << lines[2];
}

TEST_F(WindowLoadsTest, AClosedWindowIsNotTriedAgain) {
  window->fail_load(failure(fw::LoadFailureKind::unreachable));
  ASSERT_TRUE(build_app_window(app).ok());  // the last window only hides: keep another one
  app.request_close("main");
  ASSERT_EQ(app.window("main"), nullptr);
  app.advance_clock(10min);
  EXPECT_EQ(reloads(), 0);
  app.network_comes_back();
  EXPECT_EQ(reloads(), 0);
}

}  // namespace
}  // namespace ostrel::app_windows
