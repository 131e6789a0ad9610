// The update controller against the in-memory framework, a scripted update client and a clock
// that only advances when the schedule sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "lib/app_shell.hpp"
#include "log_capture.hpp"
#include "platform/memory/memory_app.hpp"
#include "updater/controller.hpp"
#include "updater/update_state.hpp"
#include "windows/app_windows.hpp"

namespace ostrel::updater {
namespace {

using std::chrono::seconds;

// Time as the schedule sees it; moves only when someone sleeps or a download takes time.
struct FakeTime {
  std::mutex mutex;
  seconds now{0};
  seconds read() {
    std::lock_guard lock(mutex);
    return now;
  }
  void advance(seconds by) {
    std::lock_guard lock(mutex);
    now += by;
  }
};

class FakeClock final : public ScheduleClock {
 public:
  FakeClock(FakeTime& time, int sleeps) : time_(time), sleeps_left_(sleeps) {}
  bool sleep_for(seconds duration) override {
    sleeps.push_back(duration);
    time_.advance(duration);
    return --sleeps_left_ > 0;
  }
  std::vector<seconds> sleeps;

 private:
  FakeTime& time_;
  int sleeps_left_;
};

update::UpdateRecord record_of(const std::string& version) {
  update::UpdateRecord r;
  r.version = version;
  r.current_version = "2.0.3";
  r.url = "https://updates.example/Ostrel-" + version + ".exe";
  return r;
}

struct Install {
  std::string version;
  bool relaunch;
  std::vector<std::uint8_t> package;
};

// The update client, scripted: checks answer from a queue (then "up to date"), downloads give the
// version's bytes unless told to fail, installs are recorded and fail unless told otherwise.
class FakeOperations final : public UpdateOperations {
 public:
  explicit FakeOperations(FakeTime& time) : time_(time) {}

  CheckOutcome check_for_update() override {
    std::lock_guard lock(mutex_);
    check_times.push_back(time_.read());
    if (checks.empty()) return {CheckOutcome::Kind::up_to_date, {}, {}};
    CheckOutcome next = std::move(checks.front());
    checks.pop_front();
    return next;
  }

  Result<std::vector<std::uint8_t>> download_update(const update::UpdateRecord& r) override {
    time_.advance(download_time);
    std::lock_guard lock(mutex_);
    downloads.push_back(r.version);
    if (auto f = download_failures.find(r.version); f != download_failures.end()) {
      return make_error(f->second);
    }
    return std::vector<std::uint8_t>(r.version.begin(), r.version.end());
  }

  Status install_update(const update::UpdateRecord& r,
                        const std::vector<std::uint8_t>& package) override {
    {
      std::lock_guard lock(mutex_);
      installs.push_back({r.version, r.relaunch_after_install, package});
    }
    if (install_gate) install_gate->wait();
    if (install_error.empty()) return {};  // started, and the process left running
    return make_error(install_error);
  }

  void announce(const std::string& version) {
    checks.push_back({CheckOutcome::Kind::available, {}, record_of(version)});
  }

  std::deque<CheckOutcome> checks;
  std::map<std::string, std::string> download_failures;
  seconds download_time{0};
  std::string install_error = "the installer could not be started";
  std::optional<std::shared_future<void>> install_gate;

  std::vector<seconds> check_times;
  std::vector<std::string> downloads;
  std::vector<Install> installs;

 private:
  FakeTime& time_;
  std::mutex mutex_;
};

class Controller : public ::testing::Test {
 protected:
  Controller() {
    app.states().manage(std::make_shared<windows::WindowState>());
    app.states().manage(std::make_shared<UpdateState>(ops));
  }

  std::shared_ptr<UpdateState> state() { return app.state<UpdateState>(); }

  // Answers the question at `index` on a thread of its own, as the dialog facility does.
  void answer(std::size_t index, fw::DialogAnswer answer) {
    ASSERT_LT(index, app.questions.size());
    std::thread(app.questions[index].second, answer).join();
  }
  static fw::DialogAnswer button(const std::string& label) {
    return {fw::DialogAnswer::Kind::button, label};
  }

