// Linux: links go to the handler GIO has for the URL's scheme (x-scheme-handler/<scheme> in the
// user's and the system's mimeapps lists), or to the desktop's portal when GIO has none and the
// desktop asks for portals. Nothing here waits: GIO answers on the caller's main context.
#include <gio/gio.h>

#include <memory>

#include "os/os.hpp"

namespace ostrel::os {
namespace {

// Runs on the main loop of the context that was the caller's default.
void opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenFailure> on_failure(static_cast<OpenFailure*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  if (*on_failure) (*on_failure)(make_error(std::move(text)));
}

}  // namespace

void open_with_default_handler(const std::string& url, OpenFailure on_failure) {
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, &opened,
                                          new OpenFailure(std::move(on_failure)));
}

}  // namespace ostrel::os
