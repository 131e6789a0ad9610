// The two policies in an in-memory application, with GIO handing links to a recording program
// that a private XDG configuration makes the default handler (see system_handlers.hpp). GIO hands
// links over on the main loop, which the test thread turns while it waits.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_windows/app_windows.hpp"
#include "app_windows/navigation.hpp"
#include "common/log.hpp"
#include "config/build_config.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"
#include "platform/memory/memory_app.hpp"
#include "system_handlers.hpp"
#include "turn_loop.hpp"

namespace {

using namespace ostrel;
using navigation_test::RecordingHandlers;
using namespace std::chrono_literals;
using ostrel::testing::LogCapture;
using ostrel::testing::never_within;
using ostrel::testing::turn_loop;

RecordingHandlers* handlers = nullptr;

class NavigationPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    handlers->clear();
    app_.states().manage(std::make_shared<app_windows::WindowState>());
    app_.set_window_event_handler(&app_windows::handle_window_event);
    auto first = app_windows::build_app_window(app_);
    ASSERT_TRUE(first.ok()) << first.error_text();
  }

  std::string ostrel_page(const std::string& path) const {
    return "https://admin." + build_config().ostrel_domain + path;
  }

  // A navigation of the window's own document.
  static fw::Navigation main_frame(const std::string& url) {
    return {.url = url, .main_frame = true, .user_started = true};
  }

  memory::MemoryApp app_;
};

// Through the window the core built, as the backend submits them.
TEST_F(NavigationPolicy, KeepsAllowedPagesAndHandsWebAndMailLinksToTheSystem) {
  const struct {
    std::string url;
    fw::NavigationDecision decision;
    bool handed_on;
  } cases[] = {
      {ostrel_page("/admin/settings"), fw::NavigationDecision::allow, false},
      {"about:blank", fw::NavigationDecision::allow, false},
      {"https://www.youtube.com/embed/abc", fw::NavigationDecision::allow, false},
      {"https://www.youtube.com/watch?v=abc", fw::NavigationDecision::cancel, true},
      {"http://admin." + build_config().ostrel_domain + "/admin/", fw::NavigationDecision::cancel,
       true},
      {"mailto:support@ostrel.app?subject=Hello%20there", fw::NavigationDecision::cancel, true},
      {"tel:+15550100", fw::NavigationDecision::cancel, true},
      {"about:config", fw::NavigationDecision::cancel, false},
      {"data:text/html,hi", fw::NavigationDecision::cancel, false},
      {"javascript:alert(1)", fw::NavigationDecision::cancel, false},
      {"file:///etc/passwd", fw::NavigationDecision::cancel, false},
      {"blob:https://example.com/9d6e", fw::NavigationDecision::cancel, false},
  };
  LogCapture log;
  auto window = app_.window("main");
  std::vector<std::string> expected_links;
  for (const auto& c : cases) {
    const std::string before = window->url().value();
    EXPECT_EQ(window->start_navigation(main_frame(c.url)), c.decision) << c.url;
    // A cancelled navigation leaves the window on its page.
    EXPECT_EQ(window->url().value(), c.decision == fw::NavigationDecision::allow ? c.url : before);
    if (c.handed_on) expected_links.push_back(c.url);
  }
  // The handler runs as its own process per link, so the links may arrive in any order.
  auto received = handlers->wait_for(expected_links.size(), turn_loop);
  std::sort(received.begin(), received.end());
  std::sort(expected_links.begin(), expected_links.end());
  EXPECT_EQ(received, expected_links);
  EXPECT_TRUE(log.err().empty());
  // Navigations never build windows.
  EXPECT_EQ(app_.all_windows().size(), 1u);
}

// A frame belongs to the page that embeds it: whatever its address and whoever started it, it
// loads in place, the window stays on its page and nothing goes to the system.
TEST_F(NavigationPolicy, FramesLoadInPlace) {
  const std::string urls[] = {
      "https://partner.example/widget",
      "https://www.youtube.com/watch?v=abc",
      "http://admin." + build_config().ostrel_domain + "/admin/",
      "mailto:support@ostrel.app",
      "data:text/html,hi",
      "about:config",
      ostrel_page("/admin/"),
  };
  LogCapture log;
  auto window = app_.window("main");
  const std::string page = window->url().value();
  for (const auto& url : urls) {
    for (const bool user_started : {false, true}) {
      const fw::Navigation frame{.url = url, .main_frame = false, .user_started = user_started};
      EXPECT_EQ(window->start_navigation(frame), fw::NavigationDecision::allow)
          << url << (user_started ? " (user)" : "");
    }
  }
  EXPECT_EQ(window->url().value(), page);
  // A hand-over would reach the recorder well within this time.
  EXPECT_TRUE(never_within([] { return !handlers->received().empty(); }, 700ms, turn_loop))
      << ::testing::PrintToString(handlers->received());
  EXPECT_TRUE(log.err().empty());
}

// An internationalised host reaches the browser in the ASCII form the engine would send.
TEST_F(NavigationPolicy, LinksToInternationalisedHostsGoToTheBrowser) {
  EXPECT_EQ(
      app_windows::navigation_policy(app_, main_frame("https://b\u00FCcher.example/k\u00E4se?q=1")),
      fw::NavigationDecision::cancel);
  EXPECT_EQ(handlers->wait_for(1, turn_loop),
            std::vector<std::string>{"https://xn--bcher-kva.example/k%C3%A4se?q=1"});
  // Full-width letters of an Ostrel host are that host: the page stays in the window.
  const std::string fullwidth_admin =
      "https://\uFF41\uFF44\uFF4D\uFF49\uFF4E." + build_config().ostrel_domain + "/admin/";
  EXPECT_EQ(app_windows::navigation_policy(app_, main_frame(fullwidth_admin)),
            fw::NavigationDecision::allow);
}