  FakeTime time;
  std::shared_ptr<FakeOperations> ops = std::make_shared<FakeOperations>(time);
  memory::MemoryApp app;
  testing::LogCapture log;
};

TEST_F(Controller, ScheduleWaitsTenSecondsThenFourHoursAfterEachCycleEnds) {
  ops->announce("2.0.4");  // the first cycle downloads for 5 minutes
  ops->download_time = seconds(300);
  FakeClock clock(time, 4);
  run_update_checks(app, clock);
  EXPECT_EQ(clock.sleeps,
            (std::vector<seconds>{seconds(10), seconds(14400), seconds(14400), seconds(14400)}));
  EXPECT_EQ(ops->check_times, (std::vector<seconds>{seconds(10), seconds(10 + 300 + 14400),
                                                    seconds(10 + 300 + 2 * 14400)}));
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Ostrel Desktop] update 2.0.4 downloaded",
                                                 "[Ostrel Desktop] update check: up to date",
                                                 "[Ostrel Desktop] update check: up to date"}));
}

TEST_F(Controller, CheckOutcomesWriteTheirLineAndLeaveThePendingUpdate) {
  state()->replace({record_of("2.0.4"), {1, 2, 3}});
  const struct {
    CheckOutcome outcome;
    log::Stream stream;
    std::string line;
  } cases[] = {
      {{CheckOutcome::Kind::unavailable, "Updater does not have any endpoints set.", {}},
       log::Stream::err,
       "[Ostrel Desktop] updater unavailable: Updater does not have any endpoints set."},
      {{CheckOutcome::Kind::failed, "Could not fetch a valid release JSON from the remote", {}},
       log::Stream::err,
       "[Ostrel Desktop] update check failed: Could not fetch a valid release JSON from the "
       "remote"},
      {{CheckOutcome::Kind::up_to_date, {}, {}},
       log::Stream::out,
       "[Ostrel Desktop] update check: up to date"},
  };
  for (const auto& c : cases) {
    testing::LogCapture lines;
    ops->checks.push_back(c.outcome);
    check_cycle(app);
    const auto expected = std::vector<std::string>{c.line};
    EXPECT_EQ(c.stream == log::Stream::out ? lines.out() : lines.err(), expected);
    EXPECT_TRUE((c.stream == log::Stream::out ? lines.err() : lines.out()).empty()) << c.line;
  }
  EXPECT_EQ(state()->pending_version(), "2.0.4");
  EXPECT_TRUE(ops->downloads.empty());
  EXPECT_TRUE(app.questions.empty());
}

TEST_F(Controller, SameVersionTwiceIsDownloadedAndAskedOnce) {
  ops->announce("2.0.4");
  ops->announce("2.0.4");
  check_cycle(app);
  check_cycle(app);
  EXPECT_EQ(ops->downloads, (std::vector<std::string>{"2.0.4"}));
  EXPECT_EQ(app.questions.size(), 1u);
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Ostrel Desktop] update 2.0.4 downloaded"}));
  EXPECT_TRUE(log.err().empty());
}

TEST_F(Controller, TheQuestionIsOwnedByTheMostRecentWindowWhenThereIsOne) {
  ops->announce("2.0.4");
  check_cycle(app);  // no window yet
  ASSERT_TRUE(windows::build_app_window(app).ok());
  ops->announce("2.0.5");
  check_cycle(app);
  ASSERT_EQ(app.questions.size(), 2u);
  const fw::Question& q = app.questions[0].first;
  EXPECT_EQ(q.title, "Ostrel");
  EXPECT_EQ(q.text, "A new version of Ostrel is ready. Restart to update?");
  EXPECT_EQ(q.kind, fw::Question::Kind::info);
  EXPECT_EQ(q.accept_label, "Restart now");
  EXPECT_EQ(q.decline_label, "Later");
  EXPECT_EQ(q.owner_label, std::nullopt);
  EXPECT_EQ(app.questions[1].first.owner_label, "main");
}

