// Clicking each kind of link in the real shell: the program's own assembly on the GTK/WebKitGTK
// backend under a private X display and session bus, the local stand-in serving the admin pages
// over HTTPS on loopback, and GIO handing links to a recording program (system_handlers.hpp).
//
// Clicks are real pointer events at the X server (XTest), on a link the page has moved to a fixed
// spot (links.html's `arm`). What happened is read from the windows themselves,
// from the stand-in's request record (pages report their loads there) and from the recorder.
// Links whose pages live on the internet (embedded players, sign-in) are not followed here: tests
// talk only to loopback. Their decisions are covered by the policy tests. Another site is played by
// the stand-in's pages served from 127.0.0.1 on a port of their own (not an Ostrel host).
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_windows/app_windows.hpp"
#include "common/log.hpp"
#include "config/build_config.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "recording_server.hpp"
#include "shell/app_shell.hpp"
#include "system_handlers.hpp"
#include "url/url.hpp"
#include "x11_click.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ostrel;
using navigation_test::RecordingHandlers;
using ostrel::testing::eventually;
using ostrel::testing::LogCapture;
using ostrel::testing::never_within;

RecordingHandlers* handlers = nullptr;
// The environment the shell was started with.
RecordingHandlers::Environment start_environment;

RecordingHandlers::Environment environment_now() {
  RecordingHandlers::Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string_view::npos) env[std::string(text.substr(0, eq))] = text.substr(eq + 1);
  }
  return env;
}

// Names whose value differs between `got` and `want`, or that only one of them has.
std::vector<std::string> differences(const RecordingHandlers::Environment& got,
                                     const RecordingHandlers::Environment& want) {
  std::vector<std::string> names;
  for (const auto& [name, value] : got) {
    auto other = want.find(name);
    if (other == want.end())
      names.push_back("+" + name + "=" + value);
    else if (other->second != value)
      names.push_back("~" + name + "=" + value);
  }
  for (const auto& [name, value] : want) {
    if (!got.contains(name)) names.push_back("-" + name);
  }
  return names;
}

// Where the stand-in also serves its pages as another site, one that is not an Ostrel host.
constexpr const char* kThirdPartyPort = "8444";

// The local stand-in, started for this run, with its request record.
class StandIn {
 public:
  explicit StandIn(const std::filesystem::path& record)
      : server_(record,
                {OSTREL_NODE, OSTREL_STAND_IN, "--record", record.string(), "--third-party-port",
                 kThirdPartyPort},
                "stand-in ready") {}
  [[nodiscard]] bool ready() const { return server_.ready(); }

  // Requests recorded so far, as "host path".
  std::vector<std::string> requests() const {
    std::vector<std::string> seen;
    for (const auto& entry : server_.entries()) seen.push_back(host_and_path(entry));
    return seen;
  }
  // Whether a request whose "host path" starts with `prefix` has been recorded.
  bool saw(const std::string& prefix) const {
    const auto seen = requests();
    return std::any_of(seen.begin(), seen.end(),
                       [&](const std::string& r) { return r.starts_with(prefix); });
  }
  // Waits for a request whose "host path" starts with `prefix`; returns it, or "" on time-out.
  // Generous: the first load starts the engine's processes, slow on a busy machine.
  std::string wait_for(const std::string& prefix, std::chrono::milliseconds limit = 30s) const {
    const auto found = server_.wait_for(
        [&](const nlohmann::json& entry) { return host_and_path(entry).starts_with(prefix); },
        limit);
    if (!found.is_null()) return host_and_path(found);
    // What did arrive tells a page that never loaded from a report that was lost.
    const auto seen = requests();
    std::string last;
    for (auto r = seen.size() > 8 ? seen.end() - 8 : seen.begin(); r != seen.end(); ++r) {
      last += "\n  " + *r;
    }
    ADD_FAILURE() << "no request \"" << prefix << "\"; the last ones recorded:" << last;
    return "";
  }

 private:
  static std::string host_and_path(const nlohmann::json& entry) {
    return entry.value("host", "") + " " + entry.value("path", "");
  }

  ostrel::testing::RecordingServer server_;
};

const std::string kAdminHost = "admin.ostrel.localhost:8443";
const std::string kOrigin = "https://" + kAdminHost;
const std::string kLinksPage = kOrigin + "/pages/links.html";
const std::string kFramesPage = kOrigin + "/pages/frames.html";
const std::string kThirdPartyHost = std::string("127.0.0.1:") + kThirdPartyPort;
const std::string kThirdPartyOrigin = "https://" + kThirdPartyHost;
// Every pop-up gets the backend's one default size, whatever the page asked for.
const std::vector<std::pair<int, int>> kPopupSizes{{800, 600}};

