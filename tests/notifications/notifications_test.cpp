// The notification command, its gate and the click, against the in-memory framework with the
// program's own assembly.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_windows/app_windows.hpp"
#include "config/build_config.hpp"
#include "log_capture.hpp"
#include "notifications/notification_state.hpp"
#include "notifications/notifications.hpp"
#include "notifications/realtime_push.hpp"
#include "platform/memory/memory_app.hpp"
#include "shell/app_shell.hpp"

namespace ostrel::embedded {
extern const std::string_view realtime_push_js;
}

namespace ostrel::notifications {
namespace {

using memory::MemoryApp;
using nlohmann::json;

// The first configured window's address. Tests expect it where a request or click names no page of
// its own, as with an empty openUrl.
const std::string& admin_url() {
  return build_config().windows.front().url;
}

// The program's own assembly on the in-memory framework, with one application window open.
class Notifications : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so log already exists when the window opens.
  // Anything logged while opening would therefore upset the exact log comparisons in the tests.
  // The click handler captures this and works on the fixture's own app.
  Notifications() : app(make_app()) {
    app.on_notification_click(
        [this](const fw::NotificationClick& c) { handle_notification_click(app, c); });
    main = open();
  }

  // Assembles afresh on each call, so a test can also make a second app that has no window yet.
  // The assembly and its states are moved into the app together.
  static MemoryApp make_app() {
    auto [assembly, states] = assemble(build_config()).take();
    return MemoryApp(std::move(assembly), std::move(states));
  }

  std::shared_ptr<memory::MemoryWindow> open() {
    auto w = app_windows::build_app_window(app);
    EXPECT_TRUE(w.ok());
    return app.window((*w)->label());
  }

  // Calls the command function directly, so the access table and the argument checks of the
  // command router play no part in these tests.
  fw::CommandResult call(json args) { return show_notification(app, args); }

  static json with_id(const std::string& id) { return {{"title", "T"}, {"body", "B"}, {"id", id}}; }

  MemoryApp app;
  std::shared_ptr<memory::MemoryWindow> main;
  testing::LogCapture log;
};

TEST(NotificationStateRecord, KeepsTwoHundredIdsAndForgetsTheOldestFirst) {
  NotificationState state;
  EXPECT_TRUE(state.record(""));  // the empty id is an id like any other
  EXPECT_FALSE(state.record(""));
  // The empty id plus "1" to "199" makes exactly 200 ids, so nothing has been forgotten yet and
  // "199" is a repeat.
  for (int i = 1; i < 200; ++i) EXPECT_TRUE(state.record(std::to_string(i)));
  EXPECT_EQ(state.size(), 200u);
  EXPECT_FALSE(state.record("199"));
  EXPECT_TRUE(state.record("200"));  // pushes out ""
  EXPECT_EQ(state.size(), 200u);
  EXPECT_TRUE(state.record(""));  // forgotten, so new again; pushes out "1"
  // Recording "1" again pushes out "2". The oldest id still held is then "3", which is why the
  // next line expects a repeat.
  EXPECT_TRUE(state.record("1"));
  EXPECT_FALSE(state.record("3"));
  // The order list and the lookup set describe the same ids and must change together. If they
  // differed in size, an id would have been forgotten in one and kept in the other.
  EXPECT_EQ(state.shown_order.size(), state.shown_ids.size());
  EXPECT_TRUE(state.record("Ab"));  // compared byte for byte, case included
  EXPECT_TRUE(state.record("ab"));
}

TEST(NotificationStateRecord, OneOfManyThreadsRecordingTheSameIdWins) {
  NotificationState state;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Eight threads make 1200 calls over 150 ids, and record must return true for one caller per
      // id. The number of ids stays below 200 on purpose: beyond that an id could be pushed out
      // and win a second time.
      for (int i = 0; i < 150; ++i) winners += state.record("event-" + std::to_string(i)) ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 150);  // each id once, however the threads interleave
  EXPECT_EQ(state.size(), 150u);
}

