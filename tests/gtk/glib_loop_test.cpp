// The GLib loop's primitives under the shared plumbing: a request from another thread runs on the
// thread that turns the default context, and ends with an error once that loop has stopped, so a
// worker never waits forever for a loop that will not run again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/gtk/glib_loop.hpp"

namespace ostrel::gtk {
namespace {

using namespace std::chrono_literals;

// A request from a worker thread, answered through a future so a hang shows as a time-out. It
// answers which thread it ran on.
std::future<Result<GThread*>> request_from_worker(fw::MainLoop& loop) {
  auto answer = std::make_shared<std::promise<Result<GThread*>>>();
  auto future = answer->get_future();
  std::thread([answer, &loop] {
    answer->set_value(loop.run([]() -> Result<GThread*> { return g_thread_self(); }));
  }).detach();
  return future;
}

TEST(GlibLoop, RunsRequestsOnTheLoopThreadThenFailsThemOnceTheLoopHasStopped) {
  auto loop = make_glib_loop();
  loop->started();
  EXPECT_TRUE(loop->on_loop_thread());

  // While the loop runs, a request runs on it.
  auto served = request_from_worker(*loop);
  while (served.wait_for(0ms) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
  }
  const auto ran_on = served.get();
  ASSERT_TRUE(ran_on.ok()) << ran_on.error_text();
  EXPECT_EQ(ran_on.value(), g_thread_self());

  // A request made while the loop is not turning waits; the loop's stop ends it.
  auto waiting = request_from_worker(*loop);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  loop->stopped();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error_text(), "the event loop has stopped");

  // Later requests fail at once, and the source queued above runs nothing when the context is
  // iterated after all.
  auto late = request_from_worker(*loop);
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(late.get().error_text(), "the event loop has stopped");
  bool posted_ran = false;
  loop->post([&posted_ran] { posted_ran = true; });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(posted_ran);
}

// A task is posted as a source of the default context, run by whoever turns it: never at once on
// the posting thread, even when that thread could acquire the context itself.
TEST(GlibLoop, PostedTasksRunOnTheLoopThreadOnly) {
  auto loop = make_glib_loop();
  loop->started();
  GThread* ran_on = nullptr;
  std::thread([&] {
    EXPECT_FALSE(loop->on_loop_thread());
    loop->post([&ran_on] { ran_on = g_thread_self(); });
    EXPECT_EQ(ran_on, nullptr);
  }).join();
  while (ran_on == nullptr) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, g_thread_self());
  loop->stopped();
}

}  // namespace
}  // namespace ostrel::gtk