// Everything the scenarios run on; the scenarios run on their own thread while the event loop
// runs the shell on the main thread.
class Driver {
 public:
  Driver(fw::App& app, StandIn& stand_in, LogCapture& log)
      : app_(app), stand_in_(stand_in), log_(log) {}

  void run() {
    auto main = app_.find_window("main");
    ASSERT_NE(main, nullptr);
    stays_or_loads_in_the_window(*main);
    goes_to_the_system(*main);
    is_dropped(*main);
    frames_load_in_place(*main);
    new_windows(*main);
  }

 private:
  std::string token() { return "s" + std::to_string(++tokens_); }

  // Runs `fn` on the shell's event loop (GTK calls are made there only) and answers its result.
  template <class F>
  auto on_loop(F fn) {
    return dynamic_cast<gtk::GtkShellApp&>(app_).loop()->run(std::move(fn));
  }

  // Loads the links page in `window` and waits for it to report its load.
  std::string show_links(fw::Window& window) {
    const std::string t = token();
    const std::string page = kLinksPage + "?t=" + t;
    EXPECT_TRUE(window.navigate(page).ok());
    EXPECT_NE(stand_in_.wait_for(kAdminHost + " /beacon/loaded?t=" + t), "") << page;
    return page;
  }

  // Moves link `id` to the click spot and clicks it with a real button press and release.
  void click(fw::Window& window, const std::string& id) {
    const std::string t = token();
    EXPECT_TRUE(window.eval("arm(" + nlohmann::json(id).dump() + ", '" + t + "')").ok());
    ASSERT_NE(stand_in_.wait_for(kAdminHost + " /beacon/armed?t=" + t), "") << "arming " << id;
    auto* gtk_window = dynamic_cast<gtk::GtkAppWindow&>(window).gtk_window();
    on_loop([gtk_window] {
      GtkWidget* view = gtk_bin_get_child(GTK_BIN(gtk_window));
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(view, GTK_WIDGET(gtk_window), 160, 30, &x, &y);
      navigation_test::click_in(gtk_widget_get_window(GTK_WIDGET(gtk_window)), x, y);
    });
  }

  std::string url_of(fw::Window& window) {
    auto url = dynamic_cast<gtk::GtkAppWindow&>(window).url();
    return url ? url.value() : "<" + url.error_text() + ">";
  }

