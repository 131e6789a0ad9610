// The program's icon resource as the framework's image.
#pragma once

#include <optional>

#include "framework/tray.hpp"

namespace ostrel::win32 {

// The icon group resource 32512 at the system's large-icon size (32 by 32 pixels when the system
// reports none), or none when the program carries no icon.
std::optional<fw::Icon> program_icon();

}  // namespace ostrel::win32
