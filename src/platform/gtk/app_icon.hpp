// The build's application icon: decoded from the embedded PNG, and handed to GTK.
#pragma once

#include <gtk/gtk.h>

#include "framework/tray.hpp"

namespace ostrel::gtk {

// A new pixbuf of `icon`'s pixels; the caller owns it.
GdkPixbuf* pixbuf_of(const fw::Icon& icon);

}  // namespace ostrel::gtk
