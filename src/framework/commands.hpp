// Page commands: named operations that page scripts may call, the table that says which page in
// which window may call which command, and the mechanism's checks that run before any command.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace ostrel::fw {

class App;

// A command's answer: a JSON value fulfils the page's promise; an error rejects it with the text.
using CommandResult = Result<nlohmann::json>;
using CommandHandler = std::function<CommandResult(App&, const nlohmann::json& args)>;

// The type a command declares for one argument key. A missing or null key is always accepted (it
// means "absent"); any other value must have the declared type.
enum class ArgType { string, boolean, number, object, array };

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::string;
};

struct Command {
  std::vector<ArgSpec> args;
  CommandHandler handler;
};

// Where one command may be called from. Window patterns are globs ("main", "main-*"); the page
// pattern is a URL pattern such as "https://admin.example.com/*".
struct AccessRule {
  std::string command;
  std::vector<std::string> window_patterns;
  std::string url_pattern;
};

struct AccessTable {
  std::vector<AccessRule> rules;

  // Whether a row lets window `label`, showing `page_url`, call `command`.
  [[nodiscard]] bool allows(std::string_view command, std::string_view label,
                            std::string_view page_url) const;
};

// Glob over window labels: '*' matches any run of characters, everything else itself.
bool label_matches(std::string_view pattern, std::string_view label);

// The subset of URL patterns the permission sets use: "scheme://host[:port]/path", where the path
// may end in '*' (any rest). Scheme, host and port (the scheme's default when none is written)
// must be equal; query and fragment are not constrained. A `page_url` that does not parse, or
// that is not hierarchical, never matches.
bool url_pattern_matches(std::string_view pattern, std::string_view page_url);

// The mechanism's own check of a call's arguments against the command's declaration; the error
// text is what the page's promise is rejected with.
Status check_arguments(std::string_view command, const std::vector<ArgSpec>& specs,
                       const nlohmann::json& args);

}  // namespace ostrel::fw