TEST_F(Notifications, ShowsOnceAndLogsEachStep) {
  ASSERT_TRUE(call(with_id("42")).ok());
  // A repeat is a success with a null value, not an error, so the page cannot tell from the answer
  // that nothing new was shown.
  auto repeat = call(with_id("42"));
  ASSERT_TRUE(repeat.ok());
  EXPECT_EQ(repeat.value(), json(nullptr));
  ASSERT_EQ(app.notifications.size(), 1u);
  EXPECT_EQ(app.notifications[0].title, "T");
  EXPECT_EQ(app.notifications[0].body, "B");
  EXPECT_TRUE(app.notifications[0].extra.empty());
  // The whole log is compared, so an extra line fails the test as surely as a missing one. The
  // request line is written for the repeat too, before the id is looked up.
  EXPECT_EQ(log.out(),
            (std::vector<std::string>{
                "[Ostrel Desktop] show-notification requested, id=42, title=T, bodyLength=1",
                "[Ostrel Desktop] notification shown",
                "[Ostrel Desktop] show-notification requested, id=42, title=T, bodyLength=1",
                "[Ostrel Desktop] notification skipped: id 42 already shown",
            }));
  EXPECT_TRUE(log.err().empty());
}

TEST_F(Notifications, AFocusedWindowDropsTheRequestAndTheIdStaysRecorded) {
  auto second = open();
  app.focus(second->label());
  // The focused window suppresses this notification, yet the call succeeds and id 7 is recorded
  // all the same.
  ASSERT_TRUE(call(with_id("7")).ok());
  EXPECT_TRUE(app.notifications.empty());
  EXPECT_EQ(log.out().back(), "[Ostrel Desktop] notification skipped: a Ostrel window has focus");

  // With the focus gone, the same id is still refused, now as a repeat. A page that sends a
  // request again after the user leaves the window does not bring up a notification that was
  // already dropped.
  second->set_focused(false);
  ASSERT_TRUE(call(with_id("7")).ok());
  EXPECT_TRUE(app.notifications.empty());
  EXPECT_EQ(log.out().back(), "[Ostrel Desktop] notification skipped: id 7 already shown");

  // A window whose focus query fails counts as not focused.
  main->fail_focus_query(true);
  // Neither window counts as focused here: second lost its focus above and main cannot answer. Id
  // 8 is new, so it passes both gates.
  ASSERT_TRUE(call(with_id("8")).ok());
  EXPECT_EQ(app.notifications.size(), 1u);
}

TEST_F(Notifications, WithoutAnIdNothingIsEverARepeat) {
  // Three identical requests give three notifications, because a missing id is not recorded. The
  // log shows it as (none), and the missing body as length 0.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call({{"title", "T"}}).ok());
  EXPECT_EQ(app.notifications.size(), 3u);
  EXPECT_EQ(log.out().front(),
            "[Ostrel Desktop] show-notification requested, id=(none), title=T, bodyLength=0");
}

TEST_F(Notifications, TheTwoHundredAndFirstIdPushesOutTheFirst) {
  // The loop runs from n0 to n200, which is 201 ids, so recording n200 pushes out n0.
  for (int i = 0; i <= 200; ++i) ASSERT_TRUE(call(with_id("n" + std::to_string(i))).ok());
  EXPECT_EQ(app.notifications.size(), 201u);
  ASSERT_TRUE(call(with_id("n0")).ok());  // forgotten: shown again, pushing out n1
  EXPECT_EQ(app.notifications.size(), 202u);
  // After n0 came back, the record holds n2 to n200 and n0. So n2 is a repeat and the count stays
  // at 202, while n1 below is new again and raises it to 203.
  ASSERT_TRUE(call(with_id("n2")).ok());
  EXPECT_EQ(app.notifications.size(), 202u);
  ASSERT_TRUE(call(with_id("n1")).ok());
  EXPECT_EQ(app.notifications.size(), 203u);
}

