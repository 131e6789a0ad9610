// The in-memory backend is called from several threads at once (command workers, the updater,
// the test itself): its records must take every call and stay readable meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/memory/memory_app.hpp"

namespace ostrel::memory {
namespace {

TEST(MemoryApp, RecordsCallsFromManyThreadsWhileATestReadsThem) {
  MemoryApp app;
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) {
      const auto seen = app.notifications.snapshot();
      ASSERT_LE(seen.size(), static_cast<std::size_t>(kThreads * kCalls));
      if (!app.exit_requests.empty()) (void)app.exit_requests[0];
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&app, t] {
      for (int i = 0; i < kCalls; ++i) {
        fw::Notification n;
        n.title = std::to_string(t) + ":" + std::to_string(i);
        ASSERT_TRUE(app.show_notification(n).ok());
        app.exit(t);
        app.on_notification_click([](const fw::NotificationClick&) {});
      }
    });
  }
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();
  EXPECT_EQ(app.notifications.size(), static_cast<std::size_t>(kThreads * kCalls));
  EXPECT_EQ(app.exit_requests.size(), static_cast<std::size_t>(kThreads * kCalls));
  EXPECT_TRUE(app.click_handler());
}

}  // namespace
}  // namespace ostrel::memory
