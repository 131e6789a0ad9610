// Page commands: named operations that page scripts may call, and the table that says which page
// in which window may call which command.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace ostrel::fw {

class App;

// A command's answer: a JSON value fulfils the page's promise; an error rejects it with the text.
using CommandResult = Result<nlohmann::json>;
using CommandHandler = std::function<CommandResult(App&, const nlohmann::json& args)>;

// Where one command may be called from. Window patterns are globs ("main", "main-*"); the page
// pattern is a URL pattern such as "https://admin.example.com/*".
struct AccessRule {
  std::string command;
  std::vector<std::string> window_patterns;
  std::string url_pattern;
};

struct AccessTable {
  std::vector<AccessRule> rules;
};

}  // namespace ostrel::fw
