#include "x11_click.hpp"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace ostrel::navigation_test {

void click_in(GdkWindow* toplevel, int x, int y) {
  // Other windows may lie on top at the same place.
  gdk_window_raise(toplevel);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(toplevel, &origin_x, &origin_y);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(toplevel));
  XSync(display, False);
  XTestFakeMotionEvent(display, -1, origin_x + x, origin_y + y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

}  // namespace ostrel::navigation_test
