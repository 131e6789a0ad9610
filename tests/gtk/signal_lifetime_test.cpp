// Signal handlers of the GTK backend die with the objects they serve. A window's GTK widgets and
// web view, and the application's GtkApplication, are reference-counted by GTK and WebKit and may
// outlive our objects: a signal that arrives after ours are gone must reach nothing of them.
//
// Needs a display and a session bus (run under xvfb-run and dbus-run-session); without them it
// reports a skip.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/assembly.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace {

using namespace ostrel;

constexpr const char* kIdentifier = "localhost.ostrel.SignalLifetimeTest";

// What reached the shell through the window after its object had gone.
struct Late {
  std::weak_ptr<fw::Window> window;
  bool window_gone = true;  // at every late emission
  int emissions = 0;
  int window_events = 0;
  int page_loads = 0;
  bool gone_counting = false;  // set once the window object has gone
};

gboolean emit_with_event(GtkWidget* widget, const char* signal, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  gboolean handled = FALSE;
  g_signal_emit_by_name(widget, signal, event, &handled);
  gdk_event_free(event);
  return handled;
}

// Runs while GTK tears the window down, after the shell's own destroy handler: the moment at which
// the engine or the toolkit may still emit signals on what the shell connected to.
void emit_late_window_signals(GtkWidget* window, gpointer data) {
  auto* late = static_cast<Late*>(data);
  late->gone_counting = true;
  late->window_gone = late->window_gone && late->window.expired();
  for (const char* signal : {"focus-in-event", "focus-out-event"}) {
    emit_with_event(window, signal, GDK_FOCUS_CHANGE);
    ++late->emissions;
  }
  emit_with_event(window, "delete-event", GDK_DELETE);
  ++late->emissions;
}

void emit_late_view_signals(GtkWidget* view, gpointer data) {
  auto* late = static_cast<Late*>(data);
  late->window_gone = late->window_gone && late->window.expired();
  for (WebKitLoadEvent event : {WEBKIT_LOAD_STARTED, WEBKIT_LOAD_FINISHED}) {
    g_signal_emit_by_name(view, "load-changed", event);
    ++late->emissions;
  }
}

fw::WindowSpec blank_window(Late& late) {
  fw::WindowSpec spec;
  spec.entry.label = "main";
  spec.entry.url = "about:blank";
  spec.entry.title = "signal lifetime";
  spec.entry.visible = false;
  spec.on_page_load = [&late](fw::Window&, const fw::PageLoad&) {
    if (late.gone_counting) ++late.page_loads;
  };
  return spec;
}

// Builds a window, keeps its web view alive past the window's end, and destroys the window.
Status destroy_window_keeping_its_view(fw::App& app, Late& late) {
  auto built = app.build_window(blank_window(late));
  if (!built) return built.error();
  auto window = std::dynamic_pointer_cast<gtk::GtkAppWindow>(built.value());
  late.window = window;
  GtkWidget* toplevel = GTK_WIDGET(window->gtk_window());
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(toplevel));
  g_object_ref(view);  // as the engine may do
  g_signal_connect(toplevel, "destroy", G_CALLBACK(emit_late_window_signals), &late);
  g_signal_connect(view, "destroy", G_CALLBACK(emit_late_view_signals), &late);
  built = make_error("released");
  window.reset();
  gtk_widget_destroy(toplevel);
  // Signals on the view after it has been torn down and while it is still referenced.
  emit_late_view_signals(view, &late);
  g_object_unref(view);
  return {};
}

TEST(SignalLifetime, NoSignalReachesAWindowOrApplicationThatHasGone) {
  Late late;
  fw::AppBuilder builder;
  builder.on_window_event([&late](fw::App&, fw::Window&, fw::WindowEvent&) {
    if (late.gone_counting) ++late.window_events;
  });
  Status setup_status;
  builder.setup([&](fw::App& app) -> Status {
    setup_status = destroy_window_keeping_its_view(app, late);
    app.exit(0);
    return {};
  });
  auto [assembly, states] = builder.take();
  fw::BuildContext context;
  context.identifier = kIdentifier;
  context.product_name = "Signal lifetime";
  auto built = fw::make_platform_backend()->build(std::move(assembly), states, std::move(context));
  ASSERT_TRUE(built.ok()) << built.error_text();
  std::unique_ptr<fw::RunnableApp> runnable = std::move(built).value().app;
  ASSERT_NE(runnable, nullptr);
  const Result<int> status = runnable->run({});
  ASSERT_TRUE(status.ok()) << status.error_text();
  EXPECT_EQ(status.value(), 0);

  ASSERT_TRUE(setup_status.ok()) << setup_status.error_text();
  EXPECT_GE(late.emissions, 7);
  EXPECT_TRUE(late.window_gone) << "the window object was still alive at a late emission";
  EXPECT_EQ(late.window_events, 0) << "window events from a window object that had gone";
  EXPECT_EQ(late.page_loads, 0) << "page loads from a window object that had gone";

  // The GtkApplication may be held beyond the application object (by D-Bus calls in flight, say).
  auto* shell = dynamic_cast<gtk::GtkShellApp*>(runnable.get());
  ASSERT_NE(shell, nullptr);
  GtkApplication* application = GTK_APPLICATION(g_object_ref(shell->gtk_application()));
  void* gone = shell;
  runnable.reset();
  const auto connected_to_gone = [gone](gpointer instance) {
    return g_signal_handler_find(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, gone);
  };
  EXPECT_EQ(connected_to_gone(application), 0u) << "the application's signals";
  g_object_unref(application);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "skipped: needs a display and a session bus\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}
