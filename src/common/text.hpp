// Small text helpers shared by the log lines of several modules.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

// ["a", "b \"quoted\""]: each item in double quotes with backslash escapes, ", " between them.
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace ostrel
