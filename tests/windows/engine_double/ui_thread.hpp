// The engine's UI thread: the thread that created the first environment (the host's UI thread).
// Every handler of the host runs there, through a message-only window the double makes on it.
#pragma once

#include <windows.h>

#include <functional>

namespace ostrel::engine_double {

// The double's own module, which owns its window classes.
HINSTANCE double_module();

// Makes the message-only window on the calling thread, once per process; later calls keep the
// first thread. False when the window could not be made.
bool start_ui_thread();

// Runs `task` on the UI thread later, after the tasks posted before it; never inside this call.
// From any thread. False when there is no UI thread yet.
bool post_to_ui(std::function<void()> task);

}  // namespace ostrel::engine_double
