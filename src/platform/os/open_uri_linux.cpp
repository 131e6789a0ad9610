// Linux: links go to the handler GIO has for the URL's scheme (x-scheme-handler/<scheme> in the
// user's and the system's mimeapps lists). Runs on the calling thread; GIO starts the handler and
// returns without waiting for it.
#include <gio/gio.h>

#include "platform/os/os.hpp"

namespace ostrel::os {

Status open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return make_error(std::move(text));
}

}  // namespace ostrel::os
