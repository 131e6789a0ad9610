// Naming threads, which is the operating system's business: the framework does not call the OS
// layer, so whoever creates a threaded piece of it hands it the way to name its threads.
#pragma once

#include <functional>
#include <string>

namespace ostrel::fw {

// Names the calling thread `name` (as debuggers and process lists show it).
using NameThread = std::function<void(const std::string& name)>;

}  // namespace ostrel::fw
