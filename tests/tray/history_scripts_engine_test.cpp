// The history commands' scripts in the real web engine (WebKitGTK under Xvfb): pages are served by
// a custom scheme of this test, history entries are made by fragment navigations.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "app_windows/menu_commands.hpp"
#include "sni_peer.hpp"

namespace ostrel::app_windows {
namespace {

using tray_test::pump_until;

// A page without `ostrelDesktopHistory`: the engine's own history and reload act.
constexpr const char* kPlainPage = "<!doctype html><title>plain</title><p>plain page";

// A page that keeps its own history: its object records the calls, and the page's own history
// functions are replaced by recorders so that any use of them shows.
constexpr const char* kOwnHistoryPage = R"html(<!doctype html><title>own history</title>
<script>
  window.calls = [];
  window.ostrelDesktopHistory = {
    back() { calls.push("back"); },
    forward() { calls.push("forward"); },
    reload() { calls.push("reload"); },
  };
  history.back = () => calls.push("page history.back");
  history.forward = () => calls.push("page history.forward");
</script>)html";

class HistoryScriptsInEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context_, "ostrel-test", &serve, this, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED)
                         ++static_cast<HistoryScriptsInEngine*>(self)->loads_;
                     }),
                     this);
  }
  void TearDown() override {
    gtk_widget_destroy(window_);
    g_object_unref(context_);
  }

  static void serve(WebKitURISchemeRequest* request, gpointer self) {
    auto* test = static_cast<HistoryScriptsInEngine*>(self);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    ++test->requests_[path];
    const char* body = path == "/own-history" ? kOwnHistoryPage : kPlainPage;
    GInputStream* stream = g_memory_input_stream_new_from_data(body, -1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
    g_object_unref(stream);
  }

  void load(const std::string& uri) {
    const int before = loads_;
    webkit_web_view_load_uri(view_, uri.c_str());
    ASSERT_TRUE(pump_until([&] { return loads_ > before; }));
  }

  // Runs `script` in the page and returns its result as text ("<error: ...>" on failure).
  std::string eval(const std::string& script) {
    struct Pending {
      bool done = false;
      std::string text;
    } pending;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            p->text = std::string("<error: ") + error->message + ">";
            g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            p->text = text;
            g_free(text);
            g_object_unref(value);
          }
          p->done = true;
        },
        &pending);
    if (!pump_until([&] { return pending.done; })) return "<no answer>";
    return pending.text;
  }

  bool wait_for_hash(const std::string& hash) {
    return pump_until([&] { return eval("location.hash") == hash; });
  }

  // Loads `path` at #1 and moves to #2, so there is a step back and, after it, a step forward.
  void open_with_two_entries(const std::string& path) {
    load("ostrel-test://pages" + path + "#1");
    eval("location.hash = '#2'");
    ASSERT_TRUE(wait_for_hash("#2"));
  }

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  int loads_ = 0;
  std::map<std::string, int> requests_;
};

TEST_F(HistoryScriptsInEngine, WithoutThePagesObjectTheEngineGoesBackForwardAndReloads) {
  open_with_two_entries("/plain");

  eval(std::string(kHistoryBackScript));
  EXPECT_TRUE(wait_for_hash("#1"));
  eval(std::string(kHistoryForwardScript));
  EXPECT_TRUE(wait_for_hash("#2"));

  eval("window.marker = 'from before the reload'");
  const int loads_before = loads_;
  eval(std::string(kHistoryReloadScript));
  ASSERT_TRUE(pump_until([&] { return loads_ > loads_before; }));
  EXPECT_EQ(eval("typeof window.marker"), "undefined") << "a new document";
  EXPECT_EQ(eval("performance.getEntriesByType('navigation')[0].type"), "reload");
  EXPECT_EQ(requests_["/plain"], 2);
}

TEST_F(HistoryScriptsInEngine, WithThePagesObjectOnlyItsMethodsAreCalled) {
  open_with_two_entries("/own-history");
  eval("window.marker = 'kept'");
  const int loads_before = loads_;

  for (std::string_view script :
       {kHistoryBackScript, kHistoryForwardScript, kHistoryReloadScript}) {
    eval(std::string(script));
  }
  // A later same-document navigation completes after anything the scripts might have queued.
  eval("location.hash = '#3'");
  ASSERT_TRUE(wait_for_hash("#3"));

  EXPECT_EQ(eval("calls.join(',')"), "back,forward,reload");
  EXPECT_EQ(eval("window.marker"), "kept") << "the document was not reloaded";
  EXPECT_EQ(loads_, loads_before);
  EXPECT_EQ(requests_["/own-history"], 1);
}

}  // namespace
}  // namespace ostrel::app_windows
