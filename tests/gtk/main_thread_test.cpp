// Requests carried to the main loop from other threads end, with an error, once the loop is gone:
// a worker never waits forever for a loop that will not run again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/gtk/main_thread.hpp"

namespace ostrel::gtk {
namespace {

using namespace std::chrono_literals;

// A request from a worker thread, answered through a future so a hang shows as a time-out.
std::future<Status> request_from_worker() {
  auto answer = std::make_shared<std::promise<Status>>();
  auto future = answer->get_future();
  std::thread([answer] { answer->set_value(run_on_main([]() -> Status { return {}; })); }).detach();
  return future;
}

TEST(RunOnMain, RunsOnTheLoopThenFailsOnceTheLoopHasStopped) {
  main_thread() = g_thread_self();
  MainQueue::instance().open();

  // While the loop runs, a request runs on it.
  auto served = request_from_worker();
  while (served.wait_for(0ms) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_TRUE(served.get().ok());

  // A request made while the loop is stopped but not yet known to be gone waits; closing ends it.
  auto waiting = request_from_worker();
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  MainQueue::instance().close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  const Status stopped = waiting.get();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error_text(), "the event loop has stopped");

  // Later requests fail at once, and the queued job above never runs when the context is
  // iterated after all.
  auto late = request_from_worker();
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(late.get().error_text(), "the event loop has stopped");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
}  // namespace ostrel::gtk
