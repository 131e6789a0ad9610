// Handing a link to the system never holds up the main loop, however long the system takes to
// answer. The slow launcher here is the desktop's link portal, which GIO asks for a scheme with no
// handler of its own ("sms" in the recording handlers): a stand-in portal on the private session
// bus that keeps every request unanswered until the test lets it answer, with an error.
//
// Run under dbus-run-session; without a session bus it reports a skip.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_windows/navigation.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"
#include "system_handlers.hpp"
#include "turn_loop.hpp"
#include "url/url.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel::testing::eventually;
using ostrel::testing::LogCapture;
using ostrel::testing::turn_loop;

constexpr const char* kPortalXml =
    "<node><interface name='org.freedesktop.portal.OpenURI'>"
    "<method name='OpenURI'><arg type='s' name='parent_window' direction='in'/>"
    "<arg type='s' name='uri' direction='in'/><arg type='a{sv}' name='options' direction='in'/>"
    "<arg type='o' name='handle' direction='out'/></method>"
    "</interface></node>";

// The link portal, served from a thread and a bus connection of its own so that it answers
// property queries while the test's main loop is busy. OpenURI requests wait for `answer_all`.
class SlowPortal {
 public:
  SlowPortal() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return state_ != State::starting; });
  }
  ~SlowPortal() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  [[nodiscard]] bool ready() {
    std::lock_guard lock(mutex_);
    return state_ == State::serving;
  }
  // The links asked for so far, and how many of them still wait for an answer.
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  // Answers every waiting request with an error, on the portal's thread.
  void answer_all() {
    g_main_context_invoke(
        context_,
        [](gpointer self) -> gboolean {
          auto* portal = static_cast<SlowPortal*>(self);
          std::vector<GDBusMethodInvocation*> waiting;
          {
            std::lock_guard lock(portal->mutex_);
            waiting.swap(portal->waiting_);
          }
          for (auto* invocation : waiting) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "no application for the link");
          }
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  enum class State { starting, serving, failed };

  void serve() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    static const GDBusInterfaceVTable vtable{&SlowPortal::on_call, nullptr, nullptr, {}};
    const bool registered = bus && g_dbus_connection_register_object(
                                       bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                       &vtable, this, nullptr, nullptr) != 0;
    guint owner = 0;
    if (registered) {
      owner = g_bus_own_name_on_connection(
          bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const char*, gpointer self) {
            static_cast<SlowPortal*>(self)->set_state(State::serving);
          },
          [](GDBusConnection*, const char*, gpointer self) {
            static_cast<SlowPortal*>(self)->set_state(State::failed);
          },
          this, nullptr);
    } else {
      set_state(State::failed);
    }
    g_main_loop_run(loop_);
    if (owner) g_bus_unown_name(owner);
    g_clear_error(&error);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  void set_state(State state) {
    std::lock_guard lock(mutex_);
    if (state_ == State::starting) state_ = state;
    changed_.notify_all();
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* portal = static_cast<SlowPortal*>(self);
    const char* uri = nullptr;
    g_variant_get_child(parameters, 1, "&s", &uri);
    std::lock_guard lock(portal->mutex_);
    portal->asked_.emplace_back(uri ? uri : "");
    portal->waiting_.push_back(invocation);  // answered by answer_all
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;
  std::vector<std::string> asked_;
  std::vector<GDBusMethodInvocation*> waiting_;
};

TEST(SlowLauncher, TheLoopKeepsTurningWhileTheSystemTakesItsTime) {
  SlowPortal portal;
  ASSERT_TRUE(portal.ready()) << "the stand-in portal could not take its bus name";
  LogCapture log;

  const std::string link = "sms:+15550100";
  bool turned = false;
  std::vector<std::string> lines_when_turned;
  std::size_t waiting_when_turned = 0;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &turned, nullptr);
  ostrel::app_windows::open_in_browser(ostrel::url::parse(link).value());

  // The portal has the request and has not answered it; meanwhile the loop went on.
  ASSERT_TRUE(
      eventually([&] { return portal.asked() == std::vector<std::string>{link}; }, 10s, turn_loop))
      << "the link never reached the portal";
  ASSERT_TRUE(eventually([&] { return turned; }, 10s, turn_loop));
  lines_when_turned = log.err();
  waiting_when_turned = portal.waiting();
  EXPECT_EQ(waiting_when_turned, 1u);
  EXPECT_TRUE(lines_when_turned.empty())
      << "the loop only went on once the hand-over had ended: " << lines_when_turned.at(0);

  // The system's answer still arrives, on the loop, and is logged as before.
  portal.answer_all();
  ASSERT_TRUE(eventually([&] { return !log.err().empty(); }, 10s, turn_loop));
  const auto lines = log.err();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[Ostrel Desktop] could not open " + link + " in the browser: "))
      << lines[0];
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "skipped: needs a session bus\n");
    return 77;
  }
  // GIO turns to the portal for links it has no handler for; the recording handlers leave "sms"
  // without one. Both must be in place before GIO first looks.
  setenv("GTK_USE_PORTAL", "1", 1);
  static ostrel::navigation_test::RecordingHandlers handlers;
  return RUN_ALL_TESTS();
}
