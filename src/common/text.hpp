// Small text helpers shared by the log lines of several modules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// ["a", "b \"quoted\""]: each item in double quotes with backslash escapes, ", " between them.
std::string quoted_list(const std::vector<std::string>& items);

// `line` made safe to write as one diagnostic line: control characters (C0, DEL and C1, and the
// Unicode line and paragraph separators) become visible escapes such as `\n`, `\x1b` or `\u2028`,
// and bytes that are not well-formed UTF-8 become `\xNN`. Everything else is kept as it is.
std::string one_line(std::string_view line);

}  // namespace ostrel
