// The configuration's window entry, applied to a GtkWindow.
#pragma once

#include <gtk/gtk.h>

#include "framework/window.hpp"

namespace ostrel::gtk {

// Title, size, size limits, position and the window manager's hints of `entry` (main thread,
// before the window is shown).
void apply_entry(GtkWindow* window, const fw::WindowEntry& entry);

}  // namespace ostrel::gtk
