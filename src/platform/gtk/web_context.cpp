#include "platform/gtk/web_context.hpp"

namespace ostrel::gtk {
namespace {

// The engine measures each web process's memory every 30 s by default by reading the whole of
// /proc/self/smaps, the largest part of what an idle window costs. Measured every five minutes,
// an idle window costs about half; a web process past its thresholds still releases memory at
// the next measurement.
constexpr double kMemoryPollSeconds = 300.0;

// The engine's system-wide memory monitor wakes the UI process every 5 s and reads /proc/meminfo
// one byte per system call (about 770 calls a time): most of what an idle shell cost. Each web
// process watches its own memory instead. The engine reads this switch when the context is made;
// it is taken away again after, so that what we start (a browser for a link) does not inherit it.
// A value set by whoever started us is kept.
constexpr const char* kNoSystemMemoryMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

}  // namespace

WebKitWebContext* new_web_context() {
  const bool switch_ours = g_getenv(kNoSystemMemoryMonitor) == nullptr;
  if (switch_ours) g_setenv(kNoSystemMemoryMonitor, "1", TRUE);
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  if (switch_ours) g_unsetenv(kNoSystemMemoryMonitor);
  return context;
}

}  // namespace ostrel::gtk
