#include "platform/gtk/window_process.hpp"

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace ostrel::gtk {

ProcessShare choose_process_share(GtkShellApp& app) {
  ProcessShare share;
  for (const auto& window : app.all_windows()) {
    // The registry holds only this backend's windows.
    const auto& own = static_cast<const GtkAppWindow&>(*window);
    if (own.answering_new_window()) return ProcessShare{.related = nullptr, .wait = true};
    if (!share.related) share.related = own.web_process_view();
  }
  return share;
}

}  // namespace ostrel::gtk