TEST_F(Notifications, TitleBodyAndLengthAreNormalised) {
  // The body is three characters of four UTF-8 bytes each. The logged length is 3, so it counts
  // code points, not the 12 bytes or the 6 units of UTF-16.
  ASSERT_TRUE(
      call({{"title", ""}, {"body", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}}).ok());
  // Null arguments are treated like missing ones, which is why this call and the one with an empty
  // object can share their expectations.
  ASSERT_TRUE(call({{"title", nullptr}, {"body", nullptr}, {"id", nullptr}}).ok());
  ASSERT_TRUE(call(json::object()).ok());
  EXPECT_EQ(log.out()[0],
            "[Ostrel Desktop] show-notification requested, id=(none), title=(empty), bodyLength=3");
  EXPECT_EQ(log.out()[2],
            "[Ostrel Desktop] show-notification requested, id=(none), title=(empty), bodyLength=0");
  ASSERT_EQ(app.notifications.size(), 3u);
  // An empty title is passed on as no title at all, whereas a null body becomes an empty string.
  EXPECT_FALSE(app.notifications[0].title.has_value());
  EXPECT_EQ(app.notifications[0].body, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  EXPECT_EQ(app.notifications[1].body, "");
}

TEST_F(Notifications, OnlyAcceptedPageAddressesAreAttached) {
  const std::string origin = "https://admin.ostrel.localhost:8443";
  // Relative addresses are resolved against the admin page, so orders/5 becomes /admin/orders/5
  // and an empty string gives the page itself. An absolute address needs https and a host in the
  // Ostrel domain. Another subdomain passes, but a host that merely starts with the domain's name
  // does not.
  const struct {
    const char* open_url;
    std::optional<std::string> attached;
  } cases[] = {
      {"/admin/orders/5?tab=notes#top", origin + "/admin/orders/5?tab=notes#top"},
      {"orders/5", origin + "/admin/orders/5"},
      {"", admin_url()},
      {"https://other.ostrel.localhost/x", "https://other.ostrel.localhost/x"},
      {"https://example.com/admin/", std::nullopt},
      {"http://admin.ostrel.localhost:8443/admin/", std::nullopt},
      {"https://ostrel.localhost.example.com/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open_url);
    // Clearing the list makes index 0 this case's notification. The calls carry no id, so none is
    // skipped as a repeat.
    app.notifications.clear();
    ASSERT_TRUE(call({{"title", "T"}, {"openUrl", c.open_url}}).ok());
    ASSERT_EQ(app.notifications.size(), 1u);  // shown whether or not the address is accepted
    const fw::Notification shown = app.notifications[0];
    auto it = shown.extra.find("openUrl");
    if (c.attached) {
      ASSERT_NE(it, shown.extra.end());
      EXPECT_EQ(it->second, *c.attached);
    } else {
      EXPECT_EQ(it, shown.extra.end());
    }
  }
  // A refused address is not reported as an error; the notification just goes out without it.
  EXPECT_TRUE(log.err().empty());
}

TEST_F(Notifications, AFailingFacilityFailsTheCallWithItsTextAndKeepsTheId) {
  app.notification_error = "the notification server is not available: no server";
  auto failed = call(with_id("x"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_text(), "the notification server is not available: no server");
  EXPECT_EQ(log.err(), (std::vector<std::string>{
                           "[Ostrel Desktop] notification failed: the notification server is not "
                           "available: no server"}));
  app.notification_error.reset();
  // The id was recorded before the facility was asked, and the failure does not take it back. The
  // retry succeeds as a call but shows nothing.
  ASSERT_TRUE(call(with_id("x")).ok());
  EXPECT_TRUE(app.notifications.empty());
}

TEST_F(Notifications, PageTextAndServerTextsCannotStartALineOfTheirOwn) {
  app.notification_error = "refused\n[Ostrel Desktop] notification shown";
  // The title and id carry a line feed, a carriage return and U+2028, the Unicode line separator.
  // Each must appear in the log as a visible escape, so that one call yields one line.
  auto failed = call({{"title", "T\n[Ostrel Desktop] notification shown"}, {"id", "a\r\u2028b"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(log.out(), (std::vector<std::string>{
                           "[Ostrel Desktop] show-notification requested, id=a\\r\\u2028b, "
                           "title=T\\n[Ostrel Desktop] notification shown, bodyLength=0"}));
  // The facility's error text goes through the same escaping, since it too can contain line
  // breaks.
  EXPECT_EQ(log.err(), (std::vector<std::string>{"[Ostrel Desktop] notification failed: "
                                                 "refused\\n[Ostrel Desktop] notification shown"}));
}

TEST_F(Notifications, AClickOpensItsPageInTheMostRecentWindow) {
  auto second = open();
  // The second window was opened later, so without this focus change it could be the target.
  // Dropping the focus again shows that recency decides, not which window has focus at the click.
  app.focus(main->label());  // main is now the most recent
  main->set_focused(false);
  // The stored address is relative here, although the command attaches absolute ones. The click
  // handler resolves it itself and does not depend on what the command did.
  app.click_handler()(fw::NotificationClick{fw::Notification{"T", "B", {{"openUrl", "/admin/x"}}}});
  const std::string page = "https://admin.ostrel.localhost:8443/admin/x";
  // Navigation is requested first, then the window is restored, shown and focused, in that order.
  EXPECT_EQ(main->requests(),
            (std::vector<std::string>{"navigate:" + page, "unminimize", "show", "focus"}));
  EXPECT_TRUE(second->requests().empty());
  EXPECT_EQ(app.all_windows().size(), 2u);
  EXPECT_EQ(log.out(), std::vector<std::string>{"[Ostrel Desktop] notification clicked"});
}

TEST_F(Notifications, AClickWhoseNavigationFailsStillBringsTheWindowForward) {
  // Failing requests are still recorded, so the list below shows that the handler goes on after
  // the refused navigation. Only the navigation's failure reaches the error log.
  main->fail_requests(true);
  app.click_handler()(fw::NotificationClick{fw::Notification{"T", "B", {{"openUrl", "/admin/"}}}});
  EXPECT_EQ(main->requests(),
            (std::vector<std::string>{"navigate:" + admin_url(), "unminimize", "show", "focus"}));
  EXPECT_EQ(log.err(), std::vector<std::string>{
                           "[Ostrel Desktop] could not open the notification's page: the window "
                           "refused the request"});
}

TEST_F(Notifications, AClickWithoutAnAcceptedPageBringsTheAppForward) {
  app.request_close(main->label());  // the last window only hides
  ASSERT_FALSE(main->visible());
  // Three ways to have no page: a click without a notification, a notification without an address,
  // and one whose address is outside the Ostrel domain.
  for (const fw::NotificationClick& click :
       {fw::NotificationClick{}, fw::NotificationClick{fw::Notification{}},
        fw::NotificationClick{fw::Notification{"T", "B", {{"openUrl", "https://example.com/"}}}}}) {
    app.click_handler()(click);
  }
  EXPECT_TRUE(main->visible());
  // rfind with position 0 tests only the start of the string, so this checks that no request is a
  // navigation.
  for (const auto& r : main->requests()) EXPECT_TRUE(r.rfind("navigate:", 0) != 0) << r;
  EXPECT_EQ(app.all_windows().size(), 1u);
}

TEST_F(Notifications, AClickWithNoWindowLeftOpensOneOnThePage) {
  // Unlike the fixture's app, this one has no window, so the click has nothing to bring forward.
  auto fresh = make_app();
  fresh.on_notification_click(
      [&fresh](const fw::NotificationClick& c) { handle_notification_click(fresh, c); });
  // From a thread of its own, as the notification facility may call it.
  std::thread([&] {
    fresh.click_handler()(
        fw::NotificationClick{fw::Notification{"T", "B", {{"openUrl", "/admin/y"}}}});
  }).join();
  auto opened = fresh.window("main");
  ASSERT_NE(opened, nullptr);
  // The new window starts on the clicked page as its entry address, rather than opening on the
  // admin page and navigating afterwards.
  EXPECT_EQ(opened->spec().entry.url, "https://admin.ostrel.localhost:8443/admin/y");

  auto other = make_app();
  other.on_notification_click(
      [&other](const fw::NotificationClick& c) { handle_notification_click(other, c); });
  other.click_handler()(fw::NotificationClick{});
  ASSERT_NE(other.window("main"), nullptr);
  EXPECT_EQ(other.window("main")->spec().entry.url, admin_url());
}

TEST_F(Notifications, FinishedLoadsOfOstrelPagesGetTheRealtimePushScript) {
  const struct {
    fw::PageLoad load;
    bool injected;
  } cases[] = {
      {{fw::PageLoad::Stage::finished, admin_url()}, true},
      {{fw::PageLoad::Stage::finished, "https://ostrel.localhost/"}, true},
      {{fw::PageLoad::Stage::finished, "https://a.b.ostrel.localhost/x"}, true},
      {{fw::PageLoad::Stage::started, admin_url()}, false},
      {{fw::PageLoad::Stage::finished, "http://admin.ostrel.localhost:8443/admin/"}, false},
      {{fw::PageLoad::Stage::finished, "https://accounts.google.com/"}, false},
      {{fw::PageLoad::Stage::finished, "https://xostrel.localhost/"}, false},
      {{fw::PageLoad::Stage::finished, "about:blank"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load.url);
    auto before = main->requests().size();
    auto lines = log.out().size();
    main->spec().on_page_load(*main, c.load);
    EXPECT_EQ(main->requests().size(), before + (c.injected ? 1 : 0));
    EXPECT_EQ(log.out().size(), lines + (c.injected ? 1 : 0));
    if (c.injected) {
      EXPECT_EQ(main->requests().back(), "eval:" + std::string(embedded::realtime_push_js));
      EXPECT_EQ(log.out().back(), "[Ostrel Desktop] did-finish-load, injecting chat notifications");
    }
  }
  main->fail_requests(true);
  main->spec().on_page_load(*main, {fw::PageLoad::Stage::finished, admin_url()});
  EXPECT_EQ(log.err(),
            std::vector<std::string>{
                "[Ostrel Desktop] chat injection failed: the window refused the request"});
}

}  // namespace
}  // namespace ostrel::notifications
