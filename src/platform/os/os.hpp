// The few calls the shell makes to the operating system itself, outside the window framework.
// Linux implementations live beside this header; a Windows one would replace them.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace ostrel::os {

// Sets the identity that groups the program's windows and notifications (on Windows the explicit
// application user-model id). Returns the system's result code: negative means failure.
std::int32_t set_app_identity(const std::string& identifier);

// Hands `url` to the system's default handler of its scheme.
Status open_with_default_handler(const std::string& url);

// The user's folder for runtime files (sockets, per-run certificates of local servers).
std::string user_runtime_dir();

}  // namespace ostrel::os