TEST_F(Controller, ANewerVersionReplacesThePendingOneAndIsInstalledOnQuit) {
  ops->announce("2.0.4");
  ops->announce("2.0.5");
  check_cycle(app);
  check_cycle(app);
  EXPECT_EQ(ops->downloads, (std::vector<std::string>{"2.0.4", "2.0.5"}));
  EXPECT_EQ(app.questions.size(), 2u);
  EXPECT_EQ(state()->pending_version(), "2.0.5");

  install_on_quit(app);
  ASSERT_EQ(ops->installs.size(), 1u);
  EXPECT_EQ(ops->installs[0].version, "2.0.5");
  EXPECT_FALSE(ops->installs[0].relaunch);
  EXPECT_EQ(ops->installs[0].package, (std::vector<std::uint8_t>{'2', '.', '0', '.', '5'}));
  EXPECT_EQ(log.out().back(), "[Ostrel Desktop] installing 2.0.5 on quit");
  EXPECT_EQ(log.err().back(),
            "[Ostrel Desktop] update install on quit failed: the installer could not be started");
  EXPECT_EQ(state()->pending_version(), std::nullopt);  // dropped after a failed install on quit
}

TEST_F(Controller, AFailedDownloadKeepsThePendingUpdateAndAsksNothing) {
  ops->announce("2.0.4");
  check_cycle(app);
  ops->announce("2.0.5");
  ops->download_failures["2.0.5"] = "The signature verification failed";
  check_cycle(app);
  EXPECT_EQ(log.err(), (std::vector<std::string>{"[Ostrel Desktop] update 2.0.5 download failed: "
                                                 "The signature verification failed"}));
  EXPECT_EQ(state()->pending_version(), "2.0.4");
  EXPECT_EQ(app.questions.size(), 1u);
  // The next cycle tries the whole download again.
  ops->download_failures.clear();
  ops->announce("2.0.5");
  check_cycle(app);
  EXPECT_EQ(state()->pending_version(), "2.0.5");
  EXPECT_EQ(app.questions.size(), 2u);
}

TEST_F(Controller, RefusalsPostponeToTheQuit) {
  ops->announce("2.0.4");
  check_cycle(app);
  const fw::DialogAnswer refusals[] = {button("Later"),
                                       {fw::DialogAnswer::Kind::cancel, ""},
                                       {fw::DialogAnswer::Kind::no, ""},
                                       button("restart now")};
  for (const auto& refusal : refusals) answer(0, refusal);
  EXPECT_EQ(log.out(),
            (std::vector<std::string>({"[Ostrel Desktop] update 2.0.4 downloaded",
                                       "[Ostrel Desktop] update postponed to the next quit",
                                       "[Ostrel Desktop] update postponed to the next quit",
                                       "[Ostrel Desktop] update postponed to the next quit",
                                       "[Ostrel Desktop] update postponed to the next quit"})));
  EXPECT_TRUE(ops->installs.empty());
  EXPECT_EQ(state()->pending_version(), "2.0.4");
}

TEST_F(Controller, AcceptanceInstallsWithRelaunchAndAFailurePutsTheUpdateBack) {
  ops->announce("2.0.4");
  check_cycle(app);
  for (const auto& acceptance :
       {button("Restart now"), fw::DialogAnswer{fw::DialogAnswer::Kind::ok, ""},
        fw::DialogAnswer{fw::DialogAnswer::Kind::yes, ""}}) {
    answer(0, acceptance);
  }
  ASSERT_EQ(ops->installs.size(), 3u);
  for (const auto& i : ops->installs) {
    EXPECT_EQ(i.version, "2.0.4");
    EXPECT_TRUE(i.relaunch);
  }
  EXPECT_EQ(log.out()[1], "[Ostrel Desktop] installing 2.0.4 and restarting");
  EXPECT_EQ(log.err()[0],
            "[Ostrel Desktop] update install failed: the installer could not be started");
  EXPECT_EQ(state()->pending_version(), "2.0.4");
  EXPECT_EQ(app.questions.size(), 1u);  // not asked again

  install_on_quit(app);
  ASSERT_EQ(ops->installs.size(), 4u);
  EXPECT_FALSE(ops->installs.back().relaunch);
}

