// The timestamp a window's focus request carries.
#pragma once

#include <gtk/gtk.h>

namespace ostrel::gtk {

// For an explicit request to give `window` the focus (main thread): the X server's current time,
// so the server does not discard the request as older than a focus change another program made
// since our last input event; GDK_CURRENT_TIME elsewhere.
guint32 focus_request_time(GtkWindow* window);

}  // namespace ostrel::gtk
