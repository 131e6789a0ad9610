// The main-loop plumbing every backend shares, over a loop the test turns by hand: requests from
// other threads run on the loop thread and wait for it; once the loop has stopped, waiting and
// later requests end with its error, and posted tasks that did not run never will.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "framework/main_loop.hpp"

namespace ostrel::fw {
namespace {

using namespace std::chrono_literals;

// A loop the test thread turns: posted tasks wait until turn().
class HandTurnedLoop final : public LoopPrimitives {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  [[nodiscard]] bool on_loop_thread() const override {
    return std::this_thread::get_id() == thread_;
  }
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Runs what is queued; answers how many tasks ran.
  int turn() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  const std::thread::id thread_ = std::this_thread::get_id();
};

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<HandTurnedLoop>();
    hand = owned.get();
    loop = std::make_unique<MainLoop>(std::move(owned));
    loop->started();
  }
  // A request from a thread of its own, answered through a future so that a hang shows.
  std::future<Result<std::thread::id>> from_worker() {
    auto answer = std::make_shared<std::promise<Result<std::thread::id>>>();
    auto future = answer->get_future();
    std::thread([answer, this] {
      answer->set_value(
          loop->run([]() -> Result<std::thread::id> { return std::this_thread::get_id(); }));
    }).detach();
    return future;
  }
  HandTurnedLoop* hand;
  std::unique_ptr<MainLoop> loop;
};

TEST(MainLoop, OnTheLoopThreadARequestRunsAtOnce) {
  Fixture f;
  int runs = 0;
  const Result<int> answer = f.loop->run([&]() -> Result<int> { return ++runs; });
  EXPECT_EQ(answer.value(), 1);
  f.loop->run([&] { ++runs; });  // a request that answers nothing
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(f.hand->turn(), 0);
}

TEST(MainLoop, ARequestFromAnotherThreadWaitsForTheLoopAndRunsThere) {
  Fixture f;
  auto answer = f.from_worker();
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);  // the loop has not turned
  while (answer.wait_for(1ms) != std::future_status::ready) f.hand->turn();
  const auto ran_on = answer.get();
  ASSERT_TRUE(ran_on.ok()) << ran_on.error_text();
  EXPECT_EQ(ran_on.value(), std::this_thread::get_id());
}

TEST(MainLoop, OnceTheLoopHasStoppedEveryRequestEndsWithItsError) {
  Fixture f;
  auto waiting = f.from_worker();
  while (f.hand->turn() == 0) std::this_thread::sleep_for(1ms);  // queued, but it runs nothing
  auto queued = f.from_worker();
  EXPECT_EQ(queued.wait_for(50ms), std::future_status::timeout);
  f.loop->stopped();
  EXPECT_TRUE(f.loop->has_stopped());
  // The first request ran before the stop; the second, still queued, ends with the error.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().ok());
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(queued.get().error_text(), "the event loop has stopped");

  // Later requests fail at once, from any thread, the loop's own included; a task the loop
  // reaches after the stop runs nothing.
  auto late = f.from_worker();
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(late.get().error_text(), "the event loop has stopped");
  bool ran = false;
  const Status here = f.loop->run([&]() -> Status {
    ran = true;
    return {};
  });
  EXPECT_EQ(here.error_text(), "the event loop has stopped");
  f.loop->post([&] { ran = true; });
  f.hand->turn();
  EXPECT_FALSE(ran);
}

TEST(MainLoop, PostedTasksRunInOrderOnTheLoopUntilItStops) {
  Fixture f;
  std::vector<int> ran;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) f.loop->post([&ran, i] { ran.push_back(i); });
  }).join();
  f.loop->post([&ran] { ran.push_back(3); });  // from the loop thread: later, not at once
  EXPECT_TRUE(ran.empty());
  f.hand->turn();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

  f.loop->post([&ran] { ran.push_back(4); });
  f.loop->stopped();
  f.hand->turn();
  EXPECT_EQ(ran.size(), 4u);
}

TEST(MainLoop, ALoopThatStartsAgainTakesRequestsAgain) {
  Fixture f;
  f.loop->stopped();
  f.loop->started();
  auto answer = f.from_worker();
  while (answer.wait_for(1ms) != std::future_status::ready) f.hand->turn();
  EXPECT_TRUE(answer.get().ok());
}

// Destroying the plumbing (its backend's end) answers whoever still waits.
TEST(MainLoop, WhatStillWaitsWhenThePlumbingEndsGetsTheError) {
  Fixture f;
  auto waiting = f.from_worker();
  while (f.hand->queued() == 0) std::this_thread::sleep_for(1ms);
  f.loop.reset();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error_text(), "the event loop has stopped");
}

}  // namespace
}  // namespace ostrel::fw
