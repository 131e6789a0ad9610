// A real pointer click at the X server (XTest), kept apart from the other test code because the
// X11 headers define macros (None, Bool, Status) that clash with C++ names.
#pragma once

#include <gdk/gdk.h>

namespace ostrel::navigation_test {

// Main thread. Raises `toplevel`, moves the pointer to (x, y) inside it and clicks button 1.
void click_in(GdkWindow* toplevel, int x, int y);

}  // namespace ostrel::navigation_test
