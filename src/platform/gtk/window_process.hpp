// Which web process a new application window's pages run in. All windows show pages of one site:
// an extra window that joins a running window's web process (the engine's related views) costs
// a fraction of the first.
#pragma once

#include <webkit2/webkit2.h>

namespace ostrel::gtk {

class GtkShellApp;

struct ProcessShare {
  // The view whose web process the new view joins; none: a process of its own.
  WebKitWebView* related = nullptr;
  // The new view must not be made yet: a page is asking for a new window just now, and the
  // engine takes a view related to it that is made meanwhile for the page that page opens (with
  // that page as its opener, which the shell's scripts stay out of), even when the request is
  // refused. Made a moment later, the view is a page of its own.
  bool wait = false;
};

// Main thread.
ProcessShare choose_process_share(GtkShellApp& app);

}  // namespace ostrel::gtk