TEST_F(NavigationPolicy, ALinkTheSystemCannotOpenIsLoggedAsABrowserFailure) {
  LogCapture log;
  EXPECT_EQ(app_windows::navigation_policy(app_, main_frame("sms:+15550100?body=hi")),
            fw::NavigationDecision::cancel);
  ASSERT_TRUE(ostrel::testing::eventually([&] { return !log.err().empty(); },
                                          std::chrono::seconds(10), turn_loop));
  const auto lines = log.err();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(
      "[Ostrel Desktop] could not open sms:+15550100?body=hi in the browser: "))
      << lines[0];
  EXPECT_GT(
      lines[0].size(),
      std::string_view("[Ostrel Desktop] could not open sms:+15550100?body=hi in the browser: ")
          .size());
}

TEST_F(NavigationPolicy, NewWindowRequests) {
  const std::string page = ostrel_page("/admin/orders?id=7");
  LogCapture log;

  // An Ostrel page: a new focused application window, no pop-up, the requester unchanged.
  EXPECT_EQ(app_windows::new_window_policy(app_, page), fw::NewWindowDecision::deny);
  auto opened = app_.window("main-1");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->spec().entry.url, page);
  EXPECT_EQ(opened->requests(), std::vector<std::string>{"focus"});
  EXPECT_TRUE(app_.window("main")->requests().empty());

  // Supporting pages: the web view's own pop-up; outside pages: the system; the rest: nothing.
  EXPECT_EQ(app_windows::new_window_policy(app_, "about:blank"),
            fw::NewWindowDecision::allow_popup);
  EXPECT_EQ(app_windows::new_window_policy(app_, "https://accounts.google.com/signin"),
            fw::NewWindowDecision::allow_popup);
  EXPECT_EQ(app_windows::new_window_policy(app_, "https://example.com/help"),
            fw::NewWindowDecision::deny);
  EXPECT_EQ(app_windows::new_window_policy(app_, "javascript:alert(1)"),
            fw::NewWindowDecision::deny);
  EXPECT_EQ(app_windows::new_window_policy(app_, "data:text/html,hi"), fw::NewWindowDecision::deny);
  EXPECT_EQ(handlers->wait_for(1, turn_loop), std::vector<std::string>{"https://example.com/help"});
  EXPECT_EQ(app_.all_windows().size(), 2u);
  EXPECT_TRUE(log.err().empty());
}

// A load that failed before any response: a foreign page goes to the browser and the window keeps
// its page; the window's own pages, and loads stopped on this side, get the engine's answer.
TEST_F(NavigationPolicy, AFailedLoadOfAForeignPageGoesToTheBrowser) {
  const struct {
    fw::LoadFailure failure;
    fw::LoadFailureDecision decision;
    bool handed_on;
  } cases[] = {
      {{"https://partner.example/down", fw::LoadFailureKind::unreachable},
       fw::LoadFailureDecision::keep_page,
       true},
      {{"http://partner.example/down", fw::LoadFailureKind::unreachable},
       fw::LoadFailureDecision::keep_page,
       true},
      {{"https://partner.example/stopped", fw::LoadFailureKind::cancelled},
       fw::LoadFailureDecision::engine_default,
       false},
      {{ostrel_page("/admin/down"), fw::LoadFailureKind::unreachable},
       fw::LoadFailureDecision::engine_default,
       false},
      {{"mailto:support@ostrel.app", fw::LoadFailureKind::unreachable},
       fw::LoadFailureDecision::engine_default,
       false},
      {{"about:blank", fw::LoadFailureKind::unreachable},
       fw::LoadFailureDecision::engine_default,
       false},
      {{"", fw::LoadFailureKind::unreachable}, fw::LoadFailureDecision::engine_default, false},
  };
  LogCapture log;
  auto window = app_.window("main");
  const std::string page = window->url().value();
  std::vector<std::string> expected_links;
  for (const auto& c : cases) {
    EXPECT_EQ(window->fail_load(c.failure), c.decision) << c.failure.url;
    if (c.handed_on) expected_links.push_back(c.failure.url);
  }
  auto received = handlers->wait_for(expected_links.size(), turn_loop);
  std::sort(received.begin(), received.end());
  std::sort(expected_links.begin(), expected_links.end());
  EXPECT_EQ(received, expected_links);
  EXPECT_EQ(window->url().value(), page);
  EXPECT_TRUE(log.err().empty());
}

// The pop-ups an application window allows open at one size, whatever the page asked for.
TEST_F(NavigationPolicy, PopupsOpenAtTheShellsSize) {
  auto window = app_.window("main");
  EXPECT_EQ(window->open_new_window("https://accounts.google.com/signin"),
            fw::NewWindowDecision::allow_popup);
  EXPECT_EQ(window->open_new_window("javascript:alert(1)"), fw::NewWindowDecision::deny);
  const auto popups = window->popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].url, "https://accounts.google.com/signin");
  ASSERT_TRUE(popups[0].size.has_value());
  EXPECT_EQ(popups[0].size->width, 800);
  EXPECT_EQ(popups[0].size->height, 600);
}

TEST_F(NavigationPolicy, AFailedWindowBuildStillDeniesThePopup) {
  app_.build_error = "no display";
  LogCapture log;
  EXPECT_EQ(app_windows::new_window_policy(app_, ostrel_page("/admin/")),
            fw::NewWindowDecision::deny);
  EXPECT_EQ(log.err(),
            std::vector<std::string>{"[Ostrel Desktop] could not open a window: no display"});
  EXPECT_EQ(app_.all_windows().size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  RecordingHandlers installed;  // before anything asks GIO for a handler
  handlers = &installed;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
