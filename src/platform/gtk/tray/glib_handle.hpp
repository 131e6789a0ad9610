// Small owning handles for the GLib objects the tray keeps, so nothing leaks on an early return.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace ostrel::gtk::tray {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Owns one reference of a GObject.
template <class T>
using GObjectHandle = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorHandle = std::unique_ptr<GError, GErrorFree>;

}  // namespace ostrel::gtk::tray
