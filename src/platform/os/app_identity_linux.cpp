// On Linux the program's identity is its application id: the program name and window class that
// group its windows, and the desktop file id that names its notifications.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include "platform/os/os.hpp"

namespace ostrel::os {

std::int32_t set_app_identity(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str())) {
    return static_cast<std::int32_t>(0x80070057u);  // E_INVALIDARG, as Windows reports it
  }
  g_set_prgname(identifier.c_str());
  gdk_set_program_class(identifier.c_str());
  return 0;
}

}  // namespace ostrel::os