// An installation that returns instead of ending the process leaves the restart to the
// application.
TEST_F(Controller, AnInstallerThatReturnsForRestartNowRestartsTheApplication) {
  ops->announce("2.0.4");
  check_cycle(app);
  ops->install_error.clear();
  EXPECT_EXIT(answer(0, button("Restart now")), ::testing::ExitedWithCode(0), "restart requested");
}

TEST_F(Controller, TwoAcceptancesInstallOnce) {
  ops->announce("2.0.4");
  check_cycle(app);
  ops->announce("2.0.5");
  check_cycle(app);
  ASSERT_EQ(app.questions.size(), 2u);

  std::promise<void> release;
  ops->install_gate = release.get_future().share();
  std::thread first(app.questions[0].second, button("Restart now"));
  while (true) {  // until the first acceptance has taken the update and is installing
    if (!state()->pending_version()) break;
    std::this_thread::yield();
  }
  answer(1, button("Restart now"));
  install_on_quit(app);  // a quit at the same moment finds nothing either
  release.set_value();
  first.join();
  ASSERT_EQ(ops->installs.size(), 1u);
  EXPECT_EQ(ops->installs[0].version, "2.0.5");
}

TEST_F(Controller, InstallOnQuitWithNothingPendingOrNoStateDoesNothing) {
  install_on_quit(app);
  memory::MemoryApp bare;
  install_on_quit(bare);
  EXPECT_TRUE(ops->installs.empty());
  EXPECT_TRUE(log.out().empty());
  EXPECT_TRUE(log.err().empty());
}

TEST(UpdateRegistration, SetupKeepsARegisteredStateAndTheExitEventInstalls) {
  auto [assembly, states] = assemble(build_config()).take();
  memory::MemoryApp app(std::move(assembly), std::move(states));
  FakeTime time;
  auto ops = std::make_shared<FakeOperations>(time);
  auto mine = std::make_shared<UpdateState>(ops);
  app.states().manage(mine);
  testing::LogCapture log;
  ASSERT_TRUE(setup_app(app).ok());
  EXPECT_EQ(app.state<UpdateState>(), mine);

  mine->replace({record_of("2.0.4"), {}});
  for (auto ignored : {fw::RunEvent::ready, fw::RunEvent::exit_requested, fw::RunEvent::other}) {
    on_run_event(app, ignored);
  }
  EXPECT_TRUE(ops->installs.empty());
  on_run_event(app, fw::RunEvent::exit);
  ASSERT_EQ(ops->installs.size(), 1u);
  EXPECT_FALSE(ops->installs[0].relaunch);
}

TEST(UpdateRegistration, SetupRegistersAnEmptyStateWithTheRealClient) {
  auto [assembly, states] = assemble(build_config()).take();
  memory::MemoryApp app(std::move(assembly), std::move(states));
  testing::LogCapture log;
  ASSERT_TRUE(setup_app(app).ok());
  auto state = app.state<UpdateState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->pending_version(), std::nullopt);
}

TEST(UpdateRegistration, OnlyTheLocalBuildTrustsTheStandInCertificate) {
  BuildConfig config = build_config();
  config.ostrel_domain = "ostrel.localhost";
  auto local = local_certificate_file(config);
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->ends_with("/ostrel-stand-in/cert.pem")) << *local;
  config.ostrel_domain = "ostrel.app";
  EXPECT_EQ(local_certificate_file(config), std::nullopt);
}

}  // namespace
}  // namespace ostrel::updater
