// The user's runtime folder as GLib names it: XDG_RUNTIME_DIR, else the user cache folder.
#include <glib.h>

#include "os/os.hpp"

namespace ostrel::os {

std::string user_runtime_dir() {
  return g_get_user_runtime_dir();
}

}  // namespace ostrel::os
