#include "framework/commands.hpp"

#include "url/url.hpp"

namespace ostrel::fw {
namespace {

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::string:
      return "a string";
    case ArgType::boolean:
      return "a boolean";
    case ArgType::number:
      return "a number";
    case ArgType::object:
      return "an object";
    case ArgType::array:
      return "an array";
  }
  return "a value";
}

std::string_view value_kind(const nlohmann::json& value) {
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  return "null";
}

bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::string:
      return value.is_string();
    case ArgType::boolean:
      return value.is_boolean();
    case ArgType::number:
      return value.is_number();
    case ArgType::object:
      return value.is_object();
    case ArgType::array:
      return value.is_array();
  }
  return false;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_pattern_matches(std::string_view pattern, std::string_view page_url) {
  const auto scheme_end = pattern.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const auto path_start = pattern.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return false;
  auto origin = url::parse(std::string(pattern.substr(0, path_start)) + "/");
  auto page = url::parse(page_url);
  if (!origin || !page || page->opaque_path) return false;
  if (page->scheme != origin->scheme || page->host != origin->host || page->port != origin->port) {
    return false;
  }
  std::string_view path = pattern.substr(path_start);
  if (path.ends_with('*')) return page->path.starts_with(path.substr(0, path.size() - 1));
  return page->path == path;
}

bool AccessTable::allows(std::string_view command, std::string_view label,
                         std::string_view page_url) const {
  for (const auto& rule : rules) {
    if (rule.command != command) continue;
    bool window_ok = false;
    for (const auto& pattern : rule.window_patterns) {
      window_ok = window_ok || label_matches(pattern, label);
    }
    if (window_ok && url_pattern_matches(rule.url_pattern, page_url)) return true;
  }
  return false;
}

Status check_arguments(std::string_view command, const std::vector<ArgSpec>& specs,
                       const nlohmann::json& args) {
  if (!args.is_object() && !args.is_null()) {
    return make_error("invalid arguments for command " + std::string(command) +
                      ": expected an object, got " + std::string(value_kind(args)));
  }
  for (const auto& spec : specs) {
    if (args.is_null() || !args.contains(spec.key)) continue;
    const auto& value = args.at(spec.key);
    if (value.is_null() || has_type(value, spec.type)) continue;
    return make_error("invalid argument `" + spec.key + "` for command " + std::string(command) +
                      ": expected " + std::string(type_name(spec.type)) + ", got " +
                      std::string(value_kind(value)));
  }
  return {};
}

}  // namespace ostrel::fw
