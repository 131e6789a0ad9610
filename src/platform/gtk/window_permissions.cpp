// What a page may ask the engine for.
#include "platform/gtk/gtk_window.hpp"

namespace ostrel::gtk {

gboolean GtkAppWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer) {
  // Pages get native notifications through the shell only; web notifications would double them.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  return FALSE;
}

}  // namespace ostrel::gtk