  // URIs shown in top-level windows that are not application windows: the web view's pop-ups.
  std::vector<std::string> popups() {
    std::vector<GtkWindow*> app_windows;
    for (const auto& w : app_.all_windows()) {
      app_windows.push_back(dynamic_cast<gtk::GtkAppWindow&>(*w).gtk_window());
    }
    return on_loop([app_windows] {
      std::vector<std::string> uris;
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* l = toplevels; l; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        if (std::find(app_windows.begin(), app_windows.end(), window) != app_windows.end())
          continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (child && WEBKIT_IS_WEB_VIEW(child)) {
          const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
          uris.emplace_back(uri ? uri : "");
        }
      }
      g_list_free(toplevels);
      return uris;
    });
  }

  // Sizes of the pop-ups' top-level windows.
  std::vector<std::pair<int, int>> popup_sizes() {
    std::vector<GtkWindow*> app_windows;
    for (const auto& w : app_.all_windows()) {
      app_windows.push_back(dynamic_cast<gtk::GtkAppWindow&>(*w).gtk_window());
    }
    return on_loop([app_windows] {
      std::vector<std::pair<int, int>> sizes;
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* l = toplevels; l; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (std::find(app_windows.begin(), app_windows.end(), window) != app_windows.end() ||
            !child || !WEBKIT_IS_WEB_VIEW(child)) {
          continue;
        }
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        sizes.emplace_back(width, height);
      }
      g_list_free(toplevels);
      return sizes;
    });
  }

  // A pop-up is the engine's own: it must not carry the shell's user agent or the content manager
  // that holds the preload script (a related view would share both with the requesting view).
  void expect_popups_isolated() {
    std::vector<GtkWindow*> app_windows;
    for (const auto& w : app_.all_windows()) {
      app_windows.push_back(dynamic_cast<gtk::GtkAppWindow&>(*w).gtk_window());
    }
    const std::string desktop_ua =
        app_windows::desktop_user_agent(app_.engine_runtime_version(), build_config().version);
    const auto shares = on_loop([app_windows, desktop_ua] {
      std::vector<WebKitUserContentManager*> app_managers;
      for (GtkWindow* w : app_windows) {
        app_managers.push_back(webkit_web_view_get_user_content_manager(
            WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)))));
      }
      bool ua = false, manager = false;
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* l = toplevels; l; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (std::find(app_windows.begin(), app_windows.end(), window) != app_windows.end() ||
            !child || !WEBKIT_IS_WEB_VIEW(child)) {
          continue;
        }
        auto* view = WEBKIT_WEB_VIEW(child);
        const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(view));
        ua = ua || (agent && desktop_ua == agent);
        manager = manager ||
                  std::find(app_managers.begin(), app_managers.end(),
                            webkit_web_view_get_user_content_manager(view)) != app_managers.end();
      }
      g_list_free(toplevels);
      return std::pair{ua, manager};
    });
    EXPECT_FALSE(shares.first) << "the pop-up presents the shell's user agent";
    EXPECT_FALSE(shares.second) << "the pop-up shares the shell's content manager (preload)";
  }

  void close_popups() {
    std::vector<GtkWindow*> app_windows;
    for (const auto& w : app_.all_windows()) {
      app_windows.push_back(dynamic_cast<gtk::GtkAppWindow&>(*w).gtk_window());
    }
    on_loop([app_windows] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* l = toplevels; l; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (std::find(app_windows.begin(), app_windows.end(), window) == app_windows.end() &&
            child && WEBKIT_IS_WEB_VIEW(child)) {
          gtk_widget_destroy(GTK_WIDGET(window));
        }
      }
      g_list_free(toplevels);
    });
  }

  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& w : app_.all_windows()) out.push_back(w->label());
    return out;
  }

  void stays_or_loads_in_the_window(fw::Window& main) {
    {
      SCOPED_TRACE("same-page anchor");
      const std::string page = show_links(main);
      click(main, "same-page");
      EXPECT_TRUE(eventually([&] { return url_of(main) == page + "#section"; })) << url_of(main);
    }
    {
      SCOPED_TRACE("Ostrel subdomain");
      show_links(main);
      click(main, "ostrel-subdomain");
      EXPECT_NE(stand_in_.wait_for("other.ostrel.localhost:8443 /beacon/loaded?t=subdomain"), "");
      EXPECT_EQ(url_of(main), "https://other.ostrel.localhost:8443/pages/links.html?t=subdomain");
    }
    {
      SCOPED_TRACE("about:blank");
      show_links(main);
      click(main, "about-blank");
      EXPECT_TRUE(eventually([&] { return url_of(main) == "about:blank"; })) << url_of(main);
    }
    {
      SCOPED_TRACE("blob document of an Ostrel page");
      show_links(main);
      click(main, "blob-ostrel");
      EXPECT_NE(stand_in_.wait_for(kAdminHost + " /beacon/blob?where=window"), "");
      // The engine tells the window of the commit after the document's script may have run.
      EXPECT_TRUE(eventually([&] { return url_of(main).starts_with("blob:" + kOrigin + "/"); }))
          << url_of(main);
    }
    EXPECT_EQ(labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(popups().empty());
    EXPECT_TRUE(handlers->received().empty());
    EXPECT_TRUE(log_.take_err().empty());
  }

  void goes_to_the_system(fw::Window& main) {
    const struct {
      std::string id, url;
    } cases[] = {
        {"other-host", "https://example.com/ostrel-link-test?x=1"},
        {"ostrel-http", "http://admin.ostrel.localhost:8443/admin/"},
        {"youtube-watch", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
        {"mailto", "mailto:support@ostrel.app?subject=Hello%20there"},
        {"tel", "tel:+15550100"},
    };
    const std::string page = show_links(main);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id);
      click(main, c.id);
      expected.push_back(c.url);
      EXPECT_EQ(handlers->wait_for(expected.size()), expected);
      EXPECT_EQ(url_of(main), page);  // the window stays on its page
    }
    // What a link starts gets the environment the shell was started with, and only what GIO
    // adds for a program it starts from a desktop file.
    const auto environments = handlers->launch_environments();
    EXPECT_EQ(environments.size(), expected.size());
    for (auto env : environments) {
      env.erase("GIO_LAUNCHED_DESKTOP_FILE");
      env.erase("GIO_LAUNCHED_DESKTOP_FILE_PID");
      EXPECT_EQ(differences(env, start_environment), std::vector<std::string>{});
    }
    {
      SCOPED_TRACE("sms, which has no handler here");
      click(main, "sms");
      std::vector<std::string> errors;
      eventually([&] {
        auto more = log_.take_err();
        errors.insert(errors.end(), more.begin(), more.end());
        return !errors.empty();
      });
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(
          errors[0].starts_with("[Ostrel Desktop] could not open sms:+15550100 in the browser: "))
          << errors[0];
      EXPECT_EQ(url_of(main), page);
    }
    EXPECT_EQ(labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(popups().empty());
    handlers->clear();
  }

  void is_dropped(fw::Window& main) {
    const std::string page = show_links(main);
    for (const std::string id : {"about-other", "data", "file", "javascript", "custom-scheme"}) {
      SCOPED_TRACE(id);
      click(main, id);
      // A wrong outcome (a load, a hand-over) would show well within this time.
      EXPECT_TRUE(never_within(
          [&] { return url_of(main) != page || !handlers->received().empty(); }, 700ms))
          << url_of(main);
    }
    EXPECT_TRUE(log_.take_err().empty());
    EXPECT_EQ(labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(popups().empty());
  }

  // A frame shows whatever the Ostrel page embeds, here a page of another site: it loads in place
  // and nothing is handed to the system. The page itself going there still goes to the browser.
  void frames_load_in_place(fw::Window& main) {
    {
      SCOPED_TRACE("another site's page in a frame");
      const std::string t = token();
      const std::string page =
          kFramesPage + "?t=" + t + "&frame=" + kThirdPartyOrigin + "/pages/embedded.html?t=" + t;
      ASSERT_TRUE(main.navigate(page).ok());
      EXPECT_NE(stand_in_.wait_for(kThirdPartyHost + " /beacon/embedded?t=" + t), "")
          << "the embedded page did not load in its frame";
      EXPECT_TRUE(never_within([&] { return !handlers->received().empty(); }, 700ms))
          << "handed to the system: " << ::testing::PrintToString(handlers->received());
      EXPECT_EQ(url_of(main), page);
    }
    {
      SCOPED_TRACE("the page's own script goes to that site, with no user gesture");
      handlers->clear();
      const std::string t = token();
      const std::string outside = kThirdPartyOrigin + "/pages/embedded.html?t=" + t;
      const std::string page = kFramesPage + "?t=" + t + "&go=" + outside;
      ASSERT_TRUE(main.navigate(page).ok());
      EXPECT_EQ(handlers->wait_for(1), std::vector<std::string>{outside});
      EXPECT_TRUE(eventually([&] { return url_of(main) == page; })) << url_of(main);
      EXPECT_TRUE(never_within(
          [&] {
            return url_of(main) != page ||
                   stand_in_.saw(kThirdPartyHost + " /beacon/embedded?t=" + t);
          },
          700ms))
          << "the outside page showed in the window: " << url_of(main);
    }
    {
      SCOPED_TRACE("the page's own script goes to a site that does not answer");
      handlers->clear();
      const std::string t = token();
      const std::string unreachable = "https://127.0.0.1:8446/pages/embedded.html?t=" + t;
      const std::string page = kFramesPage + "?t=" + t + "&go=" + unreachable;
      ASSERT_TRUE(main.navigate(page).ok());
      EXPECT_EQ(handlers->wait_for(1), std::vector<std::string>{unreachable});
      EXPECT_TRUE(eventually([&] { return url_of(main) == page; })) << url_of(main);
      EXPECT_TRUE(never_within([&] { return handlers->received().size() > 1; }, 700ms))
          << ::testing::PrintToString(handlers->received());
    }
    EXPECT_TRUE(log_.take_err().empty());
    EXPECT_EQ(labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(popups().empty());
    handlers->clear();
  }

  void new_windows(fw::Window& main) {
    const std::string page = show_links(main);
    const struct {
      std::string id, label, token;
    } app_windows[] = {
        {"blank-ostrel", "main-1", "blank-ostrel"},
        {"open-ostrel", "main-2", "open-ostrel"},
    };
    for (const auto& c : app_windows) {
      SCOPED_TRACE(c.id);
      click(main, c.id);
      EXPECT_NE(stand_in_.wait_for(kAdminHost + " /beacon/loaded?t=" + c.token), "");
      auto opened = app_.find_window(c.label);
      ASSERT_NE(opened, nullptr) << "windows: " << ::testing::PrintToString(labels());
      EXPECT_EQ(url_of(*opened), kLinksPage + "?t=" + c.token);
      EXPECT_TRUE(eventually([&] {
        auto focused = opened->is_focused();
        return focused.ok() && focused.value();
      })) << c.label
          << " should have the focus";
      EXPECT_EQ(url_of(main), page);  // the requesting window is unchanged
      EXPECT_TRUE(popups().empty());
    }
    EXPECT_NE(stand_in_.wait_for(kAdminHost + " /beacon/opened?id=open-ostrel&window=no"), "");

    {
      SCOPED_TRACE("pop-ups of the web view");
      for (const std::string id : {"blank-about-blank", "open-about-blank"}) {
        SCOPED_TRACE(id);
        click(main, id);
        EXPECT_TRUE(eventually([&] { return popups() == std::vector<std::string>{"about:blank"}; }))
            << ::testing::PrintToString(popups());
        // The page's size request (300x200 for the window.open link) is not used.
        EXPECT_TRUE(eventually([&] { return popup_sizes() == kPopupSizes; }))
            << ::testing::PrintToString(popup_sizes());
        close_popups();
      }
      click(main, "blank-blob");
      EXPECT_NE(stand_in_.wait_for(kAdminHost + " /beacon/blob?where=popup"), "");
      EXPECT_TRUE(eventually([&] { return popups().size() == 1; }))
          << ::testing::PrintToString(popups());
      EXPECT_TRUE(popups().at(0).starts_with("blob:" + kOrigin + "/")) << popups().at(0);
      expect_popups_isolated();
      close_popups();
      EXPECT_EQ(labels(), (std::vector<std::string>{"main", "main-1", "main-2"}));
    }

    {
      SCOPED_TRACE("new windows that go to the system or nowhere");
      const struct {
        std::string id, url;
      } cases[] = {
          {"blank-other-host", "https://example.com/ostrel-new-window"},
          {"open-other-host", "https://example.com/ostrel-window-open"},
          {"open-mailto", "mailto:support@ostrel.app"},
      };
      std::vector<std::string> expected;
      for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        click(main, c.id);
        expected.push_back(c.url);
        EXPECT_EQ(handlers->wait_for(expected.size()), expected);
      }
      click(main, "open-data");
      EXPECT_NE(stand_in_.wait_for(kAdminHost + " /beacon/opened?id=open-data&window=no"), "");
      EXPECT_EQ(handlers->received(), expected);
      EXPECT_TRUE(popups().empty());
      EXPECT_EQ(labels(), (std::vector<std::string>{"main", "main-1", "main-2"}));
      EXPECT_EQ(url_of(main), page);
      EXPECT_TRUE(log_.take_err().empty());
    }
  }

  fw::App& app_;
  StandIn& stand_in_;
  LogCapture& log_;
  int tokens_ = 0;
};

TEST(LinksInTheShell, EachKindOfLinkEndsWhereItShould) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/ostrel-links-e2e-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path runtime_dir = root / "runtime";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

  StandIn stand_in(root / "requests.jsonl");  // inherits XDG_RUNTIME_DIR, set above
  ASSERT_TRUE(stand_in.ready()) << "the stand-in did not start";
  LogCapture log;

  start_environment = environment_now();
  const BuildConfig& config = build_config();
  auto builder = assemble(config);
  std::thread driver_thread;
  std::atomic<bool> driver_done{false};
  builder.setup([&](fw::App& app) -> Status {
    auto status = setup_app(app);
    driver_thread = std::thread([&app, &stand_in, &log, &driver_done] {
      Driver(app, stand_in, log).run();
      driver_done = true;
      app.exit(0);
    });
    return status;
  });
  auto [assembly, states] = builder.take();
  fw::BuildContext context = build_context(config);
  // The stand-in's certificate also serves the other site that the frames page embeds (the other
  // Ostrel host the links page points at is the core's already).
  context.test_certificate_host =
      [core = context.test_certificate_host](std::string_view url) -> std::optional<std::string> {
    auto parsed = url::parse(url);
    if (parsed && parsed->scheme == "https" && parsed->host == "127.0.0.1") return parsed->host;
    return core ? core(url) : std::nullopt;
  };
  auto backend = fw::make_platform_backend();
  const int status =
      run_to_end(*backend, std::move(assembly), std::move(states), std::move(context));
  if (driver_thread.joinable()) driver_thread.join();
  EXPECT_TRUE(driver_done);
  EXPECT_EQ(status, 0);

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  RecordingHandlers installed;  // before GIO or GTK look at the application database
  handlers = &installed;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
